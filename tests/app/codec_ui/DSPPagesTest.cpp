// Every effect's settings page: the text it reads is the text it writes, empty texts
// open with the defaults, and the rules of the single pages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "app/codec_ui/KVCDSPPageBitDepth.h"
#include "app/codec_ui/KVCDSPPageCDHiddenTrackSilenceRemoval.h"
#include "app/codec_ui/KVCDSPPageCPUThrottle.h"
#include "app/codec_ui/KVCDSPPageChannelCount.h"
#include "app/codec_ui/KVCDSPPageFade.h"
#include "app/codec_ui/KVCDSPPageIndex.h"
#include "app/codec_ui/KVCDSPPageLowpass.h"
#include "app/codec_ui/KVCDSPPageMaximumLength.h"
#include "app/codec_ui/KVCDSPPageReplayGainApply.h"
#include "app/codec_ui/KVCDSPPageReplayGainV2.h"
#include "app/codec_ui/KVCDSPPageResample.h"
#include "app/codec_ui/KVCDSPPageTrimSilence.h"
#include "app/codec_ui/KVCDSPPageVolumeNormalizeV2.h"
#include "app/codec_ui/KVDSPDesc.h"

namespace {

// UTF-8 std::strings on both sides let the expectations compare by content and print readably when
// they fail.
std::string U(const XStr& text) { return XStr(text).GetUTF8(); }
XStr W(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

// Sends a text through a new page the way the index hands it out, so no state of an earlier page
// object takes part. The result is the page's own wording of what it understood, which makes it
// usable for exact comparison.
std::string RoundTrip(const char* effect, const std::string& text) {
  std::unique_ptr<KVCDSPPage> page = KVCDSPPageIndex::createFor(W(effect).p);
  // The marker turns an effect without a page into a readable mismatch instead of a null
  // dereference.
  if (!page) return "(no page)";
  page->pageView();
  page->setDspArgs(W(text).p);
  return U(page->dspArgs());
}

// One row per effect. The stored text has to be in the page's own order and number format already,
// because it is compared character by character with what the page writes.
struct PageCase {
  const char* effect;
  std::string stored;
  // What an empty text opens with, as the page writes it; null: not fixed here.
  const char* defaults;
};

// Must stay above kPages: that table keeps the pointer from c_str(), and globals of one file are
// initialised in the order they are defined.
const std::string kFlatEQ = "-EQ=\"0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\"";

// The rows follow the order of KVDSPDesc::listDSPs(), since the test pairs them by index; a new
// effect needs its row at the same position. ReplayGain has no fixed default text because its
// target level is remembered from one page to the next.
const PageCase kPages[] = {
    {"Audio CD - Hidden Track Silence Removal", "-window=\"2500\" -dbsilence=\"-60.25\"",
     "-window=\"4000\" -dbsilence=\"-54\""},
    {"Bit Depth", "-mindepth=\"16\" -maxdepth=\"32 float\" -dither=\"tpdf\"", "-depth=\"16\""},
    {"CPU Throttle", "-speed=\"0\"", "-speed=\"4\""},
    {"Channel Count", "-minchannels=\"1\" -maxchannels=\"6\"", "-channels=\"2\""},
    {"Channel Mapper", "-channels=\"3\" -ch1=\"1,0.00,-3,-3.00\" -ch2=\"2,-6.50\" -ch3",
     "-channels=\"2\" -ch1=\"1,0.00\" -ch2=\"2,0.00\""},
    {"Dynamic Range Compression", "-urt=\"0\" -threshold=\"-12\" -ratio=\"4\" -attack=\"10\" -release=\"250\"",
     "-urt=\"1\" -threshold=\"-3\" -ratio=\"2\" -attack=\"3\" -release=\"500\""},
    {"Fade", "-inlengthms=\"1000\" -outlengthms=\"2500\" -nofadeout", "-inlengthms=\"6000\" -outlengthms=\"6000\""},
    {"Graphic Equalizer", "-EQ=\"10, 20, -30, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -120, 120\"", kFlatEQ.c_str()},
    {"ID Tag Processing",
     "-add0=\"Genre=Rock\" -delall0 -exportart=\"Folder.jpg\" -importart=\"(none)\" -maxart=\"500\" "
     "-maxartkb=\"(any)\" -case=\"2\"",
     nullptr},
    {"Karaoke (Voice, Instrument Removal)", "-i", ""},
    {"Lowpass", "-freq=\"8000\"", "-freq=\"22050\""},
    {"Maximum Length", "-lengthms=\"90000\" -lengthpc=\"50\"", "-lengthms=\"30000\" -lengthpc=\"100\""},
    {"Preserve Source Attributes", "", ""},
    {"ReplayGain", " -albummode=\"1\" -notrackgain -itunnorm=\"1\" -nor128 -disableclipprev -maxtgain=12", nullptr},
    {"ReplayGain (Apply)", "-mode=\"0\" -writetag -activedb=\"1.25\" -nonactivedb=\"-3\"",
     "-mode=\"0\" -activedb=\"0\" -nonactivedb=\"0\""},
    {"Resample", "-fmin=\"32000\" -fmax=\"96000\"", "-frequency=\"22050\""},
    {"Trim Silence", "-nobegin -digsilence -dbsilence=\"-48.5\" -threshold=\"20\"",
     "-dbsilence=\"-54\" -threshold=\"50\""},
    {"Volume Normalize", "-mode=\"adaptebu\" -desiredb=\"-12.5\" -maxamp=\"4.125\" -adapt_wnd=\"3000\" -fixed=\"1.5\"",
     "-mode=\"peak\" -desiredb=\"0\" -maxamp=\"8\" -adapt_wnd=\"6000\" -fixed=\"0\""},
};

TEST(DSPPages, EveryEffectsPageWritesBackTheTextItReadAndOpensEmptyTextsWithItsDefaults) {
  // This has to be an ASSERT: the loop indexes listDSPs() with the size of kPages and would read
  // past a shorter list.
  ASSERT_EQ(std::size(kPages), KVDSPDesc::listDSPs().size());
  for (size_t i = 0; i < std::size(kPages); ++i) {
    const PageCase& c = kPages[i];
    EXPECT_EQ(U(KVDSPDesc::listDSPs()[i]->name), c.effect);
    EXPECT_EQ(RoundTrip(c.effect, c.stored), c.stored) << c.effect;
    const std::string defaults = RoundTrip(c.effect, "");
    // A null pointer must not reach the comparison with a std::string. Rows without a fixed
    // default are still held to the stability check that follows.
    if (c.defaults) EXPECT_EQ(defaults, c.defaults) << c.effect;
    // What a page writes for an empty text, it reads back as the same settings.
    EXPECT_EQ(RoundTrip(c.effect, defaults), defaults) << c.effect;
  }
}

// Texts the page corrects, so input and output differ. A missing element and an empty one are not
// the same: without -lengthms the Maximum Length page writes 30000, with an empty value it writes
// 0. A bit depth of 20 falls back to 16, and -mindepth wins over -depth, with the absent maximum
// filled in as 16.
TEST(DSPPages, NamesAreFoundInAnyCaseTheFirstOfTwoCountsAndEmptyValuesReadAsZero) {
  // Each entry is ((effect, text read), text written).
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"Lowpass", "-FREQ=\"8000\""}, "-freq=\"8000\""},
      {{"Lowpass", "-freq=\"9000\" -freq=\"8000\""}, "-freq=\"9000\""},
      {{"Lowpass", "-freq=\"0\""}, "-freq=\"22050\""},
      {{"Trim Silence", "-nobegin=\"\" -dbsilence=\"0\""}, "-nobegin -dbsilence=\"-54\" -threshold=\"50\""},
      {{"Trim Silence", "-dbsilence=\"-54.25\""}, "-dbsilence=\"-54.25\" -threshold=\"50\""},
      {{"Maximum Length", "-lengthms=\"\""}, "-lengthms=\"0\" -lengthpc=\"100\""},
      {{"Bit Depth", "-depth=\"20\""}, "-depth=\"16\""},
      {{"Bit Depth", "-depth=\"32 float\""}, "-depth=\"32 float\""},
      {{"Bit Depth", "-depth=\"24\" -mindepth=\"8\""}, "-mindepth=\"8\" -maxdepth=\"16\""},
      {{"Channel Count", "-minchannels=\"1\""}, "-minchannels=\"1\" -maxchannels=\"2\""},
      {{"Resample", "-fmin=\"8000\""}, "-frequency=\"22050\""},
      {{"Fade", "-nofadein -inlengthms=\"500\""}, "-inlengthms=\"500\" -outlengthms=\"6000\" -nofadein"},
      {{"Volume Normalize", "-mode=\"loud\""}, "-mode=\"peak\" -desiredb=\"0\" -maxamp=\"8\" -adapt_wnd=\"6000\" -fixed=\"0\""},
      {{"ReplayGain (Apply)", "-mode=\"1\" -noclac -writetag -activedb=\"2\""},
       "-mode=\"1\" -activedb=\"2\" -nonactivedb=\"0\""},
      {{"Channel Mapper", "-channels=\"2\" -ch1=\"-2,-6\""}, "-channels=\"2\" -ch1=\"-2,-6.00\" -ch2"},
      {{"Graphic Equalizer", "-EQ=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18\""}, kFlatEQ.c_str()},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(RoundTrip(in.first, in.second), expected) << in.second;
}

// These pages are used without loading a view, so the links between the values have to work on the
// values alone.
TEST(DSPPages, TheSinglePagesKeepTheirControlsInStep) {
  KVCDSPPageTrimSilence trim;
  trim.setDspArgs(L"-digsilence");
  EXPECT_TRUE(trim.trimDigiSilence());
  EXPECT_FALSE(trim.levelEnabled.get());
  // Level and percentage are two views of one amplitude: 100 * 10^(-20/20) = 10 percent, and back,
  // 20 * log10(50/100) = -6.02 dB.
  trim.editBelowDB = -20;
  EXPECT_NEAR(trim.editBelowPercent.get(), 10, 0.01);
  trim.editBelowPercent = 50;
  EXPECT_NEAR(trim.editBelowDB.get(), -6.02, 0.01);

  KVCDSPPageCPUThrottle throttle;
  throttle.setDspArgs(L"");
  EXPECT_EQ(throttle.buttonSpeed.get(), 4);

  KVCDSPPageCDHiddenTrackSilenceRemoval hidden;
  hidden.setDspArgs(L"");
  // Here the linear value is a fraction, not a percentage as on the Trim Silence page: the default
  // of -54 dB gives 10^(-54/20) = 0.001995.
  EXPECT_NEAR(hidden.percentVal.get(), 0.001995, 0.000001);
  EXPECT_TRUE(hidden.dspValidate());
  // A window of 0 and a level of 0 dB are both kept as read and then refused by dspValidate(). The
  // level stops mattering once -digsilence is given. Each call starts from the defaults again,
  // otherwise the window of 0 would still fail the last check.
  hidden.setDspArgs(L"-window=\"0\"");
  EXPECT_FALSE(hidden.dspValidate());
  hidden.setDspArgs(L"-dbsilence=\"0\"");
  EXPECT_FALSE(hidden.dspValidate());
  hidden.setDspArgs(L"-dbsilence=\"0\" -digsilence");
  EXPECT_TRUE(hidden.dspValidate());
  hidden.useValues = true;
  hidden.percentVal = 0.1;
  EXPECT_NEAR(hidden.decibelVal.get(), -20, 1e-9);

  KVCDSPPageFade fade;
  fade.setDspArgs(L"-nofadein");
  EXPECT_FALSE(fade.checkFadeIn.get());
  EXPECT_TRUE(fade.checkFadeOut.get());

  KVCDSPPageBitDepth depth;
  // A minimum alone is enough to select the range mode. Going back to mode 0 writes only -depth,
  // at 16, so the 8 read as minimum does not become the fixed depth.
  depth.setDspArgs(L"-mindepth=\"8\"");
  EXPECT_EQ(depth.radioMode.get(), 1);
  EXPECT_FALSE(depth.fixedEnabled.get());
  depth.radioMode = 0;
  EXPECT_FALSE(depth.minMax.get());
  EXPECT_EQ(U(depth.dspArgs()), "-depth=\"16\"");

  KVCDSPPageResample resample;
  // The lower bound of the range also becomes the selected single rate, until another one is
  // picked.
  resample.setDspArgs(L"-fmin=\"44100\" -fmax=\"48000\"");
  EXPECT_EQ(resample.selectdRate.get(), 44100);
  resample.radioMode = 0;
  resample.selectdRate = 48000;
  EXPECT_EQ(U(resample.dspArgs()), "-frequency=\"48000\"");
}

TEST(DSPPages, TheNormalizePageShowsItsLevelOnTwoScalesAndASubViewPerMode) {
  using Page = KVCDSPPageVolumeNormalizeV2;
  // The two conversions agree at the top, where 99 is 0 dB, but not at the bottom: -40 dB maps to
  // about 1, while position 0 also gives -40 dB.
  EXPECT_NEAR(Page::volumeToSlider(-40), 1, 0.01);
  EXPECT_DOUBLE_EQ(Page::sliderToVolume(0), -40);
  EXPECT_NEAR(Page::sliderToVolume(99), 0, 0.001);
  Page page;
  page.pageView();
  page.setDspArgs(L"");
  EXPECT_NEAR(page.volumeSliderVal.get(), 99, 0.01);
  // Setting either value moves the other through those conversions.
  page.volumeDbVal = -40;
  EXPECT_NEAR(page.volumeSliderVal.get(), 1, 0.01);
  page.volumeSliderVal = 0;
  EXPECT_DOUBLE_EQ(page.volumeDbVal.get(), -40);
  // Six modes share three sub-views: modes 0 to 2 use the first, 3 and 4 the second, 5 the third.
  const int expected[] = {0, 0, 0, 1, 1, 2};
  for (int mode = 0; mode < 6; ++mode) {
    page.modeIndex = mode;
    EXPECT_EQ(page.currentPage, expected[mode]) << mode;
    EXPECT_EQ(page.viewPage[expected[mode]]->superview(), page.pageHost);
  }
}

// The remembered target is shared by all pages of this class and outlives them, so the steps in
// the second half depend on their order.
TEST(DSPPages, TheReplayGainPageKnowsItsSevenWriteModesAndRemembersTheTarget) {
  for (int mode = 0; mode < 7; ++mode) {
    KVCDSPPageReplayGainV2 first;
    first.IdxSetWrite = mode;
    first.IdxSetAlbumMode = 2;
    const XStr text = first.dspArgs();
    KVCDSPPageReplayGainV2 second;
    second.setDspArgs(text.p);
    // The mode is checked besides the text, because two modes that wrote the same text would pass
    // a comparison of texts alone.
    EXPECT_EQ(second.IdxSetWrite.get(), mode) << U(text);
    EXPECT_EQ(U(second.dspArgs()), U(text));
  }
  KVCDSPPageReplayGainV2 page;
  // A bare -maxtgain reads as 25, and a text without -r128lufs takes the remembered target.
  page.setDspArgs(L"-albummode=\"0\" -maxtgain");
  EXPECT_EQ(page.MaxGain.get(), 25);
  EXPECT_EQ(page.TargetVolume.get(), KVCDSPPageReplayGainV2::rememberedTarget());
  page.TargetVolume = -23;
  EXPECT_EQ(U(page.dspArgs()), " -albummode=\"0\" -r128lufs=\"-23\" -maxtgain=25");
  KVCDSPPageReplayGainV2 next;
  // A new page with an empty text picks up the -23 set on the previous page.
  next.setDspArgs(L"");
  EXPECT_EQ(next.TargetVolume.get(), -23);
  // A combination no write mode has opens on the first one.
  next.setDspArgs(L"-notrackgain -itunnorm=\"1\"");
  EXPECT_EQ(next.IdxSetWrite.get(), 0);

  KVCDSPPageReplayGainApply apply;
  // Calculating is only offered in mode 0, and writing depends on calculating being checked.
  apply.setDspArgs(L"-mode=\"1\"");
  EXPECT_FALSE(apply.calculateEnabled.get());
  apply.buttonMode = 0;
  EXPECT_TRUE(apply.calculateEnabled.get());
  EXPECT_TRUE(apply.writeEnabled.get());
  apply.checkCalculate = false;
  EXPECT_FALSE(apply.writeEnabled.get());
}

}  // namespace
