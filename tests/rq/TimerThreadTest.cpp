#include "rq/timerThread.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/waitable.h"

namespace {

// Whether a thread of this process carries the name "timer thread".
bool TimerThreadExists() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "timer thread") found = true;
  }
  closedir(dir);
  return found;
}

// Call times of a callback in seconds since the recorder was made.
class Recorder {
 public:
  void Note() {
    std::lock_guard<std::mutex> guard(mutex_);
    times_.push_back(clock_.elapsed());
  }
  std::vector<double> Times() {
    std::lock_guard<std::mutex> guard(mutex_);
    return times_;
  }
  // Waits (up to a limit) until at least n calls were recorded.
  std::vector<double> WaitFor(size_t n, double limit = 15) {
    RQ::elapsedTimer waited;
    while (Times().size() < n && waited.elapsed() < limit) usleep(10000);
    return Times();
  }

 private:
  RQ::elapsedTimer clock_;
  std::mutex mutex_;
  std::vector<double> times_;
};

// Generous limits: the tests run under sanitizers on a busy machine, where a call can
// come late but never early.
constexpr double kEarly = 0.03;
constexpr double kLate = 0.45;

TEST(RQTimerThread, HalfSecondTimerFiresOnItsGrid) {
  Recorder calls;
  auto handle = RQ::registerTimer(0.5, [&] { calls.Note(); }, false);
  const auto times = calls.WaitFor(3);
  handle.reset();
  ASSERT_GE(times.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(times[k], 0.5 * (k + 1) - kEarly) << "call " << k;
    EXPECT_LT(times[k], 0.5 * (k + 1) + kLate) << "call " << k;
  }
}

TEST(RQTimerThread, ThreadEndsAboutASecondAfterTheLastRelease) {
  Recorder calls;
  auto handle = RQ::registerTimer(0.1, [&] { calls.Note(); }, true);
  calls.WaitFor(1);
  EXPECT_TRUE(TimerThreadExists());
  handle.reset();
  RQ::elapsedTimer sinceRelease;
  // The thread needs a full idle second before it may end.
  usleep(500000);
  EXPECT_TRUE(TimerThreadExists());
  while (TimerThreadExists() && sinceRelease.elapsed() < 10) usleep(20000);
  const double ended = sinceRelease.elapsed();
  EXPECT_GE(ended, 0.9);
  EXPECT_LT(ended, 5.0);
  EXPECT_FALSE(TimerThreadExists());

  // A new registration starts a fresh thread whose clock starts anew.
  Recorder again;
  auto second = RQ::registerTimer(0.3, [&] { again.Note(); }, false);
  const auto times = again.WaitFor(1);
  ASSERT_EQ(times.empty(), false);
  EXPECT_GE(times[0], 0.3 - kEarly);
  EXPECT_LT(times[0], 0.3 + kLate);
}

TEST(RQTimerThread, OverrunningCallCatchesUpTwiceThenKeepsTheGrid) {
  Recorder calls;
  std::atomic<int> count{0};
  auto handle = RQ::registerTimer(
      0.5,
      [&] {
        calls.Note();
        if (count++ == 0) usleep(1600000);
      },
      false);
  const auto times = calls.WaitFor(4);
  handle.reset();
  ASSERT_GE(times.size(), 4u);
  EXPECT_GE(times[0], 0.5 - kEarly);
  // The pass at 2.1 s finds three periods due: two calls at once, then back on the grid.
  EXPECT_GE(times[1], 2.1 - kEarly);
  EXPECT_LT(times[2] - times[1], 0.2);
  EXPECT_GE(times[3], 2.5 - kEarly);
  EXPECT_LT(times[3], 2.5 + kLate);
}

TEST(RQTimerThread, EarlierRegistrationServedFirst) {
  std::mutex mutex;
  std::string order;
  auto a = RQ::registerTimer(0.2, [&] { std::lock_guard<std::mutex> g(mutex); order += 'a'; }, false);
  auto b = RQ::registerTimer(0.2, [&] { std::lock_guard<std::mutex> g(mutex); order += 'b'; }, false);
  RQ::elapsedTimer waited;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mutex);
      if (order.size() >= 4 || waited.elapsed() > 10) break;
    }
    usleep(10000);
  }
  a.reset();
  b.reset();
  std::lock_guard<std::mutex> g(mutex);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.substr(0, 4), "abab");
}

TEST(RQTimerThread, ReleaseUnderLockWaitsForARunningCall) {
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<int> callsAfterRelease{0};
  std::atomic<bool> released{false};
  auto handle = RQ::registerTimer(
      0.1,
      [&] {
        if (released) ++callsAfterRelease;
        inside = true;
        usleep(300000);
        finished = true;
      },
      true);
  while (!inside) usleep(1000);
  std::thread other([&] {
    handle.reset();
    EXPECT_TRUE(finished.load());
    released = true;
  });
  other.join();
  usleep(300000);
  EXPECT_EQ(callsAfterRelease.load(), 0);
}

TEST(RQTimerThread, ConditionCalledOnEveryPassWhileSet) {
  RQ::waitable event;
  std::atomic<int> calls{0};
  auto handle = RQ::callOnCondition(event, [&] { ++calls; }, false);
  usleep(200000);
  EXPECT_EQ(calls.load(), 0);
  event.set();
  RQ::elapsedTimer waited;
  while (calls.load() < 3 && waited.elapsed() < 10) usleep(1000);
  EXPECT_GE(calls.load(), 3);
  event.reset();
  usleep(100000);
  const int settled = calls.load();
  usleep(300000);
  EXPECT_EQ(calls.load(), settled);
  handle.reset();
  event.set();
  usleep(200000);
  EXPECT_EQ(calls.load(), settled);
}

TEST(RQTimerThread, ConditionCallbackMayReleaseItself) {
  RQ::waitable event;
  std::atomic<int> calls{0};
  RQ::onLeavingHandle handle;
  std::mutex handleMutex;
  {
    std::lock_guard<std::mutex> g(handleMutex);
    handle = RQ::callOnCondition(
        event,
        [&] {
          ++calls;
          // Under the timer lock, which is recursive: releasing here is allowed.
          std::lock_guard<std::mutex> inner(handleMutex);
          handle.reset();
        },
        true);
  }
  event.set();
  RQ::elapsedTimer waited;
  while (calls.load() < 1 && waited.elapsed() < 10) usleep(1000);
  usleep(200000);
  EXPECT_EQ(calls.load(), 1);
}

TEST(RQTimerThread, BadIntervalsAreRefused) {
  for (double interval : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) EXPECT_THROW(RQ::registerTimer(interval, [] {}, false), RQ::invalid_input);
}

}  // namespace
