/*
 * Checks how work is handed from one thread to another: closures queued for the main thread,
 * closures run in the background, and a flag that tells running work its owner has gone. The
 * main-thread tests share a dispatcher that runs nothing until RunPending is called, so a test can
 * look at the state before and after a drain. The background and kill-switch tests use real
 * threads and meet them through atomics instead.
 */
#include "foundation/os/XMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test installs a queueing dispatcher and removes it again.
class MainThreadHandOver : public ::testing::Test {
 protected:
  void SetUp() override { XMainThread::SetDispatcher(&dispatcher); }
  void TearDown() override {
    // Unset first: work that posts more during this last drain then no longer queues it in a
    // dispatcher about to be destroyed.
    XMainThread::SetDispatcher(nullptr);
    dispatcher.RunPending();
  }
  XManualDispatcher dispatcher;
};

TEST_F(MainThreadHandOver, WorkRunsLaterOnTheDrainingThreadInOrder) {
  std::vector<std::string> ran;
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> workerContinued{false};
  std::thread worker([&] {
    XPostToMainThread([&] {
      EXPECT_EQ(std::this_thread::get_id(), main);
      ran.push_back("first");
    });
    XRunOnMainThread([&] { ran.push_back("second"); });
    // The worker goes on at once; nothing has run yet.
    workerContinued = true;
  });
  // Joined before the checks, so both closures are queued by now and `ran` is touched by this
  // thread alone.
  worker.join();
  EXPECT_TRUE(workerContinued);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(dispatcher.RunPending(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(MainThreadHandOver, WorkPostedByWorkRunsOnALaterPassNeverInsideThePost) {
  std::vector<int> ran;
  XPostToMainThread([&] {
    XPostToMainThread([&] { ran.push_back(2); });
    // Not re-entrant: the inner work has not run inside the post.
    ran.push_back(1);
  });
  // One call covers both: the inner closure is queued while the outer one runs, and the same call
  // goes on to it, giving 1 and then 2.
  dispatcher.RunPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(MainThreadHandOver, AnEmptyFunctionIsSkippedByPostButRaisesWhenRun) {
  XPostToMainThread(std::function<void()>());
  // The empty function still counts as one entry, though nothing is called.
  EXPECT_EQ(dispatcher.RunPending(), 1u);
  XRunOnMainThread(std::function<void()>());
  EXPECT_THROW(dispatcher.RunPending(), std::bad_function_call);
}

TEST_F(MainThreadHandOver, WorkWaitsForADispatcherAndKeepsItsOrder) {
  XMainThread::SetDispatcher(nullptr);
  std::vector<int> ran;
  // `i` is captured by value because the closures run after the loop has ended.
  for (int i = 0; i < 3; ++i) XPostToMainThread([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(XMainThread::PendingCount(), 3u);
  XManualDispatcher later;
  XMainThread::SetDispatcher(&later);
  EXPECT_EQ(XMainThread::PendingCount(), 0u);
  XPostToMainThread([&ran] { ran.push_back(3); });
  later.RunPending();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  // `later` is destroyed when this body ends, before TearDown, so it must not stay installed.
  XMainThread::SetDispatcher(&dispatcher);
}

TEST_F(MainThreadHandOver, DelayedWorkRunsOnlyOnceItsTimeHasCome) {
  bool ran = false;
  // The delay is in seconds: 0.05 is 50 ms, and the sleep of 80 ms leaves a margin of 30.
  XPerformAfterDelay(0.05, [&] { ran = true; });
  EXPECT_EQ(dispatcher.RunPending(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(dispatcher.RunPending(), 1u);
  EXPECT_TRUE(ran);
}

TEST(BackgroundHandOver, RunsOnAnotherThreadWithoutWaiting) {
  std::atomic<bool> done{false};
  // Not atomic: it is written before `done` is set and read after `done` was seen true, which
  // orders the two.
  std::thread::id where;
  std::atomic<bool> release{false};
  XRunInBackground([&] {
    where = std::this_thread::get_id();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = true;
  });
  // The call came back while the work still waits, and the end of the program would
  // wait for it.
  EXPECT_FALSE(done);
  EXPECT_FALSE(XWaitForBackgroundWork(0.05));
  release = true;
  EXPECT_TRUE(XWaitForBackgroundWork(30));
  EXPECT_TRUE(done);
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(KillSwitch, DestroyingTheHolderTellsWorkThatOutlivesIt) {
  std::shared_ptr<KillSwitch> kept;
  std::atomic<bool> sawDie{false};
  std::atomic<bool> started{false};
  std::thread work;
  {
    KillSwitchHolder holder;
    // Shared ownership keeps the flag readable after the holder is destroyed at the end of the
    // block.
    kept = holder.killSwitch();
    EXPECT_FALSE(kept->die());
    work = std::thread([watched = holder.killSwitch(), &sawDie, &started] {
      started = true;
      while (!watched->die()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawDie = true;
    });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  work.join();
  EXPECT_TRUE(sawDie);
  EXPECT_TRUE(kept->die());
}

}  // namespace
