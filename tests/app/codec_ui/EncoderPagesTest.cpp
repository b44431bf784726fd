// The encoder settings pages over a test host: each page's text for an empty host, a
// table of stored texts that every page reads and writes back unchanged (hostile junk
// after them changes nothing), hostile texts of their own elements, and the pages'
// controls and labels where the rules are particular.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/codec_ui/KVCEncoderPageAAC.h"
#include "app/codec_ui/KVCEncoderPageAIFF.h"
#include "app/codec_ui/KVCEncoderPageAPE.h"
#include "app/codec_ui/KVCEncoderPageAppleAAC.h"
#include "app/codec_ui/KVCEncoderPageFLAC.h"
#include "app/codec_ui/KVCEncoderPageIndex.h"
#include "app/codec_ui/KVCEncoderPageLAME.h"
#include "app/codec_ui/KVCEncoderPageLAMEAdvanced.h"
#include "app/codec_ui/KVCEncoderPageOpus.h"
#include "app/codec_ui/KVCEncoderPageReplayGain.h"
#include "app/codec_ui/KVCEncoderPageVorbis.h"
#include "app/codec_ui/KVCEncoderPageWAVE.h"
#include "app/codec_ui/KVCEncoderPageWavPack.h"
#include "app/codec_ui/KVCEncoderSettingsPopup.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Slider.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "engine/pcm/KVElemValueList.h"

namespace {

using ob::kit::testing::Driver;

std::string U(XStr text) { return text.GetUTF8(); }
XStr W(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

// A host that keeps its text in memory and counts the writes. The counter lets a test tell a page
// that left the stored text alone from one that wrote the same text again.
class TestHost : public KVCEncoderPageHost {
 public:
  explicit TestHost(const std::string& text = {}) : text_(W(text)) {}
  XStr encoderArgs() const override { return text_.strArgs; }
  void setEncoderArgs(const XStr& text) override {
    text_.strArgs = text;
    ++sets;
  }
  KVEncoderArgs encoderArgsV2() const override { return text_; }
  // Both setters end in the one that counts, so a write through either adds exactly one to sets.
  // Only strArgs is taken over from the argument.
  void setEncoderArgsV2(const KVEncoderArgs& args) override { setEncoderArgs(args.strArgs); }
  bool encoderAllowSameFolder() const override { return false; }
  bool knowsSource() const override { return known; }
  uint32_t encoderKnownSampleRate() const override { return rate; }
  uint32_t encoderKnownNumChannels() const override { return channels; }

  std::string text() const { return XStr(text_.strArgs).GetUTF8(); }
  int sets = 0;
  // What the host claims to know about the source. A test has to set these before it opens the
  // page, as the mono case of the Apple AAC page does.
  bool known = false;
  uint32_t rate = 0;
  uint32_t channels = 0;

 private:
  KVEncoderArgs text_;
};

// A page of the encoder (or the ReplayGain page), its view loaded as a host would.
std::unique_ptr<KVCEncoderPageController> Open(const std::string& encoder, TestHost& host) {
  std::unique_ptr<KVCEncoderPageController> page;
  // The index has no entry for the ReplayGain page, so it is built directly.
  if (encoder == "ReplayGain") {
    page = std::make_unique<KVCEncoderPageReplayGain>(&host);
  } else {
    std::unique_ptr<KVCEncoderPage> made = KVCEncoderPageIndex::createFor(W(encoder), &host);
    // Ownership passes from the index's pointer to the page pointer. A null result stays null
    // through the cast and is reported by the expectation below.
    page.reset(dynamic_cast<KVCEncoderPageController*>(made.release()));
  }
  EXPECT_TRUE(page) << encoder;
  // Loading the view is what makes a page read the host's text and, where needed, write its own:
  // creating pages through the index leaves the host untouched. A page goes on writing to the host
  // whenever a control changes, so the host must outlive it; the tests declare the host first for
  // that reason.
  if (page) (void)page->pageView();
  return page;
}

// The element names of a text, lower-cased.
std::set<std::string> ElementNames(const std::string& text) {
  const KVElemValueList list(W(text).p);
  // A set drops order and repeats, so this tells which elements occur, not how often.
  std::set<std::string> names;
  for (int64_t i = 0; i < list.count(); ++i) {
    std::string name = U(list.valueAtIndex(i)->element);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of non-ASCII UTF-8 can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

// The names are the exact keys of the page index, except the last, which only Open() understands.
const std::vector<std::string> kEncoders = {"FLAC", "Apple Lossless", "AIFF",          "Wave",       "Monkey's Audio",
                                            "WavPack", "Opus",         "Ogg Vorbis",    "mp3 (Lame)", "Apple AAC",
                                            "m4a FDK (AAC)", "ReplayGain"};

TEST(EncoderPages, TheIndexMakesThePageOfEveryEncoderNameAndNoOther) {
  TestHost host;
  for (const std::string& encoder : kEncoders) {
    if (encoder == "ReplayGain") continue;
    EXPECT_TRUE(KVCEncoderPageIndex::createFor(W(encoder), &host)) << encoder;
  }
  // The lookup takes the full name in its exact case: "FLAC" has a page and "flac" has none, and
  // "mp3" is not short for "mp3 (Lame)".
  for (const char* other : {"mp3", "flac", "ReplayGain", "[Multi Encoder]", ""})
    EXPECT_FALSE(KVCEncoderPageIndex::createFor(W(other), &host)) << other;
  // Creating a page must not write to the host; that waits until the view is loaded.
  EXPECT_EQ(host.sets, 0);
}

// An empty host text is replaced at once by the page's defaults. The number of writes is checked
// too, because a page whose default text is empty, such as Wave, would otherwise look the same as
// one that never wrote.
TEST(EncoderPages, AFreshHostGetsEachPagesDefaults) {
  struct Case {
    std::string encoder;
    std::string text;
    int sets;
  };
  const Case cases[] = {
      {"FLAC", "-compression-level-5", 1},
      {"Apple Lossless", "", 1},
      {"AIFF", "", 1},
      {"Wave", "", 1},
      {"Monkey's Audio", "-c=\"2000\"", 1},
      {"WavPack", "", 1},
      {"Opus", "-bitrate=\"128\"", 1},
      {"Ogg Vorbis", "-q=\"0.5\"", 1},
      {"mp3 (Lame)", "-V=\"5\"", 1},
      {"Apple AAC", "-cli_cmd=\"-f mp4f -d aac -b 128000 {qt}[infile]{qt} {qt}[outfile]{qt}\"", 1},
      {"m4a FDK (AAC)", "-cli_cmd=\"-b 128000 -p 2 --ignorelength -S -o {qt}[outfile]{qt} -\"", 1},
      // The ReplayGain page writes only after a change.
      {"ReplayGain", "", 0},
  };
  for (const Case& c : cases) {
    TestHost host;
    auto page = Open(c.encoder, host);
    EXPECT_EQ(host.text(), c.text) << c.encoder;
    EXPECT_EQ(host.sets, c.sets) << c.encoder;
  }
}

// Opening the settings of a stored text must not change it. The texts are therefore in each page's
// own order and spelling, and a text the page fully understands causes no write to the host.
TEST(EncoderPages, EveryPageReadsAndWritesItsStoredTextsUnchangedAndJunkAfterThemChangesNothing) {
  struct Case {
    std::string encoder;
    std::string text;
  };
  const Case cases[] = {
      {"FLAC", "-compression-level-8 -verify"},
      {"FLAC", "-uncompressed"},
      {"FLAC", "-compression-level-0"},
      {"Apple Lossless", "-v"},
      {"AIFF", "-bits=\"24\" -freq=\"96000\" -channels=\"2\""},
      {"AIFF", "-freq=\"8000\""},
      {"Wave", "-bits=\"float\" -freq=\"88200\" -channels=\"6\""},
      {"Wave", "-bits=\"8\" -freq=\"384000\""},
      {"Monkey's Audio", "-c=\"3000\" -v"},
      {"Monkey's Audio", "-c=\"5000\""},
      {"WavPack", "-c -b=\"320\" -h -verify"},
      {"WavPack", "-b=\"128\" -f"},
      {"WavPack", "-hh"},
      {"Opus", "-bitrate=\"96\" -cvbr"},
      {"Opus", "-bitrate=\"64\" -hard-cbr"},
      {"Opus", "-bitrate=\"256\""},
      {"Ogg Vorbis", "-q=\"0.43\" -downmix=\"2\" -resample=\"32000\""},
      {"Ogg Vorbis", "-b=\"100\" -managed -downmix"},
      {"Ogg Vorbis", "-q=\"-0.1\""},
      {"Ogg Vorbis", "-b=\"192\" -resample=\"8000\""},
      {"mp3 (Lame)", "-V=\"2\""},
      {"mp3 (Lame)", "-abr -b=\"128\""},
      {"mp3 (Lame)", "-b=\"320\""},
      {"mp3 (Lame)", "-freeformat -b=\"400\""},
      {"mp3 (Lame)",
       "-V=\"2.5\" -copyright_bit=\"1\" -original_bit=\"0\" -crc=\"1\" -force_iso=\"1\" "
       "-extracli=\"--nores -ta {_lameqt_}A B{_lameqt_}\" -freq=\"32000\" -channels=\"joint stereo\" -q=\"0\""},
      {"Apple AAC", "-cli_cmd=\"-f mp4f -d aac -b 256000 {qt}[infile]{qt} {qt}[outfile]{qt}\""},
      {"Apple AAC", "-cli_cmd=\"-f mp4f -d aach -u vbrq 64 {qt}[infile]{qt} {qt}[outfile]{qt}\""},
      {"Apple AAC", "-cli_cmd=\"-f mp4f -d aacp -b 8000 {qt}[infile]{qt} {qt}[outfile]{qt}\""},
      {"m4a FDK (AAC)", "-cli_cmd=\"-m 4 -p 2 --ignorelength -S -o {qt}[outfile]{qt} -\""},
      {"m4a FDK (AAC)", "-cli_cmd=\"-b 256000 -w 22050 -p 2 --ignorelength -S -o {qt}[outfile]{qt} -\""},
      {"m4a FDK (AAC)", "-cli_cmd=\"-b 64000 -p 5 --ignorelength -S -o {qt}[outfile]{qt} -\""},
      {"m4a FDK (AAC)", "-cli_cmd=\"-m 2 -p 29 --ignorelength -S -o {qt}[outfile]{qt} -\""},
      {"ReplayGain",
       " -albummode=\"2\" -notrackgain -itunnorm=\"1\" -r128lufs=\"-23.5\" -disableclipprev -NoPreserveDateModified "
       "-maxtgain=20"},
      {"ReplayGain", " -nor128 -maxtgain=25"},
      {"ReplayGain", " -albummode=\"1\" -itunnorm=\"0\" -r128lufs=\"-18\" -maxtgain=12"},
      {"ReplayGain", " -notrackgain -itunnorm=\"0\" -r128lufs=\"-16\" -maxtgain=25"},
  };
  // Elements of no page, quotes, a command substitution, a very long value, an
  // unterminated quote.
  const std::string junk = " -cmd=\"{qt}$(touch /tmp/pwned){qt}\" -unknown=\"" + std::string(20000, 'x') +
                           "\" -zz=\\\"8 -\"unterminated";
  for (const Case& c : cases) {
    // The second run appends the junk. The page still finds its own elements in front of it, and
    // the junk is missing from what it returns.
    for (const std::string& text : {c.text, c.text + junk}) {
      TestHost host(text);
      auto page = Open(c.encoder, host);
      ASSERT_TRUE(page);
      // No write happens even with junk present, so the host keeps its text as it was until a
      // control changes.
      EXPECT_EQ(host.sets, 0) << c.encoder << ": " << c.text;
      EXPECT_EQ(U(page->grabEncoderArgs()), c.text) << c.encoder << (text == c.text ? "" : " with junk");
    }
  }
}

// No exact results are expected here, only properties that hold whatever a page makes of the
// input: it writes known element names, and its own output is a fixed point when read again.
TEST(EncoderPages, HostileTextsOfThePagesOwnElementsNeverCrashOrAddElements) {
  // A hundred thousand digits are beyond the range of every built-in integer type, so number
  // parsing has to cope with overflow.
  const std::string longValue(100000, '9');
  const std::vector<std::string> hostile = {
      "-V=\"$(reboot)\" -b=\"{qt}\" -abr -freeformat -q=\"-1e400\" -bitrate=\"-5\" -c=\"" + longValue + "\"",
      "-b=\"" + longValue + "\" -managed -downmix=\"{qt}2\" -resample=\"\\\"\" -bits=\"FLOAT\" -freq=\"-1\"",
      "-cli_cmd=\"-d aacp -u vbrq 640 -b 130000 -m 99 -p 29{qt}\" -channels=\"99999999999999999999\"",
      "-cli_cmd=\"" + longValue + "\" -extracli=\"{_lameqt_}\\\"$(x)\" -albummode=\"-7\" -itunnorm=\"5\" -maxtgain",
      "-r128lufs=\"-1\\\" -nor128=\\\"\" -compression-level-99 -verify=\"no\" -hh -f -h -c -v=\"x\"",
      "\"\"\" - -- --- = -= -\"=\" {qt}{qt}",
  };
  // Every page gets every text, including elements that belong to other pages.
  for (const std::string& encoder : kEncoders) {
    TestHost empty;
    auto reference = Open(encoder, empty);
    // The names a page may write: those of its defaults and of its own settings.
    std::set<std::string> own = {"compression-level-0", "compression-level-1", "compression-level-2",
                                 "compression-level-3", "compression-level-4", "compression-level-5",
                                 "compression-level-6", "compression-level-7", "compression-level-8",
                                 "uncompressed", "verify", "v", "bits", "freq", "channels", "c", "b", "f", "h", "hh",
                                 "bitrate", "cvbr", "hard-cbr", "q", "managed", "downmix", "resample", "abr",
                                 "freeformat", "copyright_bit", "original_bit", "crc", "force_iso", "extracli",
                                 "cli_cmd", "albummode", "notrackgain", "itunnorm", "r128lufs", "nor128",
                                 "disableclipprev", "nopreservedatemodified", "maxtgain"};
    for (const std::string& text : hostile) {
      TestHost host(text);
      auto page = Open(encoder, host);
      ASSERT_TRUE(page);
      const std::string written = U(page->grabEncoderArgs());
      // ElementNames() lower-cases what it finds, so a name added to the list has to be in lower
      // case, as nopreservedatemodified is for -NoPreserveDateModified.
      for (const std::string& name : ElementNames(written)) EXPECT_TRUE(own.count(name)) << encoder << ": " << name;
      // What a page writes, it reads back the same.
      TestHost again(written);
      auto second = Open(encoder, again);
      // The message shows only the first 60 characters, as some of the texts are over 100000 long.
      EXPECT_EQ(U(second->grabEncoderArgs()), written) << encoder << " of " << text.substr(0, 60);
      // A command-line page keeps the tool's text inside its one element.
      if (encoder == "Apple AAC" || encoder == "m4a FDK (AAC)") {
        // The set must hold cli_cmd and nothing else: a quote in the tool's text that ended the
        // value early would show up here as a further element.
        EXPECT_EQ(ElementNames(written), std::set<std::string>{"cli_cmd"});
        EXPECT_EQ(written.find("$("), std::string::npos);
      }
    }
  }
}

TEST(EncoderPages, FLACAndLosslessPagesReadTheirRules) {
  {
    // A text without a level is completed with level 5, and the completed text goes to the host as
    // soon as the view is loaded.
    TestHost host("-verify");
    auto page = Open("FLAC", host);
    auto* flac = dynamic_cast<KVCEncoderPageFLAC*>(page.get());
    EXPECT_TRUE(flac->checkboxVerify->checked());
    EXPECT_EQ(flac->buttonEncoding->titleOfSelectedItem(), "Lossless Level 5 (Default)");
    EXPECT_EQ(host.text(), "-compression-level-5 -verify");
    // The tests select the item and then call onSelect themselves, the pair standing for a user's
    // choice. Item 9 is the uncompressed one, and the verify flag survives the change.
    flac->buttonEncoding->selectItemAtIndex(9);
    flac->buttonEncoding->onSelect(9);
    EXPECT_EQ(host.text(), "-uncompressed -verify");
  }
  {
    // Only one level can be written; of these two the page keeps 2.
    TestHost host("-compression-level-7 -compression-level-2");
    auto page = Open("FLAC", host);
    EXPECT_EQ(U(page->grabEncoderArgs()), "-compression-level-2");
  }
  {
    // Element names are matched in any case and written back in the page's own spelling.
    TestHost host("-V");
    auto page = Open("Apple Lossless", host);
    EXPECT_EQ(U(page->grabEncoderArgs()), "-v");
  }
  struct Case {
    std::string encoder;
    std::string text;
    std::string written;
  };
  // Values outside a page's choices move to one it has, or are dropped. Monkey's Audio turns 1999
  // into 1000 but 6000 into the default 2000; WavPack raises 100 to 128. 88200 is a rate of the
  // Wave page but not of the AIFF page. Values, unlike names, depend on case: "FLOAT" is not
  // "float". With both Opus flags given, -cvbr wins.
  const Case cases[] = {
      {"AIFF", "-bits=\"12\"", "-bits=\"8\""},
      {"AIFF", "-freq=\"88200\"", ""},
      {"Wave", "-freq=\"88200\"", "-freq=\"88200\""},
      {"Wave", "-bits=\"FLOAT\"", ""},
      {"Monkey's Audio", "-c=\"6000\"", "-c=\"2000\""},
      {"Monkey's Audio", "-c=\"1999\"", "-c=\"1000\""},
      {"Monkey's Audio", "-v", "-c=\"2000\" -v"},
      {"WavPack", "-b=\"100\"", "-b=\"128\""},
      {"Opus", "-bitrate=\"0\" -cvbr -hard-cbr", "-bitrate=\"128\" -cvbr"},
  };
  for (const Case& c : cases) {
    TestHost host(c.text);
    auto page = Open(c.encoder, host);
    EXPECT_EQ(U(page->grabEncoderArgs()), c.written) << c.encoder << ": " << c.text;
  }
}

TEST(EncoderPages, WavPackAndOpusControls) {
  TestHost host;
  auto page = Open("WavPack", host);
  auto* wavpack = dynamic_cast<KVCEncoderPageWavPack*>(page.get());
  // In lossless mode the bit rate is still held at 800, though its slider is disabled and its
  // label empty. Choosing mode 2 then writes that held value without further input.
  EXPECT_EQ(wavpack->encodingMode(), KVCEncoderPageWavPack::kLossless);
  EXPECT_EQ(wavpack->bitrate(), 800);
  EXPECT_FALSE(wavpack->sliderBitrate->isEnabled());
  EXPECT_EQ(wavpack->labelSlider->text(), "");
  wavpack->radioMode->performClick(2);
  EXPECT_EQ(host.text(), "-c -b=\"800\"");
  EXPECT_TRUE(wavpack->sliderBitrate->isEnabled());
  EXPECT_EQ(wavpack->labelSlider->text(), "Lossy Bit Rate:  800 kbps");
  // A request above the table leaves the slider.
  wavpack->setBitrate(20000);
  EXPECT_EQ(wavpack->bitrate(), 800);

  TestHost opusHost;
  auto opus = Open("Opus", opusHost);
  auto* opusPage = dynamic_cast<KVCEncoderPageOpus*>(opus.get());
  EXPECT_EQ(opusPage->labelBitrate->text(), "Bit rate: 128 kbps");
  // The slider's handler is called by hand after its value is set. The mode click that follows
  // keeps the chosen bit rate and only adds the flag.
  opusPage->sliderQuality->setValue(160);
  opusPage->sliderQuality->onChange(160);
  opusPage->radioMode->performClick(2);
  EXPECT_EQ(opusHost.text(), "-bitrate=\"160\" -hard-cbr");
}

// Each mode has its own slider scale and label, so a slider position means nothing without the
// mode it was set in.
TEST(EncoderPages, TheMp3PageModesLabelsAndAdvancedPreview) {
  TestHost host;
  auto page = Open("mp3 (Lame)", host);
  auto* lame = dynamic_cast<KVCEncoderPageLAME*>(page.get());
  EXPECT_EQ(lame->labelQuality->text(), "Variable Bit Rate Quality:  -V 5  [estimated bit rate: 130kbps]");
  // V 2 is position 14.
  lame->sliderQuality->setValue(14);
  lame->sliderQuality->onChange(14);
  EXPECT_EQ(host.text(), "-V=\"2\"");
  EXPECT_EQ(lame->labelQuality->text(), "Variable Bit Rate Quality:  -V 2  [estimated bit rate: 190kbps]  \"standard\"");
  // Entering constant mode starts at 160 kbps; nothing is converted from the quality chosen
  // before.
  lame->radioTarget->performClick(2);  // constant
  EXPECT_EQ(host.text(), "-b=\"160\"");
  lame->sliderQuality->setValue(17);
  lame->sliderQuality->onChange(17);
  EXPECT_EQ(lame->labelQuality->text(), "Constant Bit Rate:  320 kbps  [sample rates: 32, 44.1 & 48 kHz]");
  // The 320 kbps picked in constant mode is not carried over to average mode.
  lame->radioTarget->performClick(1);  // average: back to 160
  EXPECT_EQ(host.text(), "-abr -b=\"160\"");
  // Free format starts at 384, which is also where the out-of-range 700 ends up in the table
  // below.
  lame->radioTarget->performClick(3);
  EXPECT_EQ(host.text(), "-freeformat -b=\"384\"");

  struct Case {
    std::string text;
    std::string written;
  };
  // A bit rate of 100 is not one of the constant rates and becomes 160. -abr without a bit rate is
  // no usable mode, so the page falls back to -V 5. Qualities are held in half steps, which takes
  // 2.25 to 2.5.
  const Case cases[] = {
      {"-b=\"100\"", "-b=\"160\""},
      {"-abr", "-V=\"5\""},
      {"-V=\"2.25\"", "-V=\"2.5\""},
      {"-freeformat -b=\"700\"", "-freeformat -b=\"384\""},
  };
  for (const Case& c : cases) {
    TestHost other(c.text);
    auto p = Open("mp3 (Lame)", other);
    EXPECT_EQ(U(p->grabEncoderArgs()), c.written) << c.text;
  }

  // The preview is the encoder's own lame arguments for CD audio.
  TestHost v2("-V=\"2\"");
  auto withSheet = Open("mp3 (Lame)", v2);
  auto* sheetPage = dynamic_cast<KVCEncoderPageLAME*>(withSheet.get());
  // The advanced fields belong to the page and exist before the sheet is ever shown, so the
  // preview can be checked without a window. The reference is valid only as long as the page is.
  KVCEncoderPageLAMEAdvanced& advanced = *sheetPage->m_dlgAdvanced;
  EXPECT_EQ(advanced.strCommandLinePreview, "-V 2 --noreplaygain -r --little-endian --bitwidth 16");
  advanced.bOriginal = false;
  advanced.strAdditional = "--tt \"A B\"";
  advanced.idxChannels = 1;
  // The fields are plain values here, so the preview is brought up to date by calling onChanged()
  // after setting them.
  advanced.onChanged();
  // Clearing the original flag adds -o, the additional text goes in front of the quality, and the
  // channel choice comes last as -m m.
  EXPECT_EQ(advanced.strCommandLinePreview,
            "-o --tt \"A B\" -V 2 --noreplaygain -r --little-endian --bitwidth 16 -m m");
  // In the stored text the quotes around A B become {_lameqt_}, because plain quotes would end the
  // value of -extracli. The preview shows them as real quotes.
  EXPECT_EQ(U(sheetPage->grabEncoderArgs()),
            "-V=\"2\" -original_bit=\"0\" -extracli=\"--tt {_lameqt_}A B{_lameqt_}\" -channels=\"mono\"");
}

// This test needs a real window, since the sheet is attached to the one that holds the page.
// Events are processed after each opening and each button so that the sheet has appeared or closed
// before the next step.
TEST(EncoderPages, TheMp3AdvancedSheetKeepsItsFieldsOnCancelAndHandsThemOnOnOK) {
  ob::kit::Window window;
  TestHost host("-V=\"2\"");
  auto page = Open("mp3 (Lame)", host);
  auto* lame = dynamic_cast<KVCEncoderPageLAME*>(page.get());
  page->pageView().embedInView(window.contentView());
  window.makeKeyAndOrderFront();
  lame->onAdvanced();
  Driver::processEvents();
  KVCEncoderPageLAMEAdvanced& advanced = *lame->m_dlgAdvanced;
  advanced.checkOriginal->performClick();
  EXPECT_FALSE(advanced.bOriginal);
  // An ASSERT, because without the sheet the remaining steps would test nothing.
  ASSERT_TRUE(Driver::pressButtonInSheet(window, "Cancel"));
  Driver::processEvents();
  // Cancel puts the field back to its value from before the sheet opened and writes nothing to the
  // host.
  EXPECT_TRUE(advanced.bOriginal);
  EXPECT_EQ(host.text(), "-V=\"2\"");

  lame->onAdvanced();
  Driver::processEvents();
  advanced.checkCRC->performClick();
  ASSERT_TRUE(Driver::pressButtonInSheet(window, "OK"));
  Driver::processEvents();
  // Only the CRC flag is added. Had the cancelled change survived, -original_bit="0" would appear
  // here as well.
  EXPECT_EQ(host.text(), "-V=\"2\" -crc=\"1\"");
  window.close();
}

TEST(EncoderPages, AppleAACAndFDKAACPages) {
  {
    // -u vbrq selects the quality target, and the label then shows the quality with an estimated
    // bit rate.
    TestHost host("-cli_cmd=\"-f mp4f -d aac -u vbrq 64 {qt}[infile]{qt} {qt}[outfile]{qt}\"");
    auto page = Open("Apple AAC", host);
    auto* aac = dynamic_cast<KVCEncoderPageAppleAAC*>(page.get());
    EXPECT_TRUE(aac->targetQuality);
    EXPECT_EQ(aac->sliderLabel, "Quality 64 ( estimated bitrate: 130 kbps )");
    EXPECT_TRUE(aac->labelNote->isHidden());
  }
  // A quality of 640 and a bit rate of 130000 are not among the page's choices. The command line
  // is then replaced as a whole by the default one, so the aach profile of the second text is lost
  // too.
  for (const char* tool : {"-f mp4f -d aac -u vbrq 640 {qt}[infile]{qt}", "-f mp4f -d aach -b 130000"}) {
    TestHost host("-cli_cmd=\"" + std::string(tool) + "\"");
    auto page = Open("Apple AAC", host);
    EXPECT_EQ(host.text(), "-cli_cmd=\"-f mp4f -d aac -b 128000 {qt}[infile]{qt} {qt}[outfile]{qt}\"") << tool;
  }
  {
    TestHost host("-cli_cmd=\"-f mp4f -d aac -b 320000 {qt}[infile]{qt} {qt}[outfile]{qt}\"");
    auto page = Open("Apple AAC", host);
    auto* aac = dynamic_cast<KVCEncoderPageAppleAAC*>(page.get());
    EXPECT_EQ(aac->slider->maximum(), 19);
    // The profile limits the bit rate. Changing from aac at 320000 to aach shortens the slider
    // from 19 to 15 and lowers the rate to 256000, which is written to the host at once.
    aac->popProfile->selectItemAtIndex(1);
    aac->popProfile->onSelect(1);
    EXPECT_EQ(aac->slider->maximum(), 15);
    EXPECT_EQ(host.text(), "-cli_cmd=\"-f mp4f -d aach -b 256000 {qt}[infile]{qt} {qt}[outfile]{qt}\"");
    EXPECT_FALSE(aac->labelNote->isHidden());
    aac->popProfile->selectItemAtIndex(2);
    aac->popProfile->onSelect(2);
    EXPECT_EQ(aac->slider->maximum(), 13);
    // A host that knows a mono 22.05 kHz source: AAC-LC to 64 kbit/s.
    TestHost mono("-cli_cmd=\"-f mp4f -d aac -b 256000 {qt}[infile]{qt} {qt}[outfile]{qt}\"");
    // The limits also follow the source the host knows: the stored 256000 is brought down to 64
    // kbps for this one.
    mono.known = true;
    mono.channels = 1;
    mono.rate = 22050;
    auto small = Open("Apple AAC", mono);
    auto* smallPage = dynamic_cast<KVCEncoderPageAppleAAC*>(small.get());
    EXPECT_EQ(smallPage->slider->maximum(), 7);
    EXPECT_EQ(smallPage->sliderLabel, "Bit Rate: 64 kbps");
  }
  {
    // The blank before the closing quote and the extra -selection element differ from what the
    // page would write. It still reads the text and leaves the host's copy alone.
    const std::string stored = "-cli_cmd=\"-m 4 -p 2 --ignorelength -S -o {qt}[outfile]{qt} - \" -selection=\"0,3,0\"";
    TestHost host(stored);
    auto page = Open("m4a FDK (AAC)", host);
    auto* fdk = dynamic_cast<KVCEncoderPageAAC*>(page.get());
    EXPECT_TRUE(fdk->targetVBR);
    // Positions count from 0 and qualities from 1, so -m 4 is position 3, and position 2 below is
    // labelled Quality 3.
    EXPECT_EQ(fdk->position(), 3u);
    EXPECT_EQ(fdk->selectedModeIndex, 0u);
    EXPECT_EQ(host.sets, 0);
    EXPECT_EQ(host.text(), stored);
    fdk->sliderBitrate->setValue(2);
    fdk->onSliderBitrate();
    EXPECT_EQ(fdk->labelBitrate->text(), "Quality 3   (estimated bit rate: 135 kbps)");
    fdk->popProfile->selectItemAtIndex(2);
    // Profile item 2 leaves just two positions, 0 and 1, and brings up the note.
    fdk->onComboMode(2);
    EXPECT_EQ(fdk->sliderBitrate->maximum(), 1);
    EXPECT_FALSE(fdk->labelNote->isHidden());
  }
  {
    // The range and the estimate follow the stored profile, not AAC-LC's.
    TestHost host("-cli_cmd=\"-m 4 -p 5 --ignorelength -S -o {qt}[outfile]{qt} -\"");
    auto page = Open("m4a FDK (AAC)", host);
    auto* fdk = dynamic_cast<KVCEncoderPageAAC*>(page.get());
    // With -p 5 the slider ends at position 3, so the stored quality 4 is its last step.
    EXPECT_EQ(fdk->sliderBitrate->maximum(), 3);
    EXPECT_EQ(fdk->labelBitrate->text(), "Quality 4   (estimated bit rate: 100 kbps)");
    EXPECT_EQ(host.sets, 0);
  }
  {
    // The options after -p are missing, so the command line does not count as one of the page's
    // own. It is replaced by the default, and the 256000, valid in a complete command line, goes
    // with it.
    TestHost host("-cli_cmd=\"-b 256000 -p 2\"");
    auto page = Open("m4a FDK (AAC)", host);
    EXPECT_EQ(host.text(), "-cli_cmd=\"-b 128000 -p 2 --ignorelength -S -o {qt}[outfile]{qt} -\"");
  }
}

TEST(EncoderPages, TheVorbisPageScalesAndKeepsTheStoredValues) {
  TestHost host;
  auto page = Open("Ogg Vorbis", host);
  auto* vorbis = dynamic_cast<KVCEncoderPageVorbis*>(page.get());
  // The quality scale runs from -0.1 in steps of 0.1, so the default 0.5 is position (0.5 + 0.1) /
  // 0.1 = 6, and the last position, 11, is 1.0.
  EXPECT_EQ(vorbis->slider->value(), 6);
  EXPECT_EQ(vorbis->labelBitrate2->text(), "[estimated bit rate: 160 kbps]");
  vorbis->buttonChannels->selectItemAtIndex(1);
  vorbis->buttonChannels->onSelect(1);
  // In mode 1 the end of the slider depends on the channel choice: 6 with item 1 and 11 with item
  // 0. It has to follow when either control changes.
  vorbis->radioMode->performClick(1);
  EXPECT_EQ(vorbis->slider->maximum(), 6);
  vorbis->buttonChannels->selectItemAtIndex(0);
  vorbis->buttonChannels->onSelect(0);
  EXPECT_EQ(vorbis->slider->maximum(), 11);

  // A quality that is not a whole tenth switches to a finer scale with steps of 0.025: (1.0 + 0.1)
  // / 0.025 = 44 positions. 0.43 lies between two steps and the slider shows the next one up,
  // 0.45, while the label keeps the stored value.
  TestHost fine("-q=\"0.43\"");
  auto finePage = Open("Ogg Vorbis", fine);
  auto* f = dynamic_cast<KVCEncoderPageVorbis*>(finePage.get());
  EXPECT_TRUE(f->fineQuality());
  EXPECT_EQ(f->slider->maximum(), 44);
  EXPECT_NEAR(f->qualitySliderVal(), 0.45, 1e-9);
  EXPECT_EQ(f->labelBitrate->text(), "Variable Bit Rate Quality:  -q 0.430");
  // Leaving the quality mode also leaves the fine scale.
  f->radioMode->performClick(2);
  EXPECT_EQ(f->slider->maximum(), 11);

  TestHost coarse("-q=\"0.3\"");
  auto coarsePage = Open("Ogg Vorbis", coarse);
  EXPECT_FALSE(dynamic_cast<KVCEncoderPageVorbis*>(coarsePage.get())->fineQuality());

  TestHost abr("-b=\"100\"");
  auto abrPage = Open("Ogg Vorbis", abr);
  auto* a = dynamic_cast<KVCEncoderPageVorbis*>(abrPage.get());
  // The slider has no position for 100 and shows 112, but the label keeps the 100 that was stored.
  // Reading the slider back would silently change the setting.
  EXPECT_EQ(a->bitrateSliderVal(), 112);
  EXPECT_EQ(a->labelBitrate->text(), "Average Bit Rate: 100 kbps");

  // 24000 is not an offered rate and is dropped, while a -downmix of 1 is written in its bare
  // form.
  TestHost odd("-resample=\"24000\" -downmix=\"1\"");
  auto oddPage = Open("Ogg Vorbis", odd);
  EXPECT_EQ(U(oddPage->grabEncoderArgs()), "-q=\"0.5\" -downmix");
}

// Unlike the other pages, this one shows its defaults without writing them. The first text reaches
// the host when an option is selected, and then includes the target and the maximum gain as well.
TEST(EncoderPages, TheReplayGainPage) {
  TestHost host;
  auto page = Open("ReplayGain", host);
  auto* gain = dynamic_cast<KVCEncoderPageReplayGain*>(page.get());
  EXPECT_EQ(gain->selectedOption.get(), 1u);
  EXPECT_TRUE(gain->DoEBUR128);
  EXPECT_EQ(gain->TargetVolume, "-18");
  EXPECT_EQ(gain->MaxGain, 25);
  EXPECT_EQ(host.sets, 0);
  gain->popOption->selectItemAtIndex(0);
  gain->popOption->onSelect(0);
  EXPECT_EQ(host.text(), " -albummode=\"0\" -r128lufs=\"-18\" -maxtgain=25");

  // A combination that matches no option opens on option 0, while an empty text opens on option 1.
  // The page is a temporary here, which lives to the end of the full expression, long enough for
  // its value to be read.
  TestHost unmatched(" -itunnorm=\"0\"");
  EXPECT_EQ(dynamic_cast<KVCEncoderPageReplayGain*>(Open("ReplayGain", unmatched).get())->selectedOption.get(), 0u);
  TestHost emptyAlbum(" -albummode");
  EXPECT_EQ(dynamic_cast<KVCEncoderPageReplayGain*>(Open("ReplayGain", emptyAlbum).get())->selectedOption.get(), 1u);
  // The value is read with quotes as well as without, though the page itself writes it without.
  TestHost quoted(" -maxtgain=\"17\"");
  EXPECT_EQ(dynamic_cast<KVCEncoderPageReplayGain*>(Open("ReplayGain", quoted).get())->MaxGain, 17);

  // The advanced sheet's target is whole: confirming it writes -23 for -23.5.
  TestHost target(" -r128lufs=\"-23.5\" -maxtgain=25");
  auto targetPage = Open("ReplayGain", target);
  auto* t = dynamic_cast<KVCEncoderPageReplayGain*>(targetPage.get());
  // The sheet object is filled by hand and passed to the page directly, so no window is needed.
  KVCEncoderPageReplayGainAdvanced sheet;
  sheet.TargetVolume = -23;
  sheet.MaxGain = 25;
  t->takeFromAdvanced(sheet);
  EXPECT_EQ(target.text(), " -r128lufs=\"-23\" -maxtgain=25");
}

TEST(EncoderPages, TheSettingsSheetEndsOnceAndAsksThePage) {
  ob::kit::Window parent;
  parent.makeKeyAndOrderFront();
  auto sheet = std::make_shared<KVCEncoderSettingsPopup>();
  // The name has to be set before the sheet begins, because it decides which page the sheet loads.
  sheet->encoderName = L"Opus";
  int ended = 0;
  // -1 marks that the callback has not run, so the expected 1 can only have come from it.
  int code = -1;
  sheet->beginSheet(parent, [&](int c) {
    ++ended;
    code = c;
  });
  Driver::processEvents();
  ASSERT_TRUE(sheet->encoderPage);
  EXPECT_EQ(U(sheet->encoderArgs()), "-bitrate=\"128\"");
  // The first OK ends the sheet with code 1. The cancel and the second OK after it must neither
  // call the callback again nor change the code.
  sheet->onOK();
  sheet->cancelOperation();
  sheet->onOK();
  Driver::processEvents();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(code, 1);
  parent.close();
}

}  // namespace
