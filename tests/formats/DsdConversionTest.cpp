// DSD sources converted by the built program ("orbisync -transmuter") to WAV, checked
// against ffmpeg's own DSD decoding: generated 1 kHz tones and the DSD files of
// tests/fixtures/dsd.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "formats/DsdTestSupport.h"
#include "formats/SilentConversion.h"
#include "formats/WaveTestSupport.h"

using namespace dsdtest;
using namespace wavetest;

namespace {

class DsdConversion : public SilentConversion {
 protected:
  // The 1 kHz amplitude of one channel in dB, skipping the first and last 100 ms.
  static double ToneDb(const ParsedWave& w, int channel) {
    const std::vector<int32_t> s = Samples24(w);
    std::vector<double> x;
    const size_t skip = w.Rate / 10 * w.Channels;
    for (size_t i = skip + channel; i + skip < s.size(); i += w.Channels) x.push_back(s[i] / 8388608.0);
    return 20.0 * std::log10(ToneAmplitude(x, 1000.0, w.Rate));
  }
};

TEST_F(DsdConversion, ToneOfDsfAndDsdiffMatchesFfmpegLevel) {
  std::vector<Bytes> channels = {Modulate(1000.0, 0.5, 2822400, 1.0), Modulate(1000.0, 0.25, 2822400, 1.0, 1.0)};
  struct Case {
    const char* Name;
    Bytes File;
    uint64_t Frames;  // at 96 kHz
  };
  // 1 s in both: the DSF data is padded to 87 blocks of 4096 bytes, but its sample count
  // states 1 s.
  const std::vector<Case> cases = {{"tone.dsf", MakeDsf(channels), 96000}, {"tone.dff", MakeDff(channels), 96000}};
  for (const Case& c : cases) {
    const std::string in = File(c.Name);
    WriteFileBytes(in, c.File);
    const std::string out = File(std::string(c.Name) + ".wav");
    const ConvertResult r = Convert(in, out);
    ASSERT_EQ(r.Exit, 0) << c.Name << ": " << r.Err;
    const ParsedWave ours = ParseWaveFile(out);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    EXPECT_EQ(ours.Rate, 96000u);
    EXPECT_EQ(ours.Channels, 2);
    EXPECT_EQ(ours.Bits, 24);
    EXPECT_EQ(ours.Frames(), c.Frames) << c.Name;

    const std::string ref = File(std::string(c.Name) + ".ffmpeg.wav");
    ASSERT_TRUE(Shell("ffmpeg -v error -y -i '" + in + "' -c:a pcm_s24le -ar 352800 '" + ref + "'"));
    const ParsedWave theirs = ParseWaveFile(ref);
    ASSERT_TRUE(theirs.Ok);
    for (int ch = 0; ch < 2; ++ch) {
      const double mine = ToneDb(ours, ch);
      const double ffmpeg = ToneDb(theirs, ch);
      EXPECT_NEAR(mine, ffmpeg, 0.5) << c.Name << " channel " << ch;
      EXPECT_NEAR(mine, 20.0 * std::log10(ch == 0 ? 0.5 : 0.25), 0.5) << c.Name << " channel " << ch;
    }
  }
}

// A DSF file cut inside a block group, where a later channel's block is missing or
// short: the audio the first channel has is decoded (what a later channel lacks is
// silence); never "no audio" (the cut-short warning is not printed under -silent).
TEST_F(DsdConversion, DsfCutInsideABlockGroupDecodesWhatIsThere) {
  struct Case {
    const char* What;
    int Channels;
    size_t Seconds10;   // the length made, in tenths of a second
    size_t KeepBlocks;  // the 4096-byte blocks of data kept
  };
  const Case cases[] = {
      {"6 channels cut in the first group", 6, 10, 3},
      {"6 channels cut in the first block", 6, 10, 0},
      {"2 channels cut in a later group", 2, 10, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<Bytes> channels;
    for (int ch = 0; ch < c.Channels; ++ch)
      channels.push_back(Modulate(1000.0, 0.5, 2822400, c.Seconds10 / 10.0));
    Bytes file = MakeDsf(channels);
    // The data chunk's contents start behind the 28-byte header, the 52-byte fmt chunk
    // and the data chunk's own 12 bytes.
    const size_t dataStart = 28 + 52 + 12;
    const size_t keep = c.KeepBlocks * 4096 + 1000;
    ASSERT_LT(dataStart + keep, file.size());
    file.resize(dataStart + keep);
    const std::string in = File("cut.dsf");
    WriteFileBytes(in, file);
    const std::string out = File("cut.wav");
    const ConvertResult r = Convert(in, out);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const ParsedWave ours = ParseWaveFile(out);
    ASSERT_TRUE(ours.Ok) << ours.Error;
    EXPECT_EQ(ours.Channels, c.Channels);
    // What the first channel has: whole groups and the first block of the cut group.
    const size_t group = 4096u * static_cast<size_t>(c.Channels);
    const size_t perChannel = keep / group * 4096 + std::min<size_t>(keep % group, 4096);
    EXPECT_NEAR(static_cast<double>(ours.Frames()), perChannel * 8.0 * 96000 / 2822400, 64.0);
  }
}

TEST_F(DsdConversion, DopSettingGivesMarkedSamplesAt176400) {
  ScopedSettings::Codec(L"DSDProcessing", 1);
  const std::vector<Bytes> channels = {Modulate(1000.0, 0.5, 2822400, 0.2), Modulate(500.0, 0.5, 2822400, 0.2)};
  const std::string in = File("dop.dff");
  WriteFileBytes(in, MakeDff(channels));
  const std::string out = File("dop.wav");
  const ConvertResult r = Convert(in, out);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const ParsedWave w = ParseWaveFile(out);
  ASSERT_TRUE(w.Ok);
  EXPECT_EQ(w.Rate, 176400u);
  EXPECT_EQ(w.Bits, 24);
  ASSERT_EQ(w.Frames(), channels[0].size() / 2);
  for (size_t k = 0; k < w.Frames(); ++k)
    for (int ch = 0; ch < 2; ++ch) {
      const uint8_t* s = &w.Data[(k * 2 + ch) * 3];
      ASSERT_EQ(s[2], k % 2 ? 0xFA : 0x05) << k;
      ASSERT_EQ(s[1], channels[ch][2 * k]) << k;
      ASSERT_EQ(s[0], channels[ch][2 * k + 1]) << k;
    }
}

TEST_F(DsdConversion, FixturesDecodeOrFailCleanly) {
  const std::string dir = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/dsd/";
  struct Case {
    const char* File;
    const char* Error;  // null: converts
    uint16_t Channels;
    uint64_t Frames;
  };
  const std::vector<Case> cases = {
      // The lengths the headers state, as ffmpeg decodes them (DSF: its sample count, not
      // the padding of its last block).
      {"1kHz_mono_dsd128.dsf", nullptr, 1, 192000},
      {"dsf128.dsf", nullptr, 2, 3268},
      {"dff128.dff", nullptr, 2, 3268},
      {"empty10ms.dsf", nullptr, 2, 960},
      {"empty10ms.dff", nullptr, 2, 960},
      // DST-compressed audio is not read.
      {"5644800-2ch-s01-silence-dst.dff", "DSD is not uncompressed, cannot decode", 0, 0},
      // The sound data chunk's header fills the form's last 12 bytes: no audio.
      {"2822400-1ch-0s-silence.dff", "Cannot find DSD data chunk", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string out = File(std::string(c.File) + ".wav");
    const ConvertResult r = Convert(dir + c.File, out);
    if (c.Error != nullptr) {
      EXPECT_NE(r.Exit, 0) << c.File;
      EXPECT_NE(r.Err.find(c.Error), std::string::npos) << c.File << ": " << r.Err;
      EXPECT_FALSE(std::filesystem::exists(out)) << c.File;
      continue;
    }
    ASSERT_EQ(r.Exit, 0) << c.File << ": " << r.Err;
    const ParsedWave ours = ParseWaveFile(out);
    ASSERT_TRUE(ours.Ok) << c.File;
    EXPECT_EQ(ours.Rate, 96000u) << c.File;
    EXPECT_EQ(ours.Channels, c.Channels) << c.File;
    EXPECT_EQ(ours.Frames(), c.Frames) << c.File;
  }
  // The known 1 kHz tone has ffmpeg's level.
  const std::string ref = File("tone128.ffmpeg.wav");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i '" + dir + "1kHz_mono_dsd128.dsf' -c:a pcm_s24le -ar 352800 '" + ref + "'"));
  EXPECT_NEAR(ToneDb(ParseWaveFile(File("1kHz_mono_dsd128.dsf.wav")), 0), ToneDb(ParseWaveFile(ref), 0), 0.5);
}

}  // namespace
