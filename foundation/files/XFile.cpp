/*
 * Wraps a Linux file descriptor with opening, advisory locking, reading, writing, text lines, time
 * stamps and moving of contents. The open variants end in OpenEncoded, which turns a disposition
 * into open flags and takes the lock; the static helpers open a temporary XFile and use the same
 * methods. Read, Write and ReadLine share the descriptor's file position, while ShiftContents and
 * ReadThroughUncached work at explicit offsets and leave it alone. Failures come back as return
 * values, with a printed message only when ShowErrors is set, and failed reads also raise a
 * per-thread counter.
 */
#include "foundation/files/XFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XMemFile.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/text/XNativePath.h"

namespace {

// Seconds between 1601-01-01 and 1970-01-01, in 100-ns ticks.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

// Moves of ShiftContents go through one heap block of this size.
constexpr size_t kShiftBlock = 65536;

// Media opens give up after this long of lock contention or network time-outs.
constexpr uint64_t kMediaRetryMs = 60000;
// With opens that fail at once, this pause allows roughly 600 attempts within the retry time.
constexpr unsigned kMediaRetrySleepMs = 100;

// Counts failed read calls on this thread and is not reset here, so a caller compares the values
// before and after its work. Interrupted calls and the end of the file do not count.
thread_local uint64_t tReadFailures = 0;

// Returns true only when all count bytes arrived. Reaching the end of the file early is also
// false, but leaves the failure counter alone. The file position does not move, because pread
// takes its own offset.
bool ReadFully(int fd, void* buffer, size_t count, int64_t offset) {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = pread(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ++tReadFailures;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// The writing twin of ReadFully: short writes are continued from where they stopped. On false,
// part of the data may already be in the file.
bool WriteFully(int fd, const void* data, size_t count, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = pwrite(fd, p, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// One read(2) that survives signals; a short count is the caller's to see.
ssize_t ReadOnce(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) ++tReadFailures;
    return n;
}

// A clock that never jumps: a wall-clock change during the wait must not end or stretch it.
uint64_t MonotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Uses whole seconds only; the nanoseconds of the time stamp are dropped.
uint64_t TicksOf(const struct timespec& ts) {
    return XFile::FileTimeFromUnix(ts.tv_sec);
}

}  // namespace

uint64_t XFile::FileTimeFromUnix(int64_t seconds) {
    // Times before 1601 cannot be expressed; no real file has one. Time stamps come from the
    // file system as they were set (an archive or a copied medium may carry any value), so
    // one beyond the range of file times saturates instead of overflowing.
    constexpr int64_t kTicksPerSecond = 10000000;
    // The distance between the two epochs is 11644473600 seconds. So second 0 gives
    // 116444736000000000 ticks, and second -11644473600 gives 0.
    constexpr int64_t kEpochSeconds = static_cast<int64_t>(kUnixEpochTicks / kTicksPerSecond);
    if (seconds < -kEpochSeconds) return 0;
    // A negative value wraps when cast to unsigned, and the addition wraps it back: -1 becomes
    // 11644473599. The check above guarantees that the true sum is not negative.
    const uint64_t sinceEpoch = static_cast<uint64_t>(seconds) + static_cast<uint64_t>(kEpochSeconds);
    // The test comes before the multiplication, because an overflowed product would look like an
    // ordinary early date.
    if (sinceEpoch > UINT64_MAX / kTicksPerSecond) return UINT64_MAX;
    return sinceEpoch * kTicksPerSecond;
}

uint64_t XFile::ReadFailuresOnThread() {
    return tReadFailures;
}

// Lets code that reads by other means add its failures to the same per-thread count.
void XFile::NoteReadFailure() {
    ++tReadFailures;
}

XFile::XFile() = default;

// A constructor has no result to return, so the caller learns of a failure from a negative Fd, as
// the static helpers below do.
XFile::XFile(const wchar_t* name, int access, uint32_t disposition, bool showErrors, bool shared) {
    Open(name, access, disposition, showErrors, shared);
}

XFile::XFile(const char* narrowName, int access, uint32_t disposition, bool showErrors, bool shared) {
    OpenAnsi(narrowName, access, disposition, showErrors, shared);
}

XFile::XFile(int fd) : Fd(fd) {}

XFile::~XFile() {
    Close();
}

// The text passed in ends with an opening quote; the path and the closing quote are added here.
// Printing may change errno, so a caller that needs it must save it first.
void XFile::ReportError(const char* what) {
    if (!ShowErrors) return;
    std::string line = what;
    line += XNativePath::Encode(Path.p);
    line += "'";
    puts(line.c_str());
}

bool XFile::Open(const wchar_t* name, int access, uint32_t disposition, bool showErrors, bool shared) {
    Close();
    Path = name;
    return OpenEncoded(access, disposition, showErrors, shared);
}

// A null name is treated as the empty name. The path is kept in wide form, so that OpenEncoded and
// ReportError handle both kinds of name alike.
bool XFile::OpenAnsi(const char* narrowName, int access, uint32_t disposition, bool showErrors, bool shared) {
    Close();
    Path = XStr::FromAnsi(narrowName ? narrowName : "");
    return OpenEncoded(access, disposition, showErrors, shared);
}

// Opens the file named by Path, which the caller must have set after closing the previous
// descriptor. On failure Fd is -1 and errno tells the reason, which OpenMedia depends on.
bool XFile::OpenEncoded(int access, uint32_t disposition, bool showErrors, bool shared) {
    OwnsFd = true;
    Fd = -1;
    ShowErrors = showErrors;

    // Write access also grants reading, which ShiftContents needs to move bytes within one file.
    int flags = (access & kWrite) ? O_RDWR : O_RDONLY;
    // The low three bits select how the file is created or opened; the lock options are separate
    // flags in the same number. A value without a case opens an existing file with its contents
    // kept.
    switch (disposition & 7) {
        case kCreateNew: flags |= O_CREAT | O_EXCL; break;
        case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case kOpenAlways: flags |= O_CREAT; break;
        case kTruncateExisting: flags |= O_TRUNC; break;
        default: break;
    }
    // Keeps the descriptor from staying open in programs started through exec.
    flags |= O_CLOEXEC;

    std::string native = XNativePath::Encode(Path.p);
    int fd;
    do {
        fd = open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);

    if (fd >= 0 && !(disposition & kNoLock)) {
        int op = shared ? LOCK_SH : LOCK_EX;
        // Without the wait flag a held lock fails at once instead of blocking the open.
        if (!(disposition & kWaitForLock)) op |= LOCK_NB;
        const int rc = XSpawnGate::Lock(fd, op);
        if (rc < 0) {
            int err = errno;
            // Volumes without flock support still open; only a lock held by someone else
            // refuses the file, unless the caller asked to keep it anyway.
            bool busy = (err == EWOULDBLOCK || err == EAGAIN);
            if (busy && !(disposition & kKeepIfNotLocked)) {
                close(fd);
                fd = -1;
                // Closing may overwrite errno. EAGAIN is put back because OpenMedia takes it as
                // the sign that trying again may help.
                errno = EAGAIN;
            }
        }
    }

    Fd = fd;
    if (Fd < 0) {
        // Saved across the message, since printing may replace the reason the open failed.
        int err = errno;
        ReportError("Unable to open '");
        errno = err;
        return false;
    }
    return true;
}

// The short forms from here to OpenAlways print no errors, and those that lock ask for a shared
// lock. Several such opens can therefore coexist, while an exclusive lock held elsewhere makes
// them fail.
bool XFile::OpenRead(const wchar_t* name) { return Open(name, kRead, kOpenExisting, false, true); }

bool XFile::OpenReadNoLock(const wchar_t* name) { return Open(name, kRead, kOpenExisting | kNoLock, false, true); }

bool XFile::OpenUpdate(const wchar_t* name) { return Open(name, kWrite, kOpenExisting, false, true); }

// Empties a file that already exists, whereas OpenAlways keeps its contents; both create a missing
// one.
bool XFile::OpenCreate(const wchar_t* name) { return Open(name, kWrite, kCreateAlways, false, true); }

bool XFile::OpenAlways(const wchar_t* name) { return Open(name, kWrite, kOpenAlways, false, true); }

bool XFile::OpenMedia(const wchar_t* name, int access, uint32_t disposition) {
    bool started = false;
    uint64_t start = 0;
    for (;;) {
        if (Open(name, access, disposition, false, true)) return true;
        int err = errno;
        // Only a held lock or a timed-out medium is worth waiting for; other errors, such as a
        // missing file, return on the first attempt.
        if (err != EAGAIN && err != ETIMEDOUT) return false;
        uint64_t now = MonotonicMs();
        // The clock starts after the first failure, so the time that first attempt took is not
        // charged against the limit.
        if (!started) {
            started = true;
            start = now;
        } else if (now - start > kMediaRetryMs) {
            // Restores the reason of the last attempt, in case reading the clock changed it.
            errno = err;
            return false;
        }
        usleep(kMediaRetrySleepMs * 1000);
    }
}

// No lock is requested here, so another program's lock does not delay the open; the retries serve
// errors of the open call itself.
bool XFile::OpenReadMedia(const wchar_t* name) { return OpenMedia(name, kRead, kOpenExisting | kNoLock); }

bool XFile::OpenUpdateMedia(const wchar_t* name) { return OpenMedia(name, kWrite, kOpenExisting); }

void XFile::Close() {
    // An attached descriptor belongs to whoever passed it in and is only forgotten, not closed.
    if (Fd >= 0 && OwnsFd) close(Fd);
    Fd = -1;
    Appends = false;
}

void XFile::Attach(int fd) {
    // Must come before OwnsFd changes, because Close uses the old value to decide about the old
    // descriptor.
    Close();
    Path = L"";
    Fd = fd;
    OwnsFd = false;
    ShowErrors = false;
}

// Takes a private duplicate that this object closes itself. Both descriptors still share one file
// position and one set of status flags, so a seek through either moves the other. The argument
// must not be this object's own descriptor, which Close would end before it is copied.
bool XFile::AttachDup(int fd) {
    Close();
    Path = L"";
    ShowErrors = false;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        OwnsFd = false;
        return false;
    }
    Fd = copy;
    OwnsFd = true;
    return true;
}

bool XFile::AppendOnly() {
    if (Fd < 0) return false;
    const int flags = fcntl(Fd, F_GETFL);
    if (flags < 0) return false;
    // The present flags are read first and passed back with O_APPEND, because F_SETFL replaces the
    // whole set. From then on the kernel puts each write at the end of the file, whatever the
    // position was.
    if (!(flags & O_APPEND) && fcntl(Fd, F_SETFL, flags | O_APPEND) < 0) return false;
    Appends = true;
    return true;
}

bool XFile::DupHandle(int fd, int* newFd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // On failure the caller's variable receives -1, not an unchanged value.
    if (newFd) *newFd = copy;
    return copy >= 0;
}

bool XFile::Lock(bool exclusive, bool nonBlocking) {
    if (Fd < 0) return false;
    int op = exclusive ? LOCK_EX : LOCK_SH;
    if (nonBlocking) op |= LOCK_NB;
    return XSpawnGate::Lock(Fd, op) == 0;
}

// Any value other than the two tested leaves the position where it is and succeeds, so reading
// from the current place also works on a descriptor that cannot seek.
bool XFile::SeekFor(int from) {
    if (from == kFromStart) return lseek(Fd, 0, SEEK_SET) >= 0;
    if (from == kFromEnd) return lseek(Fd, 0, SEEK_END) >= 0;
    return true;
}

// Makes one read, so fewer bytes than asked is not an error. At the end of the file the result is
// 0 with failed set to false; only failed tells that apart from an error, which returns 0 as well.
int32_t XFile::Read(void* buffer, uint32_t count, int from, bool* failed) {
    bool bad = false;
    int32_t got = 0;
    if (Fd < 0 || !SeekFor(from)) {
        bad = true;
    } else {
        ssize_t n = ReadOnce(Fd, buffer, count);
        if (n < 0) {
            bad = true;
        } else {
            // Linux transfers at most 0x7FFFF000 bytes in one call, so the count fits a signed
            // 32-bit number.
            got = static_cast<int32_t>(n);
        }
    }
    if (failed) *failed = bad;
    if (bad) ReportError("Unable to read from '");
    return got;
}

// Reads from the current position to the end and throws the bytes away, which shows whether the
// rest of the file can be read. The position ends up behind the last byte read.
bool XFile::ReadThrough() {
    if (Fd < 0)
        return false;
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink >= 0) {
        for (;;) {
            // With a null offset sendfile advances the file's own position. If it gives up half
            // way, the loop below carries on from there without repeating or skipping bytes.
            const ssize_t n = sendfile(sink, Fd, nullptr, 1 << 30);
            if (n == 0) {
                close(sink);
                return true;
            }
            if (n < 0 && errno != EINTR)
                break; // no splicing from this file: read the rest below
        }
        close(sink);
    }
    // A real read error that stopped sendfile shows up again here, where ReadOnce counts it.
    std::vector<char> scratch(65536);
    for (;;) {
        const ssize_t n = ReadOnce(Fd, scratch.data(), scratch.size());
        if (n == 0)
            return true;
        if (n < 0) {
            ReportError("Unable to read from '");
            return false;
        }
    }
}

namespace {

// The kernel's page-cache count of a file range (Linux 6.5 on); the system headers of
// older distributions do not name it yet.
#ifndef SYS_cachestat
#if defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__)
#define SYS_cachestat 451
#endif
#endif

// Handed to the kernel as it is, so the order and width of the fields are fixed by the system
// call. The same holds for CacheStat.
struct CacheStatRange {
    uint64_t offset;
    uint64_t length;  // 0: to the end of the file
};
struct CacheStat {
    uint64_t cached;
    uint64_t dirty;
    uint64_t writeback;
    uint64_t evicted;
    uint64_t recentlyEvicted;
};

// The cache is asked about, and read ahead into, stretches of this many bytes.
constexpr uint64_t kCacheStretch = 1 << 20;

// Which stretches of a file of `size` bytes the system cache holds whole. Empty when the
// system cannot tell: no cachestat, and no page residency of a mapping (answered for files
// the caller owns or may write).
std::vector<bool> CachedStretches(int fd, uint64_t size) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    // An empty file cannot be mapped, and on a 32-bit system a file may be larger than the address
    // space.
    if (pageSize <= 0 || size == 0 || size > SIZE_MAX) return {};
    const auto page = static_cast<uint64_t>(pageSize);
    // Rounds up so that a partial last stretch gets its own entry: 2.5 MiB makes three.
    const uint64_t stretches = (size + kCacheStretch - 1) / kCacheStretch;
    std::vector<bool> cached(static_cast<size_t>(stretches));
#ifdef SYS_cachestat
    bool counted = true;
    for (uint64_t i = 0; counted && i < stretches; ++i) {
        const uint64_t offset = i * kCacheStretch;
        const uint64_t length = std::min(kCacheStretch, size - offset);
        CacheStatRange range{offset, length};
        CacheStat stat{};
        // The first refusal ends the loop and leads to the mapping method below, which sets every
        // entry anew.
        counted = syscall(SYS_cachestat, fd, &range, &stat, 0) == 0;
        // Compares pages, rounding a partial last page up. With 4096-byte pages, a final stretch
        // of 5000 bytes counts as whole when 2 pages are cached.
        cached[i] = counted && stat.cached >= (length + page - 1) / page;
    }
    if (counted) return cached;
#endif
    // Mapping alone reads nothing from the file, so the question does not disturb the answer;
    // mincore then reports one byte per page.
    void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return {};
    std::vector<unsigned char> resident(static_cast<size_t>((size + page - 1) / page));
    const bool known = mincore(map, static_cast<size_t>(size), resident.data()) == 0;
    munmap(map, static_cast<size_t>(size));
    if (!known) return {};
    const uint64_t pagesPerStretch = kCacheStretch / page;
    for (size_t p = 0; p < resident.size(); ++p) {
        const size_t i = static_cast<size_t>(p / pagesPerStretch);
        // The first page of a stretch sets its entry to true, and a later page that is absent
        // clears it for good. With 4096-byte pages, pages 0 to 255 decide entry 0.
        if (p % pagesPerStretch == 0) cached[i] = true;
        // Only the lowest bit of the byte tells residency; the others carry no promise.
        if ((resident[p] & 1) == 0) cached[i] = false;
    }
    return cached;
}

// The size of an open regular file; false for anything else.
bool RegularFileSize(int fd, uint64_t& size) {
    struct stat info;
    // Pipes and devices are refused, because their reported size does not describe what can be
    // read.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

// Passes `length` bytes from `offset` through the system cache into the null device
// (`sink`), or through a scratch buffer when the file cannot be spliced. The file's own
// position does not move.
bool ReadStretch(int fd, int sink, uint64_t offset, uint64_t length, std::vector<char>& scratch) {
    // Both loops advance this one offset, so the second takes over exactly where sendfile stopped.
    // A file that has become shorter ends the work with true, since nothing is left to read.
    auto at = static_cast<off_t>(offset);
    const auto end = static_cast<off_t>(offset + length);
    while (sink >= 0 && at < end) {
        const ssize_t n = sendfile(sink, fd, &at, static_cast<size_t>(end - at));
        if (n == 0) return true;  // the file got shorter
        if (n < 0 && errno != EINTR) break;
    }
    while (at < end) {
        // Allocated only when the fallback is really used, then kept by the caller for the
        // following stretches.
        if (scratch.empty()) scratch.resize(65536);
        const size_t want = static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(scratch.size())));
        const ssize_t n = pread(fd, scratch.data(), want, at);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ++tReadFailures;
            return false;
        }
        at += n;
    }
    return true;
}

}  // namespace

bool XFile::IsWhollyCached() {
    uint64_t size = 0;
    if (!RegularFileSize(Fd, size)) return false;
    // Has to be settled first: CachedStretches answers an empty list for an empty file, which
    // below would mean that the system cannot tell.
    if (size == 0) return true;
    const std::vector<bool> cached = CachedStretches(Fd, size);
    return !cached.empty() && std::find(cached.begin(), cached.end(), false) == cached.end();
}

bool XFile::ReadThroughUncached() {
    uint64_t size = 0;
    if (!RegularFileSize(Fd, size)) return false;
    std::vector<bool> cached = CachedStretches(Fd, size);
    // When the cache state is unknown, each stretch is taken as missing, so the whole file is read
    // rather than part of it wrongly left out.
    if (cached.empty()) cached.assign(static_cast<size_t>((size + kCacheStretch - 1) / kCacheStretch), false);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<char> scratch;
    bool ok = true;
    for (size_t i = 0; ok && i < cached.size(); ++i) {
        // Neighbouring stretches that are missing go in one read.
        if (cached[i]) continue;
        // For entries true, false, false, true this starts at i = 1 and stops at j = 2: one read
        // of 2 MiB from offset 1 MiB. Setting i to j afterwards continues behind that group.
        size_t j = i;
        while (j + 1 < cached.size() && !cached[j + 1]) ++j;
        const uint64_t offset = i * kCacheStretch;
        // The last group may end in a partial stretch, so its length is cut to what remains of the
        // file.
        ok = ReadStretch(Fd, sink, offset, std::min<uint64_t>((j + 1 - i) * kCacheStretch, size - offset), scratch);
        i = j;
    }
    if (sink >= 0) close(sink);
    if (!ok) ReportError("Unable to read from '");
    return ok;
}

bool XFile::Write(const void* data, uint32_t count, int from, int32_t* written) {
    // Set before any check, so that each failing path leaves a count of 0.
    if (written) *written = 0;
    // A null pointer is accepted only together with a count of 0, where there is nothing to write.
    if (!data) {
        if (count == 0) return true;
        if (ShowErrors) puts("Error writing a NULL buffer to file");
        return false;
    }
    bool ok = Fd >= 0 && SeekFor(from);
    if (ok) {
        // The written argument also selects the behaviour. With it, one write is made and a short
        // count still returns true; without it, the loop goes on until all bytes are out, and
        // anything less is a failure.
        if (written) {
            // The caller sees a short count itself.
            ssize_t n;
            do {
                n = write(Fd, data, count);
            } while (n < 0 && errno == EINTR);
            ok = n >= 0;
            if (ok) *written = static_cast<int32_t>(n);
        } else {
            const char* p = static_cast<const char*>(data);
            uint32_t left = count;
            while (left > 0) {
                ssize_t n = write(Fd, p, left);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                p += n;
                left -= static_cast<uint32_t>(n);
            }
            ok = left == 0;
        }
    }
    if (!ok) ReportError("Unable to write to '");
    return ok;
}

bool XFile::Seek(int64_t offset, int origin) {
    if (Fd < 0) return false;
    // These origins are not numbered like the system's: 1 means the end and 2 the current
    // position. Other values count from the start.
    int whence = origin == 1 ? SEEK_END : origin == 2 ? SEEK_CUR : SEEK_SET;
    return lseek(Fd, offset, whence) >= 0;
}

int64_t XFile::Tell() {
    if (Fd < 0) return -1;
    return lseek(Fd, 0, SEEK_CUR);
}

// A length beyond the present end extends the file with zero bytes. The file position stays, even
// if it then lies past the end.
bool XFile::Truncate(int64_t length) {
    if (Fd < 0) return false;
    int rc;
    do {
        rc = ftruncate(Fd, length);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

int64_t XFile::GetSize(bool* failed) {
    struct stat st;
    if (Fd < 0 || fstat(Fd, &st) != 0) {
        if (failed) *failed = true;
        return -1;
    }
    if (failed) *failed = false;
    return st.st_size;
}

uint64_t XFile::GetCreationTime(bool* failed) {
    // Birth time where the file system records it; otherwise the change time, the closest
    // the kernel keeps to "when this file came to be here".
    struct statx stx;
    // The empty name with AT_EMPTY_PATH asks about the open descriptor itself, so a rename in the
    // meantime does not matter.
    if (Fd < 0 || statx(Fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &stx) != 0) {
        if (failed) *failed = true;
        return 0;
    }
    if (failed) *failed = false;
    // A file system without birth times does not make the call fail; it leaves the bit out of the
    // mask, so the field may only be used after this test.
    if (stx.stx_mask & STATX_BTIME) return FileTimeFromUnix(stx.stx_btime.tv_sec);
    return FileTimeFromUnix(stx.stx_ctime.tv_sec);
}

uint64_t XFile::GetAccessTime(bool* failed) {
    struct stat st;
    if (Fd < 0 || fstat(Fd, &st) != 0) {
        if (failed) *failed = true;
        return 0;
    }
    if (failed) *failed = false;
    return TicksOf(st.st_atim);
}

uint64_t XFile::GetModifiedTime(bool* failed) {
    struct stat st;
    if (Fd < 0 || fstat(Fd, &st) != 0) {
        if (failed) *failed = true;
        return 0;
    }
    if (failed) *failed = false;
    return TicksOf(st.st_mtim);
}

namespace {

// Shared by both mark tests: look at the first bytes, then leave the position where a caller
// that is about to read text wants it.
bool CheckMark(XFile& file, const unsigned char* mark, uint32_t length) {
    if (file.Fd < 0) return false;
    int64_t pos = file.Tell();
    unsigned char head[3] = {0, 0, 0};
    bool failed = false;
    int32_t got = file.Read(head, length, XFile::kFromStart, &failed);
    // A file shorter than the mark gives a short count and is simply not a match.
    bool found = !failed && got == static_cast<int32_t>(length) && memcmp(head, mark, length) == 0;
    // A caller already inside the file gets its position back. One at the start is moved past a
    // mark that was found: a UTF-8 mark leaves position 3, no mark leaves 0.
    if (pos != 0) {
        file.Seek(pos, 0);
    } else {
        file.Seek(found ? length : 0, 0);
    }
    return found;
}

}  // namespace

bool XFile::HasUTF16BOM() {
    static const unsigned char kMark[2] = {0xFF, 0xFE};
    return CheckMark(*this, kMark, 2);
}

bool XFile::HasUTF8BOM() {
    static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
    return CheckMark(*this, kMark, 3);
}

// Goes to the start of the file and overwrites the first two bytes there; existing text is not
// moved aside.
void XFile::WriteUTF16BOM() {
    static const unsigned char kMark[2] = {0xFF, 0xFE};
    Write(kMark, 2, kFromStart);
}

// Reads one line ended by LF, CR or CR LF and returns it without the ending. An empty line is true
// with an empty text; false means the input ended with nothing collected. The descriptor must be
// able to seek, since bytes read too far are given back by stepping backwards.
bool XFile::ReadLine(XStr& text, bool utf16, bool utf8) {
    text = L"";
    if (Fd < 0) return false;

    if (utf16) {
        std::wstring line;
        for (;;) {
            unsigned char u[2];
            if (ReadOnce(Fd, u, 2) != 2) {
                if (line.empty()) return false;
                break;
            }
            // The low byte comes first: 0x41 0x00 becomes 0x41, the letter A.
            wchar_t c = static_cast<wchar_t>(u[0] | (u[1] << 8));
            // A byte order mark is skipped only while the line is still empty; later in a line it
            // is kept as a character.
            if (c == 0xFEFF && line.empty()) continue;
            if (c == L'\n') break;
            if (c == L'\r') {
                unsigned char v[2];
                if (ReadOnce(Fd, v, 2) != 2) {
                    if (line.empty()) return false;
                    break;
                }
                // After a lone CR the unit just read already belongs to the next line, so the
                // position goes back by its two bytes.
                if ((v[0] | (v[1] << 8)) != L'\n') lseek(Fd, -2, SEEK_CUR);
                break;
            }
            // Zero units are left out because the line is handed over as a zero-terminated text
            // and would end at the first one.
            if (c != 0) line += c;
        }
        text = line.c_str();
        return true;
    }

    std::string bytes;
    bytes.reserve(256);
    for (;;) {
        unsigned char c;
        if (ReadOnce(Fd, &c, 1) != 1) {
            if (bytes.empty()) return false;
            break;
        }
        // A first byte 0xEF may begin a UTF-8 mark or an ordinary character. If the next two bytes
        // do not complete the mark, they are given back and read again normally, so a line end
        // among them is still noticed.
        if (utf8 && c == 0xEF && bytes.empty()) {
            unsigned char more[2];
            ssize_t got = ReadOnce(Fd, more, 2);
            if (got < 0) got = 0;
            if (got == 2 && more[0] == 0xBB && more[1] == 0xBF) continue;
            if (got > 0) lseek(Fd, -got, SEEK_CUR);
            bytes += static_cast<char>(c);
            continue;
        }
        if (c == 0) continue;
        if (c == '\n') break;
        if (c == '\r') {
            unsigned char next;
            if (ReadOnce(Fd, &next, 1) != 1) {
                if (bytes.empty()) return false;
                break;
            }
            if (next != '\n') lseek(Fd, -1, SEEK_CUR);
            break;
        }
        bytes += static_cast<char>(c);
    }
    // Decoded only once the line is complete, because a UTF-8 character may span several of the
    // bytes read singly above.
    text = utf8 ? XStr::FromUTF8N(bytes.data(), bytes.size()) : XStr::FromAnsiN(bytes.data(), bytes.size());
    return true;
}

void XFile::WriteLineA(const char* narrowText, bool crlf) {
    if (!narrowText) narrowText = "";
    // The line end follows only when the text went out completely, so a failed write does not
    // leave a line end behind a torn text.
    if (Write(narrowText, static_cast<uint32_t>(strlen(narrowText))) && crlf) Write("\r\n", 2);
}

// Writes two bytes per character, low byte first, so the letter A goes out as 0x41 0x00. Text and
// line end are gathered first and passed to a single Write.
void XFile::WriteLineW(const wchar_t* text, bool crlf) {
    std::vector<unsigned char> units;
    if (text) {
        for (const wchar_t* p = text; *p; ++p) {
            units.push_back(static_cast<unsigned char>(*p & 0xFF));
            units.push_back(static_cast<unsigned char>((*p >> 8) & 0xFF));
        }
    }
    if (crlf) {
        static const unsigned char kCrLf[4] = {'\r', 0, '\n', 0};
        units.insert(units.end(), kCrLf, kCrLf + 4);
    }
    if (!units.empty()) Write(units.data(), static_cast<uint32_t>(units.size()));
}

// Moves everything from offset to the end by delta bytes and resizes the file to match. With
// offset 100, a delta of 50 opens a gap at 100 to 149, and a delta of -30 moves byte 100 to 70,
// overwriting 70 to 99. A delta of 0 or a negative offset changes nothing and returns true. The
// file position stays where it was.
bool XFile::ShiftContents(int64_t offset, int64_t delta, bool zeroFill) {
    struct stat st;
    if (Fd < 0 || fstat(Fd, &st) != 0) return false;
    if (delta == 0 || offset < 0) return true;
    const int64_t size = st.st_size;
    // A gap that would begin before the start of the file, or an offset past its end, names
    // bytes that are not there; moving anything then would lose or invent data.
    if (offset > size || (delta < 0 && delta < -offset)) {
        errno = EINVAL;
        return false;
    }

    // Room for the grown file is taken before a single byte moves: a disk that fills up
    // half way would otherwise leave the audio behind a tag torn in two.
    if (delta > 0) {
        // This call returns the error number itself instead of setting errno, which is why rc is
        // copied to errno further down.
        int rc = posix_fallocate(Fd, size, delta);
        if (rc != 0) {
            struct stat now;
            // A failed reservation may still have made the file longer, so it is cut back to its
            // old size before the error is returned.
            if (fstat(Fd, &now) == 0 && now.st_size != size) {
                int trc;
                do {
                    trc = ftruncate(Fd, size);
                } while (trc < 0 && errno == EINTR);
            }
            errno = rc;
            return false;
        }
    }

    std::vector<char> block(kShiftBlock);
    bool failed = false;
    bool wroteAny = false;
    if (offset < size) {
        int64_t tail = size - offset;
        if (delta > 0) {
            // When growing, blocks are copied from the end backwards, since a forward copy would
            // overwrite bytes not yet read. For 200000 bytes from offset 0, the blocks start at
            // 134464, 68928, 3392 and finally 0, the last one 3392 bytes long.
            int64_t srcEnd = size;
            while (tail > 0) {
                int64_t n = std::min<int64_t>(tail, kShiftBlock);
                int64_t src = srcEnd - n;
                if (!ReadFully(Fd, block.data(), n, src)) { failed = true; break; }
                if (!WriteFully(Fd, block.data(), n, src + delta)) { failed = true; break; }
                wroteAny = true;
                srcEnd = src;
                tail -= n;
            }
        } else {
            // When shrinking, the target lies before the source, so copying forwards only
            // overwrites bytes that were already read or are being removed.
            int64_t src = offset;
            int64_t dst = std::max<int64_t>(0, offset + delta);
            while (tail > 0) {
                int64_t n = std::min<int64_t>(tail, kShiftBlock);
                if (!ReadFully(Fd, block.data(), n, src)) { failed = true; break; }
                if (!WriteFully(Fd, block.data(), n, dst)) { failed = true; break; }
                wroteAny = true;
                src += n;
                dst += n;
                tail -= n;
            }
        }
    }

    if (failed) {
        // Cutting the file now would throw away bytes that have not reached their new place.
        // Only when nothing was written yet can the reserved room go again, which gives the
        // caller back exactly the file it had.
        if (delta > 0 && !wroteAny) {
            int trc;
            do {
                trc = ftruncate(Fd, size);
            } while (trc < 0 && errno == EINTR);
        }
        return false;
    }

    int rc;
    do {
        // After a shrink the old tail is still there behind the moved data and is cut off here:
        // 1000 bytes with delta -30 end at 970. After growth the file already has this size.
        rc = ftruncate(Fd, std::max<int64_t>(0, size + delta));
    } while (rc < 0 && errno == EINTR);
    if (rc != 0) return false;

    if (delta > 0 && zeroFill) {
        // The gap can only be cleared once the move is done, because until then it holds the bytes
        // being moved. Without zeroFill it may keep old contents, and the caller is expected to
        // write over it.
        std::fill(block.begin(), block.end(), 0);
        int64_t left = delta;
        int64_t at = offset;
        while (left > 0) {
            int64_t n = std::min<int64_t>(left, kShiftBlock);
            if (!WriteFully(Fd, block.data(), n, at)) return false;
            at += n;
            left -= n;
        }
    }
    return true;
}

int32_t XFile::ReadFileAt(const wchar_t* name, void* buffer, uint32_t count, int64_t offset, int origin,
                          bool* failed, bool showErrors) {
    // Set in advance so that the early returns below report failure; Read replaces it with the
    // real outcome.
    if (failed) *failed = true;
    XFile file(name, kRead, kOpenExisting, showErrors, true);
    if (file.Fd < 0) return 0;
    // A file just opened stands at its start, so for origin 2 the read begins there and offset is
    // not used.
    if (origin == 2) {
        if (!file.Seek(0, 0)) return 0;
    } else if (!file.Seek(offset, origin == 1 ? 1 : 0)) {
        return 0;
    }
    return file.Read(buffer, count, kFromCurrent, failed);
}

bool XFile::ReadFile(const wchar_t* name, XMemBuffer& buffer, bool terminatorSpace) {
    buffer.Free();
    XFile file;
    if (!file.Open(name, kRead, kOpenExisting, false, true)) {
        // A missing file reads as empty; one that exists but cannot be opened is an error.
        struct stat st;
        return stat(XNativePath::Encode(name).c_str(), &st) != 0;
    }
    bool failed = false;
    int64_t size = file.GetSize(&failed);
    if (failed) return false;
    // The limits keep the requested size within 32 bits: with two bytes of terminator room,
    // 0xFFFFFFFD becomes exactly 0xFFFFFFFF.
    const int64_t limit = terminatorSpace ? 0xFFFFFFFDll : 0xFFFFFFFEll;
    if (size > limit) return false;
    uint64_t want = static_cast<uint64_t>(size) + (terminatorSpace ? 2 : 0);
    if (!buffer.Alloc(want, false, true, 0, false)) return false;
    if (size > 0) {
        // A single read(2) returns at most about 2 GiB; keep reading until the size is in.
        uint64_t got = 0;
        while (got < static_cast<uint64_t>(size)) {
            // Pieces of at most 1 GiB keep each count well inside the signed 32-bit result of
            // Read.
            uint64_t chunk = std::min<uint64_t>(static_cast<uint64_t>(size) - got, 0x40000000u);
            int32_t n = file.Read(buffer.data + got, static_cast<uint32_t>(chunk),
                                  kFromCurrent, &failed);
            // A count of 0 here means the file became shorter after its size was taken; that is a
            // failure, not a shorter result.
            if (failed || n <= 0) return false;
            got += static_cast<uint64_t>(n);
        }
    }
    // Set only after everything has arrived, and without the terminator room, so used is the true
    // file length.
    buffer.used = static_cast<uint64_t>(size);
    return true;
}

bool XFile::ReadFile(const wchar_t* name, XMemFile& memFile, bool terminatorSpace) {
    // The cast selects the XMemBuffer overload; without it this function would call itself without
    // end.
    bool ok = ReadFile(name, static_cast<XMemBuffer&>(memFile), terminatorSpace);
    memFile.filePos = 0;
    return ok;
}

// Replaces the contents of an existing file or creates a new one. False may leave a partly written
// file behind.
bool XFile::WriteFile(const wchar_t* name, const void* data, uint32_t count) {
    XFile file(name, kWrite, kCreateAlways, false, true);
    if (file.Fd < 0) return false;
    return file.Write(data, count, kFromCurrent);
}

bool XFile::WriteFile(const wchar_t* name, const XMemBuffer& buffer) {
    // Write takes a 32-bit count, so a larger buffer is refused here instead of being cut by the
    // cast.
    if (buffer.used > 0xFFFFFFFFull) return false;
    return WriteFile(name, buffer.data, static_cast<uint32_t>(buffer.used));
}

int64_t XFile::GetSizeOfFile(const wchar_t* name, bool* failed) {
    // The size is asked of an opened file, so one that may not be read, or that someone else has
    // locked exclusively, is reported as failed.
    XFile file(name, kRead, kOpenExisting, false, true);
    if (file.Fd < 0) {
        if (failed) *failed = true;
        return -1;
    }
    return file.GetSize(failed);
}

uint64_t XFile::GetCreationTimeOfFile(const wchar_t* name, bool* failed) {
    XFile file(name, kRead, kOpenExisting, false, true);
    // No check of the open is needed: with Fd at -1 the query itself returns 0 and sets failed.
    // The two functions below rely on the same.
    return file.GetCreationTime(failed);
}

uint64_t XFile::GetAccessTimeOfFile(const wchar_t* name, bool* failed) {
    XFile file(name, kRead, kOpenExisting, false, true);
    return file.GetAccessTime(failed);
}

uint64_t XFile::GetModifiedTimeOfFile(const wchar_t* name, bool* failed) {
    XFile file(name, kRead, kOpenExisting, false, true);
    return file.GetModifiedTime(failed);
}

// Returns the stored target without following it further, and an empty text when the name is not a
// link or cannot be read.
XStr XFile::GetLinkTarget(const wchar_t* name) {
    std::string native = XNativePath::Encode(name);
    size_t size = 1024;
    for (;;) {
        std::vector<char> buffer(size);
        ssize_t n = readlink(native.c_str(), buffer.data(), size);
        if (n < 0) return XStr();
        // readlink cuts a long target without saying so and adds no terminator. A result that
        // fills the buffer may therefore be incomplete, and the call is repeated with twice the
        // room: 1024, 2048 and so on.
        if (static_cast<size_t>(n) < size) return XNativePath::Decode(buffer.data(), static_cast<size_t>(n));
        size *= 2;
    }
}
