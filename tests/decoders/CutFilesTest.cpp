// Files cut short (a copy that stopped early, a download that broke off) through the
// built program: what is there converts, with one warning that the file is cut short,
// and exit 0. The audio that comes out is the start of the whole file's audio; a whole
// file says nothing of the kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"

using namespace wvtest;

namespace {

constexpr const char* kCutWarning = "; the file is cut short.";
constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 5;
constexpr uint32_t kFrameBytes = 4;  // 16-bit stereo

struct Format {
  const char* Name;
  const char* Extension;
  // Makes the file from s.wav in the scratch folder (%s: its path stem).
  const char* Make;
  bool Lossless;
  // Frames a cut may cost beyond the cut itself: the block or packet it falls in.
  uint32_t SlackFrames;
};

const Format kFormats[] = {
    {"WavPack", ".wv", "wavpack -q -y %s.wav -o %s.wv", true, 44100},
    {"FLAC", ".flac", "flac -s -f %s.wav -o %s.flac", true, 4608},
    {"ALAC faststart", ".m4a", "ffmpeg -v error -y -i %s.wav -c:a alac -movflags +faststart %s.m4a", true, 4096},
    {"AAC faststart", ".m4a", "ffmpeg -v error -y -i %s.wav -c:a aac -b:a 128k -movflags +faststart %s.m4a", false,
     4096},
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.Name; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class CutFiles : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // The whole file, and the data chunk of its conversion.
  void MakeWhole() {
    ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth " + std::to_string(kSeconds) +
                      " sine 440 sine 661 gain -3"));
    char command[512];
    const std::string stem = F("s");
    std::snprintf(command, sizeof command, GetParam().Make, stem.c_str(), stem.c_str());
    ASSERT_TRUE(Shell(command)) << command;
    whole_ = ReadBytes(F(std::string("s") + GetParam().Extension));
    ASSERT_GT(whole_.size(), 10000u);
    const RunResult run = RunConverter(scratch.Path(), F(std::string("s") + GetParam().Extension), F("whole.wav"));
    ASSERT_EQ(run.Exit, 0) << run.Errors;
    EXPECT_EQ(run.Output.find(kCutWarning), std::string::npos) << run.Output;
    const WavParts parts = SplitWav(F("whole.wav"));
    ASSERT_TRUE(parts.Valid);
    wholePcm_ = parts.Data;
  }

  ScratchFolder scratch;
  Bytes whole_;
  Bytes wholePcm_;
};

TEST_P(CutFiles, ConvertWhatIsThereAndSaySo) {
  MakeWhole();
  const Format& format = GetParam();
  const uint64_t wholeFrames = wholePcm_.size() / kFrameBytes;
  ASSERT_GE(wholeFrames, uint64_t{kRate} * kSeconds - 4096);
  // From most of the file down to a tenth, and a cut of only the last few bytes.
  struct Cut {
    double Fraction;
    size_t Bytes;
  };
  const Cut cuts[] = {{0.95, 0}, {0.8, 0}, {0.6, 0}, {0.3, 0}, {0.1, 0}, {0, 16}};
  for (const Cut& cut : cuts) {
    const size_t keep = cut.Bytes != 0 ? whole_.size() - cut.Bytes : static_cast<size_t>(whole_.size() * cut.Fraction);
    SCOPED_TRACE(std::string(format.Name) + " cut to " + std::to_string(keep) + " of " +
                 std::to_string(whole_.size()) + " bytes");
    const std::string in = F(std::string("cut") + format.Extension);
    WriteBytes(in, Bytes(whole_.begin(), whole_.begin() + static_cast<long>(keep)));
    const std::string out = F("cut.wav");
    std::remove(out.c_str());
    const RunResult run = RunConverter(scratch.Path(), in, out);
    EXPECT_EQ(run.Exit, 0) << run.Errors << run.Output;
    EXPECT_EQ(run.Errors, "");
    // Said once; and the checksum of the whole audio (FLAC's MD5 signature), which the
    // part that is there cannot match, is not held against it.
    EXPECT_EQ(Occurrences(run.Output, kCutWarning), 1u) << run.Output;
    EXPECT_EQ(Occurrences(Lower(run.Output + run.Errors), "md5"), 0u) << run.Output << run.Errors;
    // The frame the cut fell in is the cut, not damage to list.
    EXPECT_EQ(run.Output.find("whilst decoding"), std::string::npos) << run.Output;
    const WavParts parts = SplitWav(out);
    ASSERT_TRUE(parts.Valid);
    const uint64_t frames = parts.Data.size() / kFrameBytes;
    EXPECT_LT(frames, wholeFrames);
    // About as much audio as the bytes that are left hold.
    const double expected = static_cast<double>(wholeFrames) * static_cast<double>(keep) / whole_.size();
    EXPECT_GE(static_cast<double>(frames), expected - 2.0 * format.SlackFrames - 0.03 * wholeFrames) << frames;
    EXPECT_LE(static_cast<double>(frames), expected + format.SlackFrames + 0.03 * wholeFrames) << frames;
    // The start of the whole file's audio, sample for sample where the format keeps it.
    if (format.Lossless) {
      EXPECT_TRUE(std::equal(parts.Data.begin(), parts.Data.end(), wholePcm_.begin()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CutFiles, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           std::string name = info.param.Name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
