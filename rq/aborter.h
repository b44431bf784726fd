#pragma once

// Cooperative cancellation. Each thread has one current aborter, an event that, once set,
// makes every wait of the library on that thread throw user_abort; code deep inside the
// library never needs a cancel parameter. The slot is thread-local and does not own the
// aborter: whoever installs one keeps it alive for as long as it is installed.

#include <chrono>
#include <functional>

#include "rq/waitable.h"

namespace RQ {

// Set means that cancellation is requested. It stays set once set (its claim always
// succeeds); only its owner clears it. Set it with setOnce so at most one byte is pending.
class aborter : public waitable {
 public:
  using waitable::waitable;
  // Throws user_abort when this aborter is set.
  void checkAbort() const;
};

// The calling thread's current aborter, or null.
aborter* getCurrentAborter();
// Installs an aborter (null for none) and answers the one it replaces.
aborter* setCurrentAborter(aborter* a);
// True when the thread has a current aborter and it is set; never throws.
bool isAbortRequested();
// Throws user_abort when the thread's current aborter is set.
void checkAbort();

// For loops over many items that each cost little (records in memory): asks the thread's
// aborter on the first call and then on every n-th call only, since each ask is a system
// call; once it answered set, every later call answers set too.
class abortPoll {
 public:
  explicit abortPoll(unsigned every = 64) : every_(every > 0 ? every : 1), count_(every_ - 1) {}
  bool requested() {
    if (seen_) return true;
    if (++count_ < every_) return false;
    count_ = 0;
    seen_ = isAbortRequested();
    return seen_;
  }

 private:
  unsigned every_;
  unsigned count_;
  bool seen_ = false;
};

// For loops whose rounds each cost little but not a fixed amount (storing small files):
// asks the thread's aborter on the first call and then only once the given time has
// passed since the last ask (reading the clock costs no system call), so an abort is seen
// at most that much later than asking every round would see it. Once it answered set,
// every later call answers set too.
class abortPollTimed {
 public:
  explicit abortPollTimed(std::chrono::microseconds interval) : interval_(interval) {}
  bool requested() {
    if (seen_) return true;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (asked_ && now - last_ < interval_) return false;
    asked_ = true;
    last_ = now;
    seen_ = isAbortRequested();
    return seen_;
  }

 private:
  std::chrono::microseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool asked_ = false;
  bool seen_ = false;
};

// Clears the slot for its lifetime, so that nothing inside can be cancelled.
class noAbortScope {
 public:
  noAbortScope();
  ~noAbortScope();
  noAbortScope(const noAbortScope&) = delete;
  noAbortScope& operator=(const noAbortScope&) = delete;
  // The aborter that was current when the scope was entered.
  aborter* saved() const { return saved_; }

 private:
  aborter* saved_;
};

// Installs an aborter for its lifetime and then restores the previous one.
class aborterScope {
 public:
  explicit aborterScope(aborter* a);
  ~aborterScope();
  aborterScope(const aborterScope&) = delete;
  aborterScope& operator=(const aborterScope&) = delete;

 private:
  aborter* saved_;
};

// Runs the function with the aborter installed; the previous one is restored also when
// the function throws.
void runWithAborter(aborter* a, const std::function<void()>& body);
// Runs the function with a temporary aborter that watches the read end of some pipe (a
// duplicate of fd). A failed duplication throws std::runtime_error
// "Filedescriptor duplication failure".
void runWithAborterFd(int fd, const std::function<void()>& body);

// The pause between retries: waits the given seconds, or less when the thread's aborter
// fires. True when the caller should stop retrying: the aborter became set, or the thread
// has no aborter at all (so a retry loop without one pauses once and ends). False when
// the time ran out with the aborter clear. Never throws user_abort, and the current
// aborter is the same afterwards.
bool sleepOrAbort(double seconds);

}  // namespace RQ
