// AAC through the converter: .m4a files with an iTunSMPB value, ADTS streams, the HE-AAC
// fixture, and cut files, each converted to WAV by "orbisync -transmuter".

#include <gtest/gtest.h>

#include <string>

#include "decoders/WavPackTestSupport.h"

namespace {

using wvtest::Bytes;
using wvtest::ReadBytes;
using wvtest::RunConverter;
using wvtest::Shell;
using wvtest::SplitWav;
using wvtest::WriteBytes;

class AacConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // 3 s of a tone and noise at 44.1 kHz stereo, encoded by ffmpeg.
  void Encode(const std::string& out, const std::string& options) {
    ASSERT_TRUE(Shell("sox -R -r 44100 -c 2 -n -b 16 " + F("s.wav") + " synth 3 sine 440 pinknoise gain -6"));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("s.wav") + " -c:a aac -b:a 160k " + options + " " + F(out)));
  }
  Bytes FfmpegPcm(const std::string& name) {
    EXPECT_TRUE(Shell("ffmpeg -v error -i " + F(name) + " -f s16le -y " + F(name + ".raw")));
    return ReadBytes(F(name + ".raw"));
  }

  ScratchFolder scratch;
};

TEST_F(AacConversionTest, ItunSmpbGivesExactlyItsFrameCount) {
  Encode("t.m4a", "");
  // ffmpeg's encoder primes with 1024 frames; the source has 3 s.
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"from mutagen.mp4 import MP4, MP4FreeForm; f = MP4('" + F("t.m4a") +
                    "'); f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000400 00000000 "
                    "00000000000204CC')]; f.save()\""));
  const auto run = RunConverter(scratch.Path(), F("t.m4a"), F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  const auto wav = SplitWav(F("o.wav"));
  ASSERT_TRUE(wav.Valid);
  EXPECT_EQ(wav.Data.size(), 132300u * 4u);
  // ffmpeg drops the priming by the file's edit list and keeps the padding: the samples
  // agree over our length.
  const Bytes reference = FfmpegPcm("t.m4a");
  ASSERT_GE(reference.size(), wav.Data.size());
  EXPECT_EQ(wav.Data, Bytes(reference.begin(), reference.begin() + static_cast<long>(wav.Data.size())));
}

TEST_F(AacConversionTest, WithoutItunSmpbTheEditListTrims) {
  // ffmpeg's files carry an edit list (priming 1024 frames, the source's length) and no
  // iTunSMPB: they decode to the source's length, stereo and 5.1 alike, and the samples
  // are ffmpeg's own over that length.
  const struct {
    int Channels;
    const char* Seconds;
    size_t Frames;
  } cases[] = {{2, "3.00003", 132301}, {6, "1.5", 66150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Channels);
    ASSERT_TRUE(Shell("sox -R -r 44100 -c " + std::to_string(c.Channels) + " -n -b 16 " + F("s.wav") + " synth " +
                      c.Seconds + " sine 440 pinknoise gain -6"));
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + F("s.wav") + " -c:a aac -b:a 256k " + F("e.m4a")));
    const auto run = RunConverter(scratch.Path(), F("e.m4a"), F("o.wav"));
    ASSERT_EQ(run.Exit, 0) << run.Errors;
    const auto wav = SplitWav(F("o.wav"));
    ASSERT_TRUE(wav.Valid);
    const size_t frameBytes = 2u * static_cast<size_t>(c.Channels);
    EXPECT_EQ(wav.Data.size(), c.Frames * frameBytes);
    const Bytes reference = FfmpegPcm("e.m4a");
    ASSERT_GE(reference.size(), wav.Data.size());
    EXPECT_EQ(wav.Data, Bytes(reference.begin(), reference.begin() + static_cast<long>(wav.Data.size())));
  }
}

TEST_F(AacConversionTest, FilesWhoseFirstPacketGivesNoFrameDecodeAsFfmpeg) {
  // libfaac's files open with a packet of a fill element only: 160 packets, 159 frames.
  for (const char* name : {"no-tags.m4a", "gnre.m4a", "covr-junk.m4a"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Shell("cp " + std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/tags/mp4/" + name + " " + F("f.m4a")));
    const auto run = RunConverter(scratch.Path(), F("f.m4a"), F("o.wav"));
    ASSERT_EQ(run.Exit, 0) << run.Errors;
    const auto wav = SplitWav(F("o.wav"));
    ASSERT_TRUE(wav.Valid);
    const Bytes reference = FfmpegPcm("f.m4a");
    EXPECT_EQ(wav.Data.size(), 159u * 1024u * 4u);
    EXPECT_EQ(wav.Data, reference);
  }
}

TEST_F(AacConversionTest, FloatOutputIsTheDecodersFloat) {
  Encode("t.m4a", "");
  const auto run = RunConverter(scratch.Path(), F("t.m4a"), F("o.wav"), {"-bits=float"});
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  const auto wav = SplitWav(F("o.wav"));
  ASSERT_TRUE(wav.Valid);
  EXPECT_EQ(wav.Fmt[0] | wav.Fmt[1] << 8, 3);
  EXPECT_EQ(wav.Data.size(), 132300u * 8u);
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + F("t.m4a") + " -f f32le -y " + F("f.raw")));
  const Bytes reference = ReadBytes(F("f.raw"));
  ASSERT_GE(reference.size(), wav.Data.size());
  EXPECT_EQ(wav.Data, Bytes(reference.begin(), reference.begin() + static_cast<long>(wav.Data.size())));
}

TEST_F(AacConversionTest, AdtsStreamDecodesUntrimmedWithinAFrameOfFfmpeg) {
  Encode("t.aac", "-f adts");
  const auto run = RunConverter(scratch.Path(), F("t.aac"), F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  const auto wav = SplitWav(F("o.wav"));
  ASSERT_TRUE(wav.Valid);
  const Bytes reference = FfmpegPcm("t.aac");
  const size_t a = wav.Data.size();
  const size_t b = reference.size();
  EXPECT_LE(a > b ? a - b : b - a, 1024u * 4u);
  EXPECT_EQ(wav.Data, reference);
}

TEST_F(AacConversionTest, HeAacFixtureConvertsAtItsFullRate) {
  const std::string fixture = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/m4a/fdk_he_v1.m4a";
  const auto run = RunConverter(scratch.Path(), fixture, F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  const auto wav = SplitWav(F("o.wav"));
  ASSERT_TRUE(wav.Valid);
  ASSERT_GE(wav.Fmt.size(), 16u);
  EXPECT_EQ(wvtest::LE32(wav.Fmt.data() + 4), 44100u);
  // The file's iTunSMPB value gives 132300 frames after a delay of 5058.
  EXPECT_EQ(wav.Data.size(), 132300u * 4u);
}

// A cut M4A whose index is at the front converts what is there (see CutFilesTest);
// raw AAC streams cut short still end with an error line.
TEST_F(AacConversionTest, CutFilesEndWithAnErrorLine) {
  Encode("t.aac", "-f adts");
  const struct {
    const char* Name;
    const char* Cut;
    double Keep;
  } cases[] = {
      {"t.aac", "cut.aac", 0.6},
      {"t.aac", "stub.aac", 0.0},
  };
  for (const auto& c : cases) {
    Bytes bytes = ReadBytes(F(c.Name));
    bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * c.Keep) + (c.Keep == 0 ? 5 : 0));
    WriteBytes(F(c.Cut), bytes);
    const auto run = RunConverter(scratch.Path(), F(c.Cut), F(std::string(c.Cut) + ".wav"));
    EXPECT_NE(run.Exit, 0) << c.Cut;
    EXPECT_FALSE(run.Errors.empty()) << c.Cut;
  }
}

}  // namespace
