/*
 * Passes work to the main thread through an installed dispatcher and counts work running on
 * background threads. Posted work goes through Dispatch, which gives it to the dispatcher or
 * queues it until SetDispatcher installs one; a single lock covers both routes and so keeps the
 * order. Background threads share a separate counter that XWaitForBackgroundWork watches.
 * XManualDispatcher has its own queue and lock, and runs work only when RunPending is called.
 */
#include "foundation/os/XMainThread.h"

#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

namespace {

struct PendingWork {
  // This is a length of time, not a due time: the delay starts to count only when a dispatcher
  // receives the work.
  uint32_t delayMs;
  std::function<void()> work;
};

// The installed dispatcher and the work that waits for one. Both live for the whole
// process: threads may still post while the process ends.
struct HandOver {
  std::mutex lock;
  XMainThreadDispatcher* dispatcher = nullptr;
  std::deque<PendingWork> pending;
};

HandOver& State() {
  // The first call creates the object, and C++ makes that initialisation safe between threads. It
  // is never deleted, so no destructor runs at exit while other threads still use it.
  static HandOver* state = new HandOver;
  return *state;
}

void Dispatch(uint32_t delayMs, std::function<void()> work) {
  HandOver& state = State();
  // The lock is held while the dispatcher takes the work, so that work posted before a
  // dispatcher is replaced cannot overtake work posted after it.
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.dispatcher) {
    state.pending.push_back({delayMs, std::move(work)});
  } else if (delayMs == 0) {
    // The lock is not recursive, so a dispatcher must only queue here. Running the work inside
    // Post would deadlock as soon as that work posted something itself.
    state.dispatcher->Post(std::move(work));
  } else {
    state.dispatcher->PostDelayed(delayMs, std::move(work));
  }
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

void XMainThread::SetDispatcher(XMainThreadDispatcher* dispatcher) {
  HandOver& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.dispatcher = dispatcher;
  // Taking the dispatcher away leaves the queue as it is; work posted from now on joins it.
  if (!dispatcher) return;
  while (!state.pending.empty()) {
    PendingWork item = std::move(state.pending.front());
    state.pending.pop_front();
    if (item.delayMs == 0)
      dispatcher->Post(std::move(item.work));
    else
      dispatcher->PostDelayed(item.delayMs, std::move(item.work));
  }
}

XMainThreadDispatcher* XMainThread::GetDispatcher() {
  HandOver& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.dispatcher;
}

size_t XMainThread::PendingCount() {
  HandOver& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.pending.size();
}

void XPostToMainThread(const std::function<void()>& f) {
  // The wrapper holds its own copy of f, so the caller's object may be gone by the time it runs.
  Dispatch(0, [f] {
    if (f) f();
  });
}

void XRunOnMainThread(const std::function<void()>& f) {
  // The wrapper itself is never empty, so a dispatcher that skips empty work, as RunPending does,
  // still calls it and the exception for an empty f is raised.
  Dispatch(0, [f] { f(); });
}

namespace {
struct BackgroundWork {
  std::mutex lock;
  std::condition_variable done;
  size_t running = 0;
};

BackgroundWork& Background() {
  static BackgroundWork* work = new BackgroundWork;
  return *work;
}
}  // namespace

void XRunInBackground(const std::function<void()>& f) {
  BackgroundWork& background = Background();
  {
    std::lock_guard<std::mutex> hold(background.lock);
    // Counting happens before the thread exists, so a wait that begins right after this call
    // already includes the new work.
    ++background.running;
  }
  std::thread([f, &background] {
    // The destructor lowers the count when the thread function is left, after f has returned. The
    // reference to background stays valid because that object is never deleted.
    struct Finished {
      BackgroundWork& background;
      ~Finished() {
        std::lock_guard<std::mutex> hold(background.lock);
        --background.running;
        background.done.notify_all();
      }
    } finished{background};
    f();
  }).detach();
}

bool XWaitForBackgroundWork(double seconds) {
  BackgroundWork& background = Background();
  std::unique_lock<std::mutex> hold(background.lock);
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(seconds > 0 ? seconds * 1000.0 : 0.0));
  // wait_for gives up the lock while it sleeps, so finishing threads can lower the count. A
  // time-out of 0 or less just checks the present state.
  return background.done.wait_for(hold, limit, [&] { return background.running == 0; });
}

void XPerformAfterDelay(double seconds, const std::function<void()>& f) {
  // Beyond about 49 days the delay would not fit; nobody waits that long for a window.
  const double ms = seconds > 0 ? seconds * 1000.0 : 0.0;
  // Adding 0.5 rounds to the nearest millisecond: 0.0016 s becomes 2, while 0.0004 s becomes 0 and
  // is posted without delay. The cap also avoids converting a double too large for the type, which
  // is undefined.
  const uint32_t delay = ms >= 4.0e9 ? 4000000000u : static_cast<uint32_t>(ms + 0.5);
  Dispatch(delay, [f] {
    if (f) f();
  });
}

void XManualDispatcher::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(lock_);
  // A due time of 0 has always passed, so this work is ready at the next RunPending.
  queue_.push_back({0, std::move(work)});
}

void XManualDispatcher::PostDelayed(uint32_t milliseconds, std::function<void()> work) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back({NowMs() + milliseconds, std::move(work)});
}

size_t XManualDispatcher::RunPending() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    bool found = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const uint64_t now = NowMs();
      // Each search starts again at the front and takes the first item that is due, so ready items
      // run in the order posted, not by due time. Delayed work not yet due is passed over and
      // stays queued when the method returns.
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->dueMs <= now) {
          work = std::move(it->work);
          queue_.erase(it);
          found = true;
          break;
        }
      }
    }
    if (!found) return ran;
    // The work runs after the lock is released, so it can post more work here, which this same
    // loop then finds.
    if (work) work();
    ++ran;
  }
}

size_t XManualDispatcher::QueuedCount() {
  std::lock_guard<std::mutex> hold(lock_);
  // Delayed items that are not due yet are counted too, so this can be above 0 right after
  // RunPending.
  return queue_.size();
}
