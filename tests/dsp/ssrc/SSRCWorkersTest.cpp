#include "dsp/ssrc/clSSRCWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Every job runs each unit exactly once and Run returns only when all are done, whoever
// took them; a set started again after Stop takes no unit of an earlier job for a new one.
TEST(SSRCWorkers, EachJobRunsEveryUnitOnceAndWaitsForAll)
{
  clSSRCWorkers workers;
  for (int round = 0; round < 3; ++round) {
    const int parts = workers.Start(4);
    ASSERT_EQ(parts, 4);
    ASSERT_EQ(workers.Parts(), 4);
    for (int job = 0; job < 200; ++job) {
      const int units = 1 + job % 6;
      std::vector<std::atomic<int>> counts(units);
      std::vector<std::atomic<int>> busy(parts);
      std::atomic<int> done{0};
      workers.Run(units, [&](int unit, int part) {
        ASSERT_GE(part, 0);
        ASSERT_LT(part, parts);
        // A part runs one unit at a time (its spare buffers are its own).
        EXPECT_EQ(busy[part].fetch_add(1), 0);
        if (job % 50 == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        counts[unit].fetch_add(1);
        busy[part].fetch_sub(1);
        done.fetch_add(1);
      });
      ASSERT_EQ(done.load(), units) << "round " << round << ", job " << job;
      for (int unit = 0; unit < units; ++unit)
        ASSERT_EQ(counts[unit].load(), 1) << "round " << round << ", job " << job << ", unit " << unit;
    }
    workers.Stop();
    EXPECT_EQ(workers.Parts(), 1);
  }
}

// A helper that is slow to come leaves its units to the calling thread: the job ends
// without waiting for it.
TEST(SSRCWorkers, TheCallingThreadTakesUnitsNobodyElseTook)
{
  clSSRCWorkers workers;
  ASSERT_EQ(workers.Start(2), 2);
  std::atomic<int> onCaller{0};
  const std::thread::id caller = std::this_thread::get_id();
  workers.Run(8, [&](int, int part) {
    if (std::this_thread::get_id() == caller) {
      EXPECT_EQ(part, 0);
      ++onCaller;
    } else {
      EXPECT_EQ(part, 1);
    }
  });
  EXPECT_GE(onCaller.load(), 1);
}

// Posted jobs run while the calling thread goes on, their units in the order they were
// posted; Wait runs the units of the jobs up to its ticket that no helper took and returns
// when all of those are done. Stop collects what is still out.
TEST(SSRCWorkers, PostedJobsRunWhileTheCallerGoesOn)
{
  clSSRCWorkers workers;
  ASSERT_EQ(workers.Start(3), 3);
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  std::atomic<int> taken{0};
  const uint64_t held = workers.Post(2, [&](int, int part) {
    EXPECT_NE(part, 0);
    taken.fetch_add(1);
    while (!release.load())
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    done.fetch_add(1);
  });
  EXPECT_TRUE(workers.Posted());
  // The helpers hold both units until released: the caller is not held up meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done.load(), 0);
  // A second job's units wait behind the first's.
  std::atomic<int> second{0};
  const uint64_t next = workers.Post(3, [&](int, int) { second.fetch_add(1); });
  EXPECT_GT(next, held);
  // Both units are with the helpers before Wait may run one on the caller (on a loaded
  // machine a helper can take its unit later than any fixed pause); bounded against a hang.
  for (int i = 0; i < 60000 && taken.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(taken.load(), 2);
  release = true;
  workers.Wait(held);
  EXPECT_EQ(done.load(), 2);
  workers.Wait(next);
  EXPECT_EQ(second.load(), 3);
  EXPECT_FALSE(workers.Posted());

  const std::thread::id caller = std::this_thread::get_id();
  for (int round = 0; round < 100; ++round) {
    std::vector<std::atomic<int>> first(5), later(4);
    const uint64_t a = workers.Post(5, [&](int unit, int part) {
      EXPECT_EQ(std::this_thread::get_id() == caller, part == 0);
      first[unit].fetch_add(1);
    });
    workers.Post(4, [&](int unit, int) { later[unit].fetch_add(1); });
    workers.Wait(a);
    for (int unit = 0; unit < 5; ++unit)
      ASSERT_EQ(first[unit].load(), 1) << "round " << round << ", unit " << unit;
    workers.WaitAll();
    for (int unit = 0; unit < 4; ++unit)
      ASSERT_EQ(later[unit].load(), 1) << "round " << round << ", unit " << unit;
  }

  std::atomic<int> late{0};
  workers.Post(4, [&](int, int) { late.fetch_add(1); });
  workers.Stop();
  EXPECT_EQ(late.load(), 4);
  // Without helpers a posted job runs at once on the calling thread.
  int inlineUnits = 0;
  workers.Post(3, [&](int, int part) {
    EXPECT_EQ(part, 0);
    ++inlineUnits;
  });
  EXPECT_EQ(inlineUnits, 3);
  EXPECT_FALSE(workers.Posted());
}

TEST(SSRCWorkers, OnePartRunsOnTheCallingThread)
{
  clSSRCWorkers workers;
  EXPECT_EQ(workers.Start(1), 1);
  std::vector<int> units;
  workers.Run(3, [&](int unit, int part) {
    EXPECT_EQ(part, 0);
    units.push_back(unit);
  });
  EXPECT_EQ(units, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(clSSRCWorkers::AvailableCPUs(), 1);
}
