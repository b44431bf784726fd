#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Handing work to the main thread (where the windows live) or to a fresh background
// thread, without knowing the windowing toolkit. Every hand-over is asynchronous: the
// caller never waits for the work, and work handed over from the main thread itself runs
// on a later pass of its event loop, never inside the handing-over call.
//
// The toolkit layer installs the dispatcher that feeds the event loop when the
// application starts. Before that (and in the core's own tests, which have no event loop)
// work waits in a queue: a test installs an XManualDispatcher and drains it, and a
// dispatcher installed later receives the waiting work first, in order.

// Where main-thread work goes. Post is called from any thread; the work must run on the
// main thread, one item at a time, in the order posted.
class XMainThreadDispatcher {
 public:
  virtual ~XMainThreadDispatcher() = default;
  virtual void Post(std::function<void()> work) = 0;
  // Runs the work on the main thread after at least the given delay.
  virtual void PostDelayed(uint32_t milliseconds, std::function<void()> work) = 0;
};

namespace XMainThread {
// Installs the dispatcher (null takes it away again; later work then waits in the queue)
// and hands it the work that waited. The dispatcher must outlive its installation.
void SetDispatcher(XMainThreadDispatcher* dispatcher);
XMainThreadDispatcher* GetDispatcher();
// Work posted while no dispatcher was installed and not yet handed on.
size_t PendingCount();
}  // namespace XMainThread

// Runs a copy of f on the main thread later; an empty f does nothing there.
void XPostToMainThread(const std::function<void()>& f);
// Runs a copy of f on the main thread later; an empty f raises std::bad_function_call on
// the main thread when its turn comes, as calling it would.
void XRunOnMainThread(const std::function<void()>& f);
// Runs a copy of f on a new detached thread; an empty f raises std::bad_function_call
// there (which ends the process, as any exception leaving a thread does).
void XRunInBackground(const std::function<void()>& f);
// Waits up to the time-out (in seconds) until no work started by XRunInBackground is
// running; answers whether none is. The process calls it before it ends, because a
// detached thread still inside a library (OpenSSL's handshakes, for one) when the
// library's exit handlers free its tables reads freed memory.
bool XWaitForBackgroundWork(double seconds);
// Runs f on the main thread after the delay (in seconds; negative counts as 0).
void XPerformAfterDelay(double seconds, const std::function<void()>& f);

// A dispatcher that only queues: RunPending runs what is queued on the calling thread (a
// test's stand-in for the event loop). Delayed work is queued with its due time and runs
// in RunPending once that time has passed.
class XManualDispatcher : public XMainThreadDispatcher {
 public:
  void Post(std::function<void()> work) override;
  void PostDelayed(uint32_t milliseconds, std::function<void()> work) override;
  // Runs the queued work (including work that the work posts) until the queue is empty;
  // answers how many items ran.
  size_t RunPending();
  size_t QueuedCount();

 private:
  struct Item {
    uint64_t dueMs;
    std::function<void()> work;
  };
  std::mutex lock_;
  std::deque<Item> queue_;
};

// A cancellation flag that background work watches: it only ever changes from false to
// true. Written by the owner's thread, read by the work's; no lock is needed.
class KillSwitch {
 public:
  bool die() const { return die_.load(std::memory_order_acquire); }
  void setDie(bool die) { die_.store(die, std::memory_order_release); }

 private:
  std::atomic<bool> die_{false};
};

// The owner's side of a kill switch: the owner keeps the holder and hands the work only
// killSwitch(). Destroying the holder raises the switch, so work that outlives its owner
// sees that nobody wants its result any more; the switch itself lives on as long as the
// work holds it.
class KillSwitchHolder {
 public:
  KillSwitchHolder() : switch_(std::make_shared<KillSwitch>()) {}
  ~KillSwitchHolder() { switch_->setDie(true); }
  KillSwitchHolder(const KillSwitchHolder&) = delete;
  KillSwitchHolder& operator=(const KillSwitchHolder&) = delete;

  const std::shared_ptr<KillSwitch>& killSwitch() const { return switch_; }

 private:
  std::shared_ptr<KillSwitch> switch_;
};
