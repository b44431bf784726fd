#include "rq/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/fdSets.h"
#include "rq/resourceLock.h"
#include "rq/waitable.h"
#include "rq/waitableCounter.h"

namespace {

TEST(RQWait, TimeoutToMilliseconds) {
  const struct {
    double seconds;
    int ms;
  } cases[] = {{-1, -1}, {-0.0001, -1}, {0, 0}, {0.0004, 1}, {0.0005, 1}, {0.0015, 2}, {0.25, 250}, {2.0004, 2000}, {1e12, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(RQ::timeoutToMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST(RQWait, EventSetResetAndWaits) {
  RQ::waitable event;
  EXPECT_FALSE(event.isSet());
  RQ::elapsedTimer timer;
  EXPECT_FALSE(RQ::waitFor(event, 0));
  EXPECT_FALSE(RQ::waitFor(event, 0.05));
  EXPECT_GE(timer.elapsed(), 0.045);
  event.set();
  EXPECT_TRUE(event.isSet());
  // A plain event wakes every waiter and stays set.
  EXPECT_TRUE(RQ::waitFor(event, 0));
  EXPECT_TRUE(RQ::waitFor(event, -1));
  EXPECT_TRUE(event.isSet());
  event.reset();
  EXPECT_FALSE(event.isSet());

  RQ::waitable other;
  std::thread setter([&] {
    usleep(100000);
    other.set();
  });
  RQ::waitable* items[] = {&event, &other};
  timer.start();
  EXPECT_EQ(RQ::waitForAny(items, 2, -1), 1);
  EXPECT_GE(timer.elapsed(), 0.08);
  setter.join();
  event.set();
  // The lowest ready index wins.
  EXPECT_EQ(RQ::waitForAny(items, 2, 1), 0);
}

TEST(RQWait, SetAborterTakesPrecedence) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  RQ::waitable event;
  event.set();
  stop.set();
  RQ::waitable* items[] = {&event};
  EXPECT_THROW(RQ::waitForAny(items, 1, 1), RQ::user_abort);
  EXPECT_THROW(RQ::waitForever(event), RQ::user_abort);
  EXPECT_THROW(RQ::sleepBriefly(), RQ::user_abort);
  // The plain sleep is not interrupted.
  EXPECT_NO_THROW(RQ::sleepSeconds(0.001));
  // Readiness of descriptors alone is no wait on the aborter.
  EXPECT_EQ(RQ::pollReadable(&event.readFd, 1, 0), 0);
}

TEST(RQWait, SleepHonoursTheAborterHalfWay) {
  RQ::elapsedTimer timer;
  RQ::sleep(0.2);
  EXPECT_GE(timer.elapsed(), 0.19);

  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  std::thread setter([&] {
    usleep(200000);
    stop.setOnce();
  });
  timer.start();
  EXPECT_THROW(RQ::sleep(20), RQ::user_abort);
  EXPECT_GE(timer.elapsed(), 0.15);
  EXPECT_LT(timer.elapsed(), 10.0);
  setter.join();
}

TEST(RQWait, ResourceLockLetsOneWaiterInPerRelease) {
  RQ::resourceLock lock;
  EXPECT_TRUE(lock.isSet());
  ASSERT_TRUE(RQ::waitFor(lock, 0));  // taken
  EXPECT_FALSE(lock.isSet());
  EXPECT_FALSE(RQ::waitFor(lock, 0.02));

  std::atomic<int> got{0};
  std::atomic<int> timedOut{0};
  std::atomic<double> longest{0};
  auto waiter = [&] {
    RQ::elapsedTimer timer;
    if (RQ::waitFor(lock, 1.0))
      ++got;
    else
      ++timedOut;
    double t = timer.elapsed();
    double prev = longest.load();
    while (t > prev && !longest.compare_exchange_weak(prev, t)) {
    }
  };
  std::thread a(waiter), b(waiter);
  usleep(100000);
  lock.release();
  a.join();
  b.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(timedOut.load(), 1);
  // The loser's wait never runs past the time-out it gave (plus scheduling slack).
  EXPECT_LT(longest.load(), 1.0 + 0.5);
  EXPECT_FALSE(lock.isSet());
  lock.release();
  EXPECT_TRUE(lock.tryClaim());
  EXPECT_FALSE(lock.tryClaim());
}

TEST(RQWait, CounterWithAutoClaimWakesOneWaiterPerUnit) {
  RQ::waitableCounter counter(0, true);
  EXPECT_FALSE(counter.isSet());
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (RQ::waitFor(counter, 1.0)) ++woken;
    });
  usleep(50000);
  counter.setCount(2);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(counter.getCount(), 0);
  EXPECT_FALSE(counter.isSet());
}

TEST(RQWait, CounterOperations) {
  RQ::waitableCounter counter;
  EXPECT_EQ(counter.decrement(), 0);
  EXPECT_FALSE(counter.tryDecrement());
  EXPECT_EQ(counter.increment(), 1);
  EXPECT_TRUE(counter.isSet());
  counter.post();
  EXPECT_EQ(counter.getCount(), 2);
  // Without auto-claim a wait leaves the count to the owner.
  EXPECT_TRUE(RQ::waitFor(counter, 0));
  EXPECT_EQ(counter.getCount(), 2);
  EXPECT_EQ(counter.decrement(), 1);
  EXPECT_TRUE(counter.isSet());
  EXPECT_TRUE(counter.tryDecrement());
  EXPECT_FALSE(counter.isSet());
  counter.setCount(-3);
  EXPECT_FALSE(counter.isSet());
  EXPECT_FALSE(RQ::waitFor(counter, 0));
  counter.setAutoClaim(true);
  counter.setCount(1);
  EXPECT_TRUE(RQ::waitFor(counter, 0));
  EXPECT_EQ(counter.getCount(), 0);
}

TEST(RQWait, FdSetsReportReadinessAndHangUp) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  RQ::fdSets sets;
  sets.addRead(fds[0]);
  sets.addError(fds[0]);
  EXPECT_FALSE(sets.wait(0.01));
  EXPECT_TRUE(sets.read.empty() && sets.write.empty() && sets.error.empty());
  sets.addRead(fds[0]);
  EXPECT_THROW(sets.waitOrThrow(0), RQ::network_error_timeout);
  EXPECT_TRUE(RQ::isFdWritable(fds[1]));
  EXPECT_FALSE(RQ::isFdReadable(fds[0]));
  ASSERT_EQ(write(fds[1], "a", 1), 1);
  EXPECT_TRUE(RQ::isFdReadable(fds[0]));
  char byte;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);

  // Only a hang-up: the wait answers true and every set is empty.
  close(fds[1]);
  sets.clear();
  sets.addRead(fds[0]);
  sets.addError(fds[0]);
  EXPECT_TRUE(sets.wait(1));
  EXPECT_TRUE(sets.read.empty() && sets.write.empty() && sets.error.empty());

  // The aborter ends a descriptor wait too, after the sets are filled.
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  stop.set();
  sets.addRead(fds[0]);
  EXPECT_THROW(sets.wait(-1), RQ::user_abort);
  EXPECT_THROW(RQ::isFdReadable(fds[0]), RQ::user_abort);
  close(fds[0]);
}

TEST(RQWait, IdleConnectionProbe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int reader = fds[0];
  EXPECT_TRUE(RQ::probeIdleConnection(reader));
  EXPECT_EQ(reader, fds[0]);
  ASSERT_EQ(write(fds[1], "z", 1), 1);
  EXPECT_FALSE(RQ::probeIdleConnection(reader));
  EXPECT_EQ(reader, -1);
  close(fds[1]);
}

TEST(RQWait, SecondsConversions) {
  timespec ts = RQ::secondsToTimespec(1.25);
  EXPECT_EQ(ts.tv_sec, 1);
  EXPECT_EQ(ts.tv_nsec, 250000000);
  timeval tv = RQ::secondsToTimeval(0.0000004);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  tv = RQ::secondsToTimeval(2.0000006);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 1);
  EXPECT_DOUBLE_EQ(RQ::timevalToSeconds(timeval{3, 500000}), 3.5);
  EXPECT_DOUBLE_EQ(RQ::timespecToSeconds(timespec{0, 250000000}), 0.25);
  RQ::elapsedTimer timer;
  usleep(20000);
  const double lap = timer.lap();
  EXPECT_GE(lap, 0.019);
  EXPECT_LT(timer.elapsed(), lap);
  EXPECT_GT(RQ::now(), 1.7e9);
}

}  // namespace
