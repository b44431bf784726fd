#include "rq/waitable.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace RQ {

waitableImpl::waitableImpl() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Pipe creation failure");
  readFd = fds[0];
  writeFd = fds[1];
}

waitableImpl::waitableImpl(duplicateOf source) { dupReadEnd(source.readEnd); }

waitableImpl::~waitableImpl() {
  if (readFd >= 0) ::close(readFd);
  if (writeFd >= 0) ::close(writeFd);
}

void waitableImpl::dupReadEnd(int fd) {
  if (readFd >= 0) ::close(readFd);
  if (writeFd >= 0) ::close(writeFd);
  readFd = writeFd = -1;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw std::runtime_error("Filedescriptor duplication failure");
  readFd = copy;
}

void waitableImpl::set() {
  if (writeFd < 0) return;
  const char zero = 0;
  // A full pipe (EAGAIN) is already set; nothing else can usefully be done on failure.
  while (::write(writeFd, &zero, 1) < 0 && errno == EINTR) {
  }
}

void waitableImpl::setOnce() {
  if (!isSet()) set();
}

void waitableImpl::reset() {
  if (readFd < 0) return;
  char byte;
  while (::read(readFd, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool waitableImpl::isSet() const {
  if (readFd < 0) return false;
  pollfd entry{readFd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

bool waitable::tryClaim() { return true; }

std::recursive_mutex& waitStateMutex() {
  // Never destroyed: detached threads may still take it while the process exits.
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

}  // namespace RQ
