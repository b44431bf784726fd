// Files whose name chose the wrong reader: the reader's error names what the file really
// holds, and a file too short for any tag is not said to have a damaged one. M4A files
// that cannot open say why: cut short before their index, or without any audio.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "decoders/WavPackTestSupport.h"

using namespace wvtest;

namespace {

// Bytes of another kind under a FLAC name: libFLAC gives up either while it looks for the
// metadata or on the first frame header, depending on where in those bytes it finds
// something that looks like a block; either of its refusals is the reader's line.
const char* const kFlacRefusal = "(either FLAC refusal)";

TEST(MisnamedFiles, TheErrorNamesWhatTheFileHolds) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const auto F = [&](const std::string& name) { return scratch.File(name); };
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 0.5 sine 440"));
  ASSERT_TRUE(Shell("flac -s -f -o " + F("s.flac") + " " + F("s.wav")));
  ASSERT_TRUE(Shell("lame --quiet " + F("s.wav") + " " + F("s.mp3")));
  ASSERT_TRUE(Shell("wavpack -q " + F("s.wav") + " -o " + F("s.wv")));
  // Written here: the helper sends the command's output to /dev/null.
  WriteBytes(F("five.mp3"), Bytes{'a', 'b', 'c', 'd', 'e'});
  ASSERT_EQ(std::filesystem::file_size(F("five.mp3")), 5u);
  const struct {
    const char* Source;  // copied to Name
    const char* Name;
    const char* ReaderLine;  // the reader's own line, kept; kFlacRefusal: either of libFLAC's
    const char* Added;       // the line naming the real kind; nullptr: none
  } cases[] = {
      {"s.wav", "wav.m4a", "Error opening tag reader.", "Error the file holds WAV data, not MP4 (M4A) data."},
      {"s.mp3", "mp3.m4a", "Error opening tag reader.",
       "Error the file holds MPEG audio (MP3) data, not MP4 (M4A) data."},
      {"s.flac", "flac.ogg", "Unsupported file format.", "Error the file holds FLAC data, not Ogg data."},
      {"s.wav", "wav.flac", "Error reading metadata", "Error the file holds WAV data, not FLAC data."},
      {"s.mp3", "mp3.flac", kFlacRefusal, "Error the file holds MPEG audio (MP3) data, not FLAC data."},
      {"s.wv", "wv.flac", kFlacRefusal, "Error the file holds WavPack data, not FLAC data."},
      {"s.flac", "flac.wav", "Error RIFF chunk unknown 'fLaC'", "Error the file holds FLAC data, not WAV data."},
      {"s.mp3", "mp3.wav", "Error RIFF chunk unknown", "Error the file holds MPEG audio (MP3) data, not WAV data."},
      {"five.mp3", "short.mp3", "Error valid mp3 frame not found.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Shell(std::string("cp ") + F(c.Source) + " " + F(c.Name)));
    const RunResult run = RunConverter(scratch.Path(), F(c.Name), F("o.wav"));
    EXPECT_EQ(run.Exit, 1);
    const std::string all = run.Errors + run.Output;
    if (c.ReaderLine == kFlacRefusal)
      EXPECT_TRUE(all.find("Error reading metadata") != std::string::npos ||
                  all.find("Error This FLAC File is Corrupt") != std::string::npos)
          << all;
    else
      EXPECT_NE(all.find(c.ReaderLine), std::string::npos) << all;
    if (c.Added != nullptr) {
      EXPECT_NE(all.find(c.Added), std::string::npos) << all;
    }
    EXPECT_EQ(all.find("holds", all.find("holds") + 1), std::string::npos) << all;
    // A file too short for a tag has no damaged one.
    EXPECT_EQ(all.find("Error reading ID3v1 tag."), std::string::npos) << all;
  }
}

// An M4A file whose index (the "moov" box, which ffmpeg writes after the audio) is cut
// off, or whose media data is empty, cannot be read at all: the error says which.
TEST(MisnamedFiles, M4AFilesThatCannotOpenSayWhy) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const auto F = [&](const std::string& name) { return scratch.File(name); };
  ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i sine=f=440:d=2 -c:a aac " + F("back.m4a")));
  ASSERT_TRUE(Shell("ffmpeg -y -v error -f lavfi -i anullsrc=r=44100:cl=stereo -t 0 -c:a aac " + F("empty.m4a")));
  const auto size = std::filesystem::file_size(F("back.m4a"));
  for (const auto& [name, length] : {std::pair<std::string, uintmax_t>{"half.m4a", size / 2}, {"moov.m4a", size - 100}}) {
    std::filesystem::copy_file(F("back.m4a"), F(name));
    std::filesystem::resize_file(F(name), length);
  }
  const std::string cut =
      "Error the file is cut short: it ends before its index (the \"moov\" box) is whole, so none of its audio can "
      "be found.";
  const struct {
    const char* Name;
    std::string Added;
  } cases[] = {
      {"half.m4a", cut},
      {"moov.m4a", cut},
      {"empty.m4a", "Error the file holds no audio: its media data (the \"mdat\" box) is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const RunResult run = RunConverter(scratch.Path(), F(c.Name), F("o.wav"));
    EXPECT_EQ(run.Exit, 1);
    const std::string all = run.Errors + run.Output;
    EXPECT_NE(all.find("Error opening tag reader."), std::string::npos) << all;
    EXPECT_NE(all.find(c.Added), std::string::npos) << all;
    EXPECT_EQ(all.find("holds", all.find("holds") + 1), std::string::npos) << all;
  }
  // A whole one converts.
  EXPECT_EQ(RunConverter(scratch.Path(), F("back.m4a"), F("o.wav")).Exit, 0);
}

}  // namespace
