// The FIR low-pass filter and the "Lowpass" effect: the design checks and their messages,
// the default cut-off, the window's stop band, the circular history against the plain
// shift-register form, the FFT convolution against the direct form, channels and sample
// types, and the output's length and timing.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_Lowpass.h"
#include "dsp/clFIRConvolver.h"
#include "dsp/clFIRFilter.h"
#include "dsp/ssrc/clRealFFT.h"

using namespace dsptest;

namespace {

TEST(FIRFilter, DesignChecksInOrder) {
  struct Case {
    int Taps;
    double Rate, Cutoff;
    int Code;
  } cases[] = {
      {512, 44100, 1000, clFIRFilter::Ok},
      {512, 0, 1000, clFIRFilter::InvalidRate},
      {0, -1, -5, clFIRFilter::InvalidRate},  // the rate is checked first
      {512, 44100, 0, clFIRFilter::InvalidCutoff},
      {512, 44100, -100, clFIRFilter::InvalidCutoff},
      {512, 44100, 22050, clFIRFilter::InvalidCutoff},
      {0, 44100, 22050, clFIRFilter::InvalidCutoff},  // then the cut-off
      {0, 44100, 1000, clFIRFilter::InvalidTaps},
      {1001, 44100, 1000, clFIRFilter::InvalidTaps},
      {1, 44100, 1000, clFIRFilter::Ok},
      {1000, 44100, 1000, clFIRFilter::Ok},
  };
  for (const Case& c : cases) {
    clFIRFilter f;
    EXPECT_EQ(f.Design(c.Taps, c.Rate, c.Cutoff), c.Code) << c.Taps << " " << c.Rate << " " << c.Cutoff;
    EXPECT_EQ(f.GetErrorCode(), c.Code);
    if (c.Code != clFIRFilter::Ok) {
      EXPECT_EQ(f.Process(1.0), 0.0);
    }
  }
}

TEST(FIRFilter, TapsAreTheWindowedSincAroundTheCentre) {
  clFIRFilter f;
  ASSERT_EQ(f.Design(512, 48000, 6000), clFIRFilter::Ok);
  const auto& c = f.Coefficients();
  ASSERT_EQ(c.size(), 512u);
  const double omega = M_PI * 6000 / 24000;
  EXPECT_DOUBLE_EQ(f.GetOmega(), omega);
  double sum = 0;
  for (size_t n = 0; n < 512; ++n) {
    EXPECT_DOUBLE_EQ(c[n], c[511 - n]);  // symmetric: linear phase
    const double d = static_cast<double>(n) - 255.5;
    const double ideal = std::sin(omega * d) / (M_PI * d);
    // The window leaves the middle taps almost as they are and takes the ends to nearly 0.
    if (std::fabs(d) < 5) {
      EXPECT_NEAR(c[n], ideal, 0.002);
    }
    sum += c[n];
  }
  EXPECT_LT(std::fabs(c[0]), 1e-6);
  // The DC gain is the sum of the taps: close to 1.
  EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST(FIRFilter, CircularHistoryMatchesTheShiftRegisterForm) {
  for (int taps : {1, 2, 7, 512}) {
    clFIRFilter f;
    ASSERT_EQ(f.Design(taps, 44100, 5000), clFIRFilter::Ok);
    std::deque<double> history(static_cast<size_t>(taps), 0.0);  // element 0 newest
    std::mt19937 rng(static_cast<unsigned>(taps));
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 3 * taps + 50; ++i) {
      const double x = u(rng);
      history.pop_back();
      history.push_front(x);
      double want = 0;
      for (size_t k = 0; k < history.size(); ++k) want += f.Coefficients()[k] * history[k];
      ASSERT_NEAR(f.Process(x), want, 1e-12) << taps << " taps, sample " << i;
    }
  }
}

TEST(FIRConvolver, MatchesTheDirectFormWhateverTheChunks) {
  // Runs of every length that matters: single frames and the short runs filtered directly,
  // the direct form's limit, runs around the history's length (510 for 511 taps) and
  // around the longest transform's chunk, and runs longer than one transform.
  const std::vector<size_t> runs = {1,    7,    31,   32,   33,   509,  510,   511,  1000, 3585, 3586, 3587,
                                    4096, 1,    9000, 2,    2049, 3584, 20000, 5,    600,  3000, 7172, 64};
  struct Case {
    int Taps;
    size_t Channels;
  } cases[] = {{511, 2}, {511, 1}, {511, 3}, {1, 2}, {2, 1}, {7, 2}, {1000, 2}};
  for (const Case& c : cases) {
    clFIRFilter design;
    ASSERT_EQ(design.Design(c.Taps, 44100, 16000), clFIRFilter::Ok);
    std::vector<clFIRFilter> direct(c.Channels, design);
    clFIRConvolver fast;
    ASSERT_TRUE(fast.Init(design.Coefficients(), c.Channels));
    std::mt19937 rng(static_cast<unsigned>(c.Taps + c.Channels));
    std::uniform_real_distribution<double> u(-1, 1);
    size_t at = 0;
    for (size_t run : runs) {
      std::vector<double> data(run * c.Channels);
      for (double& v : data) v = u(rng);
      std::vector<double> want(data.size());
      for (size_t i = 0; i < data.size(); ++i) want[i] = direct[i % c.Channels].Process(data[i]);
      fast.Process(data.data(), run);
      for (size_t i = 0; i < data.size(); ++i)
        ASSERT_NEAR(data[i], want[i], 1e-12) << c.Taps << " taps, " << c.Channels << " channels, frame "
                                              << at + i / c.Channels << " in a run of " << run;
      at += run;
    }
  }
  clFIRConvolver none;
  EXPECT_FALSE(none.Init({}, 2));
  EXPECT_FALSE(none.Init(std::vector<double>(clFIRConvolver::kMaxSize / 2 + 1, 0.1), 2));
  EXPECT_FALSE(none.Init({1.0}, 0));
}

// Level in dB of white noise after the effect, per frequency, from averaged spectra.
struct Spectrum {
  std::vector<double> Power;  // per bin
  double BinHz = 0;
  double Band(double from, double to) const {
    double sum = 0;
    int n = 0;
    for (size_t k = static_cast<size_t>(from / BinHz); k <= static_cast<size_t>(to / BinHz); ++k, ++n) sum += Power[k];
    return 10 * std::log10(sum / n);
  }
};

Spectrum Measure(const std::vector<double>& x, double rate) {
  const size_t n = 4096;
  clRealFFT fft;
  EXPECT_TRUE(fft.Init(n));
  clRealFFT::Array data = clRealFFT::Allocate(n);
  Spectrum s;
  s.Power.assign(n / 2 + 1, 0.0);
  s.BinHz = rate / n;
  for (size_t at = 0; at + n <= x.size(); at += n / 2) {
    for (size_t j = 0; j < n; ++j) data[j] = x[at + j] * (0.5 - 0.5 * std::cos(2 * M_PI * j / n));  // Hann
    data[n] = data[n + 1] = 0;
    fft.Forward(data.get());
    for (size_t k = 0; k <= n / 2; ++k) s.Power[k] += data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
  }
  return s;
}

// The whole of data through the effect in blocks of blockBytes, the last block flagged;
// what came out, joined.
Bytes PassAll(EffectRun& run, const Bytes& data, size_t blockBytes) {
  Bytes joined, part;
  for (size_t at = 0;; at += blockBytes) {
    const size_t end = std::min(data.size(), at + blockBytes);
    const bool last = end >= data.size();
    EXPECT_EQ(run.Pass(Bytes(data.begin() + static_cast<long>(std::min(at, data.size())), data.begin() + static_cast<long>(end)),
                       part, nullptr, last),
              1);
    joined.insert(joined.end(), part.begin(), part.end());
    if (last) break;
  }
  return joined;
}

TEST(Lowpass, OutputIsTheDirectFilterShiftedByItsDelay) {
  // 32-bit float in and out, so that the comparison sees the filter's arithmetic: each
  // output frame n is sum c[k] x[n + 255 - k], with silence past both ends of the stream,
  // whatever the blocks (the last of them a flush of the filter's tail).
  const size_t frames = 50000, channels = 2;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  std::vector<float> in(frames * channels);
  Bytes data;
  for (float& v : in) {
    v = u(rng);
    PutFloat(data, v);
  }
  clFIRFilter design;
  ASSERT_EQ(design.Design(clDSP_Lowpass::kTaps, 44100, 16000), clFIRFilter::Ok);
  const std::vector<double>& c = design.Coefficients();
  std::vector<double> want(in.size());
  for (size_t n = 0; n < frames; ++n)
    for (size_t ch = 0; ch < channels; ++ch) {
      double s = 0;
      for (size_t k = 0; k < c.size(); ++k) {
        const long x = static_cast<long>(n) + clDSP_Lowpass::kDelay - static_cast<long>(k);
        if (x >= 0 && x < static_cast<long>(frames)) s += c[k] * in[static_cast<size_t>(x) * channels + ch];
      }
      want[n * channels + ch] = s;
    }
  for (size_t blockFrames : {size_t{50000}, size_t{4096}, size_t{3586}, size_t{100}, size_t{7}}) {
    EffectRun run(kDSPModule_Lowpass);
    ASSERT_EQ(run.Begin(L"-freq=16000", MakeInfo(2, 44100, 32, kWaveFormatIEEEFloat)), 1);
    const Bytes out = PassAll(run, data, blockFrames * channels * 4);
    ASSERT_EQ(out.size(), data.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(GetFloat(out, i), want[i], 1e-6) << "blocks of " << blockFrames << ", sample " << i;
  }
}

TEST(Lowpass, StopBandAtOneAndAHalfTimesTheCutoffIsAtLeast60dBDown) {
  // White noise in 32-bit float, so that no quantisation floor hides the filter's own
  // stop band. The bare truncated sinc stops only about 21 dB here.
  for (const double cutoff : {4000.0, 8000.0, 12000.0}) {
    EffectRun run(kDSPModule_Lowpass);
    const std::wstring settings = L"-freq=" + std::to_wstring(static_cast<int>(cutoff));
    ASSERT_EQ(run.Begin(settings.c_str(), MakeInfo(1, 48000, 32, kWaveFormatIEEEFloat)), 1);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<double> in, out;
    Bytes data;
    for (int i = 0; i < 20 * 9600; ++i) {
      const float v = u(rng);
      in.push_back(v);
      PutFloat(data, v);
    }
    const Bytes result = PassAll(run, data, 9600 * 4);
    ASSERT_EQ(result.size(), data.size());
    for (size_t i = 0; i < in.size(); ++i) out.push_back(GetFloat(result, i));
    const Spectrum before = Measure(in, 48000), after = Measure(out, 48000);
    const double pass = after.Band(cutoff * 0.2, cutoff * 0.8) - before.Band(cutoff * 0.2, cutoff * 0.8);
    const double stop = after.Band(cutoff * 1.5 - 100, cutoff * 1.5 + 100) - before.Band(cutoff * 1.5 - 100, cutoff * 1.5 + 100);
    EXPECT_NEAR(pass, 0.0, 0.1) << cutoff;
    EXPECT_LT(stop, -60.0) << cutoff;
    // A transition of a few hundred hertz: the stop band is reached 600 Hz above the cut-off.
    const double near = after.Band(cutoff + 600, cutoff + 800) - before.Band(cutoff + 600, cutoff + 800);
    EXPECT_LT(near, -60.0) << cutoff;
  }
}

TEST(Lowpass, DefaultCutoffFitsTheSourceRate) {
  // 22050 Hz, but never above 0.45 x the rate: a 44100 Hz source gets 19845 Hz and works.
  struct Case {
    uint32_t Rate;
    int32_t Cutoff;
  } cases[] = {{44100, 19845}, {48000, 21600}, {96000, 22050}, {8000, 3600}, {22050, 9922}};
  for (const Case& c : cases) {
    EXPECT_EQ(clDSP_Lowpass::DefaultCutoff(c.Rate), c.Cutoff);
    for (const wchar_t* settings : {L"", L"-freq=", L"-freq=0", L"-FREQ=0x"}) {
      EffectRun run(kDSPModule_Lowpass);
      EXPECT_EQ(run.Begin(settings, MakeInfo(2, c.Rate, 16)), 1) << c.Rate << run.files.Errors();
      EXPECT_TRUE(run.files.Errors().empty());
    }
  }
}

TEST(Lowpass, BadCutoffsFailWithTheirMessages) {
  struct Case {
    const wchar_t* Settings;
    uint32_t Rate;
    const char* Message;
  } cases[] = {
      {L"-freq=22050", 44100, "FIR frequency cutoff invalid should be > 0 and < (SampleRate / 2)  [BeginConversion]"},
      {L"-freq=24000", 48000, "FIR frequency cutoff invalid should be > 0 and < (SampleRate / 2)  [BeginConversion]"},
      {L"-freq=-3000", 48000, "FIR frequency cutoff invalid should be > 0 and < (SampleRate / 2)  [BeginConversion]"},
      {L"-freq=1000", 0, "Invalid FIR frequency  [BeginConversion]"},
  };
  for (const Case& c : cases) {
    EffectRun run(kDSPModule_Lowpass);
    EXPECT_EQ(run.Begin(c.Settings, MakeInfo(2, c.Rate, 16)), 0);
    EXPECT_EQ(run.files.Errors(), std::string(c.Message) + "\r\n");
    // No exit trace for the failed entry.
    EXPECT_EQ(run.files.Debugs().find("<-<-  [BeginConversion]"), std::string::npos);
  }
}

TEST(Lowpass, ChannelsKeepTheirOwnFiltersAcrossBlocks) {
  // Left: a 1 kHz tone, right: silence. Two effects, one fed one block, one fed blocks of
  // 7 frames, give the same bytes; the right channel stays silent. The filter's delay is
  // taken out: the tone keeps its place to the sample, and the length stays.
  const STkVAudioInfo info = MakeInfo(2, 48000, 16);
  Bytes all;
  for (int i = 0; i < 4800; ++i) {
    Put16(all, static_cast<int>(std::lround(12000 * std::sin(2 * M_PI * 1000 * i / 48000.0))));
    Put16(all, 0);
  }
  EffectRun whole(kDSPModule_Lowpass), pieces(kDSPModule_Lowpass);
  ASSERT_EQ(whole.Begin(L"-freq=5000", info), 1);
  ASSERT_EQ(pieces.Begin(L"-freq=5000", info), 1);
  const Bytes one = PassAll(whole, all, all.size());
  const Bytes joined = PassAll(pieces, all, 28);
  ASSERT_EQ(one.size(), all.size());
  EXPECT_EQ(one, joined);
  for (size_t i = 0; i < 4800; ++i) ASSERT_EQ(Get16(one, 2 * i + 1), 0);
  // The tone passes at its level and in its place (away from the ends, where the
  // filter sees silence beyond the stream).
  for (size_t i = 300; i < 4500; i += 97) {
    const double expected = 12000 * std::sin(2 * M_PI * 1000 * i / 48000.0);
    EXPECT_NEAR(Get16(one, 2 * i), expected, 3.0) << i;
  }
  EXPECT_EQ(clDSP_Lowpass::kDelay, 255);
}

TEST(Lowpass, ClickStaysInPlaceAndTheLastBlockMayBeEmpty) {
  const STkVAudioInfo info = MakeInfo(1, 44100, 32, kWaveFormatIEEEFloat);
  Bytes data;
  for (int i = 0; i < 10000; ++i) PutFloat(data, i == 9990 ? 0.5f : 0.0f);
  EffectRun run(kDSPModule_Lowpass);
  ASSERT_EQ(run.Begin(L"-freq=8000", info), 1);
  Bytes first, last;
  ASSERT_EQ(run.Pass(data, first), 1);
  EXPECT_EQ(first.size(), (10000u - 255u) * 4);  // the filter holds its delay back...
  ASSERT_EQ(run.Pass(Bytes(), last, nullptr, true), 1);
  EXPECT_EQ(last.size(), 255u * 4);  // ...and gives it up at the end
  first.insert(first.end(), last.begin(), last.end());
  int at = 0;
  for (int i = 0; i < 10000; ++i)
    if (std::fabs(GetFloat(first, i)) > std::fabs(GetFloat(first, at))) at = i;
  EXPECT_EQ(at, 9990);
  // The centre tap: the cut-off's share of the band up to half the rate.
  EXPECT_NEAR(GetFloat(first, 9990), 0.5 * 8000 / 22050.0, 1e-3);
}

TEST(Lowpass, TwentyFourBitStaysTwentyFourBitAndClips) {
  // A full-scale square wave rings above full scale after filtering: the peaks clip.
  const STkVAudioInfo info = MakeInfo(1, 44100, 24);
  Bytes in, out;
  for (int i = 0; i < 4410; ++i) Put24(in, (i / 50) % 2 ? 8388607 : -8388608);
  EffectRun run(kDSPModule_Lowpass);
  ASSERT_EQ(run.Begin(L"-freq=10000", info), 1);
  ASSERT_EQ(run.Pass(in, out, nullptr, true), 1);
  ASSERT_EQ(out.size(), in.size());
  int top = 0, bottom = 0;
  for (size_t i = 0; i < 4410; ++i) {
    top += Get24(out, i) == 8388607;
    bottom += Get24(out, i) == -8388608;
  }
  EXPECT_GT(top, 10);
  EXPECT_GT(bottom, 10);
  EXPECT_NE(out, in);
  // Empty blocks pass.
  Bytes empty, none;
  EXPECT_EQ(run.Pass(empty, none), 1);
}

TEST(Lowpass, UnreadableSamplesAndEmptyFormats) {
  STkVAudioInfo alaw = MakeInfo(1, 8000, 8);
  alaw.WFXEx.Format.wFormatTag = 6;
  {
    EffectRun run(kDSPModule_Lowpass);
    EXPECT_EQ(run.Begin(L"-freq=1000", alaw), 0);
    EXPECT_NE(run.files.Errors().find("Lowpass: unsupported sample format"), std::string::npos);
  }
  {
    EffectRun run(kDSPModule_Lowpass);
    EXPECT_EQ(run.Begin(L"-freq=1000", MakeInfo(0, 8000, 16)), 1);  // nothing to filter
  }
}

}  // namespace
