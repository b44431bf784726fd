// The configure view's Encoding page over a real engine: the encoders it offers in its
// two pop-ups, the texts their pages store, switching away and back, and a run after OK
// that converts a WAV source to FLAC with the stored texts (the converter child gets the
// encoder argument text, a blank and the DSP string).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/codec_ui/KVCEncoderPageAppleAAC.h"
#include "app/codec_ui/KVCEncoderPageLAME.h"
#include "app/codec_ui/KVCEncoderPageLAMEAdvanced.h"
#include "app/kit/ListView.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/Slider.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBConfigureSyncEncodingView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

using namespace configure_view_testing;

void Pick(ob::kit::PopUpButton& popUp, const std::string& title) {
  ASSERT_TRUE(popUp.selectItemWithTitle(title)) << title;
  popUp.onSelect(popUp.indexOfSelectedItem());
}

std::vector<std::string> Titles(const ob::kit::PopUpButton& popUp) {
  std::vector<std::string> titles;
  for (int i = 0; i < popUp.count(); ++i) titles.push_back(popUp.titleAt(i));
  return titles;
}

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A command file as the converter reads it: UTF-32 little-endian text.
std::string ReadCommandFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring wide;
  for (size_t k = 0; k + 3 < bytes.size(); k += 4) {
    const uint32_t unit = static_cast<uint8_t>(bytes[k]) | static_cast<uint8_t>(bytes[k + 1]) << 8 |
                          static_cast<uint8_t>(bytes[k + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[k + 3])) << 24;
    if (unit == 0) break;
    wide.push_back(static_cast<wchar_t>(unit));
  }
  return XStr(wide.c_str()).GetUTF8();
}

class EncodingPageTest : public ConfigureViewTest {
 protected:
  void StartEngine(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& extra,
                   const std::string& executable = ORBISYNC_PROGRAM) {
    NTag settings = FolderSync(Dest());
    clsASync::SetDefaultSettings(settings);
    settings.SetTag(L"Naming", L"[origfilename]");
    settings.SetTag(L"Copy1To1", L".mp3");
    for (const auto& [name, value] : extra) settings.SetTag(name, value);
    StartEngineWith({&settings}, executable);
  }

  // The configure view of the sync, on its Encoding page.
  OBConfigureSyncEncodingView* OpenEncoding() {
    list_->editSyncByIndex(0);
    view_ = std::dynamic_pointer_cast<OBConfigureSyncView>(delegate_.mainHost()->currentPanel());
    EXPECT_TRUE(view_);
    if (!view_) return nullptr;
    view_->leftPane->selectRows({2});
    return dynamic_cast<OBConfigureSyncEncodingView*>(view_->activePage());
  }

  void TearDown() override {
    view_.reset();
    ConfigureViewTest::TearDown();
  }

  std::shared_ptr<OBConfigureSyncView> view_;
};

TEST_F(EncodingPageTest, ChoosesEncodersStoresTheirPagesTextsAndRestoresThemWhenSwitchedBack) {
  StartEngine({});
  OBConfigureSyncEncodingView* page = OpenEncoding();
  ASSERT_NE(page, nullptr);
  NTag& settings = *view_->settings();
  EXPECT_EQ(Titles(*page->btnFormatLossy), (std::vector<std::string>{"Apple AAC", "m4a FDK (AAC)", "mp3 (Lame)",
                                                                     "Ogg Vorbis", "Opus"}));
  EXPECT_EQ(Titles(*page->btnFormatLossless),
            (std::vector<std::string>{"[no lossless, use lossy encoder]", "", "AIFF", "Apple Lossless", "FLAC",
                                      "Monkey's Audio", "Wave", "WavPack"}));
  EXPECT_EQ(page->btnFormatLossy->titleOfSelectedItem(), "mp3 (Lame)");
  EXPECT_EQ(page->btnFormatLossless->titleOfSelectedItem(), "[no lossless, use lossy encoder]");
  ASSERT_NE(page->pageLossy(), nullptr);
  EXPECT_EQ(page->pageLossless(), nullptr);
  // The stored text stays until the user changes something.
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-b 320");

  Pick(*page->btnFormatLossless, "FLAC");
  EXPECT_EQ(Get(settings, L"LosslessEnc"), "FLAC");
  EXPECT_EQ(Get(settings, L"LosslessEncSettings"), "-compression-level-5");
  ASSERT_NE(page->pageLossless(), nullptr);

  Pick(*page->btnFormatLossy, "Opus");
  EXPECT_EQ(Get(settings, L"LossyEnc"), "Opus");
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-bitrate=\"128\"");

  // Back to mp3: its text comes back; V 2 on its page.
  Pick(*page->btnFormatLossy, "mp3 (Lame)");
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-b 320");
  auto* lame = dynamic_cast<KVCEncoderPageLAME*>(page->pageLossy());
  ASSERT_NE(lame, nullptr);
  lame->radioTarget->performClick(0);
  lame->sliderQuality->setValue(14);
  lame->sliderQuality->onChange(14);
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-V=\"2\"");
  // The advanced sheet previews lame's arguments of these settings.
  lame->onAdvanced();
  Driver::processEvents();
  EXPECT_EQ(lame->m_dlgAdvanced->strCommandLinePreview, "-V 2 --noreplaygain -r --little-endian --bitwidth 16");
  ASSERT_TRUE(Driver::pressButtonInSheet(delegate_.mainHost()->mainWindow(), "Cancel"));
  Driver::processEvents();
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-V=\"2\"");

  // Apple AAC at 256 kbit/s.
  Pick(*page->btnFormatLossy, "Apple AAC");
  auto* aac = dynamic_cast<KVCEncoderPageAppleAAC*>(page->pageLossy());
  ASSERT_NE(aac, nullptr);
  EXPECT_EQ(Get(settings, L"LossyEncSettings"),
            "-cli_cmd=\"-f mp4f -d aac -b 128000 {qt}[infile]{qt} {qt}[outfile]{qt}\"");
  aac->slider->setValue(15);
  aac->slider->onChange(15);
  EXPECT_EQ(Get(settings, L"LossyEncSettings"),
            "-cli_cmd=\"-f mp4f -d aac -b 256000 {qt}[infile]{qt} {qt}[outfile]{qt}\"");

  // Opus and mp3 again: each restores its own text; re-picking changes nothing.
  Pick(*page->btnFormatLossy, "Opus");
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-bitrate=\"128\"");
  Pick(*page->btnFormatLossy, "mp3 (Lame)");
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-V=\"2\"");
  KVCEncoderPage* before = page->pageLossy();
  Pick(*page->btnFormatLossy, "mp3 (Lame)");
  EXPECT_EQ(page->pageLossy(), before);
  // A lossy encoder never used here starts empty, then holds its page's defaults.
  Pick(*page->btnFormatLossy, "Ogg Vorbis");
  EXPECT_EQ(Get(settings, L"LossyEncSettings"), "-q=\"0.5\"");
  Pick(*page->btnFormatLossy, "mp3 (Lame)");

  Pick(*page->btnFormatLossless, "[no lossless, use lossy encoder]");
  EXPECT_EQ(Get(settings, L"LosslessEnc"), "");
  EXPECT_EQ(Get(settings, L"LosslessEncSettings"), "");
  EXPECT_EQ(page->pageLossless(), nullptr);
  Pick(*page->btnFormatLossless, "FLAC");
  EXPECT_EQ(Get(settings, L"LosslessEncSettings"), "-compression-level-5");

  view_->onOK();
  NTag stored = EngineSettings();
  EXPECT_EQ(Get(stored, L"LossyEnc"), "mp3 (Lame)");
  EXPECT_EQ(Get(stored, L"LossyEncSettings"), "-V=\"2\"");
  EXPECT_EQ(Get(stored, L"LosslessEnc"), "FLAC");
  EXPECT_EQ(Get(stored, L"LosslessEncSettings"), "-compression-level-5");
}

TEST_F(EncodingPageTest, AnEmptyLossyEncoderBecomesMp3AtOnce) {
  StartEngine({{L"LossyEnc", L""}, {L"LossyEncSettings", L"-V=\"3\""}});
  OBConfigureSyncEncodingView* page = OpenEncoding();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(Get(*view_->settings(), L"LossyEnc"), "mp3 (Lame)");
  // mp3 had no text of its own in this opening: its page stores its defaults.
  EXPECT_EQ(Get(*view_->settings(), L"LossyEncSettings"), "-V=\"5\"");
  EXPECT_EQ(page->btnFormatLossy->titleOfSelectedItem(), "mp3 (Lame)");
  EXPECT_TRUE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"flac"));
  EXPECT_FALSE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"Apple AAC"));
  view_->onOK();
}

TEST_F(EncodingPageTest, ARunAfterOKConvertsAWaveSourceToFLACWithTheStoredTexts) {
  // The converter is the program itself behind a script that keeps a copy of each
  // command file.
  const std::string captured = env_.Root() + "/captured";
  fs::create_directories(captured);
  const std::string script = env_.Root() + "/converter.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in -kvcmd=*) cp \"${a#-kvcmd=}\" " << Q(captured)
        << "/command;; esac; done\nexec " << Q(ORBISYNC_PROGRAM) << " \"$@\"\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  const wchar_t* dsp = L"-dspeffect1=\"Bit Depth=-depth={qt}24{qt}\"";
  StartEngine({{L"DSPSettings", dsp}}, script);
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Q(Library() + "/tone.wav") + " synth 0.3 sine 440"), 0);

  OBConfigureSyncEncodingView* page = OpenEncoding();
  ASSERT_NE(page, nullptr);
  Pick(*page->btnFormatLossless, "FLAC");
  view_->onOK();

  clsASync& sync = *engine_->Syncs[0];
  const uint32_t ended = sync.RunsEnded;
  ASSERT_TRUE(engine_->RequestSyncByID(L"1111"));
  ASSERT_TRUE(Driver::waitUntil([&] { return sync.RunsEnded > ended && !sync.Running; }, 60000));
  const std::string flac = Dest() + "/tone.flac";
  ASSERT_TRUE(fs::exists(flac));
  EXPECT_EQ(Output("metaflac --show-bps " + Q(flac)), "24");
  const std::string command = ReadCommandFile(captured + "/command");
  // The stored texts, then the sync's chain; the format limits follow it, judged on what
  // the chain hands on.
  const std::string stored = std::string("-compression-level-5 ") + XStr(dsp).GetUTF8();
  EXPECT_NE(command.find(stored), std::string::npos) << command;
  EXPECT_NE(command.find("-convert_to=\"FLAC\""), std::string::npos) << command;
}

}  // namespace
