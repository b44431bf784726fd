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
