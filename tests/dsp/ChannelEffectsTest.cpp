// "Channel Count" and "Channel Mapper": the channel counts they choose, the mixes they
// make, and the mapper's refusal of channel numbers its 8 x 8 matrix has no room for.

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_ChannelCount.h"
#include "dsp/clDSP_ChannelMapper.h"
#include "foundation/text/XStr.h"

using namespace dsptest;

namespace {

// Each row gives the settings, the source count and the count expected from them. With empty
// settings 1, 2 and 3 channels pass unchanged and 6 come down to 3. With -channels=4
// -minchannels=2 a mono source is expected to become 2 channels, not 4.
TEST(ChannelCount, KeepsTheCountWithinItsLimits) {
  struct Case {
    const wchar_t* Settings;
    int Source;
    int Target;
  } cases[] = {
      {L"", 6, 3}, {L"", 1, 1}, {L"", 2, 2}, {L"", 3, 3},
      {L"-channels=2", 2, 2}, {L"-channels=2", 1, 2},
      {L"-maxchannels=10", 2, 1},  // outside 1..8: 1
      {L"-channels=4 -minchannels=2", 1, 2}, {L"-maxchannels=2", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source << " -> " << c.Target);
    EffectRun run(kDSPModule_ChannelCount);
    ASSERT_EQ(run.Begin(c.Settings, MakeInfo(c.Source, 48000, 16)), 1);
    EXPECT_EQ(run.Announced().WFXEx.Format.nChannels, c.Target);
    // The effect announces a format of its own only when the count changes, so rows such as 2 to 2
    // expect false.
    EXPECT_EQ(run.AnnouncedOwnCopy(), c.Source != c.Target);
    // 4800 frames of 16-bit silence: for 6 to 3 channels, 57600 bytes go in and 28800 must come
    // out, so the frame count is kept.
    Bytes data(4800 * c.Source * 2, 0), out;
    STkVAudioInfo blockInfo{};
    ASSERT_EQ(run.Pass(data, out, &blockInfo), 1);
    EXPECT_EQ(out.size(), 4800u * c.Target * 2);
    EXPECT_EQ(blockInfo.WFXEx.Format.nChannels, c.Target);
  }
}

TEST(ChannelCount, MonoUpmixFeedsBothChannels) {
  EffectRun run(kDSPModule_ChannelCount);
  ASSERT_EQ(run.Begin(L"-channels=2", MakeInfo(1, 48000, 16)), 1);
  EXPECT_NE(run.files.Debugs().find("DSP Channel Count is Active:"), std::string::npos);
  Bytes data, out;
  for (int i = 0; i < 100; ++i) Put16(data, 10000);
  ASSERT_EQ(run.Pass(data, out), 1);
  ASSERT_EQ(out.size(), 400u);
  // Only a lower bound on the level, more than half of the 10000 put in; the next check needs the
  // same value in both samples of the first frame.
  EXPECT_GT(Get16(out, 0), 5000);
  EXPECT_EQ(Get16(out, 0), Get16(out, 1));
}

// A stereo block: left a constant l, right a constant r, 16-bit.
Bytes Stereo(int l, int r, int frames = 64) {
  // Samples are interleaved left, right, so sample 2 * n is the left one of frame n, and the
  // default 64 frames take 256 bytes.
  Bytes data;
  for (int i = 0; i < frames; ++i) {
    Put16(data, l);
    Put16(data, r);
  }
  return data;
}

// -chN lists what feeds output N, as pairs of source channel and gain in dB. A gain of -6 is a
// factor of 10^(-6/20), about 0.501, and a minus on the channel number inverts its polarity.
TEST(ChannelMapper, MatricesOfTheSettingsPage) {
  struct Case {
    const wchar_t* Settings;
    int Left;
    int Right;
  } cases[] = {
      {L"-channels=2 -ch1=2,0 -ch2=1,0", 8000, 1000},           // swap
      {L"-channels=2 -ch1=1,-6,2,-6 -ch2=2,0", 4511, 8000},    // 0.501 * (1000 + 8000)
      {L"-channels=2 -ch1=1,0 -ch2=-2,0", 1000, -8000},         // right inverted
      {L"-channels=2 -ch1=1,0,1,-6 -ch2=2,0", 501, 8000},       // a later pair replaces
      {L"-channels=2 -ch1=1,0,2 -ch2=2,0", 0, 8000},            // odd list: row stays 0
      {L"", 0, 0},                                               // two silent channels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Left << " " << c.Right);
    EffectRun run(kDSPModule_ChannelMapper);
    ASSERT_EQ(run.Begin(c.Settings, MakeInfo(2, 48000, 16)), 1);
    Bytes out;
    ASSERT_EQ(run.Pass(Stereo(1000, 8000), out), 1);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_NEAR(Get16(out, 0), c.Left, 1);
    EXPECT_NEAR(Get16(out, 1), c.Right, 1);
    // Sample 126 is the left one of the last frame, 63, so the matrix must hold to the block's
    // end.
    EXPECT_NEAR(Get16(out, 126), c.Left, 1);
  }
}

TEST(ChannelMapper, MatrixDebugLines) {
  EffectRun run(kDSPModule_ChannelMapper);
  ASSERT_EQ(run.Begin(L"-channels=2 -ch1=1,-6,2,-6 -ch2=-2,0", MakeInfo(2, 48000, 16)), 1);
  const std::string debug = run.files.Debugs();
  EXPECT_NE(debug.find("Channel Mapper Matrix:"), std::string::npos);
  EXPECT_NE(debug.find("  Inplace buffers"), std::string::npos);
  // The factor 0.501 is printed as 0.5, and an asterisk stands for a source that adds nothing to
  // this output.
  EXPECT_NE(debug.find("  Out Channel 1:   0.5  0.5  *  *  *  *  *  *"), std::string::npos) << debug;
  EXPECT_NE(debug.find("  Out Channel 2:   *  -1  *"), std::string::npos) << debug;
}

TEST(ChannelMapper, StereoToSixOutOfPlaceAndBack) {
  EffectRun up(kDSPModule_ChannelMapper);
  // Outputs 4 and 5 get no list and must stay silent. Six channels need more room than the stereo
  // input, 120 bytes against 40 for the ten frames.
  ASSERT_EQ(up.Begin(L"-channels=6 -ch1=1,0 -ch2=2,0 -ch3=1,-6,2,-6 -ch6=-1,0", MakeInfo(2, 48000, 16)), 1);
  EXPECT_NE(up.files.Debugs().find("  Out of place buffers"), std::string::npos);
  Bytes six;
  STkVAudioInfo blockInfo{};
  ASSERT_EQ(up.Pass(Stereo(1000, 8000, 10), six, &blockInfo), 1);
  ASSERT_EQ(six.size(), 10u * 6 * 2);
  EXPECT_EQ(blockInfo.WFXEx.Format.nChannels, 6);
  EXPECT_EQ(blockInfo.bps, 48000 * 12 * 8);
  const int expected[] = {1000, 8000, 4511, 0, 0, -1000};
  for (int ch = 0; ch < 6; ++ch) EXPECT_NEAR(Get16(six, 9 * 6 + ch), expected[ch], 1) << ch;

  EffectRun down(kDSPModule_ChannelMapper);
  // The six-channel result is the input here: channel 3 holds the 4511 mix and channel 6 the
  // inverted left, -1000. Fewer channels come out than go in, and the buffers are reported as in
  // place.
  ASSERT_EQ(down.Begin(L"-channels=2 -ch1=3,0 -ch2=6,0", MakeInfo(6, 48000, 16)), 1);
  EXPECT_NE(down.files.Debugs().find("  Inplace buffers"), std::string::npos);
  Bytes two;
  ASSERT_EQ(down.Pass(six, two), 1);
  ASSERT_EQ(two.size(), 10u * 2 * 2);
  EXPECT_NEAR(Get16(two, 0), 4511, 1);
  EXPECT_NEAR(Get16(two, 19), -1000, 1);
}

// Covers a bad output count, a bad source number in a list, also with a minus or in a later pair,
// and a source format of 9 channels.
TEST(ChannelMapper, RefusesChannelNumbersOutsideItsMatrix) {
  struct Case {
    const wchar_t* Settings;
    int SourceChannels;
  } cases[] = {
      {L"-channels=9", 2}, {L"-channels=0", 2}, {L"-channels=-1", 2},
      {L"-channels=2 -ch1=9,0", 2}, {L"-channels=2 -ch1=0,0", 2}, {L"-channels=2 -ch2=-9,0", 2},
      {L"-channels=2 -ch1=1,0", 9}, {L"-channels=2 -ch1=1,0,100000,3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.SourceChannels);
    EffectRun run(kDSPModule_ChannelMapper);
    EXPECT_EQ(run.Begin(c.Settings, MakeInfo(c.SourceChannels, 48000, 16)), 0);
    EXPECT_NE(run.files.Errors().find("Channel Mapper"), std::string::npos);
    EXPECT_NE(run.files.Errors().find("between 1 and 8"), std::string::npos);
    // The refused instance passes blocks untouched and ends cleanly.
    Bytes data(16 * c.SourceChannels * 2, 7), out;
    EXPECT_EQ(run.Pass(data, out), 1);
    // The fill value 7 is not zero, so a silenced block would fail here as well as a resized one.
    EXPECT_EQ(out, data);
  }
}

TEST(ChannelMapper, ParsesGainListsIntoARow) {
  double row[8] = {};
  XStr problem;
  ASSERT_TRUE(clDSP_ChannelMapper::ParseChannelGains(L"1,-6,-3,0", row, problem));
  EXPECT_NEAR(row[0], 0.501, 0.001);
  EXPECT_DOUBLE_EQ(row[2], -1.0);
  EXPECT_DOUBLE_EQ(row[1], 0.0);
  // The valid pair 8,0 comes before the bad 9,0, so a parser that wrote each pair as it read it
  // would leave 1.0 in row[7].
  EXPECT_FALSE(clDSP_ChannelMapper::ParseChannelGains(L"8,0,9,0", row, problem));
  EXPECT_DOUBLE_EQ(row[7], 0.0);  // a refused list writes nothing
}

}  // namespace
