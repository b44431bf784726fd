// Whole conversions of Apple Lossless files through the built program: files that ffmpeg
// encodes from a WAV come back as the same samples, and the ALAC files of other encoders
// decode as ffmpeg decodes them.

#include <gtest/gtest.h>

#include <filesystem>

#include "decoders/M4aTestSupport.h"

using namespace wvtest;

namespace {

class AlacConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  void ExpectSameAudio(const std::string& in, const std::string& referenceWav) {
    const RunResult run = RunConverter(scratch.Path(), in, F("o.wav"));
    EXPECT_EQ(run.Exit, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    const WavParts ours = SplitWav(F("o.wav"));
    const WavParts reference = SplitWav(referenceWav);
    ASSERT_TRUE(ours.Valid);
    ASSERT_TRUE(reference.Valid);
    EXPECT_EQ(ours.Data.size(), reference.Data.size());
    EXPECT_TRUE(ours.Data == reference.Data);
  }

  ScratchFolder scratch;
};

struct STKind {
  const char* Name;
  const char* SoxFormat;
};

class AlacKinds : public AlacConversion, public ::testing::WithParamInterface<STKind> {};

TEST_P(AlacKinds, FfmpegAlacGivesBackTheSourceSamples) {
  const STKind& kind = GetParam();
  // 2.3 s: the last packet is shorter than ffmpeg's 4096-frame packets.
  ASSERT_TRUE(Shell(std::string("sox -R -n ") + kind.SoxFormat + " " + F("src.wav") +
                    " synth 2.3 sine 300 sine 500 sine 700 sine 900 sine 1100 sine 1300 gain -3"));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("src.wav") + " -c:a alac " + F("t_alac.m4a")));
  ExpectSameAudio(F("t_alac.m4a"), F("src.wav"));
}

INSTANTIATE_TEST_SUITE_P(Formats, AlacKinds,
                         ::testing::Values(STKind{"Stereo16", "-r 44100 -c 2 -b 16"},
                                           STKind{"Stereo24", "-r 96000 -c 2 -b 24"},
                                           STKind{"Surround51x16", "-r 48000 -c 6 -b 16"},
                                           STKind{"Surround51x24", "-r 48000 -c 6 -b 24"},
                                           STKind{"Mono16", "-r 22050 -c 1 -b 16"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AlacConversion, OtherEncodersFilesDecodeAsFfmpegDecodesThem) {
  const std::filesystem::path folder = std::filesystem::path(ORBISYNC_SOURCE_DIR) / "tests/fixtures/m4a";
  for (const char* name : {"alac_s16_stereo.m4a", "alac_s32_stereo.m4a", "alac-mono-tail.m4a", "empty_alac.m4a",
                           "m4a_codec_alac.m4a"}) {
    SCOPED_TRACE(name);
    const std::string in = (folder / name).string();
    // ffmpeg writes what it decodes in the stream's own sample width.
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + in + " -f wav -rf64 never -c:a pcm_s" +
                      (std::string(name).find("s32") != std::string::npos ? "32" : "16") + "le " + F("ref.wav")));
    ExpectSameAudio(in, F("ref.wav"));
  }
}

}  // namespace
