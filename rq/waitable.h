#pragma once

// Events of the RQ library: a self-pipe that is set while a byte is pending in it, so that
// one poll can watch events, descriptors and the thread's aborter together.

#include <mutex>

namespace RQ {

// The pipe pair of an event. Both ends are close-on-exec and non-blocking: setting never
// blocks on a full pipe and resetting never blocks on an empty one. Callers set only when
// the event is clear (setOnce) and reset only when it is set, so at most a byte or two is
// ever pending.
class waitableImpl {
 public:
  // Read end and write end; a write end of -1 means the event is only watched here and
  // set elsewhere (a duplicated read end).
  int readFd = -1;
  int writeFd = -1;

  // Creates the pipe; a failure throws std::runtime_error "Pipe creation failure".
  waitableImpl();
  // Watches the read end of another event: a duplicate of readEnd and no write end; a
  // failure throws std::runtime_error "Filedescriptor duplication failure".
  struct duplicateOf {
    int readEnd;
  };
  explicit waitableImpl(duplicateOf source);
  waitableImpl(const waitableImpl&) = delete;
  waitableImpl& operator=(const waitableImpl&) = delete;
  ~waitableImpl();

  // Closes both ends, then makes the read end a duplicate of fd and the write end -1.
  void dupReadEnd(int fd);
  // Writes one zero byte.
  void set();
  // Sets the event unless it is set already.
  void setOnce();
  // Reads one byte.
  void reset();
  // A zero-time test of the read end for readability.
  bool isSet() const;
};

// An event that waits can watch. After a wait saw the pipe readable it asks tryClaim:
// true means the wake-up belongs to this waiter, false that another waiter took it and the
// wait goes on. A plain event wakes every waiter and stays set.
class waitable : public waitableImpl {
 public:
  using waitableImpl::waitableImpl;
  virtual ~waitable() = default;
  virtual bool tryClaim();
};

// The one process-wide recursive mutex behind the flags and counts of locks and counters
// (resourceLock, waitableCounter) and the set or reset of their pipes.
std::recursive_mutex& waitStateMutex();

}  // namespace RQ
