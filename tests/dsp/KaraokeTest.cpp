// "Karaoke (Voice, Instrument Removal)" through its record, and the model of its
// settings page.

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/DSPTestSupport.h"
#include "dsp/KVCDSPPageKaraoke.h"
#include "dsp/clDSP_Karaoke.h"

using namespace dsptest;

namespace {

constexpr int kRate = 8000;

// Amplitude of a tone of hz in one channel of interleaved 16-bit stereo.
double ToneAmplitude(const Bytes& data, int channel, double hz) {
  const size_t frames = data.size() / 4;
  double re = 0, im = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double x = Get16(data, i * 2 + channel) / 32768.0;
    re += x * std::cos(2 * M_PI * hz * i / kRate);
    im += x * std::sin(2 * M_PI * hz * i / kRate);
  }
  return 2 * std::sqrt(re * re + im * im) / frames;
}

TEST(Karaoke, RemovesTheCentreAndKeepsTheSide) {
  // A 400 Hz tone at the centre (0.3 in both), a 1000 Hz tone on the left only (0.2).
  Bytes stereo;
  for (int i = 0; i < kRate; ++i) {
    const double centre = 0.3 * std::sin(2 * M_PI * 400 * i / kRate);
    const double side = 0.2 * std::sin(2 * M_PI * 1000 * i / kRate);
    Put16(stereo, static_cast<int>(std::lround((centre + side) * 32767)));
    Put16(stereo, static_cast<int>(std::lround(centre * 32767)));
  }
  EffectRun run(kDSPModule_Karaoke);
  EXPECT_EQ(run.Get(L"IsLive"), 1);
  EXPECT_EQ(run.Get(L"ISLIVE"), 0);
  ASSERT_EQ(run.Begin(L"", MakeInfo(2, kRate, 16)), 1);
  EXPECT_FALSE(run.AnnouncedOwnCopy());
  Bytes out;
  ASSERT_EQ(run.Pass(stereo, out), 1);
  ASSERT_EQ(out.size(), stereo.size());
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_NEAR(ToneAmplitude(out, channel, 400), 0.0, 0.001);
    EXPECT_NEAR(ToneAmplitude(out, channel, 1000), 0.2, 0.002);
  }
  // Both outputs are R - L exactly.
  for (size_t i = 0; i < 50; ++i) {
    const int expected = Get16(stereo, i * 2 + 1) - Get16(stereo, i * 2);
    EXPECT_EQ(Get16(out, i * 2), expected);
    EXPECT_EQ(Get16(out, i * 2 + 1), expected);
  }
  EXPECT_EQ(run.files.Infos(), "");
}

TEST(Karaoke, SampleArithmeticOfBothModes) {
  struct Case {
    const wchar_t* Settings;
    int L, R;
    int OutL, OutR;
  } cases[] = {
      {L"", 1000, 1000, 0, 0},             // identical channels: silence
      {L"", 1000, 0, -1000, -1000},        // left only: the inverted left in both
      {L"", -20000, 20000, 32767, 32767},  // R - L beyond full scale is clipped
      {L"-i", 1000, 1000, 1000, 1000},     // identical channels stay
      {L"-I=", 1000, 0, 2000, 1000},       // 2L - R and L
      {L"-i=yes", 20000, -20000, 32767, 20000},
      {L"-i", -30000, 30000, -32768, -30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.L << "," << c.R);
    EffectRun run(kDSPModule_Karaoke);
    ASSERT_EQ(run.Begin(c.Settings, MakeInfo(2, kRate, 16)), 1);
    Bytes block;
    Put16(block, c.L);
    Put16(block, c.R);
    Bytes out;
    ASSERT_EQ(run.Pass(block, out), 1);
    EXPECT_EQ(Get16(out, 0), c.OutL);
    EXPECT_EQ(Get16(out, 1), c.OutR);
  }
}

TEST(Karaoke, OtherChannelCountsPassWithOneInformationLine) {
  for (int channels : {1, 6}) {
    EffectRun run(kDSPModule_Karaoke);
    ASSERT_EQ(run.Begin(L"", MakeInfo(channels, kRate, 24)), 1);
    Bytes block;
    for (int i = 0; i < channels * 10; ++i) Put24(block, i * 1000 - 7000);
    Bytes out;
    ASSERT_EQ(run.Pass(block, out), 1);
    EXPECT_EQ(out, block);
    EXPECT_EQ(run.files.Infos(),
              "Karaoke (Voice, Instrument Removal) works only on stereo files.  [BeginConversion]\r\n");
    EXPECT_EQ(run.files.Errors(), "");
  }
}

TEST(KaraokePage, SettingsTextAndRadioButtons) {
  KVCDSPPageKaraoke page;
  EXPECT_TRUE(page.radioKaraoke.checked());
  EXPECT_FALSE(page.radioInstrument.checked());
  EXPECT_STREQ(page.dspArgs().p, L"");

  struct Case {
    const wchar_t* Text;
    bool Instrument;
  } cases[] = {{L"", false}, {L"-i", true}, {L"-I=\"1\"", true}, {L"-ix", false}, {L"-x=1 -i", true}};
  for (const Case& c : cases) {
    page.setDspArgs(c.Text);
    EXPECT_EQ(page.radioInstrument.checked(), c.Instrument) << c.Instrument;
    EXPECT_EQ(page.radioKaraoke.checked(), !c.Instrument);
    EXPECT_STREQ(page.dspArgs().p, c.Instrument ? L"-i" : L"");
  }

  page.setDspArgs(L"");
  page.onRadioInstrument();
  EXPECT_TRUE(page.radioInstrument.checked());
  EXPECT_FALSE(page.radioKaraoke.checked());
  EXPECT_STREQ(page.dspArgs().p, L"-i");
  page.onRadioKaraoke();
  EXPECT_TRUE(page.radioKaraoke.checked());
  EXPECT_FALSE(page.radioInstrument.checked());
  EXPECT_STREQ(page.dspArgs().p, L"");

  // What the page writes, the effect reads.
  page.onRadioInstrument();
  EffectRun run(kDSPModule_Karaoke);
  ASSERT_EQ(run.Begin(page.dspArgs().p, MakeInfo(2, kRate, 16)), 1);
  Bytes block;
  Put16(block, 1000);
  Put16(block, 0);
  Bytes out;
  ASSERT_EQ(run.Pass(block, out), 1);
  EXPECT_EQ(Get16(out, 0), 2000);
}

}  // namespace
