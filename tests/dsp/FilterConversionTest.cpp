// The resampler, the low-pass filter and the equaliser through the built program
// ("orbisync -transmuter"), on sources made by sox, the resampler checked against sox's
// own very-high-quality rate conversion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/LoudnessTestSupport.h"
#include "dsp/TransmuterRun.h"
#include "dsp/ssrc/clRealFFT.h"

using namespace dsptest;

namespace {

struct Wave {
  int Channels = 0;
  int Bits = 0;
  int Tag = 0;
  uint32_t Rate = 0;
  Bytes Data;
  size_t Frames() const { return Channels && Bits ? Data.size() / (Channels * Bits / 8) : 0; }
  double Sample(size_t frame, int channel) const {
    const size_t i = frame * Channels + channel;
    if (Tag == 3) return GetFloat(Data, i);
    if (Bits == 24) return Get24(Data, i) / 8388608.0;
    return Get16(Data, i) / 32768.0;
  }
};

uint32_t U32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// The fmt and data chunks of a RIFF/WAVE file (an extensible fmt taken by its sub-format).
Wave ReadWave(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wave w;
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const uint32_t size = U32(b, at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      w.Tag = b[at + 8] | b[at + 9] << 8;
      if (w.Tag == 0xFFFE && at + 34 <= b.size()) w.Tag = b[at + 32] | b[at + 33] << 8;
      w.Channels = b[at + 10] | b[at + 11] << 8;
      w.Rate = U32(b, at + 12);
      w.Bits = b[at + 22] | b[at + 23] << 8;
    } else if (id == "data") {
      const size_t end = std::min(b.size(), at + 8 + size);
      w.Data.assign(b.begin() + at + 8, b.begin() + end);
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 500 && term > sum * 1e-18; ++k) {
    term *= (x / 2 / k) * (x / 2 / k);
    sum += term;
  }
  return sum;
}

// The highest level (dBFS of a sine) in from..to Hz over all channels and all
// half-overlapping windows of 16384 frames, through a Kaiser window (beta 20) whose
// side lobes lie far below anything measured here.
double PeakLevelDB(const Wave& w, double from, double to) {
  const size_t n = 16384;
  std::vector<double> window(n);
  double sum = 0;
  for (size_t j = 0; j < n; ++j) {
    const double r = 2.0 * j / (n - 1) - 1.0;
    window[j] = BesselI0(20 * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(20);
    sum += window[j];
  }
  clRealFFT fft;
  EXPECT_TRUE(fft.Init(n));
  clRealFFT::Array data = clRealFFT::Allocate(n);
  double peak = 0;
  for (int c = 0; c < w.Channels; ++c)
    for (size_t at = 0; at + n <= w.Frames(); at += n / 2) {
      for (size_t j = 0; j < n; ++j) data[j] = w.Sample(at + j, c) * window[j];
      data[n] = data[n + 1] = 0;
      fft.Forward(data.get());
      for (size_t k = static_cast<size_t>(from * n / w.Rate); k <= static_cast<size_t>(to * n / w.Rate) && k <= n / 2; ++k)
        peak = std::max(peak, std::hypot(data[2 * k], data[2 * k + 1]) * 2 / sum);
    }
  return 20 * std::log10(peak + 1e-300);
}

TEST(FilterConversion, ResampleSweepTo48kHzMatchesSoxWithCleanImageBand) {
  ScratchFolder scratch;
  const std::string src = scratch.File("sweep.wav"), theirs = scratch.File("sox.wav"), out = scratch.File("out.wav");
  ASSERT_TRUE(RunShell("sox -n -r 44100 -b 24 -c 2 " + src + " synth 10 sine 20-21900 gain -1"));
  ASSERT_TRUE(RunShell("sox " + src + " -e floating-point -b 32 " + theirs + " rate -v -s 48000"));
  std::string log;
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave",
                         "-dspeffect1=Resample=-frequency=48000"},
                        scratch.Path(), log),
            0)
      << log;
  const Wave ours = ReadWave(out), reference = ReadWave(theirs);
  ASSERT_EQ(ours.Rate, 48000u);
  ASSERT_EQ(ours.Bits, 24);
  ASSERT_EQ(ours.Channels, 2);
  EXPECT_EQ(ours.Frames(), 480000u);
  ASSERT_EQ(reference.Frames(), 480000u);

  // Nothing of the sweep's images between 22.2 and 24 kHz.
  EXPECT_LT(PeakLevelDB(ours, 22200, 24000), -130.0);
  // The sweep keeps its level: a sine at -1 dBFS has an RMS of -4 dBFS.
  double squares = 0;
  for (size_t i = 0; i < 9 * 48000; ++i) squares += ours.Sample(i, 0) * ours.Sample(i, 0);
  EXPECT_NEAR(10 * std::log10(squares / (9 * 48000)), -1.0 - 3.0103, 0.05);

  // Zero lag against sox: the cross-correlation peaks at 0, and the two agree closely
  // while the sweep is below sox's pass-band edge (the first 9 seconds).
  double best = -1e300;
  int bestLag = 99;
  for (int lag = -8; lag <= 8; ++lag) {
    double s = 0;
    for (size_t i = 100; i + 100 < 480000; ++i) s += ours.Sample(i, 0) * reference.Sample(i + lag, 0);
    if (s > best) best = s, bestLag = lag;
  }
  EXPECT_EQ(bestLag, 0);
  double diff = 0, power = 0;
  for (size_t i = 1000; i < 9 * 48000; ++i) {
    const double a = ours.Sample(i, 1), b = reference.Sample(i, 1);
    diff += (a - b) * (a - b);
    power += b * b;
  }
  EXPECT_LT(10 * std::log10(diff / power), -60.0);
}

struct OddRateCase {
  uint32_t Source, Target;
};

class ResampleOddRates : public ::testing::TestWithParam<OddRateCase> {};

// Rates whose ratio the two-stage design cannot step through convert by the general
// method and agree with sox's very-high-quality conversion within that method's stated
// quality (120 dB): two tones, every sample, no lag; the length is the ratio's.
TEST_P(ResampleOddRates, MatchSoxWithinTheStatedQuality) {
  const OddRateCase& c = GetParam();
  ScratchFolder scratch;
  const std::string src = scratch.File("tones.wav"), theirs = scratch.File("sox.wav"), out = scratch.File("out.wav");
  ASSERT_TRUE(RunShell("sox -n -r " + std::to_string(c.Source) + " -e floating-point -b 32 -c 2 " + src +
                       " synth 2 sine 1000 sine 3000 gain -3"));
  ASSERT_TRUE(RunShell("sox " + src + " -e floating-point -b 32 " + theirs + " rate -v " + std::to_string(c.Target)));
  std::string log;
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave",
                           "-dspeffect1=Resample=-frequency=" + std::to_string(c.Target)},
                          scratch.Path(), log),
            0)
      << log;
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
  const Wave source = ReadWave(src), ours = ReadWave(out), reference = ReadWave(theirs);
  ASSERT_EQ(ours.Rate, c.Target);
  ASSERT_EQ(ours.Tag, 3);
  EXPECT_EQ(ours.Frames(), static_cast<size_t>(uint64_t(source.Frames()) * c.Target / c.Source));
  ASSERT_GT(reference.Frames(), size_t(c.Target));
  const size_t from = c.Target / 10, to = std::min(ours.Frames(), reference.Frames()) - c.Target / 10;
  for (int ch = 0; ch < 2; ++ch) {
    double diff = 0, power = 0;
    for (size_t i = from; i < to; ++i) {
      const double a = ours.Sample(i, ch), b = reference.Sample(i, ch);
      diff += (a - b) * (a - b);
      power += b * b;
    }
    EXPECT_LT(10 * std::log10(diff / power), -110.0) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ResampleOddRates,
                         ::testing::Values(OddRateCase{44056, 48000}, OddRateCase{35467, 44100}),
                         [](const ::testing::TestParamInfo<OddRateCase>& info) {
                           return std::to_string(info.param.Source) + "to" + std::to_string(info.param.Target);
                         });

// An encoder that takes other rates than the source's converts into the nearest it takes,
// whatever the source's rate.
TEST(FilterConversion, AnEncoderTakesASourceOfAnyRate) {
  struct Case {
    uint32_t Source;
    const char* Encoder;
    const char* Output;
    std::vector<std::string> Extra;
    uint32_t Target;
  };
  // At 192 kb/s MP3 takes 32, 44.1 and 48 kHz; the encoder goes to 44.1 kHz from any other.
  const Case cases[] = {
      {44056, "mp3 (Lame)", "a.mp3", {"-b=192"}, 44100},
      {35467, "mp3 (Lame)", "b.mp3", {"-b=192"}, 44100},
      {35467, "mp3 (Lame)", "c.mp3", {"-b=192", "-freq=48000"}, 48000},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const std::string src = scratch.File("tone.wav"), out = scratch.File(c.Output);
    ASSERT_TRUE(RunShell("sox -n -r " + std::to_string(c.Source) + " -b 16 -c 2 " + src + " synth 1 sine 1000 gain -3"));
    std::vector<std::string> args = {"-infile=" + src, "-outfile=" + out, std::string("-convert_to=") + c.Encoder};
    args.insert(args.end(), c.Extra.begin(), c.Extra.end());
    std::string log;
    EXPECT_EQ(RunTransmuter(args, scratch.Path(), log), 0) << c.Encoder << " from " << c.Source << ": " << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    const std::string rate = scratch.File("rate.txt");
    // In a subshell: RunShell sends the command's own output away.
    ASSERT_TRUE(RunShell("(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 " + out +
                         " > " + rate + ")"));
    std::ifstream in(rate);
    uint32_t got = 0;
    in >> got;
    EXPECT_EQ(got, c.Target) << c.Encoder << " from " << c.Source;
  }
}

TEST(FilterConversion, LowpassWithoutCutoffRunsOn44100HzAndEqualiserBoostsItsBand) {
  ScratchFolder scratch;
  const std::string src = scratch.File("tones.wav");
  // Left: 1 kHz, right: 10 kHz, both at -12 dBFS.
  ASSERT_TRUE(RunShell("sox -n -r 44100 -b 16 -c 2 " + src + " synth 2 sine 1000 sine 10000 gain -12"));
  const Wave source = ReadWave(src);
  std::string log;
  const std::string low = scratch.File("low.wav");
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + low, "-convert_to=Wave", "-dspeffect1=Lowpass="},
                        scratch.Path(), log),
            0)
      << log;
  const Wave filtered = ReadWave(low);
  EXPECT_EQ(filtered.Data.size(), source.Data.size());
  EXPECT_NEAR(PeakLevelDB(filtered, 900, 1100), PeakLevelDB(source, 900, 1100), 0.1);

  // The band from 8372 to 11840 Hz (band 15) at +6 dB: the 10 kHz tone gains 6 dB, the
  // 1 kHz tone keeps its level; the length and the timing stay.
  const std::string eq = scratch.File("eq.wav");
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + eq, "-convert_to=Wave",
                         "-dspeffect1=Graphic Equalizer=-EQ=\"0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60\""},
                        scratch.Path(), log),
            0)
      << log;
  const Wave equalised = ReadWave(eq);
  ASSERT_EQ(equalised.Data.size(), source.Data.size());
  EXPECT_NEAR(PeakLevelDB(equalised, 9900, 10100) - PeakLevelDB(source, 9900, 10100), 6.0, 0.5);
  EXPECT_NEAR(PeakLevelDB(equalised, 900, 1100) - PeakLevelDB(source, 900, 1100), 0.0, 0.2);
  for (size_t i = 20000; i < 21000; i += 7) ASSERT_NEAR(equalised.Sample(i, 0), source.Sample(i, 0), 0.002) << i;
}

// A 10 s file of clicks through the equaliser and the low-pass filter comes out as long as
// it went in, every click in its place: the last one 10 ms before the end too.
TEST(FilterConversion, EqualiserAndLowpassKeepLengthAndTiming) {
  ScratchFolder scratch;
  const std::string src = scratch.File("clicks.wav");
  const std::vector<size_t> clicks = {22050, 220500, 441000 - 441};
  std::vector<float> audio(441000 * 2, 0.0f);
  for (size_t at : clicks) audio[at * 2] = audio[at * 2 + 1] = 0.5f;
  ASSERT_TRUE(loudtest::WriteWave(src, 2, 44100, 0, audio));
  for (const char* effect : {"-dspeffect1=Lowpass=-freq=12000",
                             "-dspeffect1=Graphic Equalizer=-EQ=\"60, 0, -60, 0, 60, 0, -60, 0, 60, 0, -60, 0, 60, 0, -60, 0, 60\""}) {
    const std::string out = scratch.File("out.wav");
    std::string log;
    ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave", effect}, scratch.Path(), log), 0)
        << log;
    const Wave w = ReadWave(out);
    ASSERT_EQ(w.Frames(), 441000u) << effect;
    for (size_t click : clicks) {
      size_t at = click - 2000;
      for (size_t i = click - 2000; i < std::min<size_t>(click + 2000, w.Frames()); ++i)
        if (std::fabs(w.Sample(i, 1)) > std::fabs(w.Sample(at, 1))) at = i;
      EXPECT_EQ(at, click) << effect;
    }
  }
}

TEST(FilterConversion, FilterPagesWithoutEffectsAndBadRatesFail) {
  ScratchFolder scratch;
  const std::string src = scratch.File("one.wav");
  ASSERT_TRUE(RunShell("sox -n -r 44100 -b 16 -c 1 " + src + " synth 0.5 sine 500"));
  std::string log;
  for (const char* name : {"Highpass", "Bandpass Filter"}) {
    EXPECT_NE(RunTransmuter({"-infile=" + src, "-outfile=" + scratch.File("a.wav"), "-convert_to=Wave",
                           std::string("-dspeffect1=") + name + "=-freq=1000"},
                          scratch.Path(), log),
              0);
    EXPECT_NE(log.find(std::string("Error: Unable to load DSP Effect '") + name + "'."), std::string::npos) << log;
  }
  EXPECT_NE(RunTransmuter({"-infile=" + src, "-outfile=" + scratch.File("b.wav"), "-convert_to=Wave",
                         "-dspeffect1=Resample=-fmin=48000"},
                        scratch.Path(), log),
            0);
  EXPECT_NE(log.find("Error: DSP Resample has no rate to convert to: its settings give neither -frequency nor both "
                     "-fmin and -fmax."),
            std::string::npos)
      << log;
  // In words: no dump of the formats.
  EXPECT_EQ(log.find("Format Tag"), std::string::npos) << log;
  EXPECT_NE(RunTransmuter({"-infile=" + src, "-outfile=" + scratch.File("c.wav"), "-convert_to=Wave",
                         "-dspeffect1=Lowpass=-freq=22050"},
                        scratch.Path(), log),
            0);
  EXPECT_NE(log.find("FIR frequency cutoff invalid should be > 0 and < (SampleRate / 2)"), std::string::npos) << log;
}

}  // namespace
