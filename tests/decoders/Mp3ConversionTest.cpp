// MPEG audio through the built program: an MP3 of lame with tags and a cover converts to
// the length mpg123 gives it (and to its samples with float output), MPEG audio inside
// WAV files decodes through the MP3 module, and damaged files end with a result, never
// a crash.

#include <gtest/gtest.h>

#include "decoders/Mp3TestSupport.h"
#include "tags/STInternalTag.h"

using namespace mp3test;

namespace {

class Mp3Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 2 -b 16 " + F("s.wav") + " synth 2.5 sine 440 sine 660 gain -3"));
  }
  std::string F(const std::string& name) const { return scratch.File(name); }
  void SetFloatOutput() {
    const std::string registry =
        "{\"HKCU\":{\"Software\":{\"Lindqvar\":{\"Kavora\":{\"CodecOptions\":{\"Mp3DecodeTo\":3}}}}}}";
    wvtest::WriteBytes(F("XRegistry"), Bytes(registry.begin(), registry.end()));
  }
  ScratchFolder scratch;
};

}  // namespace

TEST_F(Mp3Conversion, TaggedLameFileConvertsToMpg123sLengthAndFloatSamples) {
  ASSERT_TRUE(Shell("lame --quiet -V2 --add-id3v2 --tt T --ta \"A/B\" " + F("s.wav") + " " + F("t.mp3")));
  ASSERT_TRUE(Shell("convert -size 16x8 xc:green " + F("cover.jpg")));
  ASSERT_TRUE(Shell("mid3v2 --picture=" + F("cover.jpg") + ":Cover:3:image/jpeg " + F("t.mp3")));
  // The tags and the cover come through to the output's tag blob (read back from the
  // WAV's LIST and "id3 " chunks is the WAV module's part); here the module's own read.
  {
    Mp3Module module(scratch);
    ASSERT_EQ(module.Open(F("t.mp3"), STDecoderOpen::ReadIDTags), 1);
    NTag tags = module.Tags();
    EXPECT_EQ(TagValue(tags, L"TITLE"), "T");
    XStr type, description;
    const STInternalTag* cover = tags.GetAlbumArt(1, type, description);
    ASSERT_NE(cover, nullptr);
    const Bytes jpeg = ReadBytes(F("cover.jpg"));
    EXPECT_TRUE(cover->Data.size >= jpeg.size() &&
                std::memcmp(cover->Data.data + cover->Data.size - jpeg.size(), jpeg.data(), jpeg.size()) == 0);
  }
  const WavParts reference = Mpg123Decode(F("t.mp3"), false);
  ASSERT_TRUE(reference.Valid);
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), F("t.mp3"), F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  const WavParts out = SplitWav(F("o.wav"));
  ASSERT_TRUE(out.Valid);
  EXPECT_EQ(out.Data.size(), reference.Data.size());
  EXPECT_GE(PSNR16(Samples16(out.Data), Samples16(reference.Data)), 90.0);

  SetFloatOutput();
  const WavParts floatReference = Mpg123Decode(F("t.mp3"), true);
  ASSERT_TRUE(floatReference.Valid);
  const wvtest::RunResult floatRun = wvtest::RunConverter(scratch.Path(), F("t.mp3"), F("f.wav"));
  ASSERT_EQ(floatRun.Exit, 0) << floatRun.Errors;
  const WavParts floatOut = SplitWav(F("f.wav"));
  ASSERT_TRUE(floatOut.Valid);
  EXPECT_EQ(floatOut.Data.size(), floatReference.Data.size());
  EXPECT_TRUE(floatOut.Data == floatReference.Data);
}

TEST_F(Mp3Conversion, MpegAudioInsideAWavFileDecodesThroughTheMp3Module) {
  // ffmpeg's WAV writer stores MP3 frames under format tag 0x55.
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + F("s.wav") + " -c:a libmp3lame -b:a 128k -f wav " + F("mp3.wav")));
  const Bytes wav = ReadBytes(F("mp3.wav"));
  ASSERT_GT(wav.size(), 22u);
  const WavParts parts = SplitWav(F("mp3.wav"));
  ASSERT_TRUE(parts.Valid);
  ASSERT_EQ(parts.Fmt[0] | parts.Fmt[1] << 8, 0x55);
  // The payload on its own is the reference stream.
  wvtest::WriteBytes(F("payload.mp3"), parts.Data);
  SetFloatOutput();
  const WavParts reference = Mpg123Decode(F("payload.mp3"), true);
  ASSERT_TRUE(reference.Valid);
  const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), F("mp3.wav"), F("o.wav"));
  ASSERT_EQ(run.Exit, 0) << run.Errors;
  const WavParts out = SplitWav(F("o.wav"));
  ASSERT_TRUE(out.Valid);
  EXPECT_EQ(out.Fmt[0] | out.Fmt[1] << 8, 3);
  EXPECT_EQ(out.Data.size(), reference.Data.size());
  EXPECT_TRUE(out.Data == reference.Data);
}

TEST_F(Mp3Conversion, DamagedAndMisnamedFilesEndWithAResult) {
  ASSERT_TRUE(Shell("lame --quiet -b 128 " + F("s.wav") + " " + F("t.mp3")));
  const Bytes whole = ReadBytes(F("t.mp3"));
  // Cut in the middle: the Info frame states 2.5 s, the file holds about half.
  wvtest::WriteBytes(F("cut.mp3"), Bytes(whole.begin(), whole.begin() + 20000));
  // No byte 0xFF, so no frame header; then bytes of every value, which hold a header now
  // and then (but no chain of frames).
  Bytes noSync(60000);
  Bytes noise(300000);
  uint32_t seed = 5;
  for (uint8_t& b : noSync) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>((seed >> 24) % 255);
  }
  for (uint8_t& b : noise) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  wvtest::WriteBytes(F("random.mp3"), noSync);
  wvtest::WriteBytes(F("noise.mp3"), noise);
  // Files of other kinds under an MPEG name.
  ASSERT_TRUE(Shell("cp " + std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/m4a/fdk_he_v1.m4a " + F("m4a.mp3")));
  ASSERT_TRUE(Shell("cp " + std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/musepack/mpc_sv8.mpc " + F("mpc.mp3")));
  // One frame (of a stream without an Info frame) behind a small ID3v2 tag.
  const std::vector<Bytes> frames = LameFrames(scratch, "one", "-r 44100 -c 2", 1, 128);
  ASSERT_GT(frames.size(), 20u);
  const Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 32};
  wvtest::WriteBytes(F("one.mp3"), Concat({tag, Bytes(32, 0), frames[10]}));

  const struct {
    const char* Name;
    int Exit;
    size_t MinFrames;  // of the output, 0 for none
    size_t MaxFrames;
    const char* Line;  // in the error file (or, for exit 0, on standard output)
  } cases[] = {
      {"cut.mp3", 0, 44100, 2 * 44100 * 5 / 8, "Warning: The audio ends "},
      {"one.mp3", 0, 1152, 1152, nullptr},
      {"random.mp3", 1, 0, 0, "Error valid mp3 frame not found.  [Init]"},
      {"noise.mp3", 1, 0, 0, "Error valid mp3 frame not found.  [Init]"},
      {"m4a.mp3", 1, 0, 0, "Error valid mp3 frame not found: the file holds MP4 (M4A, AAC or Apple Lossless) data."},
      {"mpc.mp3", 1, 0, 0, "Error valid mp3 frame not found: the file holds Musepack data."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = F(std::string(c.Name) + ".wav");
    const wvtest::RunResult run = wvtest::RunConverter(scratch.Path(), F(c.Name), out);
    EXPECT_EQ(run.Exit, c.Exit) << run.Errors;
    if (c.Exit != 0) {
      EXPECT_FALSE(wvtest::Exists(out));
      ASSERT_NE(c.Line, nullptr);
      EXPECT_NE(run.Errors.find(c.Line), std::string::npos) << run.Errors;
      continue;
    }
    EXPECT_EQ(run.Errors, "");
    const WavParts parts = SplitWav(out);
    ASSERT_TRUE(parts.Valid);
    const size_t got = parts.Data.size() / 4;
    EXPECT_GE(got, c.MinFrames);
    EXPECT_LE(got, c.MaxFrames);
    if (c.Line != nullptr)
      EXPECT_NE(run.Output.find(c.Line), std::string::npos) << run.Output;
    else
      EXPECT_EQ(run.Output.find("Warning"), std::string::npos) << run.Output;
  }
}
