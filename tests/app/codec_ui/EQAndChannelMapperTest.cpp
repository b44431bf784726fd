// The equaliser page (smoothing, presets, "deq" files) and the channel mapper page
// (output channels and their make-up, read back by the effect itself).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/codec_ui/ChannelSource.h"
#include "app/codec_ui/KVCDSPPageChannelMapper.h"
#include "app/codec_ui/KVCDSPPageEQ.h"
#include "app/kit/Menu.h"
#include "app/kit/testing/Driver.h"
#include "dsp/DSPTestSupport.h"
#include "dsp/clDSP_ChannelMapper.h"
#include "engine/pcm/KVElemValueList.h"
#include "fixtures/ScratchFolder.h"

using ob::kit::testing::Driver;

namespace {

std::string U(const XStr& text) { return XStr(text).GetUTF8(); }

KVCDSPPageEQ::Bands Ramp() {
  KVCDSPPageEQ::Bands bands{};
  for (int i = 0; i < KVCDSPPageEQ::kBands; ++i) bands[i] = (i % 2 ? -1 : 1) * (i * 7);
  return bands;
}

TEST(EQPage, BandFilesRoundTripAndForeignFilesChangeNothing) {
  ScratchFolder scratch;
  KVCDSPPageEQ page;
  page.pageView();
  page.setBands(Ramp());
  const std::string path = scratch.File("curve.deq");
  std::string error;
  ASSERT_TRUE(page.saveFile(path, error)) << error;
  EXPECT_EQ(std::filesystem::file_size(path), 88u);
  KVCDSPPageEQ other;
  other.pageView();
  ASSERT_TRUE(other.loadFile(path, error)) << error;
  EXPECT_EQ(other.bands(), Ramp());
  EXPECT_EQ(U(other.dspArgs()), U(page.dspArgs()));

  // Through the page's menu and the file panels.
  KVCDSPPageEQ third;
  third.pageView();
  Driver::answerNextFilePanel({path});
  third.theMenu()->itemWithTitle("Load...")->performAction();
  EXPECT_EQ(third.bands(), Ramp());

  // A file of another size, or a missing one, is refused with a message.
  const std::string foreign = scratch.File("notes.deq");
  std::ofstream(foreign) << "not an equaliser";
  third.onReset();
  Driver::answerNextFilePanel({foreign});
  Driver::answerNextAlert("OK");
  third.theMenu()->itemWithTitle("Load...")->performAction();
  const std::vector<std::string> shown = Driver::takeAlertsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("not an equalizer file"), std::string::npos) << shown[0];
  EXPECT_EQ(third.bands(), KVCDSPPageEQ::Bands{});
  EXPECT_FALSE(third.loadFile(scratch.File("missing.deq"), error));

  // A 10-band file: even bands take its values, odd bands lie halfway; values are limited.
  std::vector<uint8_t> ten(88, 0);
  ten[0] = 1;
  for (int i = 0; i < 10; ++i) ten[8 + 4 * i] = static_cast<uint8_t>(10 * (i + 1));
  auto bands = KVCDSPPageEQ::bandsFromDeq(ten.data(), ten.size(), error);
  ASSERT_TRUE(bands);
  for (int i = 0; i < 17; ++i) EXPECT_EQ((*bands)[i], 10 + 5 * i) << i;
  std::vector<uint8_t> loud = KVCDSPPageEQ::deqBytes(KVCDSPPageEQ::Bands{});
  loud[8] = 0xf4;  // 500
  loud[9] = 0x01;
  bands = KVCDSPPageEQ::bandsFromDeq(loud.data(), loud.size(), error);
  ASSERT_TRUE(bands);
  EXPECT_EQ((*bands)[0], 120);
  Driver::reset();
}

TEST(EQPage, NeighboursFollowAMovedBandUnlessSingleBandIsOnAndPresetsSetTheirValues) {
  KVCDSPPageEQ page;
  page.pageView();
  page.setDspArgs(L"");
  page.slider[0] = 90;
  page.onSlider(0);
  KVCDSPPageEQ::Bands expected{};
  expected[0] = 90;
  expected[1] = 30;  // (90 + 0 + 0) / 3
  expected[2] = 10;  // (30 + 0 + 0) / 3
  EXPECT_EQ(page.bands(), expected);
  page.onReset();
  page.slider[17] = -90;
  page.onSlider(17);
  expected = {};
  expected[17] = -90;
  expected[16] = -30;
  expected[15] = -10;
  EXPECT_EQ(page.bands(), expected);
  page.onReset();
  page.onSingleBarAdjustment();
  EXPECT_TRUE(page.singleBarAdjustment());
  page.slider[5] = 60;
  page.onSlider(5);
  expected = {};
  expected[5] = 60;
  EXPECT_EQ(page.bands(), expected);
  page.theMenu()->itemWithTitle("Rock")->performAction();
  EXPECT_EQ(U(page.dspArgs()), "-EQ=\"30, 110, 75, 0, -25, 0, 20, 30, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0\"");
  EXPECT_NEAR(KVCDSPPageEQ::bandFrequency(0), 55, 1);  // A1, half an octave below the first edge
  EXPECT_NEAR(KVCDSPPageEQ::bandFrequency(8), 880, 1);
}

TEST(ChannelMapperPage, BuildsADownMixTheEffectReadsBackWithTheSameGains) {
  KVCDSPPageChannelMapper page;
  page.setDspArgs(L"");
  ASSERT_EQ(page.mChannels.size(), 2u);
  EXPECT_EQ(ChannelSource::stringFromSources(page.mChannels[0]), "from Channel 1 (0.00 dB, 100%)");
  // 5.1 to stereo: each side takes its front channel, the centre and its surround at -3 dB.
  const int extra[2][2] = {{3, 5}, {3, 6}};
  for (int out = 0; out < 2; ++out) {
    page.beginEditOf(out);
    EXPECT_EQ(page.labelChannelNum.get(), "Channel " + std::to_string(out + 1) + " Make-up:");
    for (int source : extra[out]) {
      page.buttonAddChannelCount = source - 1;
      page.editVolumeDB = -3;
      EXPECT_EQ(page.sliderVolume.get(), -3);
      page.onAddChannel();
    }
    page.onBackToMain();
  }
  const XStr text = page.dspArgs();
  EXPECT_EQ(U(text), "-channels=\"2\" -ch1=\"1,0.00,3,-3.00,5,-3.00\" -ch2=\"2,0.00,3,-3.00,6,-3.00\"");

  // The effect, given the text, mixes six channels into two with those gains.
  dsptest::EffectRun run(kDSPModule_ChannelMapper);
  ASSERT_EQ(run.Begin(text.p, dsptest::MakeInfo(6, 48000, 16)), 1) << run.files.Errors();
  dsptest::Bytes in;
  const int values[6] = {1000, 2000, 3000, 4000, 5000, 6000};
  for (int frame = 0; frame < 8; ++frame)
    for (int v : values) dsptest::Put16(in, v);
  dsptest::Bytes out;
  ASSERT_EQ(run.Pass(in, out), 1);
  ASSERT_EQ(out.size(), 8u * 2 * 2);
  const double minus3 = std::pow(10.0, -3.0 / 20);
  EXPECT_NEAR(dsptest::Get16(out, 0), 1000 + minus3 * (3000 + 5000), 1);
  EXPECT_NEAR(dsptest::Get16(out, 1), 2000 + minus3 * (3000 + 6000), 1);

  // Removing every source clears a channel; it is written as a bare element.
  page.beginEditOf(1);
  while (!page.mChannels[1].empty()) page.removeSource(0);
  page.onBackToMain();
  EXPECT_EQ(ChannelSource::stringFromSources(page.mChannels[1]), "[cleared]");
  EXPECT_EQ(U(page.dspArgs()), "-channels=\"2\" -ch1=\"1,0.00,3,-3.00,5,-3.00\" -ch2");
  KVCDSPPageChannelMapper reopened;
  reopened.setDspArgs(page.dspArgs().p);
  EXPECT_TRUE(reopened.mChannels[1].empty());

  // More output channels take their own sources; fewer drop the last ones.
  reopened.buttonChannelCount = 5;
  ASSERT_EQ(reopened.mChannels.size(), 6u);
  EXPECT_EQ(ChannelSource::configFromSources(reopened.mChannels[5]), XStr(L"6,0.00"));
  reopened.buttonChannelCount = 0;
  EXPECT_EQ(reopened.mChannels.size(), 1u);

  const ChannelSource::List inverted = ChannelSource::sourcesFromConfig(L"-2,-6");
  ASSERT_EQ(inverted.size(), 1u);
  EXPECT_EQ(inverted[0].label(), "Channel 2 [INV] (-6.00 dB, 50%)");
  EXPECT_TRUE(ChannelSource::sourcesFromConfig(L"1,0,2").empty());
}

}  // namespace
