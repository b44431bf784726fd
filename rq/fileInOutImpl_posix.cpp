/*
 * Wraps a POSIX file descriptor as a readable, writable and seekable file. The open variants
 * differ just in their flags and meet in openWith; the descriptor is then owned here until close
 * or the destructor. The file position is kept by the kernel, not in the object, so reads, writes
 * and seeks share it. Operations on the open file begin with checkOpen, which means that any of
 * them can also throw for an abort, and failures are reported through errno by throwFileError.
 */
#include "rq/fileInOutImpl_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/fileTime.h"
#include "rq/wideText.h"

namespace RQ {

namespace {

// One read or write call moves at most this much: sizes are taken as signed 32-bit
// numbers, and a larger request is cut rather than wrapped.
constexpr uint64_t kMaxTransfer = 0x7FFFFFFF;

uint64_t toFileTime(const struct timespec& ts) {
  // File times count in units of 100 nanoseconds, so 1500000 ns adds 15000 units and a remainder
  // below 100 ns is dropped.
  return unixTimeToFileTime(ts.tv_sec) + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

}  // namespace

fileInOutImpl_posix::~fileInOutImpl_posix() { close(); }

void fileInOutImpl_posix::openWith(const char* path, int flags) {
  // The old file is closed before the new one is tried, so a failed open leaves the object closed.
  close();
  const int opened = ::open(path, flags | O_CLOEXEC, 0644);
  if (opened < 0) throwFileError();
  fd = opened;
}

void fileInOutImpl_posix::openRead(const char* path) { openWith(path, O_RDONLY); }
void fileInOutImpl_posix::openReadWrite(const char* path) { openWith(path, O_RDWR); }
void fileInOutImpl_posix::openAlways(const char* path) { openWith(path, O_RDWR | O_CREAT); }
void fileInOutImpl_posix::createAlways(const char* path) { openWith(path, O_RDWR | O_CREAT | O_TRUNC); }
void fileInOutImpl_posix::createNew(const char* path) { openWith(path, O_RDWR | O_CREAT | O_EXCL); }
// The converted string lives until the end of the full expression, so the pointer stays valid
// during the call.
void fileInOutImpl_posix::openRead(const wchar_t* path) { openRead(wideToUTF8(path).c_str()); }
void fileInOutImpl_posix::openReadWrite(const wchar_t* path) { openReadWrite(wideToUTF8(path).c_str()); }
void fileInOutImpl_posix::openAlways(const wchar_t* path) { openAlways(wideToUTF8(path).c_str()); }
void fileInOutImpl_posix::createAlways(const wchar_t* path) { createAlways(wideToUTF8(path).c_str()); }
void fileInOutImpl_posix::createNew(const wchar_t* path) { createNew(wideToUTF8(path).c_str()); }

void fileInOutImpl_posix::close() {
  if (fd >= 0) ::close(fd);
  // The -1 makes a repeated close harmless, including the one from the destructor.
  fd = -1;
}

void fileInOutImpl_posix::checkOpen() const {
  if (fd < 0) throw bug_check("bug check");
  checkAbort();
}

fileInfo fileInOutImpl_posix::getInfo() {
  checkOpen();
  struct stat st {};
  if (fstat(fd, &st) != 0) throwFileError();
  fileInfo info;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.accessTime = toFileTime(st.st_atim);
  info.writeTime = toFileTime(st.st_mtim);
  // The POSIX stat structure has no creation time, so the write time stands in for it.
  info.creationTime = info.writeTime;
  return info;
}

uint64_t fileInOutImpl_posix::read(void* buffer, uint64_t size) {
  checkOpen();
  for (;;) {
    // A single successful call decides the result: it may be less than asked for, and 0 means the
    // end of the file.
    const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size < kMaxTransfer ? size : kMaxTransfer));
    if (got >= 0) return static_cast<uint64_t>(got);
    if (errno != EINTR) throwFileError();
  }
}

bool fileInOutImpl_posix::canSeek() { return true; }

void fileInOutImpl_posix::seek(uint64_t position) {
  checkOpen();
  if (position > static_cast<uint64_t>(INT64_MAX) ||
      lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    // For such a position the || skips lseek, so no call has set errno and it is filled in by
    // hand.
    if (position > static_cast<uint64_t>(INT64_MAX)) errno = EINVAL;
    throwFileError();
  }
}

uint64_t fileInOutImpl_posix::getPosition() {
  checkOpen();
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) throwFileError();
  return static_cast<uint64_t>(position);
}

uint64_t fileInOutImpl_posix::getSize() {
  // Finding the end moves the shared file position, so it is saved here and set again afterwards.
  const uint64_t position = getPosition();
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) throwFileError();
  seek(position);
  return static_cast<uint64_t>(end);
}

void fileInOutImpl_posix::truncate(uint64_t size) {
  checkOpen();
  if (size <= static_cast<uint64_t>(INT64_MAX)) (void)!ftruncate(fd, static_cast<off_t>(size));
}

void fileInOutImpl_posix::write(const void* data, uint64_t size) {
  checkOpen();
  // The whole length goes in one call, so it must fit that call's signed 32-bit count.
  if (size > kMaxTransfer) {
    errno = EFBIG;
    throwFileError();
  }
  ssize_t put;
  do {
    put = ::write(fd, data, static_cast<size_t>(size));
  } while (put < 0 && errno == EINTR);
  if (put < 0) throwFileError();
  // The bytes that did fit stay in the file, and the position has moved past them when the
  // exception is thrown.
  if (static_cast<uint64_t>(put) != size) {
    // A short write (a full disk): report it as the disk does.
    errno = ENOSPC;
    throwFileError();
  }
}

}  // namespace RQ
