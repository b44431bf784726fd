#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ScratchFolder.h"
#include "platform/ProgramPath.h"
#include "platform/TempRoot.h"

using platform::TempRoot;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets or unsets $TMPDIR for one test.
class TmpDirValue {
 public:
  explicit TmpDirValue(const char* value) {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~TmpDirValue() {
    if (had_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace

TEST(TempRoot, NamesThePrivateFolderAfterTheUser) {
  EXPECT_EQ(TempRoot::PrivateFolderPath("/tmp", 1000), "/tmp/orbisync-1000");
  EXPECT_EQ(TempRoot::PrivateFolderPath("/tmp/", 0), "/tmp/orbisync-0");
  EXPECT_EQ(TempRoot::PrivateFolderPath("/", 7), "/orbisync-7");
}

TEST(TempRoot, CreatesThePrivateFolderWithMode0700WhateverTheUmask) {
  ScratchFolder s;
  unsigned uid = static_cast<unsigned>(geteuid());
  std::string folder = TempRoot::PrivateFolderPath(s.Path(), uid);
  mode_t old = umask(0277);  // would leave the new folder at 0500
  std::string error;
  bool ok = TempRoot::EnsurePrivateFolder(folder, uid, &error);
  umask(old);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(ModeOf(folder), 0700u);
  // A second time finds it as it should be.
  EXPECT_TRUE(TempRoot::EnsurePrivateFolder(folder, uid, &error)) << error;
}

TEST(TempRoot, RefusesAFolderItCannotTrust) {
  ScratchFolder s;
  unsigned uid = static_cast<unsigned>(geteuid());
  ASSERT_EQ(mkdir((s / "good").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((s / "open").c_str(), 0700), 0);
  ASSERT_EQ(chmod((s / "open").c_str(), 0755), 0);
  ASSERT_EQ(symlink((s / "good").c_str(), (s / "link").c_str()), 0);
  ScratchFolder::WriteFile(s / "file", "x");

  struct Case {
    std::string folder;
    unsigned uid;
    const char* reason;
  } cases[] = {
      {s / "open", uid, "0755 instead of 0700"},
      {s / "link", uid, "symbolic link"},
      {s / "good", uid + 1, "belongs to user id"},
      {s / "file", uid, "not a folder"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(TempRoot::EnsurePrivateFolder(c.folder, c.uid, &error)) << c.folder;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.folder), std::string::npos) << error;
  }
  // Refusing changes nothing: the folder of the wrong mode keeps it.
  EXPECT_EQ(ModeOf(s / "open"), 0755u);
  EXPECT_EQ(ModeOf(s / "good"), 0700u);
}

// $TMPDIR only says where the private folder goes; it is never used as it stands, as it is
// often shared with other users.
TEST(TempRoot, PutsThePrivateFolderUnderAUsableTmpDir) {
  ScratchFolder s;
  const unsigned uid = static_cast<unsigned>(geteuid());
  std::string error;
  {
    TmpDirValue tmp((s.Path() + "//").c_str());
    const std::string inside = TempRoot::PrivateFolderPath(s.Path(), uid);
    EXPECT_EQ(TempRoot::Resolve(&error), inside) << error;
    EXPECT_EQ(ModeOf(inside), 0700u);
  }
  std::string privateFolder = TempRoot::PrivateFolderPath("/tmp", uid);
  {
    TmpDirValue tmp("/tmp");
    EXPECT_EQ(TempRoot::Resolve(&error), privateFolder) << error;
  }
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/tmp", "/nonexistent/tmp"}) {
    TmpDirValue tmp(unusable);
    EXPECT_EQ(TempRoot::Resolve(&error), privateFolder) << (unusable ? unusable : "(unset)") << ": " << error;
    EXPECT_EQ(ModeOf(privateFolder), 0700u);
  }
}

TEST(TempRoot, RefusesAPlantedPrivateFolderUnderTmpDir) {
  ScratchFolder s;
  const unsigned uid = static_cast<unsigned>(geteuid());
  ASSERT_EQ(mkdir((s / "elsewhere").c_str(), 0700), 0);
  const std::string planted = TempRoot::PrivateFolderPath(s.Path(), uid);
  ASSERT_EQ(symlink((s / "elsewhere").c_str(), planted.c_str()), 0);
  TmpDirValue tmp(s.Path().c_str());
  std::string error;
  EXPECT_EQ(TempRoot::Resolve(&error), "");
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

TEST(ProgramPath, NamesTheRunningExecutable) {
  std::string error;
  std::string exe = platform::ProgramPath::Executable(&error);
  ASSERT_FALSE(exe.empty()) << error;
  EXPECT_EQ(exe.front(), '/');
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "platform_tests");
}
