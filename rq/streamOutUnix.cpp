#include "rq/streamOutUnix.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rq/exceptions.h"
#include "rq/fdSets.h"

namespace RQ {

uint64_t streamOutUnix::writeAvailable(const void* data, uint64_t size) {
  if (fd_ < 0) throw file_access_error();
  if (size == 0) return 0;
  const size_t ask = static_cast<size_t>(std::min<uint64_t>(size, 1u << 30));
  for (;;) {
    const ssize_t put = ::write(fd_, data, ask);
    if (put >= 0) return static_cast<uint64_t>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitWritable();
      continue;
    }
    throw file_access_error();
  }
}

void streamOutUnix::waitWritable() {
  if (fd_ < 0) throw file_access_error();
  fdSets sets;
  sets.addWrite(fd_);
  sets.addError(fd_);
  sets.waitOrThrow(timeout_);
  if (sets.hasError(fd_)) throw file_access_error();
}

bool streamOutUnix::isWritable() {
  if (fd_ < 0) throw file_access_error();
  return isFdWritable(fd_);
}

}  // namespace RQ
