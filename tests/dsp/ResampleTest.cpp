// The "Resample" effect: the target rate from its settings, the error lines of a rate it
// cannot reach, the announced format and the blocks it hands on.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_Resample.h"

using namespace dsptest;

namespace {

TEST(Resample, TargetFromTheSettings) {
  struct Case {
    const wchar_t* Settings;
    uint32_t Source;
    uint32_t Target;      // 0: refused with an error line; the source rate: inactive
    const char* Error;    // the refusal's line
  } cases[] = {
      {L"-fmin=44100 -fmax=48000", 96000, 48000, nullptr},
      {L"-fmin=44100 -fmax=48000", 22050, 44100, nullptr},
      {L"-fmin=44100 -fmax=48000", 44100, 44100, nullptr},
      {L"-fmin=44100 -fmax=48000 -frequency=8000", 48000, 48000, nullptr},  // "frequency" only without "fmin"
      {L"-frequency=48000", 44100, 48000, nullptr},
      {L"-FREQUENCY=22050", 44100, 22050, nullptr},
      {L"-frequency=44100", 44100, 44100, nullptr},
      {L"-fmin=48000 -fmax=32000", 44100, 32000, nullptr},  // the upper limit comes last
      {L"", 44100, 0,
       "Error: DSP Resample has no rate to convert to: its settings give neither -frequency nor both -fmin and -fmax."},
      {L"-frequency=", 44100, 0,
       "Error: DSP Resample has no rate to convert to: its settings give neither -frequency nor both -fmin and -fmax."},
      {L"-fmin=48000", 44100, 0,  // no "fmax": 0
       "Error: DSP Resample has no rate to convert to: its settings give neither -frequency nor both -fmin and -fmax."},
      {L"-frequency=-48000", 44100, 0,
       "Error: DSP Resample cannot convert to -48000 Hz: a rate must lie between 1 and 1536000 Hz."},
      // No oversampling factor of the two-stage design fits: the general method converts.
      {L"-frequency=352800", 12000, 352800, nullptr},
      {L"-frequency=48000", 44056, 48000, nullptr},
      {L"-frequency=44100", 35467, 44100, nullptr},
      {L"-frequency=384000", 383999, 384000, nullptr},
      {L"-frequency=2000000000", 44100, 0,
       "Error: DSP Resample cannot convert to 2000000000 Hz: a rate must lie between 1 and 1536000 Hz."},
      {L"-frequency=1536000", 48000, 1536000, nullptr},  // the highest rate taken
      {L"-frequency=3072000", 48000, 0,                  // above it the tables would grow without bound
       "Error: DSP Resample cannot convert to 3072000 Hz: a rate must lie between 1 and 1536000 Hz."},
      // A source of some gigahertz (only a damaged header says so) to a low rate: no
      // filter of a sane size reaches that far.
      {L"-frequency=8000", 2000000000, 0,
       "Error: DSP Resample cannot convert 2000000000 Hz to 8000 Hz: the two rates are too far apart."},
  };
  for (const Case& c : cases) {
    EffectRun run(kDSPModule_Resample);
    const STkVAudioInfo info = MakeInfo(2, c.Source, 16);
    ASSERT_EQ(run.Begin(c.Settings, info), 1);
    const std::string errors = run.files.Errors();
    const std::string debug = run.files.Debugs();
    if (c.Target == 0) {
      // One line in words: no dump of the formats.
      EXPECT_EQ(errors, std::string(c.Error) + "\r\n") << errors;
      EXPECT_FALSE(run.AnnouncedOwnCopy());
      // The audio passes unchanged.
      Bytes in, out;
      for (int i = 0; i < 200; ++i) Put16(in, i * 100 - 10000);
      ASSERT_EQ(run.Pass(in, out), 1);
      EXPECT_EQ(out, in);
    } else if (c.Target == c.Source) {
      EXPECT_TRUE(errors.empty()) << errors;
      EXPECT_EQ(debug.find("DSP Resample is Active:"), std::string::npos);
      EXPECT_FALSE(run.AnnouncedOwnCopy());
    } else {
      EXPECT_TRUE(errors.empty()) << errors;
      EXPECT_NE(debug.find("DSP Resample is Active:"), std::string::npos);
      ASSERT_TRUE(run.AnnouncedOwnCopy());
      const tWAVEFORMATEX& f = run.Announced().WFXEx.Format;
      EXPECT_EQ(f.nSamplesPerSec, c.Target);
      EXPECT_EQ(f.nChannels, 2);
      EXPECT_EQ(f.wBitsPerSample, 16);
      EXPECT_EQ(f.nAvgBytesPerSec, c.Target * 4);
    }
    EXPECT_EQ(run.Get(L"IsLive"), 1);
    EXPECT_EQ(run.Get(L"islive"), 0);
  }
}

TEST(Resample, BlocksCarryTheNewRateAndTheWholeStreamHasTheRatiosLength) {
  // 44100 -> 48000, 24-bit stereo in blocks of 4410 frames (100 ms): the first blocks
  // may come out empty while the converter fills, the last carries the rest, and the
  // whole is floor(n x 48000 / 44100) frames.
  struct Case {
    int Blocks;
    int Frames;  // per block
  } cases[] = {{30, 4410}, {1, 1000}, {7, 333}};
  for (const Case& c : cases) {
    EffectRun run(kDSPModule_Resample);
    STkVAudioInfo info = MakeInfo(2, 44100, 24);
    ASSERT_EQ(run.Begin(L"-frequency=48000", info), 1);
    size_t total = 0;
    std::vector<int> left;
    for (int b = 0; b < c.Blocks; ++b) {
      Bytes in, out;
      for (int i = 0; i < c.Frames; ++i) {
        const int frame = b * c.Frames + i;
        Put24(in, static_cast<int>(std::lround(4000000 * std::sin(2 * M_PI * 1000 * frame / 44100.0))));
        Put24(in, 0);
      }
      STkVAudioInfo block{};
      ASSERT_EQ(run.Pass(in, out, &block, b == c.Blocks - 1), 1);
      EXPECT_EQ(block.WFXEx.Format.nSamplesPerSec, 48000u);
      const int32_t bitRate = block.bps;
      EXPECT_EQ(bitRate, 48000 * 6 * 8);
      const int64_t duration = block.Lengthmsec, incoming = info.Lengthmsec;
      EXPECT_EQ(duration, incoming);  // the duration field stays as it came
      ASSERT_EQ(out.size() % 6, 0u);
      total += out.size() / 6;
      for (size_t i = 0; i < out.size() / 6; ++i) left.push_back(Get24(out, 2 * i));
    }
    const size_t frames = static_cast<size_t>(c.Blocks) * static_cast<size_t>(c.Frames);
    EXPECT_EQ(total, frames * 48000 / 44100) << c.Blocks << " x " << c.Frames;
    // The tone keeps its frequency and level at the new rate, without delay.
    if (total > 4000) {
      double worst = 0;
      for (size_t i = 500; i + 500 < total; ++i)
        worst = std::max(worst, std::fabs(left[i] - 4000000 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
      EXPECT_LT(worst, 400.0);  // -80 dB of the tone; one frame of lag would be 5e5
    }
  }
}

TEST(Resample, FloatAndSixteenBitKeepTheirType) {
  for (const auto& [bits, tag] : {std::pair<int, uint16_t>{16, kWaveFormatPCM}, {32, kWaveFormatIEEEFloat}}) {
    EffectRun run(kDSPModule_Resample);
    ASSERT_EQ(run.Begin(L"-fmin=8000 -fmax=22050", MakeInfo(1, 44100, bits, tag)), 1);
    EXPECT_EQ(run.Announced().WFXEx.Format.wFormatTag, tag);
    EXPECT_EQ(run.Announced().WFXEx.Format.wBitsPerSample, bits);
    Bytes in(44100 * static_cast<size_t>(bits / 8), 0), out;
    STkVAudioInfo block{};
    ASSERT_EQ(run.Pass(in, out, &block, true), 1);
    EXPECT_EQ(out.size(), 22050u * static_cast<size_t>(bits / 8));
    EXPECT_EQ(block.WFXEx.Format.nSamplesPerSec, 22050u);
    EXPECT_EQ(block.WFXEx.Format.nBlockAlign, bits / 8);
  }
}

TEST(Resample, EmptyLastBlockFlushesTheRest) {
  EffectRun run(kDSPModule_Resample);
  ASSERT_EQ(run.Begin(L"-frequency=48000", MakeInfo(1, 44100, 16)), 1);
  Bytes in(2 * 44100, 0), out;
  ASSERT_EQ(run.Pass(in, out), 1);
  const size_t first = out.size();
  Bytes empty;
  ASSERT_EQ(run.Pass(empty, out, nullptr, true), 1);
  EXPECT_EQ(first + out.size(), 2u * 48000);
}

}  // namespace

namespace {

TEST(Resample, TheRateLimitIsTheEffectsOwn) {
  // The converter itself would take 48000 -> 3072000 (with tables twice those of
  // 1536000): the refusal above comes from the effect's limit.
  clSSRC converter;
  EXPECT_TRUE(converter.Init(clWaveFormat(2, 48000, 16), 3072000));
  EXPECT_EQ(clDSP_Resample::kMaxTargetRate, 1536000);
}

}  // namespace
