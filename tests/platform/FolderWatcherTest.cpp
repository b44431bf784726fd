#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"
#include "platform/FolderWatcher.h"

using platform::FolderChanges;
using platform::FolderWatcher;

namespace {

// Runs a watcher on a thread of its own, stopped through a self-pipe as its owner in
// the program does, and keeps every report for the test to wait on.
class WatcherThread {
 public:
  WatcherThread(const std::vector<std::string>& roots, bool recursive,
                std::chrono::milliseconds latency = std::chrono::milliseconds(100)) {
    std::string error;
    opened_ = watcher_.Open(roots, recursive, &error);
    EXPECT_TRUE(opened_) << error;
    EXPECT_EQ(pipe(stop_), 0);
    if (!opened_) return;
    thread_ = std::thread([this, latency] {
      runResult_ = watcher_.Run(
          stop_[0],
          [this](const FolderChanges& c) {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back(c);
            changed_.notify_all();
          },
          latency);
    });
  }
  ~WatcherThread() {
    Stop();
    close(stop_[0]);
    if (stop_[1] >= 0) close(stop_[1]);
  }

  // Waits until some report names folder; generous, since sanitizer builds on a busy
  // machine can be slow, and the wait ends as soon as the report comes.
  bool WaitForFolder(const std::string& folder) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return Reported(folder); });
  }

  bool Reported(const std::string& folder) const {
    for (const FolderChanges& c : reports_)
      if (std::find(c.folders.begin(), c.folders.end(), folder) != c.folders.end()) return true;
    return false;
  }

  std::vector<FolderChanges> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
  }

  bool Stop() {
    if (thread_.joinable()) {
      EXPECT_EQ(write(stop_[1], "", 1), 1);
      thread_.join();
    }
    return runResult_;
  }

  void StopByHangingUp() {
    close(stop_[1]);
    stop_[1] = -1;
    if (thread_.joinable()) thread_.join();
  }

 private:
  FolderWatcher watcher_;
  bool opened_ = false;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  bool runResult_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FolderChanges> reports_;
};

void MakeTree(const ScratchFolder& s, std::initializer_list<const char*> folders) {
  for (const char* f : folders) ASSERT_EQ(mkdir((s / f).c_str(), 0755), 0) << f;
}

}  // namespace

TEST(FolderWatcher, ReportsAFileCreatedTwoLevelsDown) {
  ScratchFolder s;
  MakeTree(s, {"lib", "lib/Artist", "lib/Artist/Album"});
  WatcherThread w({s / "lib/"}, true);
  ScratchFolder::WriteFile(s / "lib/Artist/Album/01.flac", "fLaC");
  EXPECT_TRUE(w.WaitForFolder(s / "lib/Artist/Album"));
  for (const FolderChanges& c : w.Reports()) {
    EXPECT_FALSE(c.everything);
    EXPECT_TRUE(c.unwatched.empty());
    for (const std::string& f : c.folders) EXPECT_NE(f.back(), '/');
  }
  EXPECT_TRUE(w.Stop());
}

TEST(FolderWatcher, WatchesFoldersCreatedAfterTheStart) {
  ScratchFolder s;
  MakeTree(s, {"lib"});
  WatcherThread w({s / "lib"}, true);

  ASSERT_EQ(mkdir((s / "lib/New").c_str(), 0755), 0);
  ASSERT_TRUE(w.WaitForFolder(s / "lib"));
  ASSERT_TRUE(w.WaitForFolder(s / "lib/New"));
  w.Forget();
  ScratchFolder::WriteFile(s / "lib/New/track.mp3", "ID3");
  EXPECT_TRUE(w.WaitForFolder(s / "lib/New"));

  // Folders made in one go, with a file written at once: the file may land before the
  // watch does, so the new folders themselves are reported.
  w.Forget();
  ASSERT_EQ(mkdir((s / "lib/A").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((s / "lib/A/B").c_str(), 0755), 0);
  ScratchFolder::WriteFile(s / "lib/A/B/song.wav", "RIFF");
  EXPECT_TRUE(w.WaitForFolder(s / "lib/A/B"));
  w.Forget();
  ScratchFolder::WriteFile(s / "lib/A/B/second.wav", "RIFF");
  EXPECT_TRUE(w.WaitForFolder(s / "lib/A/B"));
}

TEST(FolderWatcher, FollowsARenamedFolderUnderItsNewName) {
  ScratchFolder s;
  MakeTree(s, {"lib", "lib/Old", "lib/Old/Inner"});
  WatcherThread w({s / "lib"}, true);
  ASSERT_EQ(rename((s / "lib/Old").c_str(), (s / "lib/Renamed").c_str()), 0);
  ASSERT_TRUE(w.WaitForFolder(s / "lib/Renamed"));
  w.Forget();
  ScratchFolder::WriteFile(s / "lib/Renamed/Inner/x.ogg", "OggS");
  EXPECT_TRUE(w.WaitForFolder(s / "lib/Renamed/Inner"));
  EXPECT_FALSE(w.Reported(s / "lib/Old/Inner"));

  // Moved out of the tree: what happens there afterwards is none of the watcher's
  // business, and must not come back under the folder's old name.
  w.Forget();
  ASSERT_EQ(rename((s / "lib/Renamed").c_str(), (s / "gone").c_str()), 0);
  ASSERT_TRUE(w.WaitForFolder(s / "lib"));
  w.Forget();
  // Events come in order: once the marker is reported, the write before it would have been.
  ScratchFolder::WriteFile(s / "gone/Inner/late.ogg", "OggS");
  ScratchFolder::WriteFile(s / "lib/marker", "x");
  ASSERT_TRUE(w.WaitForFolder(s / "lib"));
  EXPECT_FALSE(w.Reported(s / "lib/Renamed/Inner"));
  EXPECT_FALSE(w.Reported(s / "gone/Inner"));
}

TEST(FolderWatcher, NonRecursiveWatchSeesOnlyTheFoldersThemselves) {
  ScratchFolder s;
  MakeTree(s, {"lib", "lib/Deep"});
  WatcherThread w({s / "lib"}, false);
  ScratchFolder::WriteFile(s / "lib/Deep/hidden.mp3", "ID3");
  ScratchFolder::WriteFile(s / "lib/top.mp3", "ID3");
  ASSERT_TRUE(w.WaitForFolder(s / "lib"));
  // The deep write was queued first; a watch on Deep would have reported it by now.
  EXPECT_FALSE(w.Reported(s / "lib/Deep"));
}

TEST(FolderWatcher, DoesNotFollowSymbolicLinksOutOfTheTree) {
  ScratchFolder s;
  MakeTree(s, {"lib", "outside"});
  ASSERT_EQ(symlink((s / "outside").c_str(), (s / "lib/link").c_str()), 0);
  WatcherThread w({s / "lib"}, true);
  ScratchFolder::WriteFile(s / "outside/elsewhere.mp3", "ID3");
  ScratchFolder::WriteFile(s / "lib/here.mp3", "ID3");
  ASSERT_TRUE(w.WaitForFolder(s / "lib"));
  EXPECT_FALSE(w.Reported(s / "lib/link"));
  EXPECT_FALSE(w.Reported(s / "outside"));
}

TEST(FolderWatcher, CoalescesABurstAcrossFoldersIntoOneReport) {
  ScratchFolder s;
  MakeTree(s, {"lib", "lib/a", "lib/b", "lib/c"});
  WatcherThread w({s / "lib"}, true, std::chrono::milliseconds(3000));
  for (const char* f : {"lib/a/1", "lib/b/1", "lib/c/1", "lib/a/2", "lib/a/3"}) ScratchFolder::WriteFile(s / f, "x");
  ASSERT_TRUE(w.WaitForFolder(s / "lib/c"));
  std::vector<FolderChanges> reports = w.Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].folders, (std::vector<std::string>{s / "lib/a", s / "lib/b", s / "lib/c"}));
}

TEST(FolderWatcher, StopReturnsWithoutWaitingForPendingChanges) {
  ScratchFolder s;
  MakeTree(s, {"lib"});
  {
    // With a latency of an hour, Run can only return through the stop descriptor, and
    // the change it holds is dropped, not reported.
    WatcherThread w({s / "lib"}, true, std::chrono::hours(1));
    ScratchFolder::WriteFile(s / "lib/x", "x");
    usleep(100 * 1000);
    EXPECT_TRUE(w.Stop());
    EXPECT_TRUE(w.Reports().empty());
  }
  {
    // A closed write end can never signal again: that stops the watcher too.
    WatcherThread w({s / "lib"}, true, std::chrono::hours(1));
    w.StopByHangingUp();
    EXPECT_TRUE(w.Reports().empty());
  }
}

TEST(FolderWatcher, OpenFailsForAMissingFolderAndNamesIt) {
  ScratchFolder s;
  FolderWatcher watcher;
  std::string error;
  EXPECT_FALSE(watcher.Open({s / "missing"}, true, &error));
  EXPECT_NE(error.find(s / "missing"), std::string::npos) << error;
  EXPECT_FALSE(watcher.Open({}, true, &error));
  EXPECT_FALSE(watcher.Run(-1, nullptr));  // not open: returns at once
  ScratchFolder::WriteFile(s / "file", "x");
  EXPECT_FALSE(watcher.Open({s / "file"}, true, &error));
}
