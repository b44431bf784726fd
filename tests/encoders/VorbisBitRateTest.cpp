// An Ogg Vorbis average bit rate that libvorbis has no set-up for at the source's channel
// count and sample rate (the usual 320 kbit/s for mono) becomes the nearest one it has,
// with one warning line; a rate it takes is used as it is, without a word.
#include <gtest/gtest.h>

#include <string>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"

namespace {

using libenc::Shell;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

struct RateCase {
  int Channels;
  int Rate;
  const char* Settings;  // the bit-rate arguments
  const char* Warning;   // the start of the one warning line expected; nullptr: none
};

class VorbisBitRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(VorbisBitRateTest, EncodesAtTheNearestRateTheLibraryTakes) {
  const RateCase& c = GetParam();
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  ASSERT_TRUE(libenc::MakeToneWav(scratch.File("s.wav"), c.Channels, c.Rate, "pcm_s16le", 0.5));
  std::string said;
  ASSERT_EQ(libenc::TransmuteSaying(scratch.Path(),
                                    std::string("-infile=s.wav -outfile=o.ogg '-convert_to=Ogg Vorbis' ") + c.Settings,
                                    said),
            0)
      << said;
  if (c.Warning == nullptr) {
    EXPECT_EQ(Count(said, "Warning"), 0u) << said;
  } else {
    EXPECT_EQ(Count(said, "Warning"), 1u) << said;
    EXPECT_EQ(Count(said, c.Warning), 1u) << said;
  }
  const std::string stream = Shell("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels,"
                                   "sample_rate -of default=nw=1 '" + scratch.File("o.ogg") + "'");
  EXPECT_EQ(stream, "codec_name=vorbis\nsample_rate=" + std::to_string(c.Rate) +
                        "\nchannels=" + std::to_string(c.Channels) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VorbisBitRateTest,
    ::testing::Values(
        RateCase{1, 44100, "-b=320", "Warning: Ogg Vorbis has no setting for 320 kbit/s with 1 channel at 44100 Hz"},
        RateCase{1, 48000, "-b=320 -managed", "Warning: Ogg Vorbis has no setting for 320 kbit/s with 1 channel"},
        RateCase{6, 96000, "-b=320", "Warning: Ogg Vorbis has no bit-rate setting with 6 channels at 96000 Hz"},
        RateCase{2, 44100, "-b=8", "Warning: Ogg Vorbis has no setting for 8 kbit/s with 2 channels at 44100 Hz"},
        RateCase{2, 44100, "-b=320", nullptr}, RateCase{1, 44100, "-b=96", nullptr}));

}  // namespace
