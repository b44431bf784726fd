// The "Bit Depth" effect: the target depth and sample kind its settings choose,
// truncation without dither, and the level and centring of its dither noise.

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_BitDepth.h"

using namespace dsptest;

namespace {

struct DepthCase {
  const wchar_t* Settings;
  int SourceBits;
  uint16_t SourceTag;
  bool Active;
  int TargetBits;
  uint16_t TargetTag;
};

TEST(BitDepth, SettingsChooseTheTarget) {
  const DepthCase cases[] = {
      {L"-depth=16", 24, kWaveFormatPCM, true, 16, kWaveFormatPCM},
      {L"-depth=24", 16, kWaveFormatPCM, true, 24, kWaveFormatPCM},
      {L"-depth=\"32 float\"", 16, kWaveFormatPCM, true, 32, kWaveFormatIEEEFloat},
      {L"-depth=16", 32, kWaveFormatIEEEFloat, true, 16, kWaveFormatPCM},
      {L"", 32, kWaveFormatIEEEFloat, true, 8, kWaveFormatPCM},  // no float mark: the minimum
      {L"-mindepth=16 -maxdepth=24", 8, kWaveFormatPCM, true, 16, kWaveFormatPCM},
      {L"-mindepth=16 -maxdepth=24", 32, kWaveFormatPCM, true, 24, kWaveFormatPCM},
      {L"-mindepth=16 -maxdepth=24", 16, kWaveFormatPCM, false, 16, kWaveFormatPCM},
      {L"-mindepth=16 -maxdepth=24", 24, kWaveFormatPCM, false, 24, kWaveFormatPCM},
      {L"-depth=4", 24, kWaveFormatPCM, true, 16, kWaveFormatPCM},   // outside 8..32: 16
      {L"-depth=40", 24, kWaveFormatPCM, true, 16, kWaveFormatPCM},
      {L"-DEPTH=24", 16, kWaveFormatPCM, true, 24, kWaveFormatPCM},  // keys in any case
      {L"-depth= -mindepth=24", 16, kWaveFormatPCM, true, 24, kWaveFormatPCM},  // empty counts as absent
      {L"-depth=\"32 FLOAT\"", 16, kWaveFormatPCM, true, 32, kWaveFormatPCM},  // words only in lower case
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.Settings).size() << " " << c.SourceBits);
    EffectRun run(kDSPModule_BitDepth);
    const STkVAudioInfo info = MakeInfo(2, 44100, c.SourceBits, c.SourceTag);
    ASSERT_EQ(run.Begin(c.Settings, info), 1);
    EXPECT_EQ(run.AnnouncedOwnCopy(), c.Active);
    EXPECT_EQ(run.Announced().WFXEx.Format.wBitsPerSample, c.TargetBits);
    EXPECT_EQ(run.Announced().WFXEx.Format.wFormatTag, c.TargetTag);
    EXPECT_EQ(run.Announced().WFXEx.Format.nBlockAlign, 2 * c.TargetBits / 8);
  }
}

TEST(BitDepth, IsLiveOnlyInExactCase) {
  EffectRun run(kDSPModule_BitDepth);
  EXPECT_EQ(run.Get(L"IsLive"), 1);
  EXPECT_EQ(run.Get(L"islive"), 0);
  EXPECT_EQ(run.Get(L"SendOverReplayGainTags"), 0);
}

TEST(BitDepth, WithoutDitherIntegerTargetsTruncate) {
  // 24 to 16 bits keeps the top 16 bits: toward minus infinity.
  EffectRun run(kDSPModule_BitDepth);
  ASSERT_EQ(run.Begin(L"-depth=16", MakeInfo(1, 48000, 24)), 1);
  const int in[] = {0, 255, 256, -1, -256, -257, 8388607, -8388608, 0x1234AB};
  Bytes data;
  for (int v : in) Put24(data, v);
  Bytes out;
  STkVAudioInfo blockInfo{};
  ASSERT_EQ(run.Pass(data, out, &blockInfo), 1);
  ASSERT_EQ(out.size(), std::size(in) * 2);
  for (size_t i = 0; i < std::size(in); ++i)
    EXPECT_EQ(Get16(out, i), in[i] >> 8) << in[i];
  EXPECT_EQ(blockInfo.WFXEx.Format.wBitsPerSample, 16);
  EXPECT_EQ(blockInfo.bps, 48000 * 2 * 8);
}

TEST(BitDepth, WithoutDitherEightBitsAreUnsigned) {
  // 8-bit PCM is stored with its zero at 128.
  EffectRun run(kDSPModule_BitDepth);
  ASSERT_EQ(run.Begin(L"-depth=8", MakeInfo(1, 48000, 16)), 1);
  const int in[] = {0, 256, -256, 32767, -32768};
  const int expected[] = {128, 129, 127, 255, 0};
  Bytes data, out;
  for (int v : in) Put16(data, v);
  ASSERT_EQ(run.Pass(data, out), 1);
  ASSERT_EQ(out.size(), std::size(in));
  for (size_t i = 0; i < std::size(in); ++i) EXPECT_EQ(out[i], expected[i]) << in[i];
}

TEST(BitDepth, UpAndFloatConversions) {
  {
    EffectRun run(kDSPModule_BitDepth);
    ASSERT_EQ(run.Begin(L"-depth=24", MakeInfo(1, 48000, 16)), 1);
    Bytes data, out;
    for (int v : {1, -1, 32767, -32768}) Put16(data, v);
    ASSERT_EQ(run.Pass(data, out), 1);
    EXPECT_EQ(Get24(out, 0), 256);
    EXPECT_EQ(Get24(out, 1), -256);
    EXPECT_EQ(Get24(out, 2), 32767 * 256);
    EXPECT_EQ(Get24(out, 3), -32768 * 256);
  }
  {
    EffectRun run(kDSPModule_BitDepth);
    ASSERT_EQ(run.Begin(L"-depth=\"32 float\"", MakeInfo(1, 48000, 16)), 1);
    Bytes data, out;
    for (int v : {16384, -32768}) Put16(data, v);
    ASSERT_EQ(run.Pass(data, out), 1);
    EXPECT_FLOAT_EQ(GetFloat(out, 0), 0.5f);
    EXPECT_FLOAT_EQ(GetFloat(out, 1), -1.0f);
  }
  {
    // Float beyond full scale clips at the integer limits, on both sides.
    EffectRun run(kDSPModule_BitDepth);
    ASSERT_EQ(run.Begin(L"-depth=16", MakeInfo(1, 48000, 32, kWaveFormatIEEEFloat)), 1);
    Bytes data, out;
    for (float v : {0.5f, 1.5f, -1.5f, -0.00001f, NAN}) PutFloat(data, v);
    ASSERT_EQ(run.Pass(data, out), 1);
    EXPECT_EQ(Get16(out, 0), 16384);
    EXPECT_EQ(Get16(out, 1), 32767);
    EXPECT_EQ(Get16(out, 2), -32768);
    EXPECT_EQ(Get16(out, 3), -1);  // truncated toward zero to 32 bits, then shifted down
    EXPECT_EQ(Get16(out, 4), -32768);
  }
}

TEST(BitDepth, DitherOnlyTowardsEightSixteenOrTwentyFourBits) {
  EffectRun run(kDSPModule_BitDepth);
  ASSERT_EQ(run.Begin(L"-depth=32 -dither=rpdf", MakeInfo(1, 48000, 16)), 1);
  EXPECT_EQ(run.files.Debugs().find("Dithering"), std::string::npos);
  EffectRun tpdf(kDSPModule_BitDepth);
  ASSERT_EQ(tpdf.Begin(L"-depth=16 -dither=tpdf", MakeInfo(1, 48000, 24)), 1);
  EXPECT_NE(tpdf.files.Debugs().find("  Dithering using: Triangular (TPDF)"), std::string::npos);
  EXPECT_NE(tpdf.files.Debugs().find("DSP Set Bits is Active:"), std::string::npos);
  EffectRun both(kDSPModule_BitDepth);
  ASSERT_EQ(both.Begin(L"-depth=16 -dither=tpdf,rpdf", MakeInfo(1, 48000, 24)), 1);
  EXPECT_NE(both.files.Debugs().find("  Dithering using: Rectangle (RPDF)"), std::string::npos);
}

// Mean and RMS, in 16-bit steps, of one second of dithered 24-bit digital silence.
void DitherSilence(const wchar_t* settings, double& mean, double& rms) {
  EffectRun run(kDSPModule_BitDepth);
  ASSERT_EQ(run.Begin(settings, MakeInfo(1, 48000, 24)), 1);
  const Bytes data(48000 * 3, 0);
  Bytes out;
  ASSERT_EQ(run.Pass(data, out), 1);
  double sum = 0.0, squares = 0.0;
  for (size_t i = 0; i < 48000; ++i) {
    const int v = Get16(out, i);
    EXPECT_LE(std::abs(v), 1);
    sum += v;
    squares += static_cast<double>(v) * v;
  }
  mean = sum / 48000;
  rms = std::sqrt(squares / 48000);
}

TEST(BitDepth, TriangularDitherIsHalfAStepRMS) {
  // (r1 - r0) / 2 with r uniform in -1..1 is triangular over -1..1 steps; rounding
  // makes a quarter of the samples +-1, so the RMS is 0.5 step: 20 log10(0.5 / 32768),
  // about -96.3 dBFS.
  double mean = 0.0, rms = 0.0;
  DitherSilence(L"-depth=16 -dither=tpdf", mean, rms);
  EXPECT_NEAR(rms, 0.5, 0.02);
  EXPECT_NEAR(mean, 0.0, 0.02);
  EXPECT_NEAR(20 * std::log10(rms / 32768), -96.3, 0.4);
}

TEST(BitDepth, RectangularDitherIsCentred) {
  // Noise between -1 and 0 steps would round half of the silent samples to -1 and
  // shift the mean by half a step; centred noise keeps it at 0.
  EXPECT_DOUBLE_EQ(clDSP_BitDepth::RPDFNoise(0), -0.5);
  EXPECT_DOUBLE_EQ(clDSP_BitDepth::RPDFNoise(16777215), 0.5);
  double mean = 1.0, rms = 1.0;
  DitherSilence(L"-depth=16 -dither=rpdf", mean, rms);
  EXPECT_NEAR(mean, 0.0, 0.01);
}

TEST(BitDepth, TriangularNoiseIsTheHalvedDifference) {
  double previous = 0.0;
  EXPECT_DOUBLE_EQ(clDSP_BitDepth::TPDFNoise(16777215, previous), 0.5);
  EXPECT_DOUBLE_EQ(previous, 1.0);
  EXPECT_DOUBLE_EQ(clDSP_BitDepth::TPDFNoise(0, previous), -1.0);
  EXPECT_DOUBLE_EQ(previous, -1.0);
}

TEST(BitDepth, RandomNumbersStayBelowTheBound) {
  for (uint32_t n : {1u, 2u, 3u, 16777216u}) {
    for (int i = 0; i < 1000; ++i)
      EXPECT_LT(clDSP_BitDepth::NextRandom(n), n);
  }
}

}  // namespace
