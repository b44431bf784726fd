// The loudness meter and the ReplayGain 1.0 analysis: the EBU Tech 3341 cases made
// here, and ffmpeg's ebur128 and replaygain filters as oracles on noise and music-like
// signals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/LoudnessTestSupport.h"
#include "dsp/ReplayGainAnalysis.h"
#include "dsp/clEbuR128.h"
#include "dsp/clEbuR128Front.h"
#include "dsp/clTruePeak.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"

using namespace loudtest;

namespace {

// Feeds interleaved frames to a fresh meter and returns its gated loudness, which is NaN when no
// block passes the gate. Without kinds the meter keeps its default weights. A piece of 0 sends
// everything in one call, otherwise piece is a number of frames; for an empty buffer piece stays
// 0, but the loop then does not run.
double Measure(const std::vector<float>& frames, int channels, int rate, const std::vector<int>& kinds = {},
               size_t piece = 0) {
  clEbuR128* meter = clEbuR128::Create(channels, rate);
  for (size_t c = 0; c < kinds.size(); ++c)
    meter->SetChannel(c, kinds[c]);
  const size_t total = frames.size() / channels;
  if (piece == 0) piece = total;
  // The last piece is cut to the frames that are left, so the length need not be a multiple of
  // piece.
  for (size_t at = 0; at < total; at += piece)
    meter->AddFramesFloat(frames.data() + at * channels, std::min(piece, total - at));
  const double loudness = meter->LoudnessGlobal();
  clEbuR128::Destroy(meter);
  // Destroy takes the pointer by reference and clears it.
  EXPECT_EQ(meter, nullptr);
  return loudness;
}

// Tech 3341 tones: 1 kHz at 48 kHz, levels per channel.
struct ToneCase {
  const char* Name;
  int Channels;
  std::vector<double> Dbfs;
  // One kind per channel in channel order, handed to SetChannel; an empty list leaves the
  // defaults.
  std::vector<int> Kinds;
};

TEST(EbuR128Test, Tech3341StationaryTones) {
  const double nan = NAN;
  const std::vector<ToneCase> cases = {
      {"stereo -23", 2, {-23, -23}, {}},
      {"stereo -33", 2, {-33, -33}, {}},
      {"5.0 surround", 5, {-28, -28, -24, -30, -30}, {1, 1, 1, 2, 2}},
  };
  // The surround case also comes to -23: the channel powers 2 x 10^-2.8 + 10^-2.4 + 1.41 x 2 x
  // 10^-3 add up to 0.00997, halved for a sine 0.00499, which is -23.02 dB. With all weights at 1
  // it would read about 0.5 dB lower.
  const double expected[] = {-23.0, -33.0, -23.0};
  for (size_t i = 0; i < cases.size(); ++i) {
    const ToneCase& c = cases[i];
    EXPECT_NEAR(Measure(Sine(c.Channels, 48000, 20, 1000, c.Dbfs), c.Channels, 48000, c.Kinds), expected[i], 0.1)
        << c.Name;
  }
  (void)nan;
}

TEST(EbuR128Test, Tech3341GatedSequence) {
  // Without the relative gate the 80 seconds would average about -24.2 LUFS. The gate lies 10 LU
  // under that, near -34.2, so the two passages at -36 drop out and the loud minute alone gives
  // -23.
  std::vector<float> all = Sine(2, 48000, 10, 1000, {-36, -36});
  const std::vector<float> loud = Sine(2, 48000, 60, 1000, {-23, -23});
  const std::vector<float> quiet = Sine(2, 48000, 10, 1000, {-36, -36});
  all.insert(all.end(), loud.begin(), loud.end());
  all.insert(all.end(), quiet.begin(), quiet.end());
  EXPECT_NEAR(Measure(all, 2, 48000), -23.0, 0.1);
}

TEST(EbuR128Test, ChannelWeights) {
  const std::vector<float> mono = Sine(1, 48000, 5, 1000, {0});
  // A full-scale sine has a mean square of 0.5, which is -3.01 dB; a single channel counts once.
  EXPECT_NEAR(Measure(mono, 1, 48000), -3.01, 0.05);
  clEbuR128Front front;
  clEbuR128* meter = front.Init(STNStdReport(-1, -1, -1), 1, 48000);
  // After this call the same mono signal reads 3.01 dB higher, as if it played from two speakers
  // (10 log10 of 2). It has to come before the frames for the expected 0.0.
  front.ebur128_init_channel_map(meter);
  front.AddFramesFloat(meter, mono.data(), mono.size());
  EXPECT_NEAR(front.LoudnessGlobal(meter), 0.0, 0.05);
  front.Free(meter);
  EXPECT_NEAR(Measure(Sine(2, 48000, 5, 1000, {0, 0}), 2, 48000), 0.0, 0.05);

  // Default weights leave out the fourth of five channels; kinds 1,1,1,2,2 weigh the
  // fourth and fifth 1.41.
  const std::vector<float> fourthOnly = Sine(5, 48000, 5, 1000, {nan(""), nan(""), nan(""), -20});
  // The tone sits in a channel of weight 0, so no block has any energy to pass the gate.
  EXPECT_TRUE(std::isnan(Measure(fourthOnly, 5, 48000)));
  const double weighted = Measure(fourthOnly, 5, 48000, {1, 1, 1, 2, 2});
  const double plain = Measure(Sine(1, 48000, 5, 1000, {-20}), 1, 48000);
  // A weight scales power, so 1.41 adds 10 log10(1.41), about 1.49 dB.
  EXPECT_NEAR(weighted - plain, 10 * std::log10(1.41), 0.01);
  clEbuR128* stereo = clEbuR128::Create(2, 48000);
  // Channels count from 0, so index 2 lies past the end of a stereo meter and the call answers 1.
  EXPECT_EQ(stereo->SetChannel(2, 1), 1);
  clEbuR128::Destroy(stereo);
}

// By layout, as BS.1770-4 weighs channels: 1.41 for side and surround (back) channels,
// nothing for the low-frequency effects, 1.0 for the rest. A -20 dBFS tone alone in one
// channel reads the mono loudness plus 10 log10 of its weight.
TEST(EbuR128Test, LayoutWeightsFollowTheSpeakers) {
  struct Case {
    const char* Name;
    int Channels;
    // Speaker bits as in a WAVE header; channels follow the set bits from the lowest up. In 0x70F
    // the bits 0 to 3 take channels 0 to 3, so channel 4 is bit 8, the back centre.
    uint32_t Mask;
    int Channel;
    double Weight;  // 0: not measured
  } cases[] = {
      {"quad back left", 4, 0x33, 2, 1.41},       {"quad right", 4, 0x33, 1, 1.0},
      {"2.1 sub-woofer", 3, 0x0B, 2, 0.0},        {"3.0 centre", 3, 0x07, 2, 1.0},
      {"5.1 centre", 6, 0x3F, 2, 1.0},            {"5.1 low frequency", 6, 0x3F, 3, 0.0},
      {"5.1 back right", 6, 0x3F, 5, 1.41},       {"5.1(side) side left", 6, 0x60F, 4, 1.41},
      {"7.1 back left", 8, 0x63F, 4, 1.41},       {"7.1 side right", 8, 0x63F, 7, 1.41},
      {"6.1 back centre", 7, 0x70F, 4, 1.41},     {"mono", 1, 0x04, 0, 1.0},
  };
  const double plain = Measure(Sine(1, 48000, 5, 1000, {-20}), 1, 48000);
  for (const Case& c : cases) {
    std::vector<double> levels(static_cast<size_t>(c.Channels), NAN);
    levels[static_cast<size_t>(c.Channel)] = -20;
    const std::vector<float> tone = Sine(c.Channels, 48000, 5, 1000, levels);
    clEbuR128* meter = clEbuR128::Create(c.Channels, 48000);
    meter->SetLayout(c.Mask);
    meter->AddFramesFloat(tone.data(), tone.size() / c.Channels);
    const double loudness = meter->LoudnessGlobal();
    clEbuR128::Destroy(meter);
    // The logarithm of a zero weight is minus infinity, so this case is checked apart: a tone in
    // an unmeasured channel leaves no loudness at all.
    if (c.Weight == 0.0)
      EXPECT_TRUE(std::isnan(loudness)) << c.Name;
    else
      EXPECT_NEAR(loudness - plain, 10 * std::log10(c.Weight), 0.01) << c.Name;
  }
}

// One NaN or infinity in the input would stay in the filter's state and make every later
// block, and the loudness, not a number: it counts as silence instead.
TEST(EbuR128Test, NonFiniteSamplesCountAsSilence) {
  std::vector<float> clean = Sine(2, 48000, 10, 1000, {-23, -23});
  // The clean signal gets zeros exactly where the broken one gets its bad values, left at 3 s and
  // right at 6 s, so the two results can be compared for equality without a tolerance.
  clean[2 * 48000 * 3] = 0.0f;
  clean[2 * 48000 * 6 + 1] = 0.0f;
  std::vector<float> broken = clean;
  broken[2 * 48000 * 3] = NAN;
  broken[2 * 48000 * 6 + 1] = INFINITY;
  const double expected = Measure(clean, 2, 48000);
  EXPECT_NEAR(expected, -23.0, 0.1);
  EXPECT_EQ(Measure(broken, 2, 48000), expected);
}

// The true peak after BS.1770's 4x oversampling: a quarter-rate sine sampled 45 degrees
// off its crests peaks 3 dB above its samples; a slow sine has its peak on its samples.
// The recommendation's interpolation phases have a gain ripple of about 0.2 dB of their
// own, which bounds the accuracy.
TEST(TruePeakTest, OversamplingFindsThePeaksBetweenSamples) {
  struct Case {
    double Hz;
    double PhaseDegrees;
    // At 12 kHz and 45 degrees each sample is 0.5 x 0.707 in size, or -9.03 dB. At 4 kHz the phase
    // moves 30 degrees a sample from 15, so the nearest to a crest is 75 degrees: 0.5 x 0.966, or
    // -6.32 dB.
    double SampleDB;  // the sample peak of a 0.5 amplitude
    double TrueDB;    // 20 log10(0.5)
  } cases[] = {{12000, 45, -9.03, -6.02}, {1000, 0, -6.02, -6.02}, {4000, 15, -6.32, -6.02}};
  for (const Case& c : cases) {
    clTruePeak meter;
    meter.Init(2);
    double samplePeak = 0;
    for (int i = 0; i < 48000; ++i) {
      const double x = 0.5 * std::sin(2 * M_PI * c.Hz * i / 48000 + c.PhaseDegrees * M_PI / 180);
      samplePeak = std::max(samplePeak, std::fabs(x));
      // Add takes one sample at a time, interleaved, so each turn of the loop must add exactly two
      // or the channels would swap.
      meter.Add(x);
      meter.Add(i == 1000 ? NAN : 0.0);  // the right channel: silence and one NaN
    }
    meter.Flush();
    EXPECT_NEAR(20 * std::log10(samplePeak), c.SampleDB, 0.01) << c.Hz;
    EXPECT_NEAR(20 * std::log10(meter.Peak()), c.TrueDB, 0.25) << c.Hz;
    // The tolerance above would let a reading slightly under the sample peak pass; this check does
    // not.
    EXPECT_GE(meter.Peak(), samplePeak) << c.Hz;
  }
  // The filter's phases each sum to about 1: a constant level stays that level.
  for (const auto& phase : clTruePeak::kCoefficients) {
    double sum = 0;
    for (double k : phase) sum += k;
    EXPECT_NEAR(sum, 1.0, 0.03);
  }
}

TEST(EbuR128Test, ShortOrSilentStreamsHaveNoLoudness) {
  // 390 ms is shorter than one 400 ms block, so nothing is measured. The silent stream below does
  // fill blocks, but the gate drops them all.
  EXPECT_TRUE(std::isnan(Measure(Sine(2, 48000, 0.39, 1000, {-10, -10}), 2, 48000)));
  EXPECT_TRUE(std::isnan(Measure(std::vector<float>(2 * 48000 * 3, 0.0f), 2, 48000)));
  double gain = 0;
  EXPECT_FALSE(clEbuR128::ReplayGainFromLoudness(NAN, gain));
  EXPECT_FALSE(clEbuR128::ReplayGainFromLoudness(7e8, gain));
  // The gain is the -18 LUFS target minus the loudness: -18 + 23 = 5 dB. NaN and absurdly large
  // values are refused.
  ASSERT_TRUE(clEbuR128::ReplayGainFromLoudness(-23, gain));
  EXPECT_DOUBLE_EQ(gain, 5.0);
}

TEST(EbuR128Test, PiecesGiveTheSameBlocks) {
  std::vector<float> noise(2 * 44100 * 4);
  uint32_t seed = 1;
  for (float& s : noise) {
    seed = seed * 1664525u + 1013904223u;
    // The signed value divided by 2^32 gives noise from -0.5 up to, but not including, 0.5; the
    // fixed seed makes it the same in each run.
    s = static_cast<float>(static_cast<int32_t>(seed) / 4294967296.0);
  }
  clEbuR128* whole = clEbuR128::Create(2, 44100);
  clEbuR128* pieces = clEbuR128::Create(2, 44100);
  whole->AddFramesFloat(noise.data(), noise.size() / 2);
  // The steps run 1, 8, 57, 400, 2801 and so on, between 1 and 3001 frames, so pieces end at odd
  // places within the 4410-frame hop. The position must advance by the old step before the next
  // one is worked out.
  for (size_t at = 0, step = 1; at < noise.size() / 2; at += step, step = step * 7 % 3001 + 1)
    pieces->AddFramesFloat(noise.data() + at * 2, std::min(step, noise.size() / 2 - at));
  ASSERT_EQ(whole->BlockCount(), pieces->BlockCount());
  ASSERT_GT(whole->BlockCount(), 30u);
  std::vector<double> a(whole->BlockCount()), b(pieces->BlockCount());
  whole->CopyBlocks(a.data());
  pieces->CopyBlocks(b.data());
  // Compared exactly: how the input is cut must not change a single bit of the energies.
  EXPECT_EQ(a, b);
  // The first block comes after 400 ms, then one every 100 ms.
  EXPECT_EQ(whole->BlockCount(), 4 * 10 - 3u);

  clEbuR128Front front;
  XMemBuffer bytes;
  ASSERT_TRUE(front.GetBlockEnergies(whole, bytes));
  // The size is in bytes, one 8-byte double per block: 37 blocks take 296 bytes.
  EXPECT_EQ(bytes.used, 8 * whole->BlockCount());
  EXPECT_DOUBLE_EQ(clEbuR128Front::LoudnessFromBlockEnergies(bytes.data, bytes.used), whole->LoudnessGlobal());
  // The null entry must be passed over. Both meters hold the same blocks, so their union has the
  // same mean and gate as one alone.
  const clEbuR128* both[] = {whole, nullptr, pieces};
  EXPECT_NEAR(clEbuR128::LoudnessGlobalMulti(both, 3), whole->LoudnessGlobal(), 1e-9);
  clEbuR128::Destroy(whole);
  clEbuR128::Destroy(pieces);

  const double two[2] = {0.01, 0.02};
  // 12 bytes are not a whole number of doubles, which is reported as an error value.
  EXPECT_EQ(clEbuR128Front::LoudnessFromBlockEnergies(two, 12), clEbuR128Front::kBadLength);
  EXPECT_DOUBLE_EQ(clEbuR128Front::LoudnessFromBlockEnergies(two, 16), clEbuR128::GatedLoudness(two, 2));
  // Both energies lie within 10 LU of their mean, so neither is gated out and the plain mean 0.015
  // counts.
  EXPECT_NEAR(clEbuR128::GatedLoudness(two, 2), 10 * std::log10(0.015) - 0.691, 1e-12);
}

TEST(EbuR128Test, AgreesWithFfmpegOnNoise) {
  ScratchFolder scratch;
  struct Case {
    // A format whose %s takes the rate and the output path. It must begin with "-c " and one
    // digit, because the channel count is read from its fourth character.
    const char* Sox;
    int Rate;
  } cases[] = {
      {"-c 2 -b 16 %s synth 12 pinknoise vol 0.3", 44100},
      {"-c 2 -b 24 %s synth 12 whitenoise vol 0.05 : synth 6 brownnoise vol 0.5", 48000},
      {"-c 1 -b 16 %s synth 10 pinknoise vol 0.5", 32000},
      {"-c 2 -b 16 %s synth 10 pinknoise vol 0.2", 96000},
  };
  for (const Case& c : cases) {
    const std::string wav = scratch.File("noise.wav");
    char args[256];
    std::snprintf(args, sizeof args, c.Sox, ("-r " + std::to_string(c.Rate) + " '" + wav + "'").c_str());
    ASSERT_TRUE(Shell(std::string("sox -R -n ") + args)) << args;
    const std::vector<float> frames = ReadFloats(wav, scratch.File("noise.raw"));
    const int channels = c.Sox[3] - '0';
    const double ours = Measure(frames, channels, c.Rate);
    const double theirs = FfmpegLoudness(wav);
    ASSERT_FALSE(std::isnan(theirs));
    EXPECT_NEAR(ours, theirs, 0.05) << args;
  }
}

// --- ReplayGain 1.0 ---

uint32_t AnalyseInto(ReplayGainAnalysis& rg, const std::vector<float>& samples, int channels) {
  for (size_t i = 0; i < samples.size(); ++i) {
    rg.AddSample(samples[i], channels);
    // The window is processed when full and once more at the end of the input for a remainder; if
    // the last sample fills it, the one condition covers both and it is not counted twice.
    if (rg.WindowFull() || i + 1 == samples.size())
      rg.ProcessWindow();
  }
  // Each processed window adds one count to the histogram, so the sum is the number of windows.
  uint32_t windows = 0;
  for (int i = 0; i < ReplayGainAnalysis::kBins; ++i) windows += rg.Histogram()[i];
  return windows;
}

TEST(ReplayGainAnalysisTest, WindowsAndRates) {
  const struct {
    int32_t Rate;
    // A window is 50 ms, a twentieth of the rate rounded down: 11025 / 20 = 551.25 gives 551.
    uint32_t Frames;
  } rates[] = {{44100, 2205}, {48000, 2400}, {11025, 551}, {8000, 400}, {192000, 9600}};
  for (const auto& r : rates) {
    ReplayGainAnalysis rg;
    ASSERT_TRUE(rg.Init(r.Rate));
    EXPECT_EQ(rg.WindowFrameCount(), r.Frames);
  }
  ReplayGainAnalysis rg;
  EXPECT_FALSE(rg.Init(50000));
  // The last, shorter window is counted too.
  ASSERT_TRUE(rg.Init(8000));
  // 1000 frames at 400 per window make two full windows and one of 200.
  EXPECT_EQ(AnalyseInto(rg, std::vector<float>(2 * 1000, 0.1f), 2), 3u);
}

TEST(ReplayGainAnalysisTest, HistogramGain) {
  std::vector<uint32_t> h(ReplayGainAnalysis::kBins, 0);
  // An empty histogram gives the lower limit of -24 dB, less the fixed 0.03.
  EXPECT_FLOAT_EQ(ReplayGainAnalysis::HistogramGain(h.data()), -24.03f);
  h[0] = 100;
  // Bin 0 would give 64.54 dB, which is held at the upper limit of 24 before the 0.03 comes off.
  EXPECT_FLOAT_EQ(ReplayGainAnalysis::HistogramGain(h.data()), 23.97f);
  h[0] = 0;
  h[6000] = 7;
  // Bins are hundredths of a decibel, so bin 6000 stands for 60 dB and the gain is 4.51.
  EXPECT_NEAR(ReplayGainAnalysis::HistogramGain(h.data()), 64.54 - 60.0 - 0.03, 1e-5);
  // 5 % of the windows: 95 windows low, 5 high picks the high bin.
  h[6000] = 95;
  h[7000] = 5;
  EXPECT_NEAR(ReplayGainAnalysis::HistogramGain(h.data()), 64.54 - 70.0 - 0.03, 1e-5);
  // Now 4 of 99 windows are high, short of the 4.95 that 5 % needs, so the search goes on down to
  // bin 6000.
  h[7000] = 4;
  EXPECT_NEAR(ReplayGainAnalysis::HistogramGain(h.data()), 64.54 - 60.0 - 0.03, 1e-5);

  ReplayGainAnalysis silent;
  ASSERT_TRUE(silent.Init(44100));
  AnalyseInto(silent, std::vector<float>(2 * 44100, 0.0f), 2);
  // Digital silence is counted in low bins and so reaches the upper limit, unlike a histogram with
  // no windows.
  EXPECT_FLOAT_EQ(ReplayGainAnalysis::HistogramGain(silent.Histogram()), 23.97f);
}

TEST(ReplayGainAnalysisTest, MonoEqualsIdenticalStereo) {
  const std::vector<float> mono = Sine(1, 44100, 3, 440, {-12});
  std::vector<float> stereo;
  for (float s : mono) {
    stereo.push_back(s);
    stereo.push_back(s);
  }
  ReplayGainAnalysis a, b;
  ASSERT_TRUE(a.Init(44100));
  ASSERT_TRUE(b.Init(44100));
  AnalyseInto(a, mono, 1);
  AnalyseInto(b, stereo, 2);
  // The histograms must match bin for bin, so a mono sample has to count as the same sample in
  // both channels.
  EXPECT_EQ(0, std::memcmp(a.Histogram(), b.Histogram(), ReplayGainAnalysis::kHistogramBytes));
}

TEST(ReplayGainAnalysisTest, AgreesWithFfmpeg) {
  ScratchFolder scratch;
  const char* signals[] = {"synth 8 pinknoise vol 0.3", "synth 8 sine 1000 vol 0.5",
                           "synth 8 whitenoise vol 0.1 : synth 4 sine 200 vol 0.8"};
  const int rates[] = {44100, 48000, 32000, 22050, 16000, 11025, 8000, 24000, 12000, 88200, 96000, 192000};
  for (const char* signal : signals) {
    for (int rate : rates) {
      const std::string wav = scratch.File("rg.wav");
      ASSERT_TRUE(Shell("sox -R -n -c 2 -b 16 -r " + std::to_string(rate) + " '" + wav + "' " + signal));
      const std::vector<float> frames = ReadFloats(wav, scratch.File("rg.raw"));
      // A new analysis for each signal and rate, so no counts or filter state carry over.
      ReplayGainAnalysis rg;
      ASSERT_TRUE(rg.Init(rate));
      AnalyseInto(rg, frames, 2);
      const double ours = ReplayGainAnalysis::HistogramGain(rg.Histogram());
      const double theirs = FfmpegTrackGain(wav);
      ASSERT_FALSE(std::isnan(theirs)) << rate;
      EXPECT_NEAR(ours, theirs, 0.05) << signal << " at " << rate;
    }
  }
}

}  // namespace
