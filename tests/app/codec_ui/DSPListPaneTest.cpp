// The DSP chain editor and the effect settings sheet, headless: adding through the add
// menu and the sheet, the chain rules, clearing, reordering, and "dspeffect" files.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <filesystem>
#include <fstream>

#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPageFade.h"
#include "app/codec_ui/KVCDSPPageResample.h"
#include "app/codec_ui/KVCDSPSettingsDialog.h"
#include "app/codec_ui/KVDSPDesc.h"
#include "app/codec_ui/KVDSPSpec.h"
#include "app/kit/Button.h"
#include "app/kit/Menu.h"
#include "app/kit/TableView.h"
#include "app/kit/TextField.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "fixtures/ScratchFolder.h"

using ob::kit::testing::Driver;

namespace {

std::string U(const XStr& text) { return XStr(text).GetUTF8(); }

class DSPListPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<ob::kit::Window>();
    pane = std::make_unique<KVCDSPListPane>();
    pane->onChange = [this] { ++notices; };
    pane->view().embedInView(window->contentView());
    window->setFrame({0, 0, 600, 400});
    window->makeKeyAndOrderFront();
  }
  void TearDown() override {
    EXPECT_EQ(Driver::unusedAnswers(), 0u);
    Driver::reset();
    pane.reset();
    window.reset();
    Driver::processEvents();
  }

  // The user picks the effect in the add menu.
  void AddFromMenu(const std::string& effect) {
    pane->onAdd();
    ob::kit::Menu* menu = Driver::lastPoppedUpMenu();
    ASSERT_NE(menu, nullptr);
    ob::kit::MenuItem* item = menu->itemWithTitle(effect);
    ASSERT_NE(item, nullptr) << effect;
    ASSERT_TRUE(item->isEnabled()) << effect;
    item->performAction();
  }

  template <class Page>
  Page& OpenPage() {
    EXPECT_TRUE(pane->openDialog);
    auto* page = dynamic_cast<Page*>(pane->openDialog->page());
    EXPECT_NE(page, nullptr);
    return *page;
  }

  std::unique_ptr<ob::kit::Window> window;
  std::unique_ptr<KVCDSPListPane> pane;
  int notices = 0;
  ScratchFolder scratch;
};

TEST_F(DSPListPaneTest, AddingAnEffectConfiguresItInItsSheetAndCancelTakesItOutAgain) {
  AddFromMenu("Resample");
  // Shown while its sheet is open, but not part of the chain the host reads until OK.
  EXPECT_EQ(pane->tableDSPs->numberOfRows(), 1);
  EXPECT_EQ(U(pane->dspEffectsString()), "");
  EXPECT_TRUE(pane->dspEffects().empty());
  EXPECT_EQ(notices, 0);
  OpenPage<KVCDSPPageResample>().selectdRate = 44100;
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  EXPECT_EQ(U(pane->dspEffectsString()), "-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"");
  EXPECT_EQ(notices, 1);

  AddFromMenu("Fade");
  EXPECT_EQ(pane->tableDSPs->numberOfRows(), 2);
  EXPECT_EQ(U(pane->dspEffectsString()), "-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"");
  OpenPage<KVCDSPPageFade>().editFadeIn = 1000;
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "Cancel"));
  EXPECT_EQ(pane->dspEffects().size(), 1u);
  EXPECT_EQ(pane->tableDSPs->numberOfRows(), 1);
  EXPECT_EQ(notices, 1);  // the host never heard of the effect

  // Cancel on an existing entry keeps its text byte for byte.
  pane->configureByRow(0);
  OpenPage<KVCDSPPageResample>().selectdRate = 8000;
  Driver::pressKey(pane->openDialog->window(), "Escape");
  EXPECT_EQ(U(pane->dspEffectsString()), "-dspeffect1=\"Resample=-frequency={qt}44100{qt}\"");
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(pane->openDialog);

  // A rate still being typed when OK is pressed is the one stored.
  pane->configureByRow(0);
  auto* field = OpenPage<KVCDSPPageResample>().pageView().recurFindSubview<ob::kit::TextField>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "44100 Hz");
  field->focus();
  field->setText("");
  Driver::typeText(*field, "48 kHz");
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  EXPECT_EQ(U(pane->dspEffectsString()), "-dspeffect1=\"Resample=-frequency={qt}48000{qt}\"");
  EXPECT_EQ(notices, 2);

  // The hidden-track page keeps its sheet open while its settings are not valid.
  AddFromMenu("Audio CD - Hidden Track Silence Removal");
  ASSERT_TRUE(pane->openDialog);
  pane->openDialog->page()->setDspArgs(L"-window=\"0\"");
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  EXPECT_TRUE(pane->openDialog);
  pane->openDialog->page()->setDspArgs(L"-window=\"10\"");
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  EXPECT_EQ(U(pane->dspEffects()[1].args), "-window=\"10\" -dbsilence=\"-54\"");
}

// Where the view lies in its window's content area as shown (the content scrolled).
ob::kit::Rect ShownIn(const ob::kit::View& view) {
  ob::kit::Rect at = view.frame();
  for (const ob::kit::View* up = view.superview(); up; up = up->superview()) {
    at.x += up->frame().x;
    at.y += up->frame().y;
  }
  return at;
}

// The ID Tag Processing sheet is taller and wider than its window: the window grows to
// hold it as far as the screen allows, and the sheet stays within the window and the
// screen, scrolling only where the screen is too small for it. The first focus lands at
// the page's top, not on Cancel or OK below it, so the sheet opens at its top; its
// buttons can be reached and pressed.
TEST_F(DSPListPaneTest, TheTallIDTagSheetFitsTheScreenAndItsWindow) {
  const ob::kit::Rect screen = window->screenFrame();
  window->setFrame({screen.x, screen.y, std::min(screen.width, 800), std::min(screen.height, 560)});
  const ob::kit::Rect before = window->frame();
  AddFromMenu("ID Tag Processing");
  ASSERT_TRUE(pane->openDialog);
  ob::kit::Window& sheet = pane->openDialog->window();
  Driver::processEvents(20);
  const ob::kit::Rect shown = sheet.frame();
  const ob::kit::Rect over = window->frame();
  EXPECT_LE(shown.bottom(), over.bottom());
  EXPECT_LE(shown.bottom(), screen.bottom());
  EXPECT_GE(shown.y, screen.y);
  EXPECT_LE(shown.right(), screen.right());
  EXPECT_GE(shown.x, over.x);
  EXPECT_LE(shown.right(), over.right());
  EXPECT_GE(shown.x, screen.x);
  EXPECT_GT(over.height, before.height);
  // The page keeps the height it needs: it shows whole, or the sheet reaches the screen's
  // foot and scrolls.
  const int page = sheet.contentView().frame().height;
  if (page > sheet.contentRect().height) EXPECT_GE(over.bottom(), screen.bottom() - 8);
  auto find = [&](const std::string& title) -> ob::kit::Button* {
    std::deque<ob::kit::View*> queue{&sheet.contentView()};
    while (!queue.empty()) {
      for (ob::kit::View* child : queue.front()->subviews()) {
        auto* button = dynamic_cast<ob::kit::Button*>(child);
        if (button && button->title() == title) return button;
        queue.push_back(child);
      }
      queue.pop_front();
    }
    return nullptr;
  };
  ob::kit::Button* ok = find("OK");
  ob::kit::Button* cancel = find("Cancel");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_FALSE(cancel->hasFocus());
  EXPECT_FALSE(ok->hasFocus());
  EXPECT_EQ(ShownIn(sheet.contentView()).y, 0);
  ok->focus();
  Driver::processEvents(20);
  EXPECT_GE(ShownIn(*ok).y, 0);
  EXPECT_LE(ShownIn(*ok).bottom(), sheet.contentRect().height);
  EXPECT_LE(ShownIn(*ok).right(), sheet.contentRect().width);
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  EXPECT_FALSE(pane->openDialog);
  EXPECT_EQ(pane->dspEffects().size(), 1u);
}

// A row's two buttons are as wide as each other; the effect's name takes the rest.
TEST_F(DSPListPaneTest, ARowsButtonsAreAsWideAsEachOther) {
  AddFromMenu("Resample");
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  Driver::processEvents(20);
  ob::kit::TableView& table = *pane->tableDSPs;
  EXPECT_EQ(table.columnWidth("remove"), table.columnWidth("settings"));
  EXPECT_GT(table.columnWidth("name"), table.columnWidth("settings"));
  window->setFrame({0, 0, 900, 400});
  Driver::processEvents(20);
  EXPECT_EQ(table.columnWidth("remove"), table.columnWidth("settings"));
}

TEST_F(DSPListPaneTest, EffectsAllowedOnceAreDisabledInTheAddMenuWhileTheChainHoldsOne) {
  AddFromMenu("Preserve Source Attributes");
  ASSERT_TRUE(Driver::pressButtonInSheet(*window, "OK"));
  pane->onAdd();
  ob::kit::Menu* menu = Driver::lastPoppedUpMenu();
  EXPECT_FALSE(menu->itemWithTitle("Preserve Source Attributes")->isEnabled());
  EXPECT_TRUE(menu->itemWithTitle("Resample")->isEnabled());
  EXPECT_EQ(menu->count(), 18);
  // Even a menu shown before cannot add a second one.
  pane->onAddThisDSP(KVDSPDesc::findDSP(L"Preserve Source Attributes"));
  EXPECT_EQ(pane->dspEffects().size(), 1u);
  ASSERT_TRUE(pane->removeAtRow(0));
  EXPECT_FALSE(pane->removeAtRow(0));
  pane->onAdd();
  EXPECT_TRUE(Driver::lastPoppedUpMenu()->itemWithTitle("Preserve Source Attributes")->isEnabled());
}

TEST_F(DSPListPaneTest, ClearingAsksForMoreThanOneEffect) {
  pane->setDspEffectsString(L"-dspeffect1=\"Fade=\" -dspeffect2=\"Lowpass=\"");
  EXPECT_EQ(notices, 0);
  Driver::answerNextAlert("No");
  pane->onDSPClear();
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{"Clear All DSPs?"});
  EXPECT_EQ(pane->dspEffects().size(), 2u);
  Driver::answerNextAlert("Yes");
  pane->onDSPClear();
  EXPECT_TRUE(pane->dspEffects().empty());
  EXPECT_EQ(notices, 1);
  pane->setDspEffectsString(L"-dspeffect1=\"Fade=\"");
  pane->onDSPClear();
  EXPECT_TRUE(Driver::takeAlertsShown().size() == 1u);  // only the one before
  EXPECT_TRUE(pane->dspEffects().empty());
  pane->moreMenu().update();
  EXPECT_FALSE(pane->moreMenu().itemWithTitle("Clear")->isEnabled());
  EXPECT_TRUE(pane->moreMenu().itemWithTitle("Load...")->isEnabled());
}

TEST_F(DSPListPaneTest, RowsMoveByDragAndDropWithinTheirOwnPaneOnly) {
  pane->setDspEffectsString(
      L"-dspeffect1=\"Fade=\" -dspeffect2=\"Lowpass=\" -dspeffect3=\"Resample=\" -dspeffect4=\"Bit Depth=\"");
  ob::kit::TableView& table = *pane->tableDSPs;
  ob::kit::DragData drag;
  ASSERT_TRUE(pane->writeRows(table, {0, 2}, drag));
  EXPECT_FALSE(pane->validateDrop(table, drag, 3, ob::kit::DropPosition::On));
  EXPECT_FALSE(pane->validateDrop(table, drag, 5, ob::kit::DropPosition::Above));
  ASSERT_TRUE(pane->acceptDrop(table, drag, 3, ob::kit::DropPosition::Above));
  std::vector<std::string> order;
  for (const KVDSPSpec& spec : pane->dspEffects()) order.push_back(U(spec.path));
  EXPECT_EQ(order, (std::vector<std::string>{"Lowpass", "Fade", "Resample", "Bit Depth"}));
  EXPECT_EQ(table.selectedRows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(notices, 1);

  KVCDSPListPane second;
  second.view();
  EXPECT_NE(second.viewIdentifier(), pane->viewIdentifier());
  ob::kit::DragData foreign;
  second.writeRows(*second.tableDSPs, {0}, foreign);
  EXPECT_FALSE(pane->validateDrop(table, foreign, 0, ob::kit::DropPosition::Above));
  EXPECT_FALSE(pane->acceptDrop(table, foreign, 0, ob::kit::DropPosition::Above));
}

TEST_F(DSPListPaneTest, ChainsAreSavedAndLoadedAsUTF16FilesAndForeignFilesChangeNothing) {
  pane->setDspEffectsString(
      L"-dspeffect1=\"Resample=-frequency={qt}44100{qt}\" -dspeffect2=\"ID Tag Processing=-add0={qt}Title=Say {qt}hi{qt}{qt}\"");
  const std::vector<KVDSPSpec> before = pane->dspEffects();
  const std::string path = scratch.File("chain.dspeffect");
  Driver::answerNextFilePanel({path});
  pane->moreMenu().itemWithTitle("Save...")->performAction();
  Driver::processEvents();
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("-\0d\0", 4));  // no byte-order mark

  KVCDSPListPane other;
  other.view();
  int otherNotices = 0;
  other.onChange = [&] { ++otherNotices; };
  Driver::answerNextFilePanel({path});
  other.onDSPLoad();
  Driver::processEvents();
  EXPECT_EQ(other.dspEffects(), before);
  EXPECT_EQ(otherNotices, 1);

  // A text file, a damaged one and a missing one: a message each, the chain unchanged.
  const std::string text = scratch.File("text.dspeffect");
  std::ofstream(text) << "-dspeffect1=\"Fade=\"\n";
  std::string broken = bytes;
  broken[1] = '\xd8';  // a lone high surrogate
  const std::string damaged = scratch.File("damaged.dspeffect");
  std::ofstream(damaged, std::ios::binary) << broken;
  for (const std::string& bad : {text, damaged, scratch.File("missing.dspeffect")}) {
    Driver::answerNextFilePanel({bad});
    Driver::answerNextAlert("OK");
    other.onDSPLoad();
    Driver::processEvents();
    const std::vector<std::string> shown = Driver::takeAlertsShown();
    ASSERT_EQ(shown.size(), 1u) << bad;
    EXPECT_EQ(other.dspEffects(), before) << bad;
  }
  EXPECT_EQ(otherNotices, 1);
  std::string error;
  EXPECT_FALSE(KVCDSPListPane::chainFromFileBytes(reinterpret_cast<const uint8_t*>("x\0y\0"), 4, error));
  EXPECT_NE(error.find("names no effect"), std::string::npos) << error;
}

}  // namespace
