#include "rq/threadPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/wait.h"
#include "rq/waitable.h"

namespace {

// Jobs that block until the pool aborts them, and tell when they have started.
struct blockers {
  std::atomic<int> started{0};
  std::atomic<int> aborted{0};
  std::function<void()> job() {
    return [this] {
      ++started;
      try {
        RQ::sleep(60);
      } catch (const RQ::user_abort&) {
        ++aborted;
        throw;
      }
    };
  }
  // Waits until n blocking jobs run.
  bool waitForStarted(int n) {
    RQ::elapsedTimer timer;
    timer.start();
    while (started.load() < n) {
      if (timer.elapsed() > 10) return false;
      RQ::sleep(0.005);
    }
    return true;
  }
};

TEST(RQThreadPool, TwoWorkersRunTwoHundredJobs) {
  RQ::threadPool pool(2);
  std::atomic<int> ran{0};
  std::mutex idsLock;
  std::set<pthread_t> ids;
  for (int i = 0; i < 200; ++i)
    pool.add([&] {
      ++ran;
      std::lock_guard<std::mutex> hold(idsLock);
      ids.insert(pthread_self());
    });
  pool.stopAll(true);
  EXPECT_EQ(ran, 200);
  EXPECT_GE(ids.size(), 1u);
  EXPECT_LE(ids.size(), 2u);
}

TEST(RQThreadPool, AbortingCancelsRunningJobsAndDropsQueuedOnes) {
  RQ::threadPool pool(2);
  blockers b;
  std::atomic<int> lateRuns{0};
  pool.add(b.job());
  pool.add(b.job());
  ASSERT_TRUE(b.waitForStarted(2));
  for (int i = 0; i < 20; ++i) pool.add([&] { ++lateRuns; });

  RQ::elapsedTimer timer;
  timer.start();
  pool.stopAll(false);
  EXPECT_LT(timer.elapsed(), 10.0);
  EXPECT_EQ(b.aborted, 2);  // both saw user_abort at their wait
  RQ::sleep(0.2);
  EXPECT_EQ(lateRuns, 0);  // nothing ran after stopAll returned, nor before

  // The pool takes work again, on new workers.
  RQ::waitable done;
  pool.add([&] { done.setOnce(); });
  EXPECT_TRUE(RQ::waitFor(done, 10));
}

TEST(RQThreadPool, DrainingRunsEveryQueuedJob) {
  RQ::threadPool pool(1);
  RQ::waitable gate;
  std::atomic<int> ran{0};
  pool.add([&] { RQ::waitFor(gate, 10); });
  for (int i = 0; i < 10; ++i) pool.add([&] { ++ran; });
  gate.setOnce();
  pool.stopAll(true);
  EXPECT_EQ(ran, 10);
}

TEST(RQThreadPool, TryAddTakesOnlyWhatAWorkerCanRunAtOnce) {
  RQ::threadPool pool(2);
  blockers b;
  pool.add(b.job());
  ASSERT_TRUE(b.waitForStarted(1));
  // 0 idle + 2 - 0 queued - 1 worker = 1 free.
  EXPECT_TRUE(pool.tryAdd(b.job()));
  ASSERT_TRUE(b.waitForStarted(2));
  std::atomic<int> ran{0};
  EXPECT_FALSE(pool.tryAdd([&] { ++ran; }));
  pool.stopAll(false);
  EXPECT_EQ(ran, 0);
}

TEST(RQThreadPool, NoWorkersMeansNothingRuns) {
  RQ::threadPool pool(0);
  std::atomic<int> ran{0};
  pool.add([&] { ++ran; });
  EXPECT_FALSE(pool.tryAdd([&] { ++ran; }));
  RQ::sleep(0.1);
  EXPECT_EQ(ran, 0);
  pool.stopAll(true);
  EXPECT_EQ(ran, 0);
}

TEST(RQThreadPool, AThrowingJobKeepsItsWorker) {
  RQ::threadPool pool(1);
  pthread_t first{}, second{};
  bool inside = false;
  pool.add([&] {
    first = pthread_self();
    throw std::runtime_error("dropped");
  });
  pool.add(std::function<void()>());  // empty: bad_function_call, dropped
  pool.add([&] {
    second = pthread_self();
    inside = pool.isWorkerThread();
  });
  pool.stopAll(true);
  EXPECT_TRUE(pthread_equal(first, second));
  EXPECT_TRUE(inside);
  EXPECT_FALSE(pool.isWorkerThread());
}

TEST(RQThreadPool, DestroyingAbortsRunningJobs) {
  blockers b;
  {
    RQ::threadPool pool(3);
    pool.add({b.job(), b.job(), b.job()});
    ASSERT_TRUE(b.waitForStarted(3));
  }
  EXPECT_EQ(b.aborted, 3);
}

}  // namespace
