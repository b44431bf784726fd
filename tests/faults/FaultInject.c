/* A preload library for the fault tests: it makes the Nth file call of a process fail.
 *
 * Environment (read once, when the library is loaded):
 *   ORBISYNC_FAULT_CALL     the calls counted: "all" or a comma list of write, pwrite,
 *                           writev, fsync, fdatasync, rename, ftruncate, fallocate, read,
 *                           pread, syncfs (each name covers its 64-bit and *at variants)
 *   ORBISYNC_FAULT_N        the counted call that fails (1 = the first); 0 or unset: none
 *   ORBISYNC_FAULT_ERRNO    ENOSPC, EIO or EINTR (default EIO)
 *   ORBISYNC_FAULT_KILL     "1": the Nth counted call is not failed; the process is killed
 *                           (SIGKILL) just before it, as a power cut or an OOM kill would
 *                           end it at that moment
 *   ORBISYNC_FAULT_PERSIST  "1": from the Nth on, every later write-side call fails too,
 *                           the way a full disk keeps refusing (reads go on working)
 *   ORBISYNC_FAULT_DIR      only calls on files below this folder are counted (by the
 *                           descriptor's path, or either path of a rename); unset: every
 *                           regular file and every rename
 *   ORBISYNC_FAULT_PROGRAM  only a process whose executable has this file name counts;
 *                           its children (encoders it starts) run untouched
 *   ORBISYNC_FAULT_TRACE    "1": every counted call is named on standard error, with its
 *                           number (for finding which call a number is)
 *   ORBISYNC_FAULT_COUNT_FILE  at exit, a counted process appends one line to this file:
 *                           "<program> <pid> <total> <call>=<count>... marks=<n>,... seq=<letters>"
 *                           (marks: the numbers of its renames, syncs, truncations
 *                           and allocations; seq: one letter per call, in order:
 *                           w write, p pwrite, v writev, s fsync, d fdatasync,
 *                           n rename, t ftruncate, f fallocate, r read, q pread,
 *                           y syncfs)
 *                           and "unsynced=<n>": the renames of a file this process wrote
 *                           and had not synced since (fsync or fdatasync of the file, or
 *                           syncfs of its file system) when it gave
 *                           the file its new name, with "unsynced-names=<a>,<b>" (the new
 *                           names' last parts): after a crash, such a name may hold an
 *                           empty or partial file where the old one was whole
 *
 * Why a folder and not "every file": a test's child writes its standard output and error
 * into files too, and the tests must be able to see the error line a fault causes; with
 * the work folder as the filter, only the operation's own files are in play, and the
 * count of a clean run is the same from run to run.
 *
 * Under AddressSanitizer: the runtime must be the first object of the process, so the
 * tests preload both, runtime first ("LD_PRELOAD=<libasan.so>:<this library>"). The
 * runtime's interceptors of read and write then call on to the next definition, which is
 * this library's, and it calls libc's through dlsym(RTLD_NEXT). The runtime's own output
 * goes through raw system calls and is never counted. This library itself is built
 * without sanitizers: it runs before and beneath them.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Family {
  F_WRITE,
  F_PWRITE,
  F_WRITEV,
  F_FSYNC,
  F_FDATASYNC,
  F_RENAME,
  F_FTRUNCATE,
  F_FALLOCATE,
  F_READ,
  F_PREAD,
  F_SYNCFS,
  F_COUNT
};

static const char* const kFamilyNames[F_COUNT] = {"write",  "pwrite",    "writev",    "fsync", "fdatasync", "rename",
                                                  "ftruncate", "fallocate", "read",  "pread", "syncfs"};

static int gReady;           /* configuration read */
static int gActive;          /* this process counts */
static int gSelected[F_COUNT];
static long long gFailAt;    /* 0: never */
static int gErrno = EIO;
static int gPersist;
static int gKill;
static char gDir[PATH_MAX];
static size_t gDirLength;
static char gCountFile[PATH_MAX];
static char gProgram[256];
static long long gTotal;     /* calls counted so far */
static long long gPerFamily[F_COUNT];
static int gFired;
static int gTrace;
/* The numbers of the rare calls (renames, syncs, truncations, allocations), so that a
   driver that tries only a sample of the numbers can still try every one of them. */
#define MAX_MARKS 64
static long long gMarks[MAX_MARKS];
static int gMarkCount;
/* One letter per counted call, in order (the first MAX_SEQUENCE): a driver that samples
   the numbers tries the first and last call of every stretch of calls of one kind. */
#define MAX_SEQUENCE 8192
static char gSequence[MAX_SEQUENCE + 1];
static const char kFamilyLetters[F_COUNT] = {'w', 'p', 'v', 's', 'd', 'n', 't', 'f', 'r', 'q', 'y'};
/* The files this process wrote through counted descriptors and has not synced since, by
   device and inode (a name may change; the file is what must reach the disk). */
#define MAX_DIRTY 256
static struct {
  dev_t dev;
  ino_t ino;
  int used;
  long long written; /* gWrites when it was last written */
} gDirty[MAX_DIRTY];
static long long gWrites;
static int gDirtyLock;
static long long gUnsynced;
#define MAX_UNSYNCED_NAMES 8
static char gUnsyncedNames[MAX_UNSYNCED_NAMES][64];

static int IsWriteSide(enum Family f) { return f != F_READ && f != F_PREAD; }

static void WriteCounts(void) {
  if (!gActive || gCountFile[0] == 0) return;
  char line[1024];
  int used = snprintf(line, sizeof line, "%s %ld %lld", gProgram, (long)getpid(), gTotal);
  for (int f = 0; f < F_COUNT && used > 0 && (size_t)used < sizeof line; ++f)
    used += snprintf(line + used, sizeof line - (size_t)used, " %s=%lld", kFamilyNames[f], gPerFamily[f]);
  for (int m = 0; m < gMarkCount && used > 0 && (size_t)used < sizeof line; ++m)
    used += snprintf(line + used, sizeof line - (size_t)used, "%s%lld", m == 0 ? " marks=" : ",", gMarks[m]);
  if (used > 0 && (size_t)used < sizeof line)
    used += snprintf(line + used, sizeof line - (size_t)used, " unsynced=%lld", gUnsynced);
  for (long long u = 0; u < gUnsynced && u < MAX_UNSYNCED_NAMES && used > 0 && (size_t)used < sizeof line; ++u)
    used += snprintf(line + used, sizeof line - (size_t)used, "%s%s", u == 0 ? " unsynced-names=" : ",",
                     gUnsyncedNames[u]);
  if (used <= 0 || (size_t)used >= sizeof line - 1) return;
  /* One write of the whole line (O_APPEND keeps the lines of several processes whole);
     the count file lies outside the work folder, so these calls are never counted. */
  static char whole[sizeof line + MAX_SEQUENCE + 8];
  long long stored = gTotal < MAX_SEQUENCE ? gTotal : MAX_SEQUENCE;
  const int length = snprintf(whole, sizeof whole, "%s seq=%.*s\n", line, (int)stored, gSequence);
  if (length <= 0 || (size_t)length >= sizeof whole) return;
  const int fd = open(gCountFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t (*realWrite)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (realWrite) {
    ssize_t ignored = realWrite(fd, whole, (size_t)length);
    (void)ignored;
  }
  close(fd);
}

static void Configure(void) {
  if (gReady) return;
  gReady = 1;
  const char* calls = getenv("ORBISYNC_FAULT_CALL");
  if (!calls || !*calls) return;
  if (strcmp(calls, "all") == 0) {
    for (int f = 0; f < F_COUNT; ++f) gSelected[f] = 1;
  } else {
    const char* p = calls;
    while (*p) {
      const char* end = strchr(p, ',');
      const size_t length = end ? (size_t)(end - p) : strlen(p);
      for (int f = 0; f < F_COUNT; ++f)
        if (strlen(kFamilyNames[f]) == length && strncmp(p, kFamilyNames[f], length) == 0) gSelected[f] = 1;
      p += length;
      if (*p == ',') ++p;
    }
  }
  const char* n = getenv("ORBISYNC_FAULT_N");
  gFailAt = n ? atoll(n) : 0;
  const char* e = getenv("ORBISYNC_FAULT_ERRNO");
  if (e && strcmp(e, "ENOSPC") == 0) gErrno = ENOSPC;
  else if (e && strcmp(e, "EINTR") == 0) gErrno = EINTR;
  else gErrno = EIO;
  const char* persist = getenv("ORBISYNC_FAULT_PERSIST");
  gPersist = persist && strcmp(persist, "1") == 0;
  const char* kill = getenv("ORBISYNC_FAULT_KILL");
  gKill = kill && strcmp(kill, "1") == 0;
  const char* dir = getenv("ORBISYNC_FAULT_DIR");
  if (dir && *dir && strlen(dir) < sizeof gDir - 2) {
    strcpy(gDir, dir);
    gDirLength = strlen(gDir);
    while (gDirLength > 1 && gDir[gDirLength - 1] == '/') gDir[--gDirLength] = 0;
  }
  const char* trace = getenv("ORBISYNC_FAULT_TRACE");
  gTrace = trace && strcmp(trace, "1") == 0;
  const char* count = getenv("ORBISYNC_FAULT_COUNT_FILE");
  if (count && strlen(count) < sizeof gCountFile) strcpy(gCountFile, count);

  char exe[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length < 0) length = 0;
  exe[length] = 0;
  const char* base = strrchr(exe, '/');
  base = base ? base + 1 : exe;
  snprintf(gProgram, sizeof gProgram, "%.255s", base);
  const char* program = getenv("ORBISYNC_FAULT_PROGRAM");
  gActive = !program || !*program || strcmp(program, gProgram) == 0;
  if (gActive) atexit(WriteCounts);
}

__attribute__((constructor)) static void FaultInit(void) { Configure(); }

static int BelowDir(const char* path) {
  if (strncmp(path, gDir, gDirLength) != 0) return 0;
  return path[gDirLength] == '/' || path[gDirLength] == 0;
}

static int DescriptorCounts(int fd) {
  if (gDirLength == 0) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = 0;
  return BelowDir(path);
}

/* The absolute form of a rename's path, seen from dirfd. */
static int PathCounts(int dirfd, const char* path) {
  if (gDirLength == 0) return 1;
  if (!path) return 0;
  if (path[0] == '/') return BelowDir(path);
  char base[PATH_MAX];
  if (dirfd == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t length = readlink(link, base, sizeof base - 1);
    if (length <= 0) return 0;
    base[length] = 0;
  }
  char full[PATH_MAX * 2];
  snprintf(full, sizeof full, "%s/%s", base, path);
  return BelowDir(full);
}

static int Armed(enum Family family) {
  Configure();
  return gActive && gSelected[family];
}

/* Counts one call of a selected family; non-zero when this call is to fail. Threads of
   one process share the count. */
static int Strike(enum Family family, int counts) {
  if (!counts) return 0;
  const long long number = __atomic_add_fetch(&gTotal, 1, __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&gPerFamily[family], 1, __ATOMIC_SEQ_CST);
  if (number >= 1 && number <= MAX_SEQUENCE) gSequence[number - 1] = kFamilyLetters[family];
  if (family != F_WRITE && family != F_PWRITE && family != F_WRITEV && family != F_READ && family != F_PREAD) {
    const int slot = __atomic_fetch_add(&gMarkCount, 1, __ATOMIC_SEQ_CST);
    if (slot < MAX_MARKS) gMarks[slot] = number;
    else __atomic_store_n(&gMarkCount, MAX_MARKS, __ATOMIC_SEQ_CST);
  }
  if (gTrace) {
    char line[96];
    const int length = snprintf(line, sizeof line, "fault trace: call %lld is %s%s\n", number, kFamilyNames[family],
                                number == gFailAt ? " (fails)" : "");
    ssize_t (*realWrite)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (realWrite && length > 0) {
      ssize_t ignored = realWrite(2, line, (size_t)length);
      (void)ignored;
    }
  }
  if (gFailAt <= 0) return 0;
  if (number == gFailAt) {
    if (gKill) kill(getpid(), SIGKILL);
    __atomic_store_n(&gFired, 1, __ATOMIC_SEQ_CST);
    return 1;
  }
  return gPersist && number > gFailAt && __atomic_load_n(&gFired, __ATOMIC_SEQ_CST) && IsWriteSide(family);
}

static void LockDirty(void) {
  while (__atomic_exchange_n(&gDirtyLock, 1, __ATOMIC_ACQUIRE)) {
  }
}
static void UnlockDirty(void) { __atomic_store_n(&gDirtyLock, 0, __ATOMIC_RELEASE); }

/* Records that a counted descriptor's file was written (dirty) or synced (clean). */
static void MarkFile(int fd, int dirty) {
  if (!gActive) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  LockDirty();
  int freeSlot = -1;
  int found = -1;
  for (int i = 0; i < MAX_DIRTY; ++i) {
    if (gDirty[i].used && gDirty[i].dev == st.st_dev && gDirty[i].ino == st.st_ino) found = i;
    if (!gDirty[i].used && freeSlot < 0) freeSlot = i;
  }
  if (found >= 0 && !dirty) gDirty[found].used = 0;
  if (found >= 0 && dirty) gDirty[found].written = ++gWrites;
  if (found < 0 && dirty && freeSlot >= 0) {
    gDirty[freeSlot].dev = st.st_dev;
    gDirty[freeSlot].ino = st.st_ino;
    gDirty[freeSlot].used = 1;
    gDirty[freeSlot].written = ++gWrites;
  }
  UnlockDirty();
}

/* The write count when a syncfs starts. */
static long long WritesSoFar(void) {
  LockDirty();
  const long long writes = gWrites;
  UnlockDirty();
  return writes;
}

/* After a syncfs that started when the write count was before: every file of that file
   system last written before it started is clean (another thread may have written one
   while the sync ran; that write may not have been synced). */
static void MarkFileSystemClean(int fd, long long before) {
  if (!gActive) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  LockDirty();
  for (int i = 0; i < MAX_DIRTY; ++i)
    if (gDirty[i].used && gDirty[i].dev == st.st_dev && gDirty[i].written <= before) gDirty[i].used = 0;
  UnlockDirty();
}

/* Before a counted rename: whether the file about to take the new name is still dirty. */
static void CheckRename(int fromDir, const char* from, const char* to) {
  if (!gActive || !from) return;
  struct stat st;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  int dirty = 0;
  LockDirty();
  for (int i = 0; i < MAX_DIRTY; ++i)
    if (gDirty[i].used && gDirty[i].dev == st.st_dev && gDirty[i].ino == st.st_ino) dirty = 1;
  UnlockDirty();
  if (!dirty) return;
  const long long slot = __atomic_fetch_add(&gUnsynced, 1, __ATOMIC_SEQ_CST);
  if (slot < MAX_UNSYNCED_NAMES) {
    const char* base = to ? strrchr(to, '/') : NULL;
    base = base ? base + 1 : (to ? to : "?");
    snprintf(gUnsyncedNames[slot], sizeof gUnsyncedNames[slot], "%.63s", base);
    for (char* c = gUnsyncedNames[slot]; *c; ++c)
      if (*c == ' ' || *c == ',') *c = '_';
  }
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t write(int fd, const void* buffer, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = REAL("write", ssize_t(*)(int, const void*, size_t));
  const int counts = Armed(F_WRITE) && DescriptorCounts(fd);
  if (Strike(F_WRITE, counts)) {
    errno = gErrno;
    return -1;
  }
  if (counts) MarkFile(fd, 1);
  return real(fd, buffer, count);
}

#define PWRITE_BODY(symbol, offtype)                                                        \
  ssize_t symbol(int fd, const void* buffer, size_t count, offtype offset) {                \
    static ssize_t (*real)(int, const void*, size_t, offtype);                              \
    if (!real) real = REAL(#symbol, ssize_t(*)(int, const void*, size_t, offtype));         \
    const int counts = Armed(F_PWRITE) && DescriptorCounts(fd);                      \
    if (Strike(F_PWRITE, counts)) {                                                 \
      errno = gErrno;                                                               \
      return -1;                                                                    \
    }                                                                               \
    if (counts) MarkFile(fd, 1);                                                    \
    return real(fd, buffer, count, offset);                                                 \
  }
PWRITE_BODY(pwrite, off_t)
PWRITE_BODY(pwrite64, off64_t)

ssize_t writev(int fd, const struct iovec* vector, int count) {
  static ssize_t (*real)(int, const struct iovec*, int);
  if (!real) real = REAL("writev", ssize_t(*)(int, const struct iovec*, int));
  const int counts = Armed(F_WRITEV) && DescriptorCounts(fd);
  if (Strike(F_WRITEV, counts)) {
    errno = gErrno;
    return -1;
  }
  if (counts) MarkFile(fd, 1);
  return real(fd, vector, count);
}

int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = REAL("fsync", int (*)(int));
  const int counts = Armed(F_FSYNC) && DescriptorCounts(fd);
  if (Strike(F_FSYNC, counts)) {
    errno = gErrno;
    return -1;
  }
  const int rc = real(fd);
  if (counts && rc == 0) MarkFile(fd, 0);
  return rc;
}

int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = REAL("fdatasync", int (*)(int));
  const int counts = Armed(F_FDATASYNC) && DescriptorCounts(fd);
  if (Strike(F_FDATASYNC, counts)) {
    errno = gErrno;
    return -1;
  }
  const int rc = real(fd);
  if (counts && rc == 0) MarkFile(fd, 0);
  return rc;
}

/* Counted when the descriptor lies below the folder (a folder's descriptor counts too). */
int syncfs(int fd) {
  static int (*real)(int);
  if (!real) real = REAL("syncfs", int (*)(int));
  int counts = 0;
  if (Armed(F_SYNCFS)) {
    struct stat st;
    counts = gDirLength == 0 ? fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
                             : DescriptorCounts(fd);
  }
  if (Strike(F_SYNCFS, counts)) {
    errno = gErrno;
    return -1;
  }
  const long long before = WritesSoFar();
  const int rc = real(fd);
  if (counts && rc == 0) MarkFileSystemClean(fd, before);
  return rc;
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = REAL("rename", int (*)(const char*, const char*));
  const int counts = Armed(F_RENAME) && (PathCounts(AT_FDCWD, from) || PathCounts(AT_FDCWD, to));
  if (Strike(F_RENAME, counts)) {
    errno = gErrno;
    return -1;
  }
  if (counts) CheckRename(AT_FDCWD, from, to);
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  if (!real) real = REAL("renameat", int (*)(int, const char*, int, const char*));
  const int counts = Armed(F_RENAME) && (PathCounts(fromDir, from) || PathCounts(toDir, to));
  if (Strike(F_RENAME, counts)) {
    errno = gErrno;
    return -1;
  }
  if (counts) CheckRename(fromDir, from, to);
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static int (*real)(int, const char*, int, const char*, unsigned int);
  if (!real) real = REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned int));
  const int counts = Armed(F_RENAME) && (PathCounts(fromDir, from) || PathCounts(toDir, to));
  if (Strike(F_RENAME, counts)) {
    errno = gErrno;
    return -1;
  }
  if (counts) CheckRename(fromDir, from, to);
  return real(fromDir, from, toDir, to, flags);
}

#define FTRUNCATE_BODY(symbol, offtype)                                             \
  int symbol(int fd, offtype length) {                                              \
    static int (*real)(int, offtype);                                               \
    if (!real) real = REAL(#symbol, int (*)(int, offtype));                         \
    const int counts = Armed(F_FTRUNCATE) && DescriptorCounts(fd);                      \
    if (Strike(F_FTRUNCATE, counts)) {                                                 \
      errno = gErrno;                                                               \
      return -1;                                                                    \
    }                                                                               \
    if (counts) MarkFile(fd, 1);                                                    \
    return real(fd, length);                                                        \
  }
FTRUNCATE_BODY(ftruncate, off_t)
FTRUNCATE_BODY(ftruncate64, off64_t)

#define FALLOCATE_BODY(symbol, offtype)                                             \
  int symbol(int fd, int mode, offtype offset, offtype length) {                    \
    static int (*real)(int, int, offtype, offtype);                                 \
    if (!real) real = REAL(#symbol, int (*)(int, int, offtype, offtype));           \
    const int counts = Armed(F_FALLOCATE) && DescriptorCounts(fd);                      \
    if (Strike(F_FALLOCATE, counts)) {                                                 \
      errno = gErrno;                                                               \
      return -1;                                                                    \
    }                                                                               \
    if (counts) MarkFile(fd, 1);                                                    \
    return real(fd, mode, offset, length);                                          \
  }
FALLOCATE_BODY(fallocate, off_t)
FALLOCATE_BODY(fallocate64, off64_t)

/* posix_fallocate reports its error as the result, not through errno. */
#define POSIX_FALLOCATE_BODY(symbol, offtype)                                       \
  int symbol(int fd, offtype offset, offtype length) {                              \
    static int (*real)(int, offtype, offtype);                                      \
    if (!real) real = REAL(#symbol, int (*)(int, offtype, offtype));                \
    const int counts = Armed(F_FALLOCATE) && DescriptorCounts(fd);                 \
    if (Strike(F_FALLOCATE, counts)) return gErrno;                                 \
    if (counts) MarkFile(fd, 1);                                                    \
    return real(fd, offset, length);                                                \
  }
POSIX_FALLOCATE_BODY(posix_fallocate, off_t)
POSIX_FALLOCATE_BODY(posix_fallocate64, off64_t)

ssize_t read(int fd, void* buffer, size_t count) {
  static ssize_t (*real)(int, void*, size_t);
  if (!real) real = REAL("read", ssize_t(*)(int, void*, size_t));
  if (Strike(F_READ, Armed(F_READ) && DescriptorCounts(fd))) {
    errno = gErrno;
    return -1;
  }
  return real(fd, buffer, count);
}

#define PREAD_BODY(symbol, offtype)                                                 \
  ssize_t symbol(int fd, void* buffer, size_t count, offtype offset) {              \
    static ssize_t (*real)(int, void*, size_t, offtype);                            \
    if (!real) real = REAL(#symbol, ssize_t(*)(int, void*, size_t, offtype));       \
    if (Strike(F_PREAD, Armed(F_PREAD) && DescriptorCounts(fd))) {   \
      errno = gErrno;                                                               \
      return -1;                                                                    \
    }                                                                               \
    return real(fd, buffer, count, offset);                                         \
  }
PREAD_BODY(pread, off_t)
PREAD_BODY(pread64, off64_t)
