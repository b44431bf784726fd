#include "rq/descriptors.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "rq/exceptions.h"
#include "rq/fdSets.h"

namespace RQ {

void setInheritable(int fd, bool inheritable) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return;
  const bool closesOnExec = (flags & FD_CLOEXEC) != 0;
  if (inheritable && closesOnExec)
    fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  else if (!inheritable && !closesOnExec)
    fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

size_t readWithTimeout(int fd, void* buffer, size_t size, double seconds) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < size) {
    fdSets sets;
    sets.addRead(fd);
    sets.addError(fd);
    sets.waitOrThrow(seconds);
    if (sets.hasError(fd)) throw network_error("network error");
    // A hang-up without data reports neither condition: read then answers 0 (the end).
    const ssize_t got = ::read(fd, out + total, size - total);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw network_error("network error");
    }
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

void writeWithTimeout(int fd, const void* data, size_t size, double seconds) {
  const auto* in = static_cast<const unsigned char*>(data);
  size_t total = 0;
  while (total < size) {
    fdSets sets;
    sets.addWrite(fd);
    sets.addError(fd);
    sets.waitOrThrow(seconds);
    if (sets.hasError(fd)) throw network_error("network error");
    const ssize_t put = ::write(fd, in + total, size - total);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw network_error("network error");
    }
    if (put == 0) throw network_error("network error");
    total += static_cast<size_t>(put);
  }
}

void ignoreSigPipe() { signal(SIGPIPE, SIG_IGN); }

void printToStderr(const char* text) { std::fprintf(stderr, "%s", text); }

void printLineToStderr(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace RQ
