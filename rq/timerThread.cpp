#include "rq/timerThread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/wait.h"
#include "rq/waitable.h"

namespace RQ {

namespace {

struct rqtimer_t {
  std::function<void()> callback;
  double interval = 0;
  // Periods already served; only the timer thread reads and changes it.
  uint64_t fires = 0;
  // Registration time on the timer clock.
  double start = 0;
  std::atomic<bool> enabled{true};
  bool callUnderLock = false;
};

struct condition_t {
  std::function<void()> callback;
  // Watches the registered event through a duplicate of its read end.
  waitable event;
  std::atomic<bool> active{true};
  bool callUnderLock = false;

  explicit condition_t(int readEnd) : event(waitableImpl::duplicateOf{readEnd}) {}
};

struct timerState {
  std::recursive_mutex lock;
  std::vector<std::shared_ptr<rqtimer_t>> timers;
  std::vector<std::shared_ptr<condition_t>> conditions;
  waitable wake;
  bool running = false;
  // Callers waiting to take the lock to register or release. A callback that holds the
  // lock and overruns its period makes every pass due at once; the thread steps aside
  // between passes so that a release cannot starve behind it.
  std::atomic<int> waitingForLock{0};
  // Origin of the timer clock, taken when the thread starts.
  double epoch = 0;
};

// Never destroyed: the detached thread may still be running while the process exits.
timerState& state() {
  static auto* s = new timerState;
  return *s;
}

using lock_t = std::unique_lock<std::recursive_mutex>;

// The lock as registering and releasing callers take it.
lock_t takeLock(timerState& s) {
  ++s.waitingForLock;
  lock_t lock(s.lock);
  --s.waitingForLock;
  return lock;
}

// Lets callers that wait for the lock in first (for at most a few milliseconds).
void stepAside(timerState& s) {
  const elapsedTimer waited;
  while (s.waitingForLock.load() > 0 && waited.elapsed() < 0.01) sched_yield();
}

double timerClock(const timerState& s) { return monotonicSeconds() - s.epoch; }

// Calls a due timer min(periods, 2) times while it stays enabled, then counts every
// period as served: periods missed beyond two are skipped, never called late.
void serveTimer(rqtimer_t& timer, uint64_t periods) {
  const uint64_t calls = std::min<uint64_t>(periods, 2);
  for (uint64_t i = 0; i < calls && timer.enabled.load(); ++i) timer.callback();
  timer.fires += periods;
}

void* timerThreadMain(void*) {
  pthread_setname_np(pthread_self(), "timer thread");
  timerState& s = state();
  bool previousIdle = false;
  for (;;) {
    lock_t lock(s.lock);
    if (s.wake.isSet()) s.wake.reset();
    const bool empty = s.timers.empty() && s.conditions.empty();
    // A pass that starts with nothing registered after a full idle second ends the
    // thread; a registration in that second keeps it.
    if (empty && previousIdle) {
      s.running = false;
      return nullptr;
    }
    const bool idleCandidate = empty;
    const double now = timerClock(s);

    std::shared_ptr<rqtimer_t> due;
    uint64_t periods = 0;
    double nextWait = -1;
    for (const auto& timer : s.timers) {
      const double remaining = static_cast<double>(timer->fires + 1) * timer->interval - (now - timer->start);
      if (remaining <= 0) {
        due = timer;
        periods = static_cast<uint64_t>(std::floor(-remaining / timer->interval)) + 1;
        break;
      }
      if (nextWait < 0 || remaining < nextWait) nextWait = remaining;
    }

    if (due && due->callUnderLock) {
      serveTimer(*due, periods);
      previousIdle = false;
      lock.unlock();
      stepAside(s);
      continue;
    }
    const std::vector<std::shared_ptr<condition_t>> conditions = s.conditions;
    lock.unlock();

    if (due) {
      serveTimer(*due, periods);
      previousIdle = false;
      stepAside(s);
      continue;
    }
    if (conditions.empty()) {
      const bool woken = waitFor(s.wake, nextWait < 0 ? 1.0 : nextWait);
      previousIdle = !woken && idleCandidate;
      continue;
    }
    std::vector<waitable*> items;
    items.reserve(conditions.size() + 1);
    for (const auto& condition : conditions) items.push_back(&condition->event);
    items.push_back(&s.wake);
    const int hit = waitForAny(items.data(), items.size(), nextWait);
    if (hit >= 0 && static_cast<size_t>(hit) < conditions.size()) {
      condition_t& condition = *conditions[static_cast<size_t>(hit)];
      lock_t callLock(s.lock);
      if (condition.active.load()) {
        if (!condition.callUnderLock) callLock.unlock();
        condition.callback();
      }
      if (callLock.owns_lock()) callLock.unlock();
      stepAside(s);
    }
    previousIdle = idleCandidate;
  }
}

// Makes the thread notice a change: wakes it when it runs, else starts it. Answers the
// timer clock's time (0 for a fresh thread). Called with the lock held.
double wakeup(timerState& s) {
  if (s.running) {
    s.wake.setOnce();
    return timerClock(s);
  }
  s.running = true;
  s.epoch = monotonicSeconds();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, timerThreadMain, nullptr) != 0) {
    s.running = false;
    throw bug_check();
  }
  pthread_detach(thread);
  return 0;
}

// After the last registration is gone the thread must notice, so that it can end.
void wakeWhenEmpty(timerState& s) {
  if (s.timers.empty() && s.conditions.empty()) s.wake.setOnce();
}

template <typename T>
void unlink(std::vector<std::shared_ptr<T>>& list, const T* record) {
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == record; }), list.end());
}

}  // namespace

onLeavingHandle registerTimer(double intervalSeconds, std::function<void()> callback, bool callUnderLock) {
  // A zero, negative or non-finite period would make every pass due at once.
  if (!(intervalSeconds > 0) || !std::isfinite(intervalSeconds)) throw invalid_input();
  timerState& s = state();
  auto timer = std::make_shared<rqtimer_t>();
  timer->callback = std::move(callback);
  timer->interval = intervalSeconds;
  timer->callUnderLock = callUnderLock;
  lock_t lock = takeLock(s);
  s.timers.push_back(timer);
  try {
    timer->start = wakeup(s);
  } catch (...) {
    unlink(s.timers, timer.get());
    throw;
  }
  return std::make_shared<onLeaving>([timer] {
    timerState& st = state();
    lock_t unregisterLock = takeLock(st);
    timer->enabled = false;
    unlink(st.timers, timer.get());
    wakeWhenEmpty(st);
  });
}

onLeavingHandle callOnCondition(const waitable& event, std::function<void()> callback, bool callUnderLock) {
  timerState& s = state();
  lock_t lock = takeLock(s);
  auto condition = std::make_shared<condition_t>(event.readFd);
  condition->callback = std::move(callback);
  condition->callUnderLock = callUnderLock;
  s.conditions.push_back(condition);
  try {
    wakeup(s);
  } catch (...) {
    unlink(s.conditions, condition.get());
    throw;
  }
  return std::make_shared<onLeaving>([condition] {
    timerState& st = state();
    lock_t unregisterLock = takeLock(st);
    condition->active = false;
    unlink(st.conditions, condition.get());
    wakeWhenEmpty(st);
  });
}

}  // namespace RQ
