/*
 * Checks locks kept on files, which must exclude other processes as well as other holders in the
 * same process. The fixture points $TMPDIR at a scratch folder, so the named lock files land
 * there, and puts the old value back afterwards. Most tests open one name through separate lock
 * objects, let one hold it and have the other try, wait for a time or wait until stopped. The
 * others look at the file itself: its place, mode and content, and what may stand in its place.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/os/XEvent.h"
#include "foundation/os/XProcessMutex.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XSys.h"
#include "fixtures/ScratchFolder.h"

namespace {

// Named locks go to the private temporary folder, which follows $TMPDIR.
class XProcessMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Valid());
    const char* before = getenv("TMPDIR");
    // Kept apart from the text, since an unset variable and an empty one must be restored
    // differently.
    hadBefore_ = before != nullptr;
    if (hadBefore_)
      before_ = before;
    setenv("TMPDIR", scratch_.Path().c_str(), 1);
    // Makes the private folder, so that tests can put files there first.
    ASSERT_FALSE(XProcessMutex::GetNamedPath(L"probe").IsEmpty());
  }
  void TearDown() override {
    if (hadBefore_)
      setenv("TMPDIR", before_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // A file in the private folder that $TMPDIR holds.
  std::string PrivateFile(const std::string& name) const {
    // The folder name ends in the effective user id, for example "-1000" for user 1000.
    return scratch_.File("orbisync-" + std::to_string(geteuid()) + "/" + name);
  }
  ScratchFolder scratch_;
  bool hadBefore_ = false;
  std::string before_;
};

TEST_F(XProcessMutexTest, NamedLockFileLivesInThePrivateTemporaryFolder) {
  XStr path = XProcessMutex::GetNamedPath(L"kVAccessAlbGain");
  EXPECT_EQ(std::string(path.GetUTF8()), PrivateFile("xmutex-kVAccessAlbGain"));
  // A name with a slash would lead out of the private folder, so it gets no path and cannot be
  // opened.
  EXPECT_TRUE(XProcessMutex::GetNamedPath(L"../x").IsEmpty());
  XProcessMutex escaping;
  EXPECT_FALSE(escaping.OpenNamed(L"../x"));

  XProcessMutex lock;
  ASSERT_TRUE(lock.OpenNamed(L"kVAccessAlbGain"));
  struct stat info;
  ASSERT_EQ(stat(PrivateFile("xmutex-kVAccessAlbGain").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC);
  lock.Close();
  // Close leaves the file in place; removing it is a step of its own.
  XProcessMutex::DeleteNamed(L"kVAccessAlbGain");
  EXPECT_NE(stat(PrivateFile("xmutex-kVAccessAlbGain").c_str(), &info), 0);
}

TEST_F(XProcessMutexTest, TwoHoldersInOneProcessExcludeEachOther) {
  XProcessMutex a, b;
  ASSERT_TRUE(a.OpenNamed(L"pair"));
  ASSERT_TRUE(b.OpenNamed(L"pair"));
  ASSERT_TRUE(a.TryLockExclusive());
  // Each object opens the file for itself and the lock goes with that opening. Record locks set
  // with fcntl's F_SETLK belong to the process and would let both in.
  EXPECT_FALSE(b.TryLockExclusive());
  EXPECT_FALSE(b.TryLockShared());
  EXPECT_FALSE(b.LockExclusiveTimeout(0));
  EXPECT_FALSE(b.LockExclusiveTimeout(100));
  EXPECT_EQ(a.Unlock(), 0);
  EXPECT_TRUE(b.LockSharedTimeout(0));
  EXPECT_TRUE(a.TryLockShared());  // shared locks share
  // Both hold a shared lock here, so a's wish for an exclusive one collides with b's; the two can
  // never both be exclusive.
  EXPECT_FALSE(a.TryLockExclusive() && b.TryLockExclusive());
}

TEST_F(XProcessMutexTest, TimedLockSucceedsOnceTheHolderLetsGo) {
  XProcessMutex holder, waiter;
  ASSERT_TRUE(holder.OpenNamed(L"handover"));
  ASSERT_TRUE(waiter.OpenNamed(L"handover"));
  ASSERT_EQ(holder.LockExclusive(), 0);
  // Takes the holder by reference, so the thread is joined before the holder goes out of scope.
  std::thread release([&holder] {
    XSys::SleepMs(50);
    holder.Unlock();
  });
  EXPECT_TRUE(waiter.LockExclusiveTimeout(-1));
  release.join();
}

TEST_F(XProcessMutexTest, StopEventEndsATimedWait) {
  XProcessMutex holder, waiter;
  ASSERT_TRUE(holder.OpenNamed(L"stopped"));
  ASSERT_TRUE(waiter.OpenNamed(L"stopped"));
  ASSERT_EQ(holder.LockExclusive(), 0);
  XEvent stop;
  // The thread sets its own copy of the event, so the wait ends only because copies stand for the
  // same event.
  std::thread stopper([stop]() mutable {
    XSys::SleepMs(50);
    stop.Set();
  });
  // The holder never lets go, so the event alone can end this wait.
  EXPECT_FALSE(waiter.LockExclusiveTimeout(-1, &stop));
  stopper.join();
}

TEST_F(XProcessMutexTest, LockExcludesAnotherProcess) {
  XProcessMutex lock;
  const XStr name = lock.CreateUnique(L"test-");
  ASSERT_TRUE(lock.IsOpen());
  // The five characters of "test-" and 32 that make the name unique.
  ASSERT_EQ(name.Length(), 5 + 32);
  ASSERT_EQ(lock.LockExclusive(), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Opens the name afresh, because a descriptor inherited through fork can share the parent's
    // lock and would prove nothing.
    XProcessMutex other;
    if (!other.OpenNamed(name.p))
      _exit(2);
    // Exit status 0 means kept out, 1 means it got the lock, and 2 above means it could not open
    // it. _exit leaves out the exit handlers and buffered output copied from the parent.
    _exit(other.TryLockExclusive() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  XProcessMutex::DeleteNamed(name.p);
}

TEST_F(XProcessMutexTest, OpeningNeverTruncatesOrFollowsLinks) {
  const std::string file = PrivateFile("xmutex-kept");
  // The temporary stream closes at the end of the statement, so all 14 bytes are in the file
  // before the lock opens it.
  std::ofstream(file) << "someone's data";
  XProcessMutex lock;
  ASSERT_TRUE(lock.OpenNamed(L"kept"));
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 14);

  const std::string victim = scratch_.File("victim");
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), PrivateFile("xmutex-linked").c_str()), 0);
  XProcessMutex linked;
  EXPECT_FALSE(linked.OpenNamed(L"linked"));
  EXPECT_FALSE(linked.IsOpen());
  // The refused link left no descriptor, so locking fails at once instead of waiting.
  EXPECT_EQ(linked.LockExclusive(), -1);

  ASSERT_EQ(mkdir(PrivateFile("xmutex-folder").c_str(), 0700), 0);
  EXPECT_FALSE(linked.OpenNamed(L"folder"));
  XProcessMutex empty;
  EXPECT_FALSE(empty.Open(L""));
}

}  // namespace
