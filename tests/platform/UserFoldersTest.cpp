/*
 * Checks how the user's folders are found from HOME, the XDG variables and user-dirs.dirs. The
 * tests replace the environment for their own scope through ScopedEnv. The parser is tested on
 * text alone, while UserDir is run against a real file in a scratch folder, first without the file
 * and then with it.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ScratchFolder.h"
#include "fixtures/ScopedEnv.h"
#include "platform/UserFolders.h"

namespace {

using platform::UserFolders;

TEST(UserFolders, DataAndConfigHomeFollowXdgOnlyWhenAbsolute) {
  ScopedEnv home("HOME", "/home/kim");
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(UserFolders::Home(), "/home/kim");
    EXPECT_EQ(UserFolders::DataHome(), "/home/kim/.local/share");
    EXPECT_EQ(UserFolders::ConfigHome(), "/home/kim/.config");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    // A relative value counts as not set, so the default below HOME is expected again.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(UserFolders::DataHome(), "/srv/data");
    EXPECT_EQ(UserFolders::ConfigHome(), "/home/kim/.config");
  }
}

TEST(UserFolders, ParsesUserDirsLikeXdgUserDirs) {
  const std::string text =
      "# This file is written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
      "  XDG_MUSIC_DIR=\"/mnt/music/My \\\"Best\\\" Songs\"  \n"
      "XDG_VIDEOS_DIR=\"relative/videos\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Bilder\r\n"
      "XDG_DOWNLOAD_DIR=$HOME\n"
      "not a line\n"
      "XDG__DIR=\"/x\"\n";
  // Four of the entries survive. VIDEOS is relative, PICTURES has no closing quote and the last
  // line has an empty key, so these are dropped. "$HOME/" loses its trailing slash, and an
  // unquoted $HOME is accepted.
  std::map<std::string, std::string> expected = {
      {"DESKTOP", "/home/kim"},
      {"DOCUMENTS", "/home/kim/Dokumente"},
      {"MUSIC", "/mnt/music/My \"Best\" Songs"},
      {"DOWNLOAD", "/home/kim"},
  };
  EXPECT_EQ(UserFolders::ParseUserDirs(text, "/home/kim"), expected);
}

TEST(UserFolders, UserDirReadsTheFileOrFallsBackToTheUsualNames) {
  ScratchFolder scratch;
  ScopedEnv home("HOME", scratch.Path());
  ScopedEnv config("XDG_CONFIG_HOME", scratch / "config");
  EXPECT_EQ(UserFolders::UserDir("MUSIC"), scratch / "Music");
  EXPECT_EQ(UserFolders::UserDir("VIDEOS"), scratch / "Videos");
  // A key without a usual name gives an empty string, not a guess.
  EXPECT_EQ(UserFolders::UserDir("NOSUCHKEY"), "");

  ASSERT_EQ(mkdir((scratch / "config").c_str(), 0700), 0);
  ScratchFolder::WriteFile(scratch / "config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  EXPECT_EQ(UserFolders::UserDir("MUSIC"), scratch / "Musik");
  // A key the file does not mention still falls back to its usual name.
  EXPECT_EQ(UserFolders::UserDir("DOCUMENTS"), scratch / "Documents");
}

}  // namespace
