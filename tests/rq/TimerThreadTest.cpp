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

// Calls of one or more callbacks in the order they came, each with its time in seconds
// since the recorder was made.
class Recorder {
 public:
  struct Call {
    char who;
    double at;
  };
  void Note(char who = 'a') {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back({who, clock_.elapsed()});
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  std::vector<double> Times(char who = 'a') {
    std::vector<double> times;
    for (const Call& c : Calls())
      if (c.who == who) times.push_back(c.at);
    return times;
  }
  std::string Order() {
    std::string order;
    for (const Call& c : Calls()) order += c.who;
    return order;
  }
  // Waits until at least n calls of that callback were recorded; the limit only bounds a
  // timer that never fires.
  std::vector<double> WaitFor(size_t n, char who = 'a', double limit = 60) {
    RQ::elapsedTimer waited;
    while (Times(who).size() < n && waited.elapsed() < limit) usleep(10000);
    return Times(who);
  }

 private:
  RQ::elapsedTimer clock_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// A call may come late on a busy machine (the tests run under sanitizers beside other
// work), so only its earliest time is checked; what must hold however late the timer
// thread gets is checked through the order of the calls.
constexpr double kEarly = 0.03;

// Calls come at registration + k * interval, never before. The grid does not move when a
// call runs long: the first call of the half-second timer takes 0.3 s, and its second call
// is still due at 1.0 s, with the first call of a one-second timer registered just after
// it, and comes first. (Counted from the end of the slow call it would come at 1.3 s,
// after the other timer's.)
TEST(RQTimerThread, HalfSecondTimerFiresOnItsGrid) {
  Recorder calls;
  std::atomic<int> count{0};
  auto half = RQ::registerTimer(
      0.5,
      [&] {
        calls.Note('a');
        if (count++ == 0) usleep(300000);
      },
      false);
  auto whole = RQ::registerTimer(1.0, [&] { calls.Note('b'); }, false);
  calls.WaitFor(2, 'b');
  calls.WaitFor(4, 'a');
  half.reset();
  whole.reset();
  const std::vector<double> a = calls.Times('a');
  const std::vector<double> b = calls.Times('b');
  ASSERT_GE(a.size(), 4u);
  ASSERT_GE(b.size(), 2u);
  for (size_t k = 0; k < 4; ++k) EXPECT_GE(a[k], 0.5 * static_cast<double>(k + 1) - kEarly) << "call " << k;
  for (size_t k = 0; k < 2; ++k) EXPECT_GE(b[k], 1.0 * static_cast<double>(k + 1) - kEarly) << "call " << k;
  const std::string order = calls.Order();
  EXPECT_EQ(order.rfind("aa", 0), 0u) << order;
}

TEST(RQTimerThread, ThreadEndsAboutASecondAfterTheLastRelease) {
  Recorder calls;
  auto handle = RQ::registerTimer(0.1, [&] { calls.Note(); }, true);
  ASSERT_FALSE(calls.WaitFor(1).empty());
  EXPECT_TRUE(TimerThreadExists());
  handle.reset();
  RQ::elapsedTimer sinceRelease;
  // The thread needs a full idle second before it may end.
  usleep(500000);
  EXPECT_TRUE(TimerThreadExists());
  // However long a loaded machine makes it take, it ends; the limit only bounds a thread
  // that never does.
  while (TimerThreadExists() && sinceRelease.elapsed() < 60) usleep(20000);
  EXPECT_GE(sinceRelease.elapsed(), 0.9);
  EXPECT_FALSE(TimerThreadExists());

  // A new registration starts a fresh thread whose clock starts anew: the first call
  // comes a whole period after the registration.
  Recorder again;
  auto second = RQ::registerTimer(0.3, [&] { again.Note(); }, false);
  const auto times = again.WaitFor(1);
  ASSERT_EQ(times.empty(), false);
  EXPECT_GE(times[0], 0.3 - kEarly);
}

// A call that overruns its period by three (the first call takes 1.6 s of a 0.5 s timer)
// is followed by two calls at once, then the calls go on at the grid's next point: the
// periods missed beyond two are skipped, not called late. A quick timer registered before
// it is served on every pass it is due, so a call of it between the two calls would show
// a pass between them; the first of the two takes longer than the quick timer's period.
TEST(RQTimerThread, OverrunningCallCatchesUpTwiceThenKeepsTheGrid) {
  Recorder calls;
  auto quick = RQ::registerTimer(0.05, [&] { calls.Note('q'); }, false);
  std::atomic<int> count{0};
  auto handle = RQ::registerTimer(
      0.5,
      [&] {
        calls.Note('a');
        const int n = count++;
        if (n == 0) usleep(1600000);
        if (n == 1) usleep(150000);
      },
      false);
  const auto times = calls.WaitFor(4);
  handle.reset();
  quick.reset();
  ASSERT_GE(times.size(), 4u);
  EXPECT_GE(times[0], 0.5 - kEarly);
  // The pass after the long call finds three periods due: two calls at once ...
  EXPECT_GE(times[1], 2.1 - kEarly);
  std::string order;
  for (char c : calls.Order())
    if (c == 'a' || order.empty() || order.back() != 'q') order += c;  // runs of the quick timer as one
  const size_t second = order.find('a', order.find('a') + 1);
  ASSERT_NE(second, std::string::npos) << order;
  EXPECT_EQ(order.compare(second, 2, "aa"), 0) << order;
  // ... then back on the grid: the fourth call is due at 2.5 s, not at once.
  EXPECT_GE(times[3], 2.5 - kEarly);
}

// Of two timers of one period, the one registered first is served first when the pass
// that finds them due comes (the thread wakes for the first one's time, a little after
// it, when both are due), and the other one is served too.
TEST(RQTimerThread, EarlierRegistrationServedFirst) {
  Recorder calls;
  auto a = RQ::registerTimer(0.2, [&] { calls.Note('a'); }, false);
  auto b = RQ::registerTimer(0.2, [&] { calls.Note('b'); }, false);
  calls.WaitFor(2, 'b');
  calls.WaitFor(2, 'a');
  a.reset();
  b.reset();
  const std::string order = calls.Order();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], 'a') << order;
  EXPECT_NE(order.find('b'), std::string::npos) << order;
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

// Called on every pass while the event is set: the callback resets it on its third call,
// and from then on nothing calls it, nor after the release when the event is set again.
TEST(RQTimerThread, ConditionCalledOnEveryPassWhileSet) {
  RQ::waitable event;
  std::atomic<int> calls{0};
  auto handle = RQ::callOnCondition(
      event,
      [&] {
        if (++calls == 3) event.reset();
      },
      false);
  usleep(200000);
  EXPECT_EQ(calls.load(), 0);
  event.set();
  RQ::elapsedTimer waited;
  while (calls.load() < 3 && waited.elapsed() < 60) usleep(1000);
  EXPECT_EQ(calls.load(), 3);
  usleep(300000);
  EXPECT_EQ(calls.load(), 3);
  handle.reset();
  event.set();
  usleep(200000);
  EXPECT_EQ(calls.load(), 3);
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
