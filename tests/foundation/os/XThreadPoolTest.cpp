/*
 * Runs counting jobs through XThreadPool to show when a job is run and when it is only released.
 * Ownership passes to the pool with Add, and the pool ends it by calling Release once, whether or
 * not Run was called. The tests read the counters after the pool has stopped, so no worker is
 * still changing them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/os/XEvent.h"
#include "foundation/os/XThreadPool.h"

namespace {

struct Counts {
  std::atomic<int> runs{0};
  std::atomic<int> releases{0};
};

class CountingJob : public XThreadPoolJob {
 public:
  explicit CountingJob(Counts& counts) : counts_(counts) {}
  void Run(XEvent*) override { counts_.runs.fetch_add(1); }
  // The job deletes itself, so it must come from new and must not be touched after this call.
  void Release() override {
    counts_.releases.fetch_add(1);
    delete this;
  }

 private:
  Counts& counts_;
};

// Blocks its worker until the pool stops it.
class BlockingJob : public CountingJob {
 public:
  BlockingJob(Counts& counts, XEvent& running) : CountingJob(counts), running_(running) {}
  void Run(XEvent* stop) override {
    CountingJob::Run(stop);
    running_.Set();
    // Waiting without a limit is fine only because stopping the pool sets this event.
    stop->Wait(-1);
  }

 private:
  XEvent& running_;
};

TEST(XThreadPool, RunsAndReleasesEveryJob) {
  Counts counts;
  XThreadPool pool(4);
  for (int i = 0; i < 50; ++i)
    pool.Add(new CountingJob(counts));
  pool.WaitIdleAndStop(-1);
  EXPECT_EQ(counts.runs.load(), 50);
  EXPECT_EQ(counts.releases.load(), 50);
  EXPECT_TRUE(pool.IdleEvent.IsSet());
}

TEST(XThreadPool, StopReleasesQueuedJobsWithoutRunningThem) {
  Counts counts;
  XEvent running;
  XThreadPool pool(1);
  pool.Add(new BlockingJob(counts, running));
  // The only worker is now known to be busy, so the four jobs added next must stay in the queue.
  ASSERT_TRUE(running.Wait(-1));
  EXPECT_FALSE(pool.IdleEvent.IsSet());
  for (int i = 0; i < 4; ++i)
    pool.Add(new CountingJob(counts));
  pool.Stop();  // the blocking job sees the stop event; the others never run
  EXPECT_EQ(counts.runs.load(), 1);
  EXPECT_EQ(counts.releases.load(), 5);
  EXPECT_TRUE(pool.IdleEvent.IsSet());
}

TEST(XThreadPool, RestartsAfterStopAndStaysStoppedWithoutWorkers) {
  Counts counts;
  XThreadPool pool;
  pool.Add(new CountingJob(counts));  // no workers: queued only
  pool.Start(2);                      // Start stops first, releasing it
  EXPECT_EQ(counts.runs.load(), 0);
  EXPECT_EQ(counts.releases.load(), 1);
  pool.Add(new CountingJob(counts));
  pool.WaitIdleAndStop(-1);
  EXPECT_EQ(counts.runs.load(), 1);
  EXPECT_EQ(counts.releases.load(), 2);
}

}  // namespace
