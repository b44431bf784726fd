/*
 * Moves one descriptor in and out of the object, with -1 left behind as empty.
 */
#include "rq/_streamUnixBase.h"

#include <unistd.h>

namespace RQ {

void _streamUnixBase::attach(int fd) {
  close();
  fd_ = fd;
}

int _streamUnixBase::detach() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void _streamUnixBase::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace RQ
