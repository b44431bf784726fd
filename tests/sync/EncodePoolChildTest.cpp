// Converter children that fail, crash, hang or say too much: each fails its own job
// only, and closing an entry never waits on a child for ever.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sync/EncodePoolTestSupport.h"

using namespace pooltest;

namespace {

class EncodePoolChildTest : public EncodePoolTestBase {
 protected:
  // Three short tones; the one whose name holds "odd" meets the misbehaving child.
  std::vector<std::string> MakeSources() {
    std::vector<std::string> files;
    for (const std::string name : {"one.wav", "odd.wav", "three.wav"}) {
      files.push_back(Library(name));
      MakeTone(files.back(), 0.5, 16);
    }
    return files;
  }
  static void WaveSettings(NTag& settings) { SetAll(settings, {{L"LossyEnc", L"Wave"}}); }
};

// The children of this process that run the test child and have not ended.
int CountChildren() {
  int count = 0;
  const std::string child = std::filesystem::path(POOL_TEST_CHILD).filename().string();
  for (const auto& item : std::filesystem::directory_iterator("/proc")) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream in(item.path() / "cmdline");
    std::string command;
    std::getline(in, command, '\0');
    if (command.find(child) != std::string::npos) {
      std::ifstream status(item.path() / "stat");
      std::string stat;
      std::getline(status, stat);
      // After the name: the state, then the parent's id. A zombie is no running child.
      const size_t close = stat.rfind(')');
      if (close == std::string::npos || close + 4 > stat.size())
        continue;
      const char state = stat[close + 2];
      const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
      if (state != 'Z' && parent == static_cast<long>(getpid()))
        ++count;
    }
  }
  return count;
}

TEST_F(EncodePoolChildTest, AFailingChildFailsItsJobOnly) {
  const struct {
    const char* How;
    const char* Error;
  } cases[] = {
      // How a child that wrote no error ended is said: its signal, its exit status.
      {"kill", "Error running Transmuter: it was ended by signal 9 (Killed)  for source file: "},
      {"exit3", "Error running Transmuter: it exited with status 3 without saying why  for source file: "},
      {"empty", "Error running Transmuter: the output file is empty  for source file: "},
      {"twolines", "First problem\r\nSecond problem  for source file: "},
  };
  const std::vector<std::string> files = MakeSources();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.How);
    ScopedEnv marker("POOL_CHILD_MISBEHAVE_ON", "odd.wav");
    ScopedEnv how("POOL_CHILD_MISBEHAVE", c.How);
    clsEncodePool pool;
    Configure(pool, 2);
    NTag settings;
    WaveSettings(settings);
    const uint32_t entry = pool.OpenRunEntry(settings);
    const auto done = RunAll(pool, entry, files);
    ASSERT_EQ(done.size(), 3u);
    for (const Finished& item : done) {
      if (item.Source == Library("odd.wav")) {
        EXPECT_EQ(item.Error, c.Error + item.Source);
      } else {
        EXPECT_EQ(item.Error, "");
        EXPECT_EQ(Soxi("-s", item.OutputPath), Soxi("-s", item.Source));
      }
    }
    pool.CloseRunEntry(entry);
    EXPECT_EQ(TempFiles(), std::vector<std::string>());
  }
}

// A child that ignores its quit event is killed after the grace period; meanwhile the
// pool serves other entries, and nothing of the closed entry stays behind.
TEST_F(EncodePoolChildTest, ClosingAnEntryEndsAHangingChild) {
  const std::vector<std::string> files = MakeSources();
  ScopedEnv marker("POOL_CHILD_MISBEHAVE_ON", "odd.wav");
  ScopedEnv how("POOL_CHILD_MISBEHAVE", "hang");
  clsEncodePool pool;
  Configure(pool, 2);
  pool.SetQuitGracePeriod(8000);
  NTag settings;
  WaveSettings(settings);
  const uint32_t entry = pool.OpenRunEntry(settings);
  const uint32_t other = pool.OpenRunEntry(settings);
  pool.AddJobs(entry, {Request(Library("odd.wav"))});
  // Wait for the hanging child to be there.
  const auto start = std::chrono::steady_clock::now();
  while (CountChildren() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    pool.CloseRunEntry(entry);
    closed = true;
  });
  // While the close waits for the child, the other entry still gets its files
  // converted on the free worker.
  const auto otherDone = RunAll(pool, other, {Library("one.wav")}, 60);
  ASSERT_EQ(otherDone.size(), 1u);
  EXPECT_EQ(otherDone[0].Error, "");
  EXPECT_FALSE(closed);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(CountChildren(), 0);
  pool.CloseRunEntry(other);
  EXPECT_EQ(TempFiles(), std::vector<std::string>());
}

// Shutting the pool down with a child still at work stops that child too.
TEST_F(EncodePoolChildTest, DestroyingThePoolEndsAHangingChild) {
  const std::vector<std::string> files = MakeSources();
  ScopedEnv marker("POOL_CHILD_MISBEHAVE_ON", "odd.wav");
  ScopedEnv how("POOL_CHILD_MISBEHAVE", "hang");
  const auto start = std::chrono::steady_clock::now();
  {
    clsEncodePool pool;
    Configure(pool, 1);
    pool.SetQuitGracePeriod(500);
    NTag settings;
    WaveSettings(settings);
    const uint32_t entry = pool.OpenRunEntry(settings);
    pool.AddJobs(entry, {Request(Library("odd.wav"))});
    while (CountChildren() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(CountChildren(), 0);
  EXPECT_EQ(TempFiles(), std::vector<std::string>());
}

}  // namespace
