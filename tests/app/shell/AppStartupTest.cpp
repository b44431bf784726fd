// The start-up steps before the engine: limits, the profile folder and its repair, the
// single-instance lock and the settings location.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/AppStartup.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"

namespace {

// Calls the start-up helpers directly and compares their results with real permission bits, an
// environment variable and file descriptors. The limit test only computes; the others each work in
// their own ScratchFolder. ModeOf is the shared probe: it uses lstat, so a link reports itself and
// not its target, and masks off the file type. A path that cannot be examined gives 0, which none
// of the expected modes equals, so a missing file fails the check.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AppStartup, TheOpenFilesLimitIsRaisedOnlyWhenLowAndAllowed) {
  struct Case {
    uint64_t soft, hard;
    std::optional<uint64_t> raised;
  };
  const uint64_t unlimited = ~0ull;
  // The target is 4096, all or nothing: 4095 under a hard limit of 8192 gives 4096, a soft limit
  // already at 4096 or more gives no value, and a hard limit of 4095 gives none either, not a
  // raise to 4095.
  const std::vector<Case> cases = {
      {256, unlimited, 4096}, {1024, 4096, 4096}, {4095, 8192, 4096}, {4096, unlimited, std::nullopt},
      {10240, unlimited, std::nullopt}, {256, 2048, std::nullopt}, {256, 4095, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + " / " + std::to_string(c.hard));
    EXPECT_EQ(AppStartup::RaisedOpenFilesLimit(c.soft, c.hard), c.raised);
  }
}

TEST(AppStartup, TheProfileFolderFollowsTheOverrideWithOrWithoutASlash) {
  ScratchFolder scratch;
  for (const std::string& base : {scratch.File("a"), scratch.File("b") + "/"}) {
    ScopedEnv override("_APPDATA_OVERRIDE", base);
    const std::string profile = AppStartup::PrepareProfileFolder();
    const std::string plain = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
    EXPECT_EQ(profile, plain + "/Orbisync/");
    EXPECT_EQ(ModeOf(plain + "/Orbisync"), 0700u);
    EXPECT_EQ(ModeOf(plain), 0700u);  // missing parents too
    AppStartup::PublishSettingsLocation(profile);
    EXPECT_STREQ(getenv("XCLASS_XREGISTRY_LOCATION"), (plain + "/Orbisync/XRegistry").c_str());
  }
}

TEST(AppStartup, TheRepairGivesTheOwnerItsRightsBackWithoutFollowingLinks) {
  ScratchFolder scratch;
  const std::string profile = scratch.File("Orbisync with space");
  ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((profile + "/Logs-1").c_str(), 0700), 0);
  std::ofstream(profile + "/Logs-1/SyncLog.txt") << "log";
  std::ofstream(profile + "/Syncs.bin") << "syncs";
  std::ofstream(scratch.File("outside")) << "not ours";
  ASSERT_EQ(symlink(scratch.File("outside").c_str(), (profile + "/link").c_str()), 0);
  ASSERT_EQ(chmod(scratch.File("outside").c_str(), 0400), 0);
  // Rights are taken away from the inside out: once Logs-1 has mode 0, an ordinary user can no
  // longer reach SyncLog.txt to change it.
  ASSERT_EQ(chmod((profile + "/Logs-1/SyncLog.txt").c_str(), 0), 0);
  ASSERT_EQ(chmod((profile + "/Logs-1").c_str(), 0), 0);
  ASSERT_EQ(chmod((profile + "/Syncs.bin").c_str(), 0444), 0);
  ASSERT_EQ(chmod(profile.c_str(), 0500), 0);
  AppStartup::RepairTree(profile + "/");
  EXPECT_EQ(ModeOf(profile), 0700u);
  EXPECT_EQ(ModeOf(profile + "/Logs-1"), 0700u);
  EXPECT_EQ(ModeOf(profile + "/Logs-1/SyncLog.txt"), 0600u);
  // Missing owner rights are added and the rest stays: 0444 becomes 0644, still readable by group
  // and others.
  EXPECT_EQ(ModeOf(profile + "/Syncs.bin"), 0644u);
  EXPECT_EQ(ModeOf(scratch.File("outside")), 0400u);  // the link was not followed
  // A writable folder needs no repair.
  EXPECT_FALSE(AppStartup::RepairProfileFolder(profile + "/"));
}

TEST(AppStartup, OneInstanceHoldsTheLockUntilItLetsGo) {
  ScratchFolder scratch;
  const std::string profile = scratch.Path() + "/";
  const int first = AppStartup::AcquireSingleInstanceLock(profile);
  ASSERT_GE(first, 0);
  EXPECT_EQ(ModeOf(profile + "lock"), 0600u);
  // Without close-on-exec, a program started from this process would inherit the descriptor and
  // could keep the file open after the application closed it.
  EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
  // A second holder (another open file, as another process would have) gives up.
  EXPECT_EQ(AppStartup::AcquireSingleInstanceLock(profile, 3, 10), -1);
  close(first);
  const int second = AppStartup::AcquireSingleInstanceLock(profile, 3, 10);
  EXPECT_GE(second, 0);
  close(second);
  // A lock file that cannot be opened.
  EXPECT_EQ(AppStartup::AcquireSingleInstanceLock(scratch.File("missing/"), 1, 0), -1);
}

}  // namespace
