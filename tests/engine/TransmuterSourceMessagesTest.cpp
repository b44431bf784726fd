// What the converter says of a source it cannot read: what the file is and what is wrong
// with it, for files under another kind's name, cut where the index should follow, or
// empty.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/TransmuterRun.h"
#include "fixtures/ScratchFolder.h"

namespace {

uint32_t BE32(const std::vector<char>& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 | static_cast<uint8_t>(b[at + 1]) << 16 |
         static_cast<uint8_t>(b[at + 2]) << 8 | static_cast<uint8_t>(b[at + 3]);
}

// Cuts an MP4 file right after its media data box ("mdat"), before the index that follows.
bool CutAfterMediaData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at + 8 <= bytes.size();) {
    const uint32_t size = BE32(bytes, at);
    if (size < 8) return false;
    if (std::string(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8) == "mdat") {
      std::filesystem::resize_file(path, at + size);
      // The index must have come after it.
      return at + size < bytes.size();
    }
    at += size;
  }
  return false;
}

struct SourceCase {
  const char* What;
  const char* Make;     // shell command; {wav} is a made tone, {out} the source
  const char* Name;     // the source's file name
  bool CutAfterMedia;
  const char* Message;  // the line that says what the file is and what is wrong
};

class TransmuterSourceMessagesTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(TransmuterSourceMessagesTest, SaysWhatTheFileIsAndWhatIsWrong) {
  const SourceCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string wav = scratch.File("tone.wav");
  const std::string source = scratch.File(c.Name);
  ASSERT_TRUE(dsptest::RunShell("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440"));
  std::string make = c.Make;
  for (size_t at; (at = make.find("{wav}")) != std::string::npos;) make.replace(at, 5, wav);
  for (size_t at; (at = make.find("{out}")) != std::string::npos;) make.replace(at, 5, source);
  ASSERT_TRUE(dsptest::RunShell(make)) << make;
  if (c.CutAfterMedia) {
    ASSERT_TRUE(CutAfterMediaData(source));
  }
  std::string out;
  EXPECT_NE(dsptest::RunTransmuter({"-infile=" + source, "-outfile=" + scratch.File("out.wav"), "-convert_to=Wave"},
                                   scratch.Path(), out),
            0);
  std::string message = c.Message;
  for (size_t at; (at = message.find("{out}")) != std::string::npos;) message.replace(at, 5, source);
  EXPECT_NE(out.find(message), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TransmuterSourceMessagesTest,
    ::testing::Values(
        SourceCase{"a FLAC named .wv", "flac -s -o {out} {wav}", "a.wv", false,
                   "Error the file holds FLAC data, not WavPack data."},
        SourceCase{"an MP3 named .wv", "lame --quiet {wav} {out}", "b.wv", false,
                   "Error the file holds MPEG audio (MP3) data, not WavPack data."},
        SourceCase{"a PCM WAV named .mp3", "cp {wav} {out}", "c.mp3", false,
                   "Error valid mp3 frame not found: the file holds WAV data."},
        SourceCase{"an M4A cut where its audio data ends", "ffmpeg -v error -i {wav} -c:a aac {out}", "d.m4a", true,
                   "Error the file is cut short: it ends before its index (the \"moov\" box) is whole, so none of its "
                   "audio can be found."},
        SourceCase{"an empty M4A", "touch {out}", "e.m4a", false,
                   "Error: The source file '{out}' is empty (0 bytes): it holds no audio."},
        SourceCase{"an empty FLAC", "touch {out}", "f.flac", false,
                   "Error: The source file '{out}' is empty (0 bytes): it holds no audio."}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return "Case" + std::to_string(info.index); });

}  // namespace
