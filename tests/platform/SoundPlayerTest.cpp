#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ScratchFolder.h"
#include "platform/SoundPlayer.h"

using platform::SoundPlayer;

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  // The test narrows $PATH to the fake players; the script itself needs the usual tools.
  ScratchFolder::WriteFile(path, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
  chmod(path.c_str(), 0755);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PathValue {
 public:
  explicit PathValue(const std::string& value) {
    const char* old = getenv("PATH");
    old_ = old ? old : "";
    setenv("PATH", value.c_str(), 1);
  }
  ~PathValue() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

}  // namespace

TEST(SoundPlayer, PrefersPipeWireThenPulseThenAlsa) {
  ScratchFolder s;
  mkdir((s / "one").c_str(), 0755);
  mkdir((s / "two").c_str(), 0755);
  WriteScript(s / "one/aplay", "exit 0\n");
  WriteScript(s / "two/paplay", "exit 0\n");
  ScratchFolder::WriteFile(s / "two/pw-play", "not executable");
  EXPECT_EQ(SoundPlayer::FindPlayer(s / "one" + ":" + s / "two"), s / "two/paplay");
  EXPECT_EQ(SoundPlayer::FindPlayer(s / "one"), s / "one/aplay");
  EXPECT_EQ(SoundPlayer::FindPlayer(""), "");
  // Relative entries would search whatever the current folder happens to be.
  EXPECT_EQ(SoundPlayer::FindPlayer("relative:" + s / "empty"), "");
}

TEST(SoundPlayer, HandsTheFileOverAsOneArgumentWithoutAShell) {
  ScratchFolder s;
  mkdir((s / "bin").c_str(), 0755);
  // The fake player records its arguments, one a line, and where its own (the
  // shell's, $$) standard output goes.
  WriteScript(s / "bin/aplay", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + s / "args" +
                                   "'\nout=$(readlink /proc/$$/fd/1)\nprintf '%s\\n' \"$out\" > '" + s / "stdout" + "'\n");
  PathValue path(s / "bin");
  std::string sound = s / "it's a $(touch pwned) song;.wav";
  std::string error;
  ASSERT_TRUE(SoundPlayer::Play(sound, false, &error)) << error;
  EXPECT_EQ(ReadAll(s / "args"), "--\n" + sound + "\n");
  EXPECT_EQ(ReadAll(s / "stdout"), "/dev/null\n");
  struct stat st;
  EXPECT_NE(stat("pwned", &st), 0);
  EXPECT_NE(stat((s / "pwned").c_str(), &st), 0);
}

TEST(SoundPlayer, BackgroundPlayReturnsAtOnce) {
  ScratchFolder s;
  mkdir((s / "bin").c_str(), 0755);
  WriteScript(s / "bin/pw-play", "printf '%s' \"$2\" > '" + s / "played.tmp" + "'; mv '" + s / "played.tmp" + "' '" +
                                     s / "played" + "'\n");
  PathValue path(s / "bin");
  std::string error;
  ASSERT_TRUE(SoundPlayer::Play(s / "done.wav", true, &error)) << error;
  std::string played;
  for (int i = 0; i < 2000 && played.empty(); ++i) {
    played = ReadAll(s / "played");
    if (played.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(played, s / "done.wav");
}

TEST(SoundPlayer, ReportsAMissingOrFailingPlayer) {
  ScratchFolder s;
  mkdir((s / "bin").c_str(), 0755);
  std::string error;
  {
    PathValue path(s / "bin");
    EXPECT_FALSE(SoundPlayer::Play(s / "x.wav", false, &error));
    EXPECT_NE(error.find("No sound player"), std::string::npos) << error;
  }
  WriteScript(s / "bin/paplay", "exit 3\n");
  PathValue path(s / "bin");
  EXPECT_FALSE(SoundPlayer::Play(s / "x.wav", false, &error));
  EXPECT_FALSE(error.empty());
}
