#include "dsp/ssrc/clSSRCWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Every job runs each part exactly once, the calling thread's part among them, and Run
// returns only when all parts are done; a set started again after Stop takes no part of an
// earlier job for a new one.
TEST(SSRCWorkers, EachJobRunsEveryPartOnceAndWaitsForAll)
{
  clSSRCWorkers workers;
  for (int round = 0; round < 3; ++round) {
    const int parts = workers.Start(4);
    ASSERT_EQ(parts, 4);
    ASSERT_EQ(workers.Parts(), 4);
    std::vector<int> counts(parts, 0);
    for (int job = 0; job < 200; ++job) {
      std::atomic<int> done{0};
      std::thread::id callers;
      workers.Run([&](int part) {
        ++counts[part];
        if (part == 0)
          callers = std::this_thread::get_id();
        if (job % 50 == 0)
          std::this_thread::yield();
        done.fetch_add(1);
      });
      ASSERT_EQ(done.load(), parts) << "round " << round << ", job " << job;
      ASSERT_EQ(callers, std::this_thread::get_id());
    }
    for (int part = 0; part < parts; ++part)
      EXPECT_EQ(counts[part], 200) << "round " << round << ", part " << part;
    workers.Stop();
    EXPECT_EQ(workers.Parts(), 1);
  }
}

TEST(SSRCWorkers, OnePartRunsOnTheCallingThread)
{
  clSSRCWorkers workers;
  EXPECT_EQ(workers.Start(1), 1);
  int calls = 0;
  workers.Run([&](int part) {
    EXPECT_EQ(part, 0);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_GE(clSSRCWorkers::AvailableCPUs(), 1);
}
