// "Fade", "Maximum Length" and "CPU Throttle" driven through their records: the gain
// ramps sample by sample, where the stream is cut and what is announced, the pacing
// arithmetic and its sleep, and the settings each refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_CPUThrottle.h"
#include "dsp/clDSP_Fade.h"
#include "dsp/clDSP_MaximumLength.h"

using namespace dsptest;

namespace {

constexpr int kRate = 8000;
constexpr int kLevel = 16000;

// Passes samples of a constant level through the effect in blocks of frames and
// returns every sample that came out.
std::vector<int> PassConstant(EffectRun& run, int channels, int64_t frames, int blockFrames) {
  std::vector<int> out;
  for (int64_t done = 0; done < frames;) {
    const int64_t n = std::min<int64_t>(blockFrames, frames - done);
    Bytes block;
    for (int64_t i = 0; i < n * channels; ++i) Put16(block, kLevel);
    Bytes result;
    EXPECT_EQ(run.Pass(block, result), 1);
    for (size_t i = 0; i < result.size() / 2; ++i) out.push_back(Get16(result, i));
    done += n;
  }
  return out;
}

TEST(Fade, IsLiveAndRampsLinearly) {
  struct Case {
    const wchar_t* Settings;
    int Channels;
    int64_t LengthMs;   // announced
    int64_t StreamMs;   // what actually passes
    int64_t In;         // fade-in samples, 0 for none
    int64_t Out;        // fade-out samples (divisor), -1 for no fade-out
    int64_t OutStart;
  } cases[] = {
      {L"", 1, 20000, 20000, 48000, 48000, 112000},  // 6 s at both ends
      {L"-inlengthms=1000 -OUTLENGTHMS=500", 2, 3000, 3000, 16000, 8000, 40000},
      {L"-nofadein -nofadeout", 2, 3000, 3000, 0, -1, 0},
      {L"-NoFadeIn=yes -outlengthms=250", 1, 2000, 2000, 0, 2000, 14000},
      {L"-inlengthms=0 -outlengthms=0", 1, 1000, 1500, 0, 0, 8000},  // silence after the announced end
      {L"-inlengthms=300 -outlengthms=6000", 1, 1000, 1000, 2400, 8000, 0},  // shorter than the fade-out
      {L"-inlengthms=800 -outlengthms=800", 1, 1000, 1200, 6400, 6400, 1600},  // overlapping, then past the end
      {L"-inlengthms=", 1, 20000, 13000, 48000, 48000, 112000},  // an empty value is absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.LengthMs << " " << c.Channels);
    EffectRun run(kDSPModule_Fade);
    EXPECT_EQ(run.Get(L"IsLive"), 1);
    EXPECT_EQ(run.Get(L"islive"), 0);
    ASSERT_EQ(run.Begin(c.Settings, MakeInfo(c.Channels, kRate, 16, kWaveFormatPCM, c.LengthMs)), 1);
    EXPECT_FALSE(run.AnnouncedOwnCopy());  // the format and length pass on unchanged
    const std::vector<int> out = PassConstant(run, c.Channels, c.StreamMs * kRate / 1000, 777);
    ASSERT_EQ(static_cast<int64_t>(out.size()), c.StreamMs * kRate / 1000 * c.Channels);
    int bad = 0;
    for (int64_t k = 0; k < static_cast<int64_t>(out.size()); ++k) {
      double v = kLevel;
      if (c.In > 0 && k < c.In) v = std::round(v * static_cast<double>(k) / static_cast<double>(c.In));
      if (c.Out >= 0 && k >= c.OutStart)
        v = std::round(v * std::max(0.0, 1.0 - static_cast<double>(k - c.OutStart) /
                                                  static_cast<double>(c.Out == 0 ? 1 : c.Out)));
      if (std::abs(out[k] - v) > 0.5 && ++bad < 5) ADD_FAILURE() << "sample " << k << ": " << out[k] << " not " << v;
    }
    EXPECT_EQ(bad, 0);
    if (c.In > 0) {
      EXPECT_EQ(out[0], 0);
    }
    EXPECT_EQ(run.files.Errors(), "");
  }
}

TEST(Fade, UnknownLengthKeepsTheAudioAndSaysSo) {
  EffectRun run(kDSPModule_Fade);
  ASSERT_EQ(run.Begin(L"-inlengthms=100", MakeInfo(1, kRate, 16, kWaveFormatPCM, 0)), 1);
  const std::vector<int> out = PassConstant(run, 1, 4000, 1000);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[400], kLevel / 2);  // halfway through the 800-sample fade-in
  EXPECT_EQ(out[1000], kLevel);     // after it, never faded out
  EXPECT_EQ(out.back(), kLevel);
  EXPECT_NE(run.files.Infos().find("Fade: the length of the audio is not known, no fade-out.  [BeginConversion]"),
            std::string::npos);
  EXPECT_EQ(run.files.Errors(), "");
}

TEST(Fade, FloatSamplesAndRefusedSettings) {
  {
    EffectRun run(kDSPModule_Fade);
    ASSERT_EQ(run.Begin(L"-inlengthms=1 -nofadeout", MakeInfo(2, kRate, 32, kWaveFormatIEEEFloat, 1000)), 1);
    Bytes block;
    for (int i = 0; i < 40; ++i) PutFloat(block, 0.5f);
    Bytes out;
    ASSERT_EQ(run.Pass(block, out), 1);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(GetFloat(out, k), 0.5f * k / 16);
    EXPECT_FLOAT_EQ(GetFloat(out, 16), 0.5f);
  }
  for (const wchar_t* settings : {L"-inlengthms=-5", L"-outlengthms=-1000"}) {
    EffectRun run(kDSPModule_Fade);
    EXPECT_EQ(run.Begin(settings, MakeInfo(2, kRate, 16, kWaveFormatPCM, 1000)), 0);
    EXPECT_NE(run.files.Errors().find("Error: Fade lengths must not be negative  [BeginConversion]"),
              std::string::npos);
  }
}

// "Maximum Length" driven through its record, with every block's mark handed back.
class CutRun {
public:
  CutRun() {
    const STNStdReport report = files.Report();
    instance = kDSPModule_MaximumLength.Create(&report);
  }
  ~CutRun() { kDSPModule_MaximumLength.Destroy(instance); }
  int Begin(const wchar_t* settings, const STkVAudioInfo& info) {
    source = info;
    begin.AudioInfo = &source;
    return kDSPModule_MaximumLength.BeginConversion(instance, &begin, settings);
  }
  // Passes a block of the given bytes: the bytes kept, and whether it is the last.
  uint32_t Pass(uint32_t bytes, bool& last) {
    data.assign(bytes, 0x11);
    STAudioBlock block{};
    block.Data = data.empty() ? nullptr : data.data();
    block.DataLen = bytes;
    block.Info = source;
    EXPECT_EQ(kDSPModule_MaximumLength.PassAudioBlock(instance, &block), 1);
    EXPECT_EQ(block.Data, data.empty() ? nullptr : data.data());  // cut in place
    last = block.LastBlock != 0;
    return block.DataLen;
  }
  const STkVAudioInfo& Announced() const { return *begin.AudioInfo; }
  bool AnnouncedOwnCopy() const { return begin.AudioInfo != &source; }

  ReportFiles files;

private:
  tModuleInstance instance = nullptr;
  STkVAudioInfo source{};
  STEncoderBegin begin{};
  Bytes data;
};

TEST(MaximumLength, AnnouncesAndCutsAtTheLimit) {
  struct Case {
    const wchar_t* Settings;
    int64_t LengthMs;     // announced by the source
    int64_t AnnouncedMs;  // announced after the effect
    int64_t KeptFrames;   // -1: nothing is cut
  } cases[] = {
      {L"", 240000, 30000, 30000 * 441 / 10},
      {L"-lengthms=10000", 60000, 10000, 441000},
      {L"-lengthpc=50 -lengthms=600000", 240000, 120000, 120000 * 441 / 10},
      {L"-lengthpc=12.5", 1000, 125, 5512},             // 125 ms: whole frames
      {L"-LENGTHMS=1", 1000, 1, 44},                    // inside the first block
      {L"-lengthms=30000", 5000, 5000, -1},             // shorter than the limit
      {L"-lengthms=0", 5000, 0, 0},                     // the first block emptied
      {L"-lengthms=4000", 0, 0, 176400},                // unknown length: the time limit alone
      {L"-lengthms=", 60000, 30000, 30000 * 441 / 10},  // an empty value is absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.LengthMs << " -> " << c.AnnouncedMs);
    CutRun run;
    ASSERT_EQ(run.Begin(c.Settings, MakeInfo(2, 44100, 16, kWaveFormatPCM, c.LengthMs)), 1);
    EXPECT_TRUE(run.AnnouncedOwnCopy());
    // Copies: the fields of the packed record are not aligned for a reference.
    const int64_t announcedMs = run.Announced().Lengthmsec;
    const uint32_t announcedRate = run.Announced().WFXEx.Format.nSamplesPerSec;
    EXPECT_EQ(announcedMs, c.AnnouncedMs);
    EXPECT_EQ(announcedRate, 44100u);
    // Blocks of 1000 frames up to a little more than the source's own length (a source
    // of a fractional millisecond more than it announced).
    const int64_t sourceFrames = c.LengthMs > 0 ? c.LengthMs * 441 / 10 + 30 : 400000;
    int64_t kept = 0;
    bool last = false;
    for (int64_t done = 0; done < sourceFrames && !last; done += 1000)
      kept += run.Pass(static_cast<uint32_t>(std::min<int64_t>(1000, sourceFrames - done) * 4), last) / 4;
    if (c.KeptFrames < 0) {
      EXPECT_FALSE(last);
      EXPECT_EQ(kept, sourceFrames);
    } else {
      EXPECT_TRUE(last);
      EXPECT_EQ(kept, c.KeptFrames);
    }
    EXPECT_EQ(run.files.Errors(), "");
  }
}

TEST(MaximumLength, EmptyBlocksPassAndNegativeLimitsAreRefused) {
  {
    CutRun run;
    ASSERT_EQ(run.Begin(L"-lengthms=0", MakeInfo(2, 44100, 16, kWaveFormatPCM, 1000)), 1);
    bool last = true;
    EXPECT_EQ(run.Pass(0, last), 0u);
    EXPECT_FALSE(last);  // an empty block is left alone
  }
  for (const wchar_t* settings : {L"-lengthms=-1", L"-lengthpc=-50"}) {
    SCOPED_TRACE(testing::Message() << std::wstring(settings).size());
    CutRun run;
    EXPECT_EQ(run.Begin(settings, MakeInfo(2, 44100, 16, kWaveFormatPCM, 1000)), 0);
    EXPECT_NE(run.files.Errors().find("Error: Maximum Length limits must not be negative  [BeginConversion]"),
              std::string::npos);
  }
}

TEST(CPUThrottle, FactorTableAndPacingArithmetic) {
  const std::pair<int, int> table[] = {{0, 1},   {1, 2},   {2, 4},   {3, 8},  {4, 12}, {5, 16}, {6, 24},
                                       {7, 32},  {8, 48},  {9, 64},  {10, 80}, {11, 96}, {12, 1}, {-3, 1}};
  for (const auto& [speed, factor] : table) EXPECT_EQ(clDSP_CPUThrottle::FactorFor(speed), factor) << speed;

  EXPECT_EQ(clDSP_CPUThrottle::SleepNeeded(100, 150, 1000, 2), 450u);
  EXPECT_EQ(clDSP_CPUThrottle::SleepNeeded(100, 700, 1000, 2), 0u);  // slower than allowed: no sleep
  EXPECT_EQ(clDSP_CPUThrottle::SleepNeeded(100, 100, 0, 96), 0u);
  // The tick wraps between start and now: 32 ms have passed, not four billion.
  EXPECT_EQ(clDSP_CPUThrottle::SleepNeeded(0xFFFFFFF0u, 0x10u, 1000, 1), 968u);
  EXPECT_EQ(clDSP_CPUThrottle::SleepNeeded(0xFFFFFFF0u, 0x10u, 1000, 0), 968u);
}

// The effect paces by the wall clock, which the time service may slew against the steady
// clock these tests measure with: a pace is checked to within this many milliseconds.
constexpr int64_t kWallClockSlackMs = 10;

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(CPUThrottle, SleepsToTheAllowedPaceAndLeavesTheAudio) {
  Bytes block;
  for (int i = 0; i < 400; ++i) Put16(block, i * 37 - 5000);
  {
    // Twenty blocks of 200 ms at 8 times real time: at least 500 ms from the first.
    EffectRun run(kDSPModule_CPUThrottle);
    EXPECT_EQ(run.Get(L"IsLive"), 1);
    ASSERT_EQ(run.Begin(L"-SPEED=3", MakeInfo(2, kRate, 16, kWaveFormatPCM, 200)), 1);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      Bytes out;
      ASSERT_EQ(run.Pass(block, out), 1);
      ASSERT_EQ(out, block);
    }
    const int64_t took = MsSince(started);
    EXPECT_GE(took, 500 - kWallClockSlackMs);
    EXPECT_LT(took, 5000);
  }
  {
    // Blocks that last 0 ms count nothing and never sleep; an unknown speed is real time.
    EffectRun run(kDSPModule_CPUThrottle);
    ASSERT_EQ(run.Begin(L"-speed=12", MakeInfo(2, kRate, 16, kWaveFormatPCM, 0)), 1);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
      Bytes out;
      ASSERT_EQ(run.Pass(block, out), 1);
    }
    EXPECT_LT(MsSince(started), 2000);
  }
  {
    // Real time (no speed): 3 blocks of 200 ms take at least 600 ms.
    EffectRun run(kDSPModule_CPUThrottle);
    ASSERT_EQ(run.Begin(L"", MakeInfo(2, kRate, 16, kWaveFormatPCM, 200)), 1);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
      Bytes out;
      ASSERT_EQ(run.Pass(block, out), 1);
    }
    EXPECT_GE(MsSince(started), 600 - kWallClockSlackMs);
  }
}

}  // namespace
