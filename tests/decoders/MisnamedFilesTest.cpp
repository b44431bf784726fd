// Files whose name chose the wrong reader: the reader's error names what the file really
// holds, and a file too short for any tag is not said to have a damaged one.

#include <gtest/gtest.h>

#include <string>

#include "decoders/WavPackTestSupport.h"

using namespace wvtest;

namespace {

TEST(MisnamedFiles, TheErrorNamesWhatTheFileHolds) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const auto F = [&](const std::string& name) { return scratch.File(name); };
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 0.5 sine 440"));
  ASSERT_TRUE(Shell("flac -s -f -o " + F("s.flac") + " " + F("s.wav")));
  ASSERT_TRUE(Shell("lame --quiet " + F("s.wav") + " " + F("s.mp3")));
  ASSERT_TRUE(Shell("printf abcde > " + F("five.mp3")));
  const struct {
    const char* Source;  // copied to Name
    const char* Name;
    const char* ReaderLine;  // the reader's own line, kept
    const char* Added;       // the line naming the real kind; nullptr: none
  } cases[] = {
      {"s.wav", "wav.m4a", "Error opening tag reader.", "Error the file holds WAV data, not MP4 (M4A) data."},
      {"s.mp3", "mp3.m4a", "Error opening tag reader.",
       "Error the file holds MPEG audio (MP3) data, not MP4 (M4A) data."},
      {"s.flac", "flac.ogg", "Unsupported file format.", "Error the file holds FLAC data, not Ogg data."},
      {"s.wav", "wav.flac", "Error reading metadata", "Error the file holds WAV data, not FLAC data."},
      {"five.mp3", "short.mp3", "Error valid mp3 frame not found.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Shell(std::string("cp ") + F(c.Source) + " " + F(c.Name)));
    const RunResult run = RunConverter(scratch.Path(), F(c.Name), F("o.wav"));
    EXPECT_EQ(run.Exit, 1);
    const std::string all = run.Errors + run.Output;
    EXPECT_NE(all.find(c.ReaderLine), std::string::npos) << all;
    if (c.Added != nullptr)
      EXPECT_NE(all.find(c.Added), std::string::npos) << all;
    EXPECT_EQ(all.find("holds", all.find("holds") + 1), std::string::npos) << all;
    // A file too short for a tag has no damaged one.
    EXPECT_EQ(all.find("Error reading ID3v1 tag."), std::string::npos) << all;
  }
}

}  // namespace
