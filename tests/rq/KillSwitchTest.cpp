#include "rq/killSwitch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"

namespace {

// A computation that never waits inside the library: it spins until the flag turns true
// or a long time has passed.
bool Spin(const volatile bool* killed, double limit) {
  RQ::elapsedTimer timer;
  while (!*killed) {
    if (timer.elapsed() > limit) return false;
    usleep(1000);
  }
  return true;
}

TEST(RQKillSwitch, AborterSetFromAnotherThreadEndsTheComputation) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  std::thread setter([&] {
    usleep(200000);
    stop.setOnce();
  });
  bool sawKill = false;
  RQ::elapsedTimer timer;
  EXPECT_THROW(RQ::runWithKillSwitch([&](const volatile bool* killed) { sawKill = Spin(killed, 30); }), RQ::user_abort);
  setter.join();
  EXPECT_TRUE(sawKill);
  EXPECT_GE(timer.elapsed(), 0.15);
  EXPECT_LT(timer.elapsed(), 10.0);
  EXPECT_EQ(RQ::getCurrentAborter(), &stop);
}

TEST(RQKillSwitch, ReturnsNormallyWhenNeverAborted) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  bool sawKill = true;
  EXPECT_NO_THROW(RQ::runWithKillSwitch([&](const volatile bool* killed) { sawKill = Spin(killed, 0.3); }));
  EXPECT_FALSE(sawKill);
}

TEST(RQKillSwitch, ThreadWithoutAborterNeverThrowsUserAbort) {
  ASSERT_EQ(RQ::getCurrentAborter(), nullptr);
  bool sawKill = true;
  EXPECT_NO_THROW(RQ::runWithKillSwitch([&](const volatile bool* killed) { sawKill = Spin(killed, 0.2); }));
  EXPECT_FALSE(sawKill);
}

TEST(RQKillSwitch, BodyExceptionsPassOn) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  EXPECT_THROW(RQ::runWithKillSwitch([](const volatile bool*) { throw std::logic_error("body"); }), std::logic_error);
  // The watcher is gone with the call: setting the aborter now touches no freed flag.
  stop.setOnce();
  usleep(100000);
  EXPECT_THROW(RQ::runWithKillSwitch([&](const volatile bool* killed) { Spin(killed, 10); }), RQ::user_abort);
}

}  // namespace
