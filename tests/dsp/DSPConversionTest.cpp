// Effect chains through the built program ("orbisync -transmuter"), from sources made
// by sox, with the output read back and checked against the effects' arithmetic.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/TransmuterRun.h"

using namespace dsptest;

namespace {

TEST(DSPConversion, DefaultFileSystemChainShortensAndReducesTheTrack) {
  ScratchFolder scratch;
  const std::string src = scratch.File("src.wav");
  const std::string made = "-r 48000 -b 24 -c 6";
  ASSERT_TRUE(RunShell("cd " + scratch.Path() + " && sox -n " + made + " s2.wav trim 0 2 && sox -n " + made +
                    " t30.wav synth 30 sine 1000 vol 0.1 && sox -n " + made + " s8.wav trim 0 8 && sox -n " +
                    made + " t20.wav synth 20 sine 1000 vol 0.1 && sox s2.wav t30.wav s8.wav t20.wav s2.wav " +
                    src));
  const WaveData source = ReadWaveFile(src);
  ASSERT_EQ(source.Channels, 6);
  ASSERT_EQ(source.Data.size(), 62u * 48000 * 6 * 3);

  const std::string out = scratch.File("out.wav");
  std::string log;
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave",
                         "-dspeffect1=Audio CD - Hidden Track Silence Removal=-dbsilence=-54 -window=4000",
                         "-dspeffect2=Trim Silence=-dbsilence=-54 -threshold=50",
                         "-dspeffect3=Channel Count=-maxchannels=2", "-dspeffect4=Bit Depth=-depth=16 -dither=tpdf"},
                        scratch.Path(), log),
            0)
      << log;
  const WaveData result = ReadWaveFile(out);
  EXPECT_EQ(result.Channels, 2);
  EXPECT_EQ(result.Bits, 16);

  // The gap: blocks of 500 ms are counted from 32 s; at the end of the block starting
  // at 35.5 s four seconds of silence have been seen, so 35.5 s to 40 s goes.
  EXPECT_NE(log.find("Deleting Silence From: 00:00:35.500 to 00:00:40.000"), std::string::npos) << log;
  const int64_t removed = 4500 * 48;
  // Trimming: a window of 50 ms (2400 frames, 14400 samples) turns loud when a quarter
  // of its samples, 3600 = 600 frames of six loud samples, are above -54 dB.
  const double level = std::pow(10.0, (-54 + 96.32946607530499) / 20) * 100 / 65535 / 100;
  auto loud = [&](int64_t frame) { return std::fabs(Get24(source.Data, frame * 6) / 8388608.0) > level; };
  int64_t count = 0, frame = 96000;
  for (; count < 600; ++frame) count += loud(frame) ? 1 : 0;
  const int64_t first = frame - 2400;  // the frame after the one that made the count, less the window
  count = 0;
  frame = 60 * 48000 - 1;
  for (; count < 600; --frame) count += loud(frame) ? 1 : 0;
  const int64_t last = frame + 1 - removed + 2400;  // the frame that made the count, plus the window
  EXPECT_EQ(static_cast<int64_t>(result.Data.size()) / 4, last - first);
  EXPECT_NEAR((last - first) / 48000.0, 53.6, 0.05);
}

TEST(DSPConversion, TriangularDitherOnSilenceMatchesSox) {
  ScratchFolder scratch;
  const std::string src = scratch.File("silence.wav");
  const std::string theirs = scratch.File("sox.wav");
  ASSERT_TRUE(RunShell("sox -n -r 48000 -b 24 -c 2 " + src + " trim 0 5 && sox " + src + " -b 16 " + theirs + " dither"));
  const std::string out = scratch.File("out.wav");
  std::string log;
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave",
                         "-dspeffect1=Bit Depth=-depth=16 -dither=tpdf"},
                        scratch.Path(), log),
            0)
      << log;
  auto rmsDB = [](const WaveData& w) {
    double squares = 0.0;
    const size_t n = w.Data.size() / 2;
    for (size_t i = 0; i < n; ++i) squares += std::pow(Get16(w.Data, i) / 32768.0, 2);
    return 10 * std::log10(squares / static_cast<double>(n));
  };
  const WaveData ours = ReadWaveFile(out);
  ASSERT_EQ(ours.Bits, 16);
  ASSERT_EQ(ours.Data.size(), 5u * 48000 * 4);
  const double mine = rmsDB(ours);
  EXPECT_NEAR(mine, -96.3, 0.3);
  EXPECT_NEAR(mine, rmsDB(ReadWaveFile(theirs)), 0.5);
}

TEST(DSPConversion, ChannelMapperMakesTheAskedTones) {
  // Left a 500 Hz tone, right 2 kHz; the mapper swaps them and adds a half-level mix.
  ScratchFolder scratch;
  const std::string src = scratch.File("two.wav");
  ASSERT_TRUE(RunShell("sox -n -r 48000 -b 16 -c 2 " + src + " synth 1 sine 500 sine 2000 vol 0.5"));
  const std::string out = scratch.File("out.wav");
  std::string log;
  ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + out, "-convert_to=Wave",
                         "-dspeffect1=Channel Mapper=-channels=3 -ch1=2,0 -ch2=1,0 -ch3=1,-6,2,-6"},
                        scratch.Path(), log),
            0)
      << log;
  const WaveData w = ReadWaveFile(out);
  ASSERT_EQ(w.Channels, 3);
  // Correlation of each output channel with each source tone.
  const size_t frames = w.Data.size() / 6;
  ASSERT_EQ(frames, 48000u);
  auto power = [&](int channel, double hz) {
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
      const double x = Get16(w.Data, i * 3 + channel) / 32768.0;
      re += x * std::cos(2 * M_PI * hz * i / 48000);
      im += x * std::sin(2 * M_PI * hz * i / 48000);
    }
    return 2 * std::sqrt(re * re + im * im) / frames;  // amplitude of that tone
  };
  EXPECT_NEAR(power(0, 2000), 0.5, 0.01);
  EXPECT_NEAR(power(0, 500), 0.0, 0.01);
  EXPECT_NEAR(power(1, 500), 0.5, 0.01);
  EXPECT_NEAR(power(1, 2000), 0.0, 0.01);
  EXPECT_NEAR(power(2, 500), 0.25, 0.01);
  EXPECT_NEAR(power(2, 2000), 0.25, 0.01);
}

TEST(DSPConversion, UnknownEffectAndRefusedMapperFail) {
  ScratchFolder scratch;
  const std::string src = scratch.File("two.wav");
  ASSERT_TRUE(RunShell("sox -n -r 48000 -b 16 -c 2 " + src + " synth 1 sine 500"));
  std::string log;
  EXPECT_NE(RunTransmuter({"-infile=" + src, "-outfile=" + scratch.File("a.wav"), "-convert_to=Wave",
                         "-dspeffect1=Bit depth=-depth=8"},
                        scratch.Path(), log),
            0);
  EXPECT_NE(log.find("Error: Unable to load DSP Effect 'Bit depth'."), std::string::npos) << log;
  EXPECT_NE(RunTransmuter({"-infile=" + src, "-outfile=" + scratch.File("b.wav"), "-convert_to=Wave",
                         "-dspeffect1=Channel Mapper=-channels=12"},
                        scratch.Path(), log),
            0);
  EXPECT_NE(log.find("12 output channels is not between 1 and 8"), std::string::npos) << log;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The debug log a conversion with "KAVORA_DEBUG" set wrote into its home's documents.
std::string FirstDebugLog(const std::string& home) {
  const std::string folder = home + "/Documents";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (const dirent* entry = readdir(dir))
    if (std::string(entry->d_name).rfind("KVDebug-", 0) == 0) found = folder + "/" + entry->d_name;
  closedir(dir);
  return found;
}

// The channels a "Resample" filters, by the debug log of a conversion: the "Source Audio"
// line after "DSP Resample is Active:" names them.
int ResampledChannels(const std::string& home) {
  const std::string log = ReadWholeFile(FirstDebugLog(home));
  const size_t active = log.find("DSP Resample is Active:");
  if (active == std::string::npos) return -1;
  const size_t at = log.find("Channels: ", active);
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 10);
}

TEST(DSPConversion, ChannelsAreReducedBeforeTheRateChanges) {
  // A mix-down right behind a rate change runs first (the same samples, fewer channels
  // to filter); a "Channel Count" that keeps or adds channels stays where it is.
  struct Case {
    int Source;
    const char* Count;
    int Output;
    int Resampled;
  } cases[] = {
      {6, "-maxchannels=2", 2, 2},
      {6, "-channels=1", 1, 1},
      {2, "-channels=2", 2, 2},
      {2, "-minchannels=6 -maxchannels=6", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source << " channels, " << c.Count);
    ScratchFolder scratch;
    const std::string src = scratch.File("src.wav");
    ASSERT_TRUE(RunShell("sox -R -n -r 96000 -b 24 -c " + std::to_string(c.Source) + " " + src +
                         " synth 1 sine 440 sine 554 pinknoise whitenoise sine 55 sine 659 gain -8"));
    const std::string resampleFirst = scratch.File("a.wav");
    const std::string countFirst = scratch.File("b.wav");
    const std::string rate = "Resample=-frequency=44100";
    const std::string count = std::string("Channel Count=") + c.Count;
    std::string log;
    ScratchFolder debugHome;
    ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + resampleFirst, "-convert_to=Wave",
                             "-dspeffect1=" + rate, "-dspeffect2=" + count},
                            debugHome.Path(), log, {"KAVORA_DEBUG=1"}),
              0)
        << log;
    ASSERT_EQ(RunTransmuter({"-infile=" + src, "-outfile=" + countFirst, "-convert_to=Wave",
                             "-dspeffect1=" + count, "-dspeffect2=" + rate},
                            scratch.Path(), log),
              0)
        << log;
    const WaveData a = ReadWaveFile(resampleFirst);
    const WaveData b = ReadWaveFile(countFirst);
    EXPECT_EQ(a.Channels, c.Output);
    EXPECT_EQ(a.Rate, 44100u);
    EXPECT_EQ(ResampledChannels(debugHome.Path()), c.Resampled);
    // Both are linear and every channel is filtered alike: the order leaves the samples
    // as they were, up to the rounding of the step between them.
    ASSERT_EQ(a.Data.size(), b.Data.size());
    ASSERT_FALSE(a.Data.empty());
    int32_t worst = 0;
    for (size_t i = 0; i + 2 < a.Data.size(); i += 3)
      worst = std::max(worst, std::abs(Get24(a.Data, i / 3) - Get24(b.Data, i / 3)));
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
