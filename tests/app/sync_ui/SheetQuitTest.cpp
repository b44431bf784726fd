// Quitting the program (Ctrl+Q, SIGTERM) or closing its window while a sheet of the
// configure view is open: what the sheet has not confirmed is never saved. A new effect
// is left out of "DSPSettings", an edited effect keeps its earlier settings, an encoder's
// advanced sheet leaves the encoder's text as it was; everything confirmed before the
// sheet opened is kept, as OK keeps it. Each case runs in a process of its own (a quit
// cannot be taken back), driven through the keyboard, the signal and the close button.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "ConfigureViewTest.h"
#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPageFade.h"
#include "app/codec_ui/KVCDSPSettingsDialog.h"
#include "app/codec_ui/KVCEncoderPageLAME.h"
#include "app/codec_ui/KVCEncoderPageLAMEAdvanced.h"
#include "app/kit/App.h"
#include "app/kit/Button.h"
#include "app/kit/Menu.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/sync_ui/OBConfigureSyncEncodingView.h"
#include "app/sync_ui/OBConfigureSyncProcessingView.h"

using ob::kit::testing::Driver;

namespace {

using namespace configure_view_testing;

// CtrlQ: the key typed into the sheet; QuitCommand: the "terminate:" action that Ctrl+Q and
// "Quit Orbisync" send.
enum class Way { CtrlQ, QuitCommand, WindowClose, Sigterm };

const char* Name(Way way) {
  switch (way) {
    case Way::CtrlQ: return "CtrlQ";
    case Way::QuitCommand: return "QuitCommand";
    case Way::WindowClose: return "WindowClose";
    case Way::Sigterm: return "SIGTERM";
  }
  return "";
}

// The chain the sync holds before the user opens a sheet.
const wchar_t kChainBefore[] = L"-dspeffect1=\"Resample=-frequency={qt}44100{qt}\" -dspeffect2=\"Fade=-fadein={qt}1000{qt}\"";

class SheetQuitTest : public ConfigureViewTest {
 protected:
  void SetUp() override {
    previousDelegate_ = ob::kit::App::shared()->delegate();
    ob::kit::App::shared()->setDelegate(&delegate_);
  }
  void TearDown() override {
    view_.reset();
    ConfigureViewTest::TearDown();
    ob::kit::App::shared()->setDelegate(previousDelegate_);
  }

  void StartEngine() {
    NTag settings = FolderSync(Dest());
    clsASync::SetDefaultSettings(settings);
    settings.SetTag(L"DSPSettings", kChainBefore);
    settings.SetTag(L"LossyEnc", L"mp3 (Lame)");
    settings.SetTag(L"LossyEncSettings", L"-V=\"2\"");
    StartEngineWith({&settings});
    list_->editSyncByIndex(0);
    view_ = std::dynamic_pointer_cast<OBConfigureSyncView>(Host().currentPanel());
  }

  ob::kit::Window& Window() { return Host().mainWindow(); }

  // The way out, taken with the sheet open. Ctrl+Q is typed into the sheet, SIGTERM goes
  // to this process; after either the event loop ends and the program shuts down as its
  // run does after the loop (the delegate first, then every window still open). The
  // window's close button is refused while a sheet is open: the user then cancels the
  // sheet and closes the window.
  void Leave(Way way) {
    ob::kit::App& app = *ob::kit::App::shared();
    ob::kit::Window* sheet = Window().attachedSheet();
    ASSERT_NE(sheet, nullptr);
    switch (way) {
      case Way::CtrlQ:
        Driver::pressKey(*sheet, "Ctrl+Q");
        ASSERT_TRUE(app.isTerminating());
        break;
      case Way::QuitCommand:
        ASSERT_TRUE(app.sendAction("terminate:", nullptr));
        ASSERT_TRUE(app.isTerminating());
        break;
      case Way::Sigterm:
        app.handleTerminationSignals();
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_TRUE(Driver::waitUntil([&] { return app.isTerminating(); }));
        break;
      case Way::WindowClose:
        Window().performClose();
        Driver::processEvents();
        // Where the close is refused while the sheet is open, nothing reached the engine
        // yet; the user cancels the sheet and closes again.
        if (Window().isVisible()) {
          EXPECT_EQ(Get(EngineSettings(), L"DSPSettings"), XStr(kChainBefore).GetUTF8());
          ASSERT_TRUE(Driver::pressButtonInSheet(Window(), "Cancel"));
          Window().performClose();
          Driver::processEvents();
        }
        ASSERT_FALSE(Window().isVisible());
        return;
    }
    delegate_.applicationWillTerminate(app);
    // A window closed may take others with it: each is looked for again before its close.
    for (ob::kit::Window* open : ob::kit::Window::allWindows()) {
      const std::vector<ob::kit::Window*> live = ob::kit::Window::allWindows();
      if (std::find(live.begin(), live.end(), open) != live.end() && open->isVisible()) open->close();
    }
    Driver::processEvents();
  }

  // What the engine writes to "Syncs.bin" on its way out.
  NTag Saved() {
    engine_->SaveOnDestroy = true;
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
    const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env_.Profile("Syncs.bin"));
    NTag after;
    EXPECT_GT(saved.size(), 4u);
    if (saved.size() > 4)
      after.FromRawData(reinterpret_cast<const char*>(saved.data()) + 4, static_cast<int64_t>(saved.size() - 4));
    return after;
  }

  KVCDSPListPane* OpenProcessing() {
    if (!view_) return nullptr;
    view_->selectPage(3);
    auto* page = dynamic_cast<OBConfigureSyncProcessingView*>(view_->activePage());
    return page ? page->dspList() : nullptr;
  }

  std::shared_ptr<OBConfigureSyncView> view_;
  ob::kit::AppDelegate* previousDelegate_ = nullptr;
};

struct EffectCase {
  bool newEffect;
  Way way;
};

class EffectSheetQuitTest : public SheetQuitTest, public ::testing::WithParamInterface<EffectCase> {};

// {new effect, edited effect} x {Ctrl+Q, window close, SIGTERM}: the saved chain is the
// one from before the sheet opened, byte for byte; a setting confirmed on another page
// before is kept.
TEST_P(EffectSheetQuitTest, TheSavedChainIsTheOneBeforeTheSheetOpened) {
  const EffectCase c = GetParam();
  StartEngine();
  ASSERT_TRUE(view_);
  // A confirmed edit elsewhere in the view is kept by every way out.
  view_->settings()->SetTag(L"ShownName", L"Porch");
  KVCDSPListPane* pane = OpenProcessing();
  ASSERT_NE(pane, nullptr);
  if (c.newEffect) {
    pane->onAdd();
    ob::kit::Menu* menu = Driver::lastPoppedUpMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu->itemWithTitle("Maximum Length"), nullptr);
    menu->itemWithTitle("Maximum Length")->performAction();
    ASSERT_TRUE(pane->openDialog);
    // The row shows while the sheet is open.
    EXPECT_EQ(pane->tableDSPs->numberOfRows(), 3);
  } else {
    pane->configureByRow(1);
    ASSERT_TRUE(pane->openDialog);
    auto* fade = dynamic_cast<KVCDSPPageFade*>(pane->openDialog->page());
    ASSERT_NE(fade, nullptr);
    fade->editFadeIn = 6000;
  }
  // The view's copy holds the chain as it stood before the sheet opened.
  EXPECT_EQ(Get(*view_->settings(), L"DSPSettings"), XStr(kChainBefore).GetUTF8());
  Leave(c.way);
  if (HasFatalFailure()) return;
  NTag engine = EngineSettings();
  EXPECT_EQ(Get(engine, L"DSPSettings"), XStr(kChainBefore).GetUTF8());
  EXPECT_EQ(Get(engine, L"ShownName"), "Porch");
  NTag saved = Saved();
  EXPECT_EQ(Get(saved, L"DSPSettings"), XStr(kChainBefore).GetUTF8());
  EXPECT_EQ(Get(saved, L"ShownName"), "Porch");
}

INSTANTIATE_TEST_SUITE_P(Cases, EffectSheetQuitTest,
                         ::testing::Values(EffectCase{true, Way::CtrlQ}, EffectCase{true, Way::WindowClose},
                                           EffectCase{true, Way::Sigterm}, EffectCase{false, Way::CtrlQ},
                                           EffectCase{false, Way::WindowClose}, EffectCase{false, Way::Sigterm}),
                         [](const ::testing::TestParamInfo<EffectCase>& info) {
                           return std::string(info.param.newEffect ? "NewEffect_" : "EditedEffect_") +
                                  Name(info.param.way);
                         });

class AdvancedSheetQuitTest : public SheetQuitTest, public ::testing::WithParamInterface<Way> {};

// The mp3 encoder's "Advanced..." sheet: "Mark as copyrighted" ticked and not confirmed
// leaves the encoder's text as it was, by every way out.
TEST_P(AdvancedSheetQuitTest, AnUnconfirmedTickLeavesTheEncoderTextAsItWas) {
  StartEngine();
  ASSERT_TRUE(view_);
  view_->selectPage(2);
  auto* page = dynamic_cast<OBConfigureSyncEncodingView*>(view_->activePage());
  ASSERT_NE(page, nullptr);
  auto* lame = dynamic_cast<KVCEncoderPageLAME*>(page->pageLossy());
  ASSERT_NE(lame, nullptr);
  const std::string before = Get(*view_->settings(), L"LossyEncSettings");
  lame->onAdvanced();
  Driver::processEvents();
  ASSERT_NE(lame->m_dlgAdvanced->checkCopyright, nullptr);
  lame->m_dlgAdvanced->checkCopyright->performClick();
  EXPECT_TRUE(lame->m_dlgAdvanced->bCopyright);
  Leave(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_EQ(Get(EngineSettings(), L"LossyEncSettings"), before);
  EXPECT_EQ(Get(Saved(), L"LossyEncSettings"), before);
}

// The same tick confirmed with OK before Ctrl+Q is kept: the ways out keep what OK took.
TEST_F(SheetQuitTest, ATickConfirmedBeforeTheQuitIsKept) {
  StartEngine();
  ASSERT_TRUE(view_);
  view_->selectPage(2);
  auto* page = dynamic_cast<OBConfigureSyncEncodingView*>(view_->activePage());
  ASSERT_NE(page, nullptr);
  auto* lame = dynamic_cast<KVCEncoderPageLAME*>(page->pageLossy());
  ASSERT_NE(lame, nullptr);
  lame->onAdvanced();
  Driver::processEvents();
  lame->m_dlgAdvanced->checkCopyright->performClick();
  ASSERT_TRUE(Driver::pressButtonInSheet(Window(), "OK"));
  const std::string confirmed = Get(*view_->settings(), L"LossyEncSettings");
  EXPECT_NE(confirmed.find("copyright"), std::string::npos) << confirmed;
  Driver::pressKey(Window(), "Ctrl+Q");
  ASSERT_TRUE(ob::kit::App::shared()->isTerminating());
  delegate_.applicationWillTerminate(*ob::kit::App::shared());
  Driver::processEvents();
  EXPECT_EQ(Get(Saved(), L"LossyEncSettings"), confirmed);
}

INSTANTIATE_TEST_SUITE_P(Ways, AdvancedSheetQuitTest,
                         ::testing::Values(Way::QuitCommand, Way::WindowClose, Way::Sigterm),
                         [](const ::testing::TestParamInfo<Way>& info) { return std::string(Name(info.param)); });

}  // namespace
