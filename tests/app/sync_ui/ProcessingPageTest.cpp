// The configure view's Processing page over a real engine: the chain built in its editor
// is what "DSPSettings" holds, a saved chain loads into another sync, and a run converts
// through the chain (Resample to 48000 Hz, ReplayGain, a one-second fade-in).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPageFade.h"
#include "app/codec_ui/KVCDSPPageResample.h"
#include "app/codec_ui/KVCDSPSettingsDialog.h"
#include "app/kit/Menu.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBConfigureSyncProcessingView.h"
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

std::string Get(NTag& settings, const wchar_t* name) { return settings.GetTag(name).GetUTF8(); }

// Runs a shell command and returns what it prints to standard output; a command whose error output
// matters has to redirect it. The exit status is dropped and a failed popen gives an empty string,
// so callers judge by the text alone. Trailing line ends are cut, which lets "48000\n" compare
// equal to "48000".
std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  // A line longer than the buffer arrives in several pieces, which the loop joins again.
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class ProcessingPageTest : public ConfigureViewTest {
 protected:
  std::string Dest(int i) const { return env_.Root() + "/dest" + std::to_string(i); }

  // Two folder syncs that run only on request and convert everything to FLAC.
  void StartEngine() {
    // Index 0 is sync 1111 and index 1 is sync 2222; the tests use the index to open a view and
    // the id to request a run.
    NTag syncs[2] = {FolderSync(Dest(0), L"1111", L"Kitchen"), FolderSync(Dest(1), L"2222", L"Car")};
    for (NTag& settings : syncs) {
      settings.SetTag(L"Naming", L"[subpath]/[origfilename]");
      // FLAC output is what the run test later searches for by its .flac extension.
      settings.SetTag(L"LossyEnc", L"FLAC");
    }
    StartEngineWith({&syncs[0], &syncs[1]});
  }

  // The configure view of a sync, on its Processing page.
  OBConfigureSyncProcessingView* OpenProcessing(int index) {
    // Editing makes the configure view the host's current panel, and view_ takes it from there,
    // replacing the view of an earlier call. The result is a plain pointer into that view, so a
    // test should not use it after opening another sync. It is null if another panel or page came
    // up.
    list_->editSyncByIndex(index);
    view_ = std::dynamic_pointer_cast<OBConfigureSyncView>(Host().currentPanel());
    if (!view_) return nullptr;
    view_->selectPage(3);
    return dynamic_cast<OBConfigureSyncProcessingView*>(view_->activePage());
  }

  // The user adds the effect from the add menu; its sheet opens.
  template <class Page>
  Page* Add(KVCDSPListPane& pane, const std::string& effect) {
    // Null covers every way this can fail: no menu, no such item, a disabled item, no sheet, or a
    // page of another type. On success the sheet is still open and the caller has to press OK.
    // Passing the base type KVCDSPPage suits effects whose controls the test leaves alone.
    pane.onAdd();
    ob::kit::Menu* menu = Driver::lastPoppedUpMenu();
    if (!menu || !menu->itemWithTitle(effect) || !menu->itemWithTitle(effect)->isEnabled()) return nullptr;
    menu->itemWithTitle(effect)->performAction();
    return pane.openDialog ? dynamic_cast<Page*>(pane.openDialog->page()) : nullptr;
  }

  // The fixture's own reference goes first, so the view is not held by it while the base class
  // takes the rest down.
  void TearDown() override {
    view_.reset();
    ConfigureViewTest::TearDown();
  }

  std::shared_ptr<OBConfigureSyncView> view_;
};

// Two states are compared throughout: view_->settings() is what the open view holds, while
// EngineSettings() is what reached the engine after onOK().
TEST_F(ProcessingPageTest, TheEditorsChainIsStoredAndASavedChainLoadsIntoAnotherSync) {
  StartEngine();
  OBConfigureSyncProcessingView* page = OpenProcessing(0);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->title(), "Processing");
  KVCDSPListPane& pane = *page->dspList();
  EXPECT_EQ(pane.headerText.get(), "Apply DSP Effects (when encoding, except ID Tag Processing)");
  // Looking at the page changes nothing.
  EXPECT_EQ(Get(*view_->settings(), L"DSPSettings"), "");

  KVCDSPPageResample* resample = Add<KVCDSPPageResample>(pane, "Resample");
  ASSERT_NE(resample, nullptr);
  resample->selectdRate = 44100;
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  // Effects are numbered from 1. The whole effect stands between real quotes, so the quotes around
  // its own values are written as {qt}.
  const std::string chain = "-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"";
  EXPECT_EQ(Get(*view_->settings(), L"DSPSettings"), chain);

  // An effect allowed once cannot be added twice.
  ASSERT_NE(Add<KVCDSPPage>(pane, "Preserve Source Attributes"), nullptr);
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  EXPECT_EQ(Add<KVCDSPPage>(pane, "Preserve Source Attributes"), nullptr);
  // Rows count from 0: Resample is row 0 and the effect just added is row 1. Removing it must
  // bring back exactly the earlier text.
  ASSERT_TRUE(pane.removeAtRow(1));
  EXPECT_EQ(Get(*view_->settings(), L"DSPSettings"), chain);

  const std::string file = env_.Root() + "/resample.dspeffect";
  // The answer is queued before the menu action that opens the file panel, and processEvents()
  // then lets it take effect before the file is looked for.
  Driver::answerNextFilePanel({file});
  pane.moreMenu().itemWithTitle("Save...")->performAction();
  Driver::processEvents();
  ASSERT_TRUE(fs::exists(file));
  view_->onOK();
  NTag first = EngineSettings(0);
  EXPECT_EQ(Get(first, L"DSPSettings"), chain);

  // From here on view_ is the second sync's view, so settings() no longer refers to the first.
  OBConfigureSyncProcessingView* other = OpenProcessing(1);
  ASSERT_NE(other, nullptr);
  Driver::answerNextFilePanel({file});
  other->dspList()->moreMenu().itemWithTitle("Load...")->performAction();
  Driver::processEvents();
  EXPECT_EQ(Get(*view_->settings(), L"DSPSettings"), chain);
  // Removing the last effect stores an empty chain.
  ASSERT_TRUE(other->dspList()->removeAtRow(0));
  EXPECT_EQ(Get(*view_->settings(), L"DSPSettings"), "");
  // The chain is empty at this point, so what the engine holds after onOK() can only come from
  // this second load, made through the handler instead of the menu.
  Driver::answerNextFilePanel({file});
  other->dspList()->onDSPLoad();
  Driver::processEvents();
  view_->onOK();
  NTag second = EngineSettings(1);
  EXPECT_EQ(Get(second, L"DSPSettings"), chain);
}

TEST_F(ProcessingPageTest, ARunConvertsThroughTheChainBuiltInTheEditor) {
  const std::string source = Library() + "/tone.wav";
  StartEngine();
  // Two seconds leave room for the one-second fade-in and for a measurement after it, at 1.2 s.
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Q(source) + " synth 2 sine 440 vol 0.8").c_str()), 0);
  OBConfigureSyncProcessingView* page = OpenProcessing(0);
  ASSERT_NE(page, nullptr);
  KVCDSPListPane& pane = *page->dspList();
  KVCDSPPageResample* resample = Add<KVCDSPPageResample>(pane, "Resample");
  ASSERT_NE(resample, nullptr);
  // Differs from the source's 44100, so the rate of the output file shows whether the effect ran.
  resample->selectdRate = 48000;
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  ASSERT_NE(Add<KVCDSPPage>(pane, "ReplayGain"), nullptr);
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  KVCDSPPageFade* fade = Add<KVCDSPPageFade>(pane, "Fade");
  ASSERT_NE(fade, nullptr);
  fade->editFadeIn = 1000;
  fade->checkFadeOut = false;
  ASSERT_TRUE(Driver::pressButtonInSheet(Host().mainWindow(), "OK"));
  const std::string stored = Get(*view_->settings(), L"DSPSettings");
  // Fade was added third, hence dspeffect3. Switching the fade-out off adds -nofadeout, but its
  // length of 6000 ms is still stored.
  EXPECT_NE(stored.find("-dspeffect3=\"Fade=-inlengthms={qt}1000{qt} -outlengthms={qt}6000{qt} -nofadeout\""),
            std::string::npos)
      << stored;
  view_->onOK();

  clsASync& sync = *engine_->Syncs[0];
  // The counter is read before the request, so even a run that ends at once is noticed. The wait
  // needs both a higher count and Running false, and gives up after two minutes.
  const uint32_t ended = sync.RunsEnded;
  ASSERT_TRUE(engine_->RequestSyncByID(L"1111"));
  ASSERT_TRUE(Driver::waitUntil([&] { return sync.RunsEnded > ended && !sync.Running; }, 120000));
  std::string output;
  for (const auto& entry : fs::recursive_directory_iterator(Dest(0)))
    if (entry.path().extension() == ".flac") output = entry.path().string();
  ASSERT_NE(output, "") << "no FLAC file in " << Dest(0);
  EXPECT_EQ(Output("soxi -r " + Q(output)), "48000");
  // metaflac prints nothing for a tag that is absent, so any output means that the gain was
  // written.
  EXPECT_NE(Output("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN " + Q(output)), "");
  // The fade-in: silence at the start, the tone's level a second later.
  const std::string start = Output("sox " + Q(output) + " -n trim 0 0.005 stat 2>&1 | grep 'Maximum amplitude'");
  // sox prints its statistics to standard error, hence the 2>&1 ahead of grep. The window from 1.2
  // to 1.3 s lies past the end of the fade-in.
  const std::string later = Output("sox " + Q(output) + " -n trim 1.2 0.1 stat 2>&1 | grep 'Maximum amplitude'");
  // Empty text has to be caught here: atof would turn it into 0, which passes the silence check
  // below.
  ASSERT_NE(start, "");
  ASSERT_NE(later, "");
  // The number follows the colon. On a straight ramp, 5 ms of 1000 would reach 0.5% of the 0.8
  // peak, or 0.004, well under 0.02; the full tone has to exceed 0.5.
  EXPECT_LT(std::atof(start.substr(start.find(':') + 1).c_str()), 0.02) << start;
  EXPECT_GT(std::atof(later.substr(later.find(':') + 1).c_str()), 0.5) << later;
}

}  // namespace
