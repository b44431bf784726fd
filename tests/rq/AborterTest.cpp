#include "rq/aborter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/wait.h"

namespace {

TEST(RQAborter, ThreadWithoutAborter) {
  ASSERT_EQ(RQ::getCurrentAborter(), nullptr);
  EXPECT_NO_THROW(RQ::checkAbort());
  EXPECT_FALSE(RQ::isAbortRequested());
  RQ::elapsedTimer timer;
  EXPECT_TRUE(RQ::sleepOrAbort(0.2));
  EXPECT_GE(timer.elapsed(), 0.19);
  EXPECT_LT(timer.elapsed(), 5.0);
}

TEST(RQAborter, SetAborter) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  EXPECT_FALSE(RQ::isAbortRequested());
  EXPECT_NO_THROW(RQ::checkAbort());
  stop.setOnce();
  stop.setOnce();  // still one byte: a single reset clears it
  EXPECT_TRUE(RQ::isAbortRequested());
  EXPECT_THROW(RQ::checkAbort(), RQ::user_abort);
  try {
    stop.checkAbort();
  } catch (const RQ::user_abort& e) {
    EXPECT_STREQ(e.what(), "user abort");
  }
  RQ::elapsedTimer timer;
  EXPECT_TRUE(RQ::sleepOrAbort(10));
  EXPECT_LT(timer.elapsed(), 2.0);
  EXPECT_EQ(RQ::getCurrentAborter(), &stop);
  // The aborter stays set: a wait does not consume it.
  EXPECT_TRUE(stop.isSet());
  stop.reset();
  EXPECT_FALSE(stop.isSet());
}

TEST(RQAborter, APollAsksOnTheFirstAndEveryNthCallAndStaysSet) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  {
    // Set before the loop: the first call already says so.
    stop.setOnce();
    RQ::abortPoll poll(8);
    EXPECT_TRUE(poll.requested());
    stop.reset();
    EXPECT_TRUE(poll.requested());  // once seen, always seen
  }
  RQ::abortPoll poll(8);
  EXPECT_FALSE(poll.requested());
  stop.setOnce();
  int calls = 0;
  while (!poll.requested()) ASSERT_LT(++calls, 8);
  EXPECT_EQ(calls, 7);
  stop.reset();
  RQ::noAbortScope none;
  RQ::abortPoll without(1);
  EXPECT_FALSE(without.requested());
}

TEST(RQAborter, ATimedPollAsksOnTheFirstCallThenOnceItsTimeHasPassed) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  {
    stop.setOnce();
    RQ::abortPollTimed poll(std::chrono::hours(1));
    EXPECT_TRUE(poll.requested());
    stop.reset();
    EXPECT_TRUE(poll.requested());  // once seen, always seen
  }
  // Within its time the poll does not ask again.
  RQ::abortPollTimed slow(std::chrono::hours(1));
  EXPECT_FALSE(slow.requested());
  stop.setOnce();
  EXPECT_FALSE(slow.requested());
  // Once the time has passed it does.
  RQ::abortPollTimed fast(std::chrono::milliseconds(2));
  stop.reset();
  RQ::elapsedTimer timer;
  EXPECT_FALSE(fast.requested());
  stop.setOnce();
  while (!fast.requested()) ASSERT_LT(timer.elapsed(), 5.0);
  EXPECT_GE(timer.elapsed(), 0.002);
  stop.reset();
}

TEST(RQAborter, SleepOrAbortRunsOutOrEndsEarly) {
  RQ::aborter stop;
  RQ::aborterScope scope(&stop);
  RQ::elapsedTimer timer;
  EXPECT_FALSE(RQ::sleepOrAbort(0.1));
  EXPECT_GE(timer.elapsed(), 0.09);

  std::thread setter([&] {
    usleep(200000);
    stop.setOnce();
  });
  timer.start();
  EXPECT_TRUE(RQ::sleepOrAbort(30));
  EXPECT_GE(timer.elapsed(), 0.15);
  EXPECT_LT(timer.elapsed(), 10.0);
  setter.join();
}

TEST(RQAborter, ScopesRestoreWhatWasCurrent) {
  RQ::aborter outer, inner;
  ASSERT_EQ(RQ::getCurrentAborter(), nullptr);
  {
    RQ::aborterScope a(&outer);
    EXPECT_EQ(RQ::getCurrentAborter(), &outer);
    try {
      RQ::noAbortScope none;
      EXPECT_EQ(RQ::getCurrentAborter(), nullptr);
      RQ::aborterScope b(&inner);
      EXPECT_EQ(RQ::getCurrentAborter(), &inner);
      throw std::runtime_error("leave by an exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(RQ::getCurrentAborter(), &outer);
    EXPECT_THROW(RQ::runWithAborter(&inner, [&] {
                   EXPECT_EQ(RQ::getCurrentAborter(), &inner);
                   throw RQ::invalid_input();
                 }),
                 RQ::invalid_input);
    EXPECT_EQ(RQ::getCurrentAborter(), &outer);
  }
  EXPECT_EQ(RQ::getCurrentAborter(), nullptr);
}

TEST(RQAborter, NoAbortScopeHidesASetAborter) {
  RQ::aborter stop;
  stop.set();
  RQ::aborterScope scope(&stop);
  {
    RQ::noAbortScope none;
    EXPECT_NO_THROW(RQ::sleep(0.01));
    EXPECT_FALSE(RQ::isAbortRequested());
  }
  EXPECT_THROW(RQ::sleep(0.01), RQ::user_abort);
}

TEST(RQAborter, RunWithAborterFdWatchesAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool ran = false;
  RQ::runWithAborterFd(fds[0], [&] {
    ran = true;
    ASSERT_NE(RQ::getCurrentAborter(), nullptr);
    EXPECT_NE(RQ::getCurrentAborter()->readFd, fds[0]);
    EXPECT_EQ(RQ::getCurrentAborter()->writeFd, -1);
    EXPECT_FALSE(RQ::isAbortRequested());
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_THROW(RQ::sleep(10), RQ::user_abort);
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(RQ::getCurrentAborter(), nullptr);
  // The caller's descriptor stays open.
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 1);
  close(fds[0]);
  close(fds[1]);
  EXPECT_THROW(RQ::runWithAborterFd(-1, [] {}), std::runtime_error);
}

}  // namespace
