// A float source with samples that are not numbers (NaN, infinity) through the program:
// they become silence where the source enters the chain, with one warning line, so that
// gains, peaks and filtered audio come out as for a source with zeros there.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/LoudnessTestSupport.h"
#include "dsp/TransmuterRun.h"

using namespace dsptest;

namespace {

std::string FlacTag(const std::string& path, const std::string& name) {
  std::string value = loudtest::Capture("metaflac --show-tag=" + name + " '" + path + "'");
  const size_t eq = value.find('=');
  if (eq == std::string::npos) return "";
  value = value.substr(eq + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

struct Sources {
  std::string Broken;  // one NaN and one infinity
  std::string Clean;   // zeros in their places
  float Peak = 0;
};

Sources MakeSources(const ScratchFolder& scratch) {
  const int rate = 44100, frames = rate * 6;
  std::vector<float> audio(static_cast<size_t>(frames) * 2);
  for (int f = 0; f < frames; ++f) {
    audio[static_cast<size_t>(f) * 2] = static_cast<float>(0.4 * std::sin(2 * M_PI * 1000 * f / rate));
    audio[static_cast<size_t>(f) * 2 + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1500 * f / rate));
  }
  const size_t nanAt = 2 * 100000, infAt = 2 * 200000 + 1;
  audio[nanAt] = audio[infAt] = 0.0f;
  Sources s;
  for (float v : audio) s.Peak = std::max(s.Peak, std::fabs(v));
  s.Clean = scratch.File("clean.wav");
  s.Broken = scratch.File("broken.wav");
  EXPECT_TRUE(loudtest::WriteWave(s.Clean, 2, rate, 0, audio));
  audio[nanAt] = NAN;
  audio[infAt] = INFINITY;
  EXPECT_TRUE(loudtest::WriteWave(s.Broken, 2, rate, 0, audio));
  return s;
}

TEST(NonFiniteConversion, ReplayGainItemsAreThoseOfTheCleanSource) {
  ScratchFolder scratch;
  const Sources sources = MakeSources(scratch);
  for (const char* settings : {"", "-nor128"}) {
    std::string gains[2], peaks[2], log;
    const std::string inputs[2] = {sources.Clean, sources.Broken};
    for (int i = 0; i < 2; ++i) {
      const std::string out = scratch.File("out" + std::to_string(i) + ".flac");
      ASSERT_EQ(RunTransmuter({"-infile=" + inputs[i], "-outfile=" + out, "-convert_to=FLAC",
                               std::string("-dspeffect1=ReplayGain=") + settings, "-dspeffect2=Bit Depth=-depth=24"},
                              scratch.Path(), log),
                0)
          << log;
      gains[i] = FlacTag(out, "REPLAYGAIN_TRACK_GAIN");
      peaks[i] = FlacTag(out, "REPLAYGAIN_TRACK_PEAK");
    }
    ASSERT_FALSE(gains[0].empty()) << settings;
    EXPECT_EQ(gains[1], gains[0]) << settings;
    EXPECT_EQ(peaks[1], peaks[0]) << settings;
    // One line tells of the two samples.
    EXPECT_NE(log.find("Warning: Audio data contains 2 samples that are not numbers (NaN or infinity); they were "
                       "replaced by silence."),
              std::string::npos)
        << log;
  }
}

// Filters would spread one such sample over their whole length as full-scale noise; here
// the output is that of the clean source to the bit, and no louder than the source but for
// the filters' own ringing at the gaps (a few per cent).
TEST(NonFiniteConversion, FilteredOutputIsThatOfTheCleanSource) {
  ScratchFolder scratch;
  const Sources sources = MakeSources(scratch);
  for (const char* effect : {"-dspeffect1=Resample=-frequency=48000", "-dspeffect1=Lowpass=-freq=8000",
                             "-dspeffect1=Graphic Equalizer=-EQ=\"0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -60, -60\""}) {
    WaveData waves[2];
    const std::string inputs[2] = {sources.Clean, sources.Broken};
    for (int i = 0; i < 2; ++i) {
      const std::string out = scratch.File("filtered" + std::to_string(i) + ".wav");
      std::string log;
      ASSERT_EQ(RunTransmuter({"-infile=" + inputs[i], "-outfile=" + out, "-convert_to=Wave", effect}, scratch.Path(), log),
                0)
          << log;
      waves[i] = ReadWaveFile(out);
    }
    ASSERT_EQ(waves[1].Bits, 32) << effect;
    ASSERT_GT(waves[1].Data.size(), 100000u) << effect;
    EXPECT_TRUE(waves[1].Data == waves[0].Data) << effect;
    float peak = 0;
    for (size_t i = 0; i < waves[1].Data.size() / 4; ++i) peak = std::max(peak, std::fabs(GetFloat(waves[1].Data, i)));
    EXPECT_LE(peak, sources.Peak * 1.05f) << effect;
  }
}

}  // namespace
