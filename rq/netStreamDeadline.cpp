#include "rq/netStreamDeadline.h"

#include <sys/socket.h>

#include "rq/exceptions.h"
#include "rq/netStreamBase.h"
#include "rq/timerThread.h"

namespace RQ {

netStreamDeadline::netStreamDeadline(netStreamBase& connection, double seconds)
    : connection_(connection), expired_(std::make_shared<std::atomic<bool>>(false)) {
  if (seconds <= 0) {
    *expired_ = true;
    return;
  }
  // The descriptor is shut down with the plain system call: it is safe beside a read
  // blocked on another thread, which a TLS session's own shutdown would not be. Under the
  // timer lock, so that no call runs once the destructor has released the handle.
  const int fd = connection.getSocket().fd;
  std::shared_ptr<std::atomic<bool>> expired = expired_;
  timer_ = registerTimer(
      seconds,
      [expired, fd] {
        if (expired->exchange(true)) return;
        if (fd >= 0) ::shutdown(fd, SHUT_RD);
      },
      true);
}

netStreamDeadline::~netStreamDeadline() { timer_.reset(); }

void netStreamDeadline::checkExpired() const {
  if (expired_->load()) throw network_error_timeout();
}

uint64_t netStreamDeadline::read(void* buffer, uint64_t size) {
  checkExpired();
  const uint64_t count = connection_.read(buffer, size);
  // A read ended by the shutdown looks like the end of the stream: it is the deadline.
  checkExpired();
  return count;
}

uint64_t netStreamDeadline::readAvailable(void* buffer, uint64_t size) {
  checkExpired();
  const uint64_t count = connection_.readAvailable(buffer, size);
  checkExpired();
  return count;
}

void netStreamDeadline::waitReadable() {
  checkExpired();
  connection_.waitReadable();
  checkExpired();
}

bool netStreamDeadline::isReadable() { return expired_->load() || connection_.isReadable(); }

}  // namespace RQ
