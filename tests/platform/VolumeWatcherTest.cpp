#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/FakeVolumeSource.h"
#include "platform/VolumeWatcher.h"

using platform::VolumeWatcher;

namespace {

// Collects the mount points the watcher reports, for a test thread to wait on.
class Arrivals {
 public:
  void Add(const std::string& mountPoint) {
    std::lock_guard<std::mutex> guard(lock_);
    seen_.push_back(mountPoint);
    wake_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait_for(guard, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<std::string> Now() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::string> seen_;
};

// Sets the list and waits until the watcher has looked at it.
void SetAndWaitForScan(FakeVolumeSource& source, std::vector<platform::VolumeSource::Volume> volumes) {
  int before = source.ListCount();
  source.Set(std::move(volumes));
  for (int i = 0; i < 500 && source.ListCount() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST(VolumeWatcher, ReportsOnlyVolumesThatAppearAfterTheStart) {
  FakeVolumeSource source;
  source.Set({FakeVolumeSource::Make("/media/kim/OLD", "OLD")});
  Arrivals arrivals;
  VolumeWatcher watcher(source, [&](const platform::VolumeSource::Volume& v) { arrivals.Add(v.mountPoint); });
  watcher.Start();

  source.Set({FakeVolumeSource::Make("/media/kim/OLD", "OLD"), FakeVolumeSource::Make("/media/kim/STICK", "STICK")});
  EXPECT_EQ(arrivals.WaitFor(1), std::vector<std::string>{"/media/kim/STICK"});

  // Gone, then back: it appears again. Another device at a known place is new too.
  SetAndWaitForScan(source, {FakeVolumeSource::Make("/media/kim/OLD", "OLD")});
  source.Set({FakeVolumeSource::Make("/media/kim/OLD", "OLD", true, false, "/dev/sdy1"),
              FakeVolumeSource::Make("/media/kim/STICK", "STICK")});
  std::vector<std::string> seen = arrivals.WaitFor(3);
  watcher.Stop();
  ASSERT_EQ(seen.size(), 3u);
  std::sort(seen.begin() + 1, seen.end());
  EXPECT_EQ(seen[1], "/media/kim/OLD");
  EXPECT_EQ(seen[2], "/media/kim/STICK");
}

TEST(VolumeWatcher, RescanBeforeStartOnlyLearnsAndStopEndsAWaitAtOnce) {
  FakeVolumeSource source;
  source.Set({FakeVolumeSource::Make("/media/a", "a")});
  std::vector<std::string> seen;
  VolumeWatcher watcher(source, [&](const platform::VolumeSource::Volume& v) { seen.push_back(v.mountPoint); });
  watcher.Rescan();
  EXPECT_TRUE(seen.empty());
  source.Set({FakeVolumeSource::Make("/media/a", "a"), FakeVolumeSource::Make("/media/b", "b")});
  watcher.Rescan();
  EXPECT_EQ(seen, std::vector<std::string>{"/media/b"});
  watcher.Rescan();
  EXPECT_EQ(seen.size(), 1u);

  watcher.Start();
  // Let the thread reach its wait, then stop: the wait (30 s) must end at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto before = std::chrono::steady_clock::now();
  watcher.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  watcher.Stop();  // a second stop does nothing
}
