#include "dsp/ssrc/clSSRCCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

class QueueSource : public clSSRCCore::Source {
public:
  explicit QueueSource(int channels) : mChannels(channels) {}
  void Push(const double* frames, size_t count)
  {
    mData.insert(mData.end(), frames, frames + count * mChannels);
  }
  void PushSilence(size_t count) { mData.insert(mData.end(), count * mChannels, 0.0); }
  int64_t FramesQueued() const override
  {
    return static_cast<int64_t>((mData.size() - mHead) / mChannels);
  }
  void ReadFrames(double* dst, int frames) override
  {
    const size_t n = static_cast<size_t>(frames) * mChannels;
    std::copy(mData.begin() + mHead, mData.begin() + mHead + n, dst);
    mHead += n;
  }

private:
  int mChannels;
  std::vector<double> mData;
  size_t mHead = 0;
};

class VectorSink : public clSSRCCore::Sink {
public:
  explicit VectorSink(int channels) : mChannels(channels) {}
  bool WriteFrames(const double* frames, int count) override
  {
    out.insert(out.end(), frames, frames + static_cast<size_t>(count) * mChannels);
    return true;
  }
  std::vector<double> out;

private:
  int mChannels;
};

// Streams the interleaved input through a converter in chunks of chunkFrames, ending the
// stream the way the PCM front end does: silence to flush the filters on the last call,
// then the output cut to the length the input gives.
// threads limits the threads that filter the channels (0: one per channel, as far as
// there are CPUs); single asks for the FFT stage in single precision.
std::vector<double> Convert(int fs, int ft, int channels, const std::vector<double>& in,
                            size_t chunkFrames, std::vector<size_t>* callFrames = nullptr,
                            int threads = 0, bool single = false)
{
  clSSRCCore core;
  core.SetSinglePrecision(single);
  EXPECT_TRUE(core.Init(fs, ft, channels, threads));
  EXPECT_EQ(core.SinglePrecision(), single && fs > ft);
  if (threads > 0) {
    EXPECT_EQ(core.Threads(), std::min(threads, channels));
  }
  QueueSource source(channels);
  VectorSink sink(channels);
  const size_t frames = in.size() / channels;
  size_t pos = 0;
  for (;;) {
    const size_t n = std::min(chunkFrames, frames - pos);
    source.Push(in.data() + pos * channels, n);
    pos += n;
    const bool last = pos == frames;
    if (last)
      source.PushSilence(static_cast<size_t>(core.FlushFrames()));
    const size_t before = sink.out.size();
    EXPECT_TRUE(core.Run(source, last, sink));
    const size_t callSamples = sink.out.size() - before;
    if (last) {
      const int64_t expected = static_cast<int64_t>(frames) * ft / fs * channels;
      const int64_t excess = static_cast<int64_t>(sink.out.size()) - expected;
      if (excess > 0 && excess <= static_cast<int64_t>(callSamples))
        sink.out.resize(static_cast<size_t>(expected));
    }
    if (callFrames)
      callFrames->push_back((sink.out.size() - before) / channels);
    if (last)
      break;
  }
  return sink.out;
}

std::vector<double> Sine(int rate, double freq, double amplitude, size_t frames, int channels = 1,
                         int channel = 0)
{
  std::vector<double> v(frames * channels, 0.0);
  for (size_t i = 0; i < frames; ++i)
    v[i * channels + channel] = amplitude * std::sin(2 * kPi * freq * static_cast<double>(i) / rate);
  return v;
}

struct SineFit {
  double amplitude = 0; // of the fitted sine
  double delay = 0;     // output samples the fitted sine lags the ideal one by
  double residual = 0;  // RMS of what the sine does not explain
};

// Least-squares fit of a sine of frequency freq to samples [from, to) of one channel.
SineFit FitSine(const std::vector<double>& y, int channels, int channel, int rate, double freq,
                size_t from, size_t to)
{
  const double w = 2 * kPi * freq / rate;
  long double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (size_t t = from; t < to; ++t) {
    const double c = std::cos(w * t), s = std::sin(w * t), v = y[t * channels + channel];
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += v * c;
    ys += v * s;
  }
  const long double det = cc * ss - cs * cs;
  const double a = static_cast<double>((yc * ss - ys * cs) / det); // cos weight
  const double b = static_cast<double>((ys * cc - yc * cs) / det); // sin weight
  SineFit fit;
  fit.amplitude = std::hypot(a, b);
  // a cos + b sin = R sin(wt + phi), phi = atan2(a, b); a lag d means phi = -w d.
  fit.delay = -std::atan2(a, b) / w;
  long double sum = 0;
  for (size_t t = from; t < to; ++t) {
    const double e = y[t * channels + channel] - (a * std::cos(w * t) + b * std::sin(w * t));
    sum += e * e;
  }
  fit.residual = std::sqrt(static_cast<double>(sum / (to - from)));
  return fit;
}

double Db(double ratio)
{
  return 20 * std::log10(ratio);
}

struct Ratio {
  int fs, ft;
};

std::ostream& operator<<(std::ostream& os, const Ratio& r)
{
  return os << r.fs << "->" << r.ft;
}

const Ratio kRatios[] = {{44100, 48000}, {48000, 44100}, {96000, 48000}, {22050, 44100},
                         {44100, 176400}, {192000, 44100}, {44100, 8000}, {8000, 44100}};

class SSRCCoreRatios : public ::testing::TestWithParam<Ratio> {};

// A pass-band sine keeps its amplitude within the ripple of a 170 dB design, comes out at
// the same instant as it went in, and nothing else comes out with it.
TEST_P(SSRCCoreRatios, PassBandSineKeepsAmplitudeAndTiming)
{
  const Ratio r = GetParam();
  const size_t frames = static_cast<size_t>(r.fs) * 2;
  for (double f : {1000.0, 0.45 * std::min(r.fs, r.ft)}) {
    const std::vector<double> out = Convert(r.fs, r.ft, 1, Sine(r.fs, f, 0.5, frames), 10000);
    ASSERT_EQ(out.size(), frames * r.ft / r.fs);
    const size_t n = out.size();
    const SineFit fit = FitSine(out, 1, 0, r.ft, f, n / 4, 3 * n / 4);
    EXPECT_LT(std::fabs(Db(fit.amplitude / 0.5)), 1e-5) << f << " Hz";
    EXPECT_LT(std::fabs(fit.delay), 1e-3) << f << " Hz";
    EXPECT_LT(Db(fit.residual / (0.5 / std::sqrt(2.0))), -165) << f << " Hz";
  }
}

// The total output is exactly floor(n x ft / fs) frames whatever the length, from a few
// frames to several passes, and it does not depend on how the input was cut into blocks.
TEST_P(SSRCCoreRatios, OutputLengthFollowsTheRatio)
{
  const Ratio r = GetParam();
  for (size_t frames : {size_t(1), size_t(100), size_t(5023), size_t(5024), size_t(r.fs) + 17}) {
    const std::vector<double> in = Sine(r.fs, 440, 0.5, frames, 2, 1);
    const std::vector<double> out = Convert(r.fs, r.ft, 2, in, 3000);
    EXPECT_EQ(out.size() / 2, frames * r.ft / r.fs) << frames << " frames";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SSRCCoreRatios, ::testing::ValuesIn(kRatios));

// Above 192 kHz 16384 frames of silence last less than the filters' delay. When the silence
// happens to fill the last pass exactly, no zero padding follows it, and the end of the
// audio would stay inside the filters.
TEST(SSRCCore, HighRatesFlushTheWholeTail)
{
  const int fs = 384000, ft = 44100;
  // Find a length whose remainder plus the flush silence fills the final pass exactly.
  clSSRCCore probe;
  ASSERT_TRUE(probe.Init(fs, ft, 1));
  QueueSource source(1);
  VectorSink sink(1);
  const size_t head = 200000;
  source.PushSilence(head);
  ASSERT_TRUE(probe.Run(source, false, sink));
  const int64_t want = probe.FramesWanted();
  ASSERT_GT(want, probe.FlushFrames());
  const size_t frames = head - static_cast<size_t>(source.FramesQueued()) +
                        static_cast<size_t>(want - probe.FlushFrames());

  std::vector<double> in(frames, 0.5); // a DC level that lasts to the very end
  const std::vector<double> out = Convert(fs, ft, 1, in, frames);
  const size_t n = out.size();
  ASSERT_EQ(n, frames * ft / fs);
  // The level holds up to the last frames; the filters' ringing at the cut is small a
  // hundred frames before it.
  for (size_t i = n / 4; i < n - 100; ++i)
    ASSERT_NEAR(out[i], 0.5, 0.01) << "frame " << i << " of " << n;
}

struct StopBand {
  int fs, ft;
  double tone;  // Hz at the source
  double alias; // where what gets through would land at the target
};

std::ostream& operator<<(std::ostream& os, const StopBand& s)
{
  return os << s.fs << "->" << s.ft << " " << s.tone << " Hz";
}

class SSRCCoreStopBand : public ::testing::TestWithParam<StopBand> {};

// Going down, a tone above the target's Nyquist frequency must not fold back; going up,
// the images of a tone must not appear above the source's Nyquist frequency.
TEST_P(SSRCCoreStopBand, RejectsByTheDesignedAttenuation)
{
  const StopBand b = GetParam();
  const size_t frames = static_cast<size_t>(b.fs) * 2;
  const std::vector<double> out = Convert(b.fs, b.ft, 1, Sine(b.fs, b.tone, 0.5, frames), 20000);
  const size_t n = out.size();
  const SineFit fit = FitSine(out, 1, 0, b.ft, b.alias, n / 4, 3 * n / 4);
  EXPECT_LT(Db(fit.amplitude / 0.5), -170.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SSRCCoreStopBand,
                         ::testing::Values(StopBand{48000, 44100, 22100, 22000},
                                           StopBand{48000, 44100, 23000, 21100},
                                           StopBand{96000, 48000, 24100, 23900},
                                           StopBand{192000, 44100, 30000, 14100},
                                           StopBand{44100, 48000, 21000, 23100},
                                           StopBand{22050, 44100, 10000, 12050},
                                           StopBand{8000, 44100, 3900, 4100}));

TEST(SSRCCore, FirstPassAt44100To48000)
{
  clSSRCCore core;
  ASSERT_TRUE(core.Init(44100, 48000, 2, 1));
  EXPECT_EQ(core.FramesWanted(), 5024);
  QueueSource source(2);
  VectorSink sink(2);
  const std::vector<double> in = Sine(44100, 1000, 0.5, 5024, 2);
  source.Push(in.data(), 5023);
  ASSERT_TRUE(core.Run(source, false, sink));
  EXPECT_TRUE(sink.out.empty());
  source.Push(in.data() + 5023 * 2, 1);
  ASSERT_TRUE(core.Run(source, false, sink));
  // One pass yields ceil(16384 / 3) frames at K x 48000, of which the first 2730 are the
  // filters' delay.
  EXPECT_EQ(sink.out.size() / 2, 5462u - 2730u);
  EXPECT_EQ(core.FramesRead(), 5024);
  EXPECT_EQ(core.FramesWritten(), 5462 - 2730);
}

// With helper threads a pass is finished while the next one is filtered: its output comes
// with the call that reads the next pass, or with the stream's last call.
TEST(SSRCCore, WithHelpersAPassComesOutWithTheNextCall)
{
  const std::vector<double> in = Sine(44100, 1000, 0.5, 3 * 5024, 2);
  clSSRCCore one;
  ASSERT_TRUE(one.Init(44100, 48000, 2, 1));
  QueueSource oneSource(2);
  VectorSink oneSink(2);
  oneSource.Push(in.data(), 5024);
  ASSERT_TRUE(one.Run(oneSource, false, oneSink));
  ASSERT_EQ(oneSink.out.size() / 2, 5462u - 2730u);

  clSSRCCore core;
  ASSERT_TRUE(core.Init(44100, 48000, 2, 2));
  QueueSource source(2);
  VectorSink sink(2);
  source.Push(in.data(), 5024);
  ASSERT_TRUE(core.Run(source, false, sink));
  EXPECT_TRUE(sink.out.empty());
  EXPECT_EQ(core.FramesRead(), 5024);
  EXPECT_EQ(core.FramesWritten(), 0);
  const int next = core.FramesWanted();
  source.Push(in.data() + 5024 * 2, static_cast<size_t>(next) - 1);
  ASSERT_TRUE(core.Run(source, false, sink));
  EXPECT_TRUE(sink.out.empty());
  source.Push(in.data() + (5024 + next - 1) * 2, 1);
  ASSERT_TRUE(core.Run(source, false, sink));
  EXPECT_EQ(sink.out, oneSink.out);
  EXPECT_EQ(core.FramesWritten(), 5462 - 2730);
  // The stream's last call gives out the pending pass, although it reads nothing.
  ASSERT_TRUE(core.Run(source, true, sink));
  EXPECT_GT(sink.out.size(), oneSink.out.size());
  EXPECT_EQ(core.FramesRead(), 5024 + next);
}

TEST(SSRCCore, ShortStreamComesOutOnlyAtTheEnd)
{
  std::vector<size_t> calls;
  const std::vector<double> in = Sine(44100, 1000, 0.5, 4000);
  const std::vector<double> out = Convert(44100, 48000, 1, in, 1000, &calls);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0] + calls[1] + calls[2], 0u);
  EXPECT_EQ(calls[3], 4000u * 48000 / 44100);
  EXPECT_EQ(out.size(), calls[3]);
}

TEST(SSRCCore, BlockSizesDoNotChangeTheOutput)
{
  const std::vector<double> in = Sine(48000, 3000, 0.7, 100000, 2);
  const std::vector<double> reference = Convert(48000, 44100, 2, in, 100000);
  for (size_t chunk : {1u, 777u, 4096u, 33333u})
    EXPECT_EQ(Convert(48000, 44100, 2, in, chunk), reference) << chunk;
}

TEST(SSRCCore, ChannelsStaySeparate)
{
  const int channels = 6;
  const size_t frames = 88200;
  std::vector<double> in(frames * channels, 0.0);
  for (int ch = 0; ch < channels - 1; ++ch) {
    const std::vector<double> tone = Sine(44100, 500.0 * (ch + 1), 0.1 * (ch + 1), frames, channels, ch);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] += tone[i];
  }
  for (Ratio r : {Ratio{44100, 48000}, Ratio{44100, 22050}}) {
    const std::vector<double> out = Convert(r.fs, r.ft, channels, in, 8192);
    const size_t n = out.size() / channels;
    ASSERT_EQ(n, frames * r.ft / r.fs);
    for (int ch = 0; ch < channels - 1; ++ch) {
      const SineFit fit = FitSine(out, channels, ch, r.ft, 500.0 * (ch + 1), n / 4, 3 * n / 4);
      EXPECT_NEAR(fit.amplitude, 0.1 * (ch + 1), 1e-7) << r << " channel " << ch;
      EXPECT_LT(fit.residual, 1e-7) << r << " channel " << ch;
    }
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(out[i * channels + channels - 1], 0.0) << r << " silent channel, frame " << i;
  }
}

// Channels are filtered two at a time, an odd last one alone (on one thread): each channel
// of a multichannel stream must come out bit for bit as the same samples converted on their
// own, whichever of those paths it took (up and down, with fixed and any other tap counts),
// with each width of vector sums this processor has.
class SSRCCoreVectors : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override { clSSRCCore::LimitVectorBits(GetParam()); }
  void TearDown() override { clSSRCCore::LimitVectorBits(512); }
};

INSTANTIATE_TEST_SUITE_P(Widths, SSRCCoreVectors, ::testing::Values(512, 256, 128));

TEST_P(SSRCCoreVectors, EachChannelMatchesItsOwnMonoConversionExactly)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  for (Ratio r : {Ratio{44100, 48000}, Ratio{44100, 96000}, Ratio{96000, 44100}, Ratio{48000, 44100},
                  Ratio{22050, 44100}, Ratio{48000, 8000}}) {
    for (int channels : {2, 3}) {
      const size_t frames = static_cast<size_t>(r.fs) / 2 + 1234;
      std::vector<double> in(frames * channels);
      for (double& v : in)
        v = noise(random);
      const std::vector<double> out = Convert(r.fs, r.ft, channels, in, 20000, nullptr, 1);
      for (int ch = 0; ch < channels; ++ch) {
        std::vector<double> mono(frames);
        for (size_t i = 0; i < frames; ++i)
          mono[i] = in[i * channels + ch];
        const std::vector<double> alone = Convert(r.fs, r.ft, 1, mono, 20000);
        ASSERT_EQ(alone.size() * channels, out.size()) << r;
        for (size_t i = 0; i < alone.size(); ++i) {
          ASSERT_EQ(out[i * channels + ch], alone[i])
              << r << ", " << channels << " channels, channel " << ch << ", frame " << i;
        }
      }
    }
  }
}

// Going down with K = 3 the sub-filters' outputs go onto the history as whole frames: every
// length (the vector steps and every tail) and every misalignment of the arrays, each value
// in its place and nothing written past the last frame.
template <typename T>
void CheckInterleaveThree()
{
  for (int frames : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 31, 64, 1001}) {
    for (int shift : {0, 1, 3}) {
      std::vector<T> a(frames + 4), b(frames + 4), c(frames + 4);
      for (int i = 0; i < frames + 4; ++i) {
        a[i] = 1000.0 + i;
        b[i] = 2000.0 + i;
        c[i] = -3000.0 - i;
      }
      std::vector<double> out(static_cast<size_t>(frames) * 3 + 8, 0.5);
      clSSRCCore::InterleaveThree(a.data() + shift, b.data() + (shift + 1) % 4, c.data() + (shift + 2) % 4, frames,
                                  out.data() + shift);
      for (int i = 0; i < shift; ++i)
        ASSERT_EQ(out[i], 0.5) << frames << " frames, shift " << shift;
      for (int i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>(shift) + static_cast<size_t>(i) * 3;
        ASSERT_EQ(out[at], a[i + shift]) << frames << " frames, shift " << shift << ", frame " << i;
        ASSERT_EQ(out[at + 1], b[i + (shift + 1) % 4]) << frames << " frames, shift " << shift << ", frame " << i;
        ASSERT_EQ(out[at + 2], c[i + (shift + 2) % 4]) << frames << " frames, shift " << shift << ", frame " << i;
      }
      for (size_t i = static_cast<size_t>(shift) + static_cast<size_t>(frames) * 3; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.5) << frames << " frames, shift " << shift;
    }
  }
}

// Doubles are moved; floats (from a single-precision FFT stage) are widened exactly.
TEST_P(SSRCCoreVectors, InterleaveThreeTakesEachArrayInTurn)
{
  CheckInterleaveThree<double>();
  CheckInterleaveThree<float>();
}

// The vector sums add the same products in another order: the outputs stay within rounding
// of the plain code's.
TEST_P(SSRCCoreVectors, SumsEqualThePlainCodesUpToRounding)
{
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-0.9, 0.9);
  for (Ratio r : {Ratio{44100, 48000}, Ratio{96000, 44100}, Ratio{48000, 44100}, Ratio{48000, 8000}}) {
    const size_t frames = static_cast<size_t>(r.fs) / 4 + 321;
    std::vector<double> in(frames * 3);
    for (double& v : in)
      v = noise(random);
    const std::vector<double> out = Convert(r.fs, r.ft, 3, in, 5000, nullptr, 1);
    clSSRCCore::LimitVectorBits(128);
    const std::vector<double> plain = Convert(r.fs, r.ft, 3, in, 5000, nullptr, 1);
    clSSRCCore::LimitVectorBits(GetParam());
    ASSERT_EQ(out.size(), plain.size()) << r;
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_NEAR(out[i], plain[i], 1e-12) << r << ", sample " << i;
  }
}

// Going down, the FFT stage in single precision stays within -120 dB of full scale of the
// double one at every sample (the rounding of 16-bit samples lies at -98 dB), on any number
// of threads, and keeps the stop band that far down; going up the stage stays double.
TEST(SSRCCore, SinglePrecisionStageStaysWithin120DecibelsOfTheDoubleOne)
{
  std::mt19937 random(17);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (Ratio r : {Ratio{96000, 44100}, Ratio{48000, 44100}, Ratio{192000, 48000}, Ratio{44100, 22050},
                  Ratio{48000, 8000}}) {
    for (int channels : {1, 2, 6}) {
      const size_t frames = static_cast<size_t>(r.fs) / 2 + 777;
      std::vector<double> in(frames * channels);
      for (double& v : in)
        v = noise(random);
      const std::vector<double> exact = Convert(r.fs, r.ft, channels, in, 9000, nullptr, 1);
      for (int threads : {1, 2 * channels + 1}) {
        const std::vector<double> single = Convert(r.fs, r.ft, channels, in, 9000, nullptr, threads, true);
        ASSERT_EQ(single.size(), exact.size()) << r;
        double worst = 0.0, energy = 0.0;
        for (size_t i = 0; i < exact.size(); ++i) {
          const double d = single[i] - exact[i];
          worst = std::max(worst, std::fabs(d));
          energy += d * d;
        }
        EXPECT_LT(Db(worst), -120.0) << r << ", " << channels << " channels, " << threads << " threads";
        EXPECT_LT(Db(std::sqrt(energy / static_cast<double>(exact.size()))), -130.0)
            << r << ", " << channels << " channels, " << threads << " threads";
      }
    }
  }
  // A full-scale tone just above the new Nyquist frequency does not fold back.
  const std::vector<double> out = Convert(96000, 44100, 1, Sine(96000, 22300, 1.0, 192000), 20000, nullptr, 1, true);
  const size_t n = out.size();
  EXPECT_LT(Db(FitSine(out, 1, 0, 44100, 44100 - 22300, n / 4, 3 * n / 4).amplitude), -150.0);
  // Going up it is not taken.
  Convert(44100, 48000, 2, Sine(44100, 1000, 0.5, 20000, 2), 5000, nullptr, 1, true);
}

// The channels' FFT stage is shared out among threads in groups of neighbouring channels:
// any number of threads gives the very bits one thread gives.
TEST(SSRCCore, ThreadsDoNotChangeABit)
{
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-0.9, 0.9);
  for (Ratio r : {Ratio{44100, 48000}, Ratio{44100, 96000}, Ratio{96000, 44100}, Ratio{48000, 44100},
                  Ratio{22050, 44100}, Ratio{48000, 8000}}) {
    for (int channels : {2, 3, 5}) {
      const size_t frames = static_cast<size_t>(r.fs) / 8 + 999;
      std::vector<double> in(frames * channels);
      for (double& v : in)
        v = noise(random);
      const std::vector<double> one = Convert(r.fs, r.ft, channels, in, 7000, nullptr, 1);
      ASSERT_EQ(one.size(), frames * r.ft / r.fs * channels) << r;
      // Blocks of less than a pass and of the whole stream: passes then stay pending across
      // calls or follow each other within one.
      for (size_t chunk : {size_t{1500}, frames}) {
        // Two threads leave a group to the calling thread; channels + 1 give every group a
        // helper, 2 x channels + 1 (going down) two passes' groups.
        std::vector<int> counts = {2, 3, 2 * channels + 1};
        if (channels + 1 > 3)
          counts.push_back(channels + 1);
        for (int threads : counts) {
          const std::vector<double> many = Convert(r.fs, r.ft, channels, in, chunk, nullptr, threads);
          ASSERT_EQ(many.size(), one.size())
              << r << ", " << channels << " channels, " << threads << " threads, blocks of " << chunk;
          EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(double)), 0)
              << r << ", " << channels << " channels, " << threads << " threads, blocks of " << chunk;
        }
      }
    }
  }
}

// Going up with K = 2 or 3 the FFT stage runs as K filters at the target rate, on passes
// that after the first are longer: the outputs are the whole-rate filter's up to rounding,
// for streams that end inside the first pass, at its end, just after it and inside or at
// the end of later passes.
TEST(SSRCCore, SubFiltersAtTheTargetRateGiveTheWholeRateFiltersOutput)
{
  std::mt19937 random(5);
  std::uniform_real_distribution<double> noise(-0.5, 0.5);
  for (Ratio r : {Ratio{44100, 48000}, Ratio{32000, 44100}, Ratio{22050, 32000}, Ratio{8000, 11025},
                  Ratio{11025, 48000}}) {
    // The frames the first two passes take.
    clSSRCCore probe;
    ASSERT_TRUE(probe.Init(r.fs, r.ft, 1, 1));
    ASSERT_GT(probe.Design().oversampling, 1) << r;
    const size_t first = static_cast<size_t>(probe.FramesWanted());
    QueueSource probeSource(1);
    VectorSink probeSink(1);
    const std::vector<double> silence(first, 0.0);
    probeSource.Push(silence.data(), first);
    ASSERT_TRUE(probe.Run(probeSource, false, probeSink));
    const size_t second = static_cast<size_t>(probe.FramesWanted());
    for (size_t frames : {first / 3, first - 1, first, first + 1, first + second / 2, first + second,
                          first + 2 * second + 5}) {
      for (int channels : {1, 2}) {
        std::vector<double> in(frames * channels);
        for (double& v : in)
          v = noise(random);
        clSSRCCore split;
        clSSRCCore whole;
        whole.SetFullRateFilter(true);
        std::vector<double> outs[2];
        clSSRCCore* cores[2] = {&split, &whole};
        for (int i = 0; i < 2; ++i) {
          ASSERT_TRUE(cores[i]->Init(r.fs, r.ft, channels, 1));
          QueueSource source(channels);
          VectorSink sink(channels);
          source.Push(in.data(), frames);
          source.PushSilence(static_cast<size_t>(cores[i]->FlushFrames()));
          ASSERT_TRUE(cores[i]->Run(source, true, sink));
          outs[i] = sink.out;
        }
        // What the stream keeps (the flush silence may give out more, as far as the last
        // pass reaches).
        const size_t kept = frames * r.ft / r.fs * channels;
        ASSERT_GE(outs[0].size(), kept) << r << ", " << frames << " frames";
        ASSERT_GE(outs[1].size(), kept) << r << ", " << frames << " frames";
        for (size_t i = 0; i < kept; ++i) {
          ASSERT_NEAR(outs[0][i], outs[1][i], 1e-13)
              << r << ", " << frames << " frames, " << channels << " channels, sample " << i;
        }
      }
    }
  }
}

TEST(SSRCCore, PolyphaseTablesHoldTheWholePrototype)
{
  for (Ratio r : {Ratio{44100, 48000}, Ratio{48000, 44100}, Ratio{22050, 44100}}) {
    clSSRCCore core;
    ASSERT_TRUE(core.Init(r.fs, r.ft, 1));
    const clSSRCDesign& d = core.Design();
    const int p = d.polyPhases;
    double sum = 0;
    for (int row = 0; row < p; ++row) {
      for (int col = 0; col < d.polyTaps; ++col) {
        const int tap = row + col * p;
        if (tap >= d.polyLength)
          EXPECT_EQ(core.Coefficient(row, col), 0.0) << r << " row " << row << " col " << col;
        else
          EXPECT_EQ(core.Coefficient(row, col),
                    core.Coefficient((d.polyLength - 1 - tap) % p, (d.polyLength - 1 - tap) / p))
              << r << " the prototype is symmetric, tap " << tap;
        sum += core.Coefficient(row, col);
      }
    }
    // The prototype interpolates by P: its DC gain is P, so that the output keeps the level.
    EXPECT_NEAR(sum / p, 1.0, 1e-7) << r;
    double dc = 0;
    for (int tap = 0; tap < d.fftLength; ++tap)
      dc += core.FFTTap(tap);
    EXPECT_NEAR(dc, d.fftGain, 1e-7) << r;
  }
}

// Output t of the polyphase stage sits at prototype position x = start + t x step; it
// must read the row x mod P below the first input sample it covers, and the step table
// must move the window to that sample.
TEST(SSRCCore, PhaseOrderAndStepTrackTheReadPosition)
{
  for (Ratio r : {Ratio{44100, 48000}, Ratio{8000, 44100}, Ratio{48000, 44100}, Ratio{44100, 8000}}) {
    clSSRCCore core;
    ASSERT_TRUE(core.Init(r.fs, r.ft, 3));
    const clSSRCDesign& d = core.Design();
    const int64_t p = d.polyPhases;
    int64_t frame = 0;
    for (int64_t t = 0; t < 3 * d.orderSize; ++t) {
      const int i = static_cast<int>(t % d.orderSize);
      const int64_t x = t * d.polyStep;
      ASSERT_EQ(frame * p - x, core.Order(i)) << r << " output " << t;
      // Going up the step counts interleaved samples of 3 channels, going down elements.
      frame += d.up ? core.Step(i) / 3 : core.Step(i);
    }
  }
}

TEST(SSRCCore, UnsupportedRatioLeavesTheCoreEmpty)
{
  clSSRCCore core;
  ASSERT_TRUE(core.Init(44100, 48000, 2));
  EXPECT_FALSE(core.Init(12000, 352800, 2));
  EXPECT_FALSE(core.IsReady());
  EXPECT_EQ(core.FramesWanted(), 0);
  EXPECT_FALSE(core.Init(44100, 48000, 0));
  EXPECT_FALSE(core.Init(44100, 44100, 2));
  EXPECT_FALSE(core.Init(44100, 48000, 65535)) << "gigabytes of FFT blocks";

  QueueSource source(2);
  VectorSink sink(2);
  source.PushSilence(100000);
  EXPECT_TRUE(core.Run(source, true, sink));
  EXPECT_TRUE(sink.out.empty());
  EXPECT_EQ(source.FramesQueued(), 100000);
}

TEST(SSRCCore, InitStartsAFreshStream)
{
  const std::vector<double> in = Sine(44100, 1234, 0.5, 30000);
  clSSRCCore core;
  QueueSource first(1);
  VectorSink firstSink(1);
  ASSERT_TRUE(core.Init(44100, 48000, 1));
  first.Push(in.data(), 20000);
  ASSERT_TRUE(core.Run(first, false, firstSink));
  ASSERT_FALSE(firstSink.out.empty());

  // A second Init abandons the first stream's state.
  ASSERT_TRUE(core.Init(44100, 48000, 1));
  EXPECT_EQ(core.FramesRead(), 0);
  EXPECT_EQ(core.FramesWritten(), 0);
  QueueSource second(1);
  VectorSink secondSink(1);
  second.Push(in.data(), 20000);
  ASSERT_TRUE(core.Run(second, false, secondSink));
  EXPECT_EQ(secondSink.out, firstSink.out);
}

} // namespace
