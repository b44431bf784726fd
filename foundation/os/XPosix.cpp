/*
 * Wraps poll, read, write and fcntl for raw descriptors. The readiness tests go through
 * PollEvents, which refuses a negative descriptor and leaves the waiting to PollOne; PollFor and
 * ReadyNow turn its event mask into an answer. ReadAll and WriteAll alternate such a wait with one
 * transfer until the count is reached or a step fails, so a short result stands for time-out, end
 * of file and error alike. No state is kept between calls.
 */
#include "foundation/os/XPosix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// poll that carries on after a signal with the time that is left, so that a handled
// signal neither ends a wait early nor restarts it with the full time-out.
int PollOne(pollfd& entry, int timeoutMs) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    int wait = timeoutMs;
    // Only a positive time-out shrinks; 0 and -1 go to poll unchanged. With 500 ms and a signal
    // after 120 ms, the next round waits 380 ms.
    if (timeoutMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      wait = spent >= timeoutMs ? 0 : timeoutMs - static_cast<int>(spent);
    }
    entry.revents = 0;
    const int result = poll(&entry, 1, wait);
    if (result >= 0 || errno != EINTR)
      return result;
  }
}

int PollFor(int fd, short wanted, int timeoutMs, bool* error) {
  const short events = XPosix::PollEvents(fd, wanted, timeoutMs);
  int result = 0;
  // Errors win over readiness: POLLIN together with POLLERR gives -1. A bare POLLHUP matches
  // neither test and gives 0, just like a time-out.
  if (events & (POLLERR | POLLNVAL))
    result = -1;
  else if (events & wanted)
    result = 1;
  if (error)
    *error = result < 0;
  return result;
}

bool ReadyNow(int fd, short wanted) {
  const short events = XPosix::PollEvents(fd, wanted, 0);
  return (events & wanted) && !(events & (POLLERR | POLLNVAL));
}

bool SetStatusFlag(int fd, int flag, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0)
    return false;
  const int wanted = on ? (flags | flag) : (flags & ~flag);
  if (wanted == flags)
    return true;
  return fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

short XPosix::PollEvents(int fd, short events, int timeoutMs) {
  if (fd < 0) {
    // poll ignores negative descriptors: with a time-out of -1 it would never return.
    errno = EBADF;
    return POLLERR;
  }
  pollfd entry{fd, events, 0};
  if (PollOne(entry, timeoutMs) < 0)
    return POLLERR;
  return entry.revents;
}

int XPosix::PollReadable(int fd, int timeoutMs, bool* error) { return PollFor(fd, POLLIN, timeoutMs, error); }

int XPosix::PollWritable(int fd, int timeoutMs, bool* error) { return PollFor(fd, POLLOUT, timeoutMs, error); }

bool XPosix::CanReadNow(int fd) { return ReadyNow(fd, POLLIN); }

bool XPosix::CanWriteNow(int fd) { return ReadyNow(fd, POLLOUT); }

int64_t XPosix::ReadAll(int fd, void* buffer, int64_t count, int timeoutMs) {
  char* p = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    // The time-out bounds each wait, not the whole read: with 1000 ms, a writer sending one byte
    // every 900 ms keeps the loop going until count is reached.
    if (PollReadable(fd, timeoutMs) != 1)
      break;
    const ssize_t n = read(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

int64_t XPosix::WriteAll(int fd, const void* data, int64_t count, int timeoutMs) {
  const int flags = fcntl(fd, F_GETFL);
  // O_NONBLOCK belongs to the open file description, so duplicates of this descriptor are
  // non-blocking too during the call. Only a descriptor switched here is switched back below.
  const bool madeNonBlocking = flags >= 0 && !(flags & O_NONBLOCK) && SetNonBlocking(fd);
  const char* p = static_cast<const char*>(data);
  int64_t done = 0;
  while (done < count) {
    if (PollWritable(fd, timeoutMs) != 1)
      break;
    const ssize_t n = write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 1)
      break;
    done += n;
  }
  if (madeNonBlocking) {
    // The fcntl calls in SetBlocking may overwrite the errno left by a failed write.
    const int saved = errno;
    SetBlocking(fd);
    errno = saved;
  }
  return done;
}

bool XPosix::SetNonBlocking(int fd) { return SetStatusFlag(fd, O_NONBLOCK, true); }

bool XPosix::SetBlocking(int fd) { return SetStatusFlag(fd, O_NONBLOCK, false); }

bool XPosix::IsInheritable(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && !(flags & FD_CLOEXEC);
}

bool XPosix::SetInheritable(int fd, bool inheritable) {
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0)
    return false;
  const int wanted = inheritable ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  if (wanted == flags)
    return true;
  return fcntl(fd, F_SETFD, wanted) == 0;
}

void XPosix::MsToTimeval(int64_t ms, timeval& out) {
  // 1500 ms becomes 1 s and 500000 microseconds.
  out.tv_sec = static_cast<time_t>(ms / 1000);
  out.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
}
