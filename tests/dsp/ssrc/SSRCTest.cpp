#include "dsp/ssrc/clSSRC.h"

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

clWaveFormat Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
  clWaveFormat f(channels, rate, bits);
  if (tag == kWaveFormatIEEEFloat)
    f.SetFormat(kWaveFormatIEEEFloat);
  return f;
}

// One block of the given frames of a stream whose channel c carries a sine of
// 500 x (c + 1) Hz at amplitude 0.1 x (c + 1); frames are numbered from the stream start.
clAudioBuffer SineBlock(const clWaveFormat& format, size_t first, size_t frames)
{
  const int channels = format.GetChannels();
  clAudioBuffer block;
  block.Set(nullptr, static_cast<uint32_t>(frames * format.GetBlockAlign()), format, true, false);
  clPCMSamples view(block.data, format, nullptr);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      view.PutSample(i * channels + c, 0.1 * (c + 1) *
                                           std::sin(2 * kPi * 500.0 * (c + 1) * double(first + i) /
                                                    format.GetSampleRate()));
  return block;
}

struct Stream {
  std::vector<double> samples; // the whole output, read back as doubles
  std::vector<size_t> callBytes;
  clWaveFormat format;
  bool ok = true;
};

// Converts frames of the sine stream in blocks of blockFrames; the last call carries an
// empty block when emptyLast is set.
Stream ConvertStream(clSSRC& ssrc, const clWaveFormat& source, size_t frames, size_t blockFrames, bool emptyLast = false)
{
  Stream s;
  const int channels = source.GetChannels();
  size_t pos = 0;
  for (;;) {
    const size_t n = std::min(blockFrames, frames - pos);
    const bool last = emptyLast ? n == 0 : pos + n == frames;
    const clAudioBuffer block = n ? SineBlock(source, pos, n) : clAudioBuffer();
    pos += n;
    if (!ssrc.Process(block, false, last)) {
      s.ok = false;
      return s;
    }
    const clAudioBuffer& out = ssrc.output;
    s.callBytes.push_back(out.used);
    if (out.used) {
      s.format = out.format;
      clPCMSamples view(out.data, out.format, nullptr);
      const size_t count = out.used / out.format.GetBytesPerSample();
      for (size_t i = 0; i < count; ++i)
        s.samples.push_back(view.GetSample(i));
    }
    EXPECT_EQ(out.used % (channels * source.GetBytesPerSample()), 0u);
    if (last)
      break;
  }
  return s;
}

struct SineFit {
  double amplitude = 0, residual = 0;
};

SineFit Fit(const std::vector<double>& y, int channels, int c, double rate, double freq, size_t from, size_t to)
{
  const double w = 2 * kPi * freq / rate;
  long double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (size_t t = from; t < to; ++t) {
    const double co = std::cos(w * t), si = std::sin(w * t), v = y[t * channels + c];
    cc += co * co;
    ss += si * si;
    cs += co * si;
    yc += v * co;
    ys += v * si;
  }
  const long double det = cc * ss - cs * cs;
  const double a = static_cast<double>((yc * ss - ys * cs) / det);
  const double b = static_cast<double>((ys * cc - yc * cs) / det);
  long double e2 = 0;
  for (size_t t = from; t < to; ++t) {
    const double e = y[t * channels + c] - (a * std::cos(w * t) + b * std::sin(w * t));
    e2 += e * e;
  }
  return {std::hypot(a, b), std::sqrt(static_cast<double>(e2 / (to - from)))};
}

struct SampleCase {
  uint16_t tag, bits;
  int channels;
  double tolerance; // of the fitted amplitude and the residual: the type's resolution
};

std::ostream& operator<<(std::ostream& os, const SampleCase& c)
{
  return os << (c.tag == kWaveFormatIEEEFloat ? "float" : "int") << c.bits << "x" << c.channels;
}

class SSRCSampleTypes : public ::testing::TestWithParam<SampleCase> {};

// Every sample type and channel count comes out in the same type and count at the new
// rate, up and down, with each channel's tone intact to the resolution of the type. Going
// down, integers of 16 bits or fewer are filtered in single precision, the rest in double.
TEST_P(SSRCSampleTypes, ConvertsInTheSourceType)
{
  const SampleCase c = GetParam();
  for (const auto& [fs, ft] : {std::pair<uint32_t, uint32_t>{44100, 48000}, {48000, 44100}}) {
    const clWaveFormat source = Format(c.tag, static_cast<uint16_t>(c.channels), fs, c.bits);
    clSSRC ssrc;
    ASSERT_TRUE(ssrc.Init(source, ft));
    EXPECT_EQ(ssrc.SinglePrecision(), fs > ft && c.tag == kWaveFormatPCM && c.bits <= 16) << fs << "->" << ft;
    const size_t frames = fs;
    const Stream s = ConvertStream(ssrc, source, frames, fs / 2);
    ASSERT_TRUE(s.ok);
    const size_t outFrames = s.samples.size() / c.channels;
    EXPECT_EQ(outFrames, static_cast<size_t>(ft));
    EXPECT_EQ(s.format.GetSampleRate(), ft);
    EXPECT_EQ(s.format.GetChannels(), c.channels);
    EXPECT_EQ(s.format.GetBitsPerSample(), c.bits);
    EXPECT_EQ(s.format.GetFormatTag(), c.tag);
    EXPECT_EQ(s.format.GetBlockAlign(), c.channels * c.bits / 8);
    EXPECT_EQ(ssrc.GetTotalInputBytes(), frames * source.GetBlockAlign());
    EXPECT_EQ(ssrc.GetTotalOutputBytes(), outFrames * source.GetBlockAlign());
    for (int ch = 0; ch < c.channels; ++ch) {
      const SineFit fit =
          Fit(s.samples, c.channels, ch, static_cast<int>(ft), 500.0 * (ch + 1), outFrames / 4, 3 * outFrames / 4);
      EXPECT_NEAR(fit.amplitude, 0.1 * (ch + 1), c.tolerance) << fs << "->" << ft << ", channel " << ch;
      EXPECT_LT(fit.residual, c.tolerance) << fs << "->" << ft << ", channel " << ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, SSRCSampleTypes,
                         ::testing::Values(SampleCase{kWaveFormatPCM, 8, 1, 2e-2}, SampleCase{kWaveFormatPCM, 16, 1, 1e-4},
                                           SampleCase{kWaveFormatPCM, 16, 2, 1e-4}, SampleCase{kWaveFormatPCM, 24, 2, 1e-6},
                                           SampleCase{kWaveFormatPCM, 24, 6, 1e-6}, SampleCase{kWaveFormatPCM, 32, 3, 1e-8},
                                           SampleCase{kWaveFormatIEEEFloat, 32, 2, 1e-7},
                                           SampleCase{kWaveFormatIEEEFloat, 32, 5, 1e-7},
                                           SampleCase{kWaveFormatIEEEFloat, 64, 4, 2e-9}));

TEST(SSRC, EqualRatesPassBlocksThrough)
{
  const clWaveFormat source = Format(kWaveFormatPCM, 2, 44100, 16);
  clSSRC ssrc;
  ASSERT_TRUE(ssrc.Init(source, 44100));
  const clAudioBuffer block = SineBlock(source, 0, 1000);

  ASSERT_TRUE(ssrc.Process(block, true, false));
  EXPECT_EQ(ssrc.output.data, block.data) << "borrowed when sharing is allowed";
  EXPECT_EQ(ssrc.output.used, block.used);

  ASSERT_TRUE(ssrc.Process(block, false, true));
  EXPECT_NE(ssrc.output.data, block.data) << "copied otherwise";
  ASSERT_EQ(ssrc.output.used, block.used);
  EXPECT_EQ(std::memcmp(ssrc.output.data, block.data, block.used), 0);
  EXPECT_EQ(ssrc.output.format.GetSampleRate(), 44100u);
}

TEST(SSRC, EmptyLastBlockFlushesTheTail)
{
  const clWaveFormat source = Format(kWaveFormatPCM, 2, 48000, 24);
  for (bool emptyLast : {false, true}) {
    clSSRC ssrc;
    ASSERT_TRUE(ssrc.Init(source, 44100));
    const Stream s = ConvertStream(ssrc, source, 100000, 24000, emptyLast);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.samples.size() / 2, size_t(100000) * 44100 / 48000);
    // The flush call carries the audio the filters still held.
    EXPECT_GT(s.callBytes.back(), 2000u * 6);
  }
}

TEST(SSRC, StreamShorterThanOnePassComesOutAtTheEnd)
{
  const clWaveFormat source = Format(kWaveFormatPCM, 1, 44100, 16);
  clSSRC ssrc;
  ASSERT_TRUE(ssrc.Init(source, 48000));
  const Stream s = ConvertStream(ssrc, source, 3000, 1000);
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.callBytes.size(), 3u);
  EXPECT_EQ(s.callBytes[0] + s.callBytes[1], 0u);
  EXPECT_EQ(s.callBytes[2], size_t(3000) * 48000 / 44100 * 2);
}

TEST(SSRC, EmptyStreamGivesNoOutput)
{
  const clWaveFormat source = Format(kWaveFormatPCM, 2, 44100, 16);
  clSSRC ssrc;
  ASSERT_TRUE(ssrc.Init(source, 48000));
  ASSERT_TRUE(ssrc.Process(clAudioBuffer(), false, true));
  EXPECT_EQ(ssrc.output.used, 0u);
  EXPECT_EQ(ssrc.GetTotalOutputBytes(), 0u);
}

// Integer output clips where the filters overshoot a full-scale square wave; float output
// keeps the values beyond full scale.
TEST(SSRC, IntegerOutputClipsAndFloatDoesNot)
{
  for (uint16_t tag : {kWaveFormatPCM, kWaveFormatIEEEFloat}) {
    const uint16_t bits = tag == kWaveFormatPCM ? 16 : 32;
    const clWaveFormat source = Format(tag, 1, 44100, bits);
    clAudioBuffer block;
    const size_t frames = 20000;
    block.Set(nullptr, static_cast<uint32_t>(frames * source.GetBlockAlign()), source, true, false);
    clPCMSamples in(block.data, source, nullptr);
    for (size_t i = 0; i < frames; ++i)
      in.PutSample(i, (i / 50) % 2 ? 1.0 : -1.0);
    clSSRC ssrc;
    ASSERT_TRUE(ssrc.Init(source, 48000));
    ASSERT_TRUE(ssrc.Process(block, false, true));
    clPCMSamples out(ssrc.output.data, ssrc.output.format, nullptr);
    double peak = 0;
    int32_t peakInt = 0;
    for (size_t i = 0; i < ssrc.output.used / source.GetBlockAlign(); ++i) {
      peak = std::max(peak, out.GetSample(i));
      peakInt = std::max(peakInt, out.GetSampleInt32(i));
    }
    if (tag == kWaveFormatPCM)
      EXPECT_EQ(peakInt, 32767 << 16) << "clipped at the top of the range, not wrapped";
    else
      EXPECT_GT(peak, 1.05) << "the Gibbs overshoot survives in float";
  }
}

// A non-empty options text makes the 16-bit writer round at 32-bit resolution and then
// shift, so each sample lands at most one step below the plain rounding.
TEST(SSRC, OptionsSwitchTheWriterToDitheredWrites)
{
  const clWaveFormat source = Format(kWaveFormatPCM, 2, 44100, 16);
  clSSRC plain, dithered;
  ASSERT_TRUE(plain.Init(source, 48000));
  ASSERT_TRUE(dithered.Init(source, 48000, L"-dither=1"));
  const Stream a = ConvertStream(plain, source, 30000, 30000), b = ConvertStream(dithered, source, 30000, 30000);
  ASSERT_EQ(a.samples.size(), b.samples.size());
  size_t lower = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    const long diff = std::lround((a.samples[i] - b.samples[i]) * 32768);
    ASSERT_TRUE(diff == 0 || diff == 1) << i;
    lower += diff == 1;
  }
  EXPECT_GT(lower, a.samples.size() / 4);
}

TEST(SSRC, RefusesWhatItCannotConvert)
{
  struct Case {
    clWaveFormat format;
    uint32_t target;
    const char* why;
  };
  clWaveFormat alaw(1, 44100, 8);
  alaw.SetFormat(kWaveFormatALaw);
  const Case cases[] = {
      {Format(kWaveFormatPCM, 2, 2000000000, 16), 8000, "rates too far apart for any filter"},
      {Format(kWaveFormatPCM, 0, 44100, 16), 48000, "no channels"},
      {Format(kWaveFormatPCM, 2, 44100, 4), 48000, "fewer than 8 bits"},
      {Format(kWaveFormatPCM, 2, 44100, 20), 48000, "no sample layout"},
      {alaw, 48000, "A-law is not linear PCM"},
      {Format(kWaveFormatPCM, 2, 44100, 16), 0, "no target rate"},
      {Format(kWaveFormatPCM, 2, 44100, 16), 3000000000u, "target rate beyond 32 bits"},
  };
  for (const Case& c : cases) {
    clSSRC ssrc;
    EXPECT_FALSE(ssrc.Init(c.format, c.target)) << c.why;
    const clWaveFormat pcm = Format(kWaveFormatPCM, 2, 44100, 16);
    EXPECT_FALSE(ssrc.Process(SineBlock(pcm, 0, 100), false, true)) << c.why;
  }
}

struct GeneralCase {
  uint32_t source, target;
  bool general; // the two-stage design cannot step through this pair
};

std::ostream& operator<<(std::ostream& os, const GeneralCase& c)
{
  return os << c.source << "->" << c.target;
}

class SSRCAnyRates : public ::testing::TestWithParam<GeneralCase> {};

// Any two rates convert: the pairs the two-stage design steps through go that way, every
// other one by the general method, at its stated quality: each channel's tone (500 and
// 1000 Hz, inside the pass band of every pair here) comes out at its level and more than
// 120 dB above what differs from a perfect sine, no delay, and the stream's length is
// floor(input x target / source).
TEST_P(SSRCAnyRates, ConvertsAtTheStatedQuality)
{
  const GeneralCase& c = GetParam();
  const clWaveFormat source = Format(kWaveFormatIEEEFloat, 2, c.source, 64);
  clSSRC ssrc;
  ASSERT_TRUE(ssrc.Init(source, c.target));
  EXPECT_EQ(ssrc.UsesGeneralMethod(), c.general);
  EXPECT_TRUE(clSSRC::CanConvert(c.source, c.target));
  const size_t frames = c.source / 2 + 77; // half a second and a bit
  const Stream s = ConvertStream(ssrc, source, frames, 4099);
  ASSERT_TRUE(s.ok);
  const size_t expected = static_cast<size_t>(static_cast<uint64_t>(frames) * c.target / c.source);
  ASSERT_EQ(s.samples.size(), expected * 2);
  // Away from the ends, where a filter meets the silence around the stream.
  const size_t from = c.target / 20, to = expected - c.target / 20;
  for (int ch = 0; ch < 2; ++ch) {
    const double freq = 500.0 * (ch + 1), level = 0.1 * (ch + 1);
    double error = 0;
    for (size_t t = from; t < to; ++t) {
      const double e = s.samples[t * 2 + ch] - level * std::sin(2 * kPi * freq * double(t) / c.target);
      error += e * e;
    }
    const double rms = std::sqrt(error / double(to - from));
    EXPECT_LT(20 * std::log10(rms / (level / std::sqrt(2.0)) + 1e-300), -120.0) << c << " channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, SSRCAnyRates,
                         ::testing::Values(GeneralCase{44056, 48000, true}, GeneralCase{35467, 44100, true},
                                           GeneralCase{12000, 352800, true}, GeneralCase{48000, 44057, true},
                                           GeneralCase{383999, 384000, true}, GeneralCase{96001, 8017, true},
                                           GeneralCase{44100, 48000, false}));

TEST(SSRC, InitStartsAFreshStream)
{
  const clWaveFormat source = Format(kWaveFormatIEEEFloat, 2, 96000, 32);
  clSSRC ssrc;
  ASSERT_TRUE(ssrc.Init(source, 44100));
  // Half a stream, abandoned with input still queued.
  ASSERT_TRUE(ssrc.Process(SineBlock(source, 0, 70000), false, false));
  ASSERT_TRUE(ssrc.Init(source, 44100));
  EXPECT_EQ(ssrc.GetTotalInputBytes(), 0u);
  EXPECT_EQ(ssrc.GetTotalOutputBytes(), 0u);
  const Stream again = ConvertStream(ssrc, source, 50000, 50000);
  clSSRC fresh;
  ASSERT_TRUE(fresh.Init(source, 44100));
  const Stream reference = ConvertStream(fresh, source, 50000, 50000);
  EXPECT_EQ(again.samples, reference.samples);
}

} // namespace
