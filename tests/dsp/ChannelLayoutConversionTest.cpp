// The speaker layout an output claims after the "Channel Count" effect has mixed 5.1 down
// to three channels: the mixer makes left, right and sub-woofer (2.1), and the WAV mask,
// the FLAC layout comment and a read-back through the program say so.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "dsp/DSPTestSupport.h"
#include "dsp/LoudnessTestSupport.h"
#include "dsp/TransmuterRun.h"

using namespace dsptest;

namespace {

// The level (dB) of a tone of hz in one channel of 16-bit or 24-bit interleaved PCM.
double ToneLevel(const WaveData& wave, int channel, double hz) {
  const size_t bytes = static_cast<size_t>(wave.Bits / 8), frames = wave.Data.size() / bytes / wave.Channels;
  std::complex<double> sum = 0;
  for (size_t f = 0; f < frames; ++f) {
    const size_t i = f * wave.Channels + static_cast<size_t>(channel);
    const double x = bytes == 3 ? Get24(wave.Data, i) / 8388608.0 : Get16(wave.Data, i) / 32768.0;
    sum += x * std::polar(1.0, -2 * M_PI * hz * f / wave.Rate);
  }
  return 20 * std::log10(std::abs(sum) * 2 / frames + 1e-12);
}

TEST(ChannelLayoutConversion, FiveOneReducedToThreeChannelsIsLabelledTwoOne) {
  ScratchFolder scratch;
  // L, R, C, LFE, BL, BR: a tone of its own in every channel, the LFE's a low one.
  const double tones[] = {500, 700, 900, 60, 1100, 1300};
  const int rate = 48000, frames = rate * 2;
  std::vector<float> audio(static_cast<size_t>(frames) * 6);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < 6; ++c) audio[static_cast<size_t>(f) * 6 + c] = static_cast<float>(0.2 * std::sin(2 * M_PI * tones[c] * f / rate));
  const std::string source = scratch.File("surround.wav");
  ASSERT_TRUE(loudtest::WriteWave(source, 6, rate, 0x3F, audio));

  std::string log;
  const std::string wav = scratch.File("three.wav");
  ASSERT_EQ(RunTransmuter({"-infile=" + source, "-outfile=" + wav, "-convert_to=Wave", "-dspeffect1=Channel Count="},
                          scratch.Path(), log),
            0)
      << log;
  const WaveData mixed = ReadWaveFile(wav);
  EXPECT_EQ(mixed.Channels, 3);
  EXPECT_TRUE(mixed.Extensible);
  EXPECT_EQ(mixed.Mask, 0x0Bu);  // front left, front right, low frequency
  // What the channels hold: the third is the source's LFE alone.
  EXPECT_NEAR(ToneLevel(mixed, 2, 60), 20 * std::log10(0.2), 0.2);
  EXPECT_LT(ToneLevel(mixed, 2, 900), -80);
  EXPECT_GT(ToneLevel(mixed, 0, 900), -30);  // the centre went to the fronts

  const std::string flac = scratch.File("three.flac");
  ASSERT_EQ(RunTransmuter({"-infile=" + source, "-outfile=" + flac, "-convert_to=FLAC", "-dspeffect1=Channel Count="},
                          scratch.Path(), log),
            0)
      << log;
  std::string comment = loudtest::Capture("metaflac --show-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK '" + flac + "'");
  EXPECT_NE(comment.find("WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x000B"), std::string::npos) << comment;
  const std::string probe = loudtest::Capture("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 '" + flac + "'");
  EXPECT_NE(probe.find("2.1"), std::string::npos) << probe;
  // Read back by the program, the layout reaches a WAV file again.
  const std::string back = scratch.File("back.wav");
  ASSERT_EQ(RunTransmuter({"-infile=" + flac, "-outfile=" + back, "-convert_to=Wave"}, scratch.Path(), log), 0) << log;
  EXPECT_EQ(ReadWaveFile(back).Mask, 0x0Bu);

  // A layout FLAC assumes for its channel count needs no comment.
  const std::string same = scratch.File("same.flac");
  ASSERT_EQ(RunTransmuter({"-infile=" + source, "-outfile=" + same, "-convert_to=FLAC"}, scratch.Path(), log), 0) << log;
  comment = loudtest::Capture("metaflac --show-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK '" + same + "'");
  EXPECT_EQ(comment.find("WAVEFORMATEXTENSIBLE"), std::string::npos) << comment;
}

}  // namespace
