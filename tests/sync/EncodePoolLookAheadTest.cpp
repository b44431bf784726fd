// Conversion runs ahead of storing by at most 4 finished jobs per entry: workers that take
// their next job themselves stop there, whatever their number, take up work again once
// the run fetches, and every queued job is handed out once.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "foundation/text/XNativePath.h"
#include "sync/EncodePoolTestSupport.h"
#include "tags/NTag.h"

using namespace pooltest;

namespace {

constexpr size_t kLookAhead = 4;
constexpr size_t kFiles = 14;

class EncodePoolLookAheadTest : public EncodePoolTestBase, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Waits until no job of the entry runs and at least `finished` wait (or none is left to
  // come); the limit only bounds a pool that never gets there.
  static clsEncodePool::EntryCounts Settle(clsEncodePool& pool, uint32_t entry, size_t finished) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const clsEncodePool::EntryCounts counts = pool.CountJobs(entry);
      if (counts.Running == 0 && (counts.Finished >= finished || counts.Queued == 0))
        return counts;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the pool did not settle";
        return counts;
      }
      if (counts.Finished == 0)
        pool.WaitForFinishedJob(entry, 20);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_P(EncodePoolLookAheadTest, WorkersStopAtTheLookAheadAndGoOnAfterAFetch) {
  const uint32_t workers = GetParam();
  const std::string wave = Library("tone.wav");
  MakeTone(wave, 0.2, 16, 44100, 2, 0.3);
  std::vector<std::string> files;
  for (size_t i = 0; i < kFiles; ++i) {
    files.push_back(Library("t" + std::to_string(i) + ".mp3"));
    ASSERT_EQ(Shell("lame --quiet -b 128 " + Quote(wave) + " " + Quote(files.back())), 0);
  }
  clsEncodePool pool;
  Configure(pool, workers);
  NTag settings;
  SetAll(settings, {{L"Copy1To1", L".mp3"}, {L"BitDepth", L"32"}, {L"Frequency", L"192000"}, {L"Channel", L"8"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  std::vector<STEncodeJobRequest> requests;
  for (const std::string& file : files)
    requests.push_back(Request(file));
  pool.AddJobs(entry, requests);

  // Each worker was given its job while fewer than 4 finished ones waited; fetching all
  // but one of them brings the workers back.
  const size_t most = kLookAhead + workers - 1;
  std::set<std::string> fetched;
  for (int round = 0; round < 2; ++round) {
    const clsEncodePool::EntryCounts counts = Settle(pool, entry, kLookAhead);
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_GE(counts.Finished, kLookAhead);
    EXPECT_LE(counts.Finished, most);
    EXPECT_EQ(counts.Queued + counts.Finished + fetched.size(), kFiles);
    for (size_t fetch = 0; fetch + 1 < counts.Finished; ++fetch) {
      bool noMore = false;
      clsEncodePool::Job* job = pool.NextFinishedJob(entry, noMore);
      ASSERT_FALSE(noMore);
      ASSERT_FALSE(job->SourcePath.IsEmpty());
      EXPECT_TRUE(job->ErrorText.IsEmpty());
      EXPECT_TRUE(fetched.insert(XNativePath::Encode(job->SourcePath.p)).second);
    }
  }
  ForEachFinished(pool, entry, [&](clsEncodePool::Job& job) {
    EXPECT_TRUE(fetched.insert(XNativePath::Encode(job.SourcePath.p)).second);
  });
  EXPECT_EQ(fetched.size(), kFiles);
  pool.CloseRunEntry(entry);
}

INSTANTIATE_TEST_SUITE_P(Workers, EncodePoolLookAheadTest, ::testing::Values(1u, 2u, 3u));

}  // namespace
