#include "rq/streamInUnix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rq/exceptions.h"
#include "rq/fdSets.h"

namespace RQ {

uint64_t streamInUnix::readAvailable(void* buffer, uint64_t size) {
  if (fd_ < 0) throw file_access_error();
  if (size == 0) return 0;
  // One call moves at most what a signed size can report.
  const size_t ask = static_cast<size_t>(std::min<uint64_t>(size, 1u << 30));
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, ask);
    if (got >= 0) return static_cast<uint64_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitReadable();
      continue;
    }
    throw file_access_error();
  }
}

uint64_t streamInUnix::skipAvailable(uint64_t count) {
  unsigned char scratch[4096];
  return readAvailable(scratch, std::min<uint64_t>(count, sizeof scratch));
}

void streamInUnix::waitReadable() {
  if (fd_ < 0) throw file_access_error();
  fdSets sets;
  sets.addRead(fd_);
  sets.addError(fd_);
  sets.waitOrThrow(timeout_);
  if (sets.hasError(fd_)) throw file_access_error();
}

bool streamInUnix::isReadable() {
  if (fd_ < 0) throw file_access_error();
  // The end of a pipe shows as a hang-up without readability; it is ready all the same,
  // since readAvailable reports it at once (and an error condition throws there).
  fdSets sets;
  sets.addRead(fd_);
  sets.addError(fd_);
  return sets.wait(0);
}

}  // namespace RQ
