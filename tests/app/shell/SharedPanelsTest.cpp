// The shared panels (message, please wait, file list), the application's progress, sheets
// on bare windows and window placement.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ListView.h"
#include "app/kit/Pasteboard.h"
#include "app/kit/ProgressIndicator.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/KVPleaseWaitDialog.h"
#include "app/shell/RQDockProgress.h"
#include "app/shell/SheetFallback.h"
#include "app/shell/WLFileListDialog.h"
#include "app/shell/WLMessageView.h"
#include "fixtures/ScratchFolder.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// Drives panels, a progress display and window helpers through their own calls and the test
// Driver, then checks labels, files, titles and pixels. A panel test makes a host window, puts a
// panel in it and may swap in another; the fixture closes the hosts afterwards. File panels and
// alerts get their answers queued before the action that opens them. The progress display is
// shared by the whole process, so the tests that use it leave it hidden.
std::string ReadFile(const std::string& path) {
  // Binary mode keeps line feeds as written, so a stray final one would show. A file that cannot
  // be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class SharedPanels : public ::testing::Test {
 protected:
  void SetUp() override { kit::UserDefaults::standard().setFile(""); }
  void TearDown() override {
    // The tests never close the host windows they make, so they are closed here and the events
    // handled before the next test starts.
    for (const auto& host : KVCPanelHostBase::allInstances()) host->window().close();
    Driver::processEvents();
  }
  ScratchFolder scratch;
};

TEST_F(SharedPanels, TheMessagePanelShowsItsMessageInTheHostsSize) {
  auto host = KVCPanelHostBase::newWindow();
  auto message = std::make_shared<WLMessageView>("Nothing to sync yet.");
  host->setCurrentPanel(std::make_shared<WLMessageView>("first"));
  const kit::Rect frame = host->window().frame();
  host->setCurrentPanel(message);
  EXPECT_EQ(host->window().frame(), frame);
  EXPECT_EQ(message->label->text(), "Nothing to sync yet.");
  // Assigning the message while the panel is shown must reach the label without any further call.
  message->message = "Changed";
  EXPECT_EQ(message->label->text(), "Changed");
}

class CancellableWait : public KVPleaseWaitDialog {
 public:
  int cancelled = 0;
  bool showCancel() override { return true; }
  void onCancel() override { ++cancelled; }
};

TEST_F(SharedPanels, PleaseWaitAnimatesAndOffersCancelOnlyWhenAsked) {
  auto host = KVCPanelHostBase::newWindow();
  auto plain = std::make_shared<KVPleaseWaitDialog>();
  host->setCurrentPanel(plain);
  EXPECT_EQ(plain->label->text(), "One moment please...");
  EXPECT_TRUE(plain->btnCancel->isHidden());
  EXPECT_TRUE(plain->progress->isAnimating());
  EXPECT_EQ(host->window().minSize(), host->transformViewSize({200, 40}));
  auto cancellable = std::make_shared<CancellableWait>();
  host->setCurrentPanel(cancellable);
  EXPECT_FALSE(cancellable->btnCancel->isHidden());
  EXPECT_TRUE(Driver::pressButton(host->window(), "Cancel"));
  // The button and Escape both end in onCancel. The override only counts, so the panel stays
  // current and Escape still reaches it.
  Driver::pressKey(host->window(), "Escape");
  EXPECT_EQ(cancellable->cancelled, 2);
}

TEST_F(SharedPanels, TheFileListActsOnTheSelectionOrOnEveryFile) {
  auto host = KVCPanelHostBase::newWindow();
  auto back = std::make_shared<WLMessageView>("back here");
  host->setCurrentPanel(back);
  // The empty entry keeps its row in the table but is left out of the copied, revealed and saved
  // paths.
  const std::vector<std::string> files{"/music/a.flac", "", "/music/b c.mp3", "/music/d.opus"};
  auto list = WLFileListDialog::startWithURLs(files, host, back);
  ASSERT_EQ(host->currentPanel(), list);
  EXPECT_EQ(list->table->items(), files);
  // Nothing selected: every file.
  list->onCopyPath();
  EXPECT_EQ(kit::Pasteboard::string(), "/music/a.flac\n/music/b c.mp3\n/music/d.opus");
  list->onRevealinFinder();
  EXPECT_EQ(Driver::takeDesktopCalls(),
            (std::vector<std::string>{"reveal /music/a.flac /music/b c.mp3 /music/d.opus"}));
  // Row 3 is d.opus, as the empty entry takes row 1. Rows are given as 3, 0 but the text comes out
  // in table order.
  list->table->selectRows({3, 0});
  EXPECT_EQ(list->selectedURLsAsText(), "/music/a.flac\n/music/d.opus");
  EXPECT_TRUE(Driver::pressButton(host->window(), "Copy Paths"));
  EXPECT_EQ(kit::Pasteboard::string(), "/music/a.flac\n/music/d.opus");
  // Saving writes every file, one a line, without a final line feed.
  const std::string saved = scratch.File("list.txt");
  Driver::answerNextFilePanel({saved});
  // Rows 0 and 3 are still selected here, yet all three paths are saved: unlike copying, saving
  // ignores the selection.
  EXPECT_TRUE(Driver::pressButton(host->window(), "Save List..."));
  Driver::processEvents();
  EXPECT_EQ(ReadFile(saved), "/music/a.flac\n/music/b c.mp3\n/music/d.opus");
  // A save that fails says so.
  Driver::answerNextFilePanel({scratch.File("no/such/folder/list.txt")});
  Driver::answerNextAlert("OK");
  list->onSaveList();
  Driver::processEvents();
  EXPECT_EQ(Driver::takeAlertsShown(), (std::vector<std::string>{"The list could not be saved."}));
  // Escape goes back.
  Driver::pressKey(host->window(), "Escape");
  EXPECT_EQ(host->currentPanel(), back);
  // An empty list saves and reveals nothing.
  auto empty = WLFileListDialog::startWithURLs({}, host, back);
  empty->onSaveList();
  empty->onRevealinFinder();
  EXPECT_TRUE(Driver::takeDesktopCalls().empty());
  empty->onOK();
  EXPECT_EQ(host->currentPanel(), back);
}

TEST_F(SharedPanels, ProgressRedrawsOnlyWhenItsStepOrPauseChanges) {
  kit::Window window;
  window.setTitle("Orbisync");
  // The count runs on across tests in the same process, so only the difference from this value
  // means anything.
  const int before = RQDockProgress::drawCount();
  RQDockProgress::showProgress(0.5);
  // 0.5 x 50 is 25 and 0.505 x 50 is 25.25, which still makes 25 whole steps, so nothing is
  // redrawn.
  RQDockProgress::showProgress(0.505);  // the same 25 steps of 50
  EXPECT_EQ(RQDockProgress::drawCount(), before + 1);
  EXPECT_EQ(RQDockProgress::steps(), 25);
  EXPECT_EQ(window.displayedTitle(), "Orbisync \u2014 50%");
  kit::Image bar = RQDockProgress::makeImage();
  // The bar: black frame 7 above the foot, white progress up to half the width.
  const int row = 128 - 7 - 13 + 6;
  EXPECT_EQ(bar.pixel(30, row), kit::Color::white());
  EXPECT_EQ(bar.pixel(100, row), kit::Color::black());
  RQDockProgress::showProgress(0.5, true);
  EXPECT_EQ(RQDockProgress::drawCount(), before + 2);
  EXPECT_EQ(RQDockProgress::makeImage().pixel(30, row), kit::Color::lightGray());
  EXPECT_EQ(window.displayedTitle(), "Orbisync \u2014 50% (paused)");
  RQDockProgress::hideProgress();
  EXPECT_FALSE(RQDockProgress::isShown());
  EXPECT_EQ(window.displayedTitle(), "Orbisync");
  // Shown again at the same step after hiding: it shows.
  RQDockProgress::showProgress(0.5, true);
  EXPECT_TRUE(RQDockProgress::isShown());
  RQDockProgress::hideProgress();
}

TEST_F(SharedPanels, OnlyTheNewestProgressObjectOwnsTheProgress) {
  auto older = std::make_unique<RQDockProgress>();
  auto newer = std::make_unique<RQDockProgress>();
  // Creating newer took the progress away from older, so this call shows nothing although older
  // still exists.
  older->show(0.3);
  EXPECT_FALSE(RQDockProgress::isShown());
  newer->show(0.3);
  EXPECT_TRUE(RQDockProgress::isShown());
  older.reset();  // not the owner: nothing changes
  EXPECT_TRUE(RQDockProgress::isShown());
  newer.reset();
  EXPECT_FALSE(RQDockProgress::isShown());
}

TEST_F(SharedPanels, SheetsOnBareWindowsAndUniquePositions) {
  kit::Window parent;
  kit::Window sheet;
  parent.makeKeyAndOrderFront();
  int code = -1;
  SheetFallback::beginSheet(sheet, parent, [&](int answer) { code = answer; });
  EXPECT_EQ(parent.attachedSheet(), &sheet);
  EXPECT_EQ(sheet.sheetParent(), &parent);
  // The callback runs inside this call: code is checked next, with no events processed between.
  SheetFallback::endSheet(sheet, 1);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(parent.attachedSheet(), nullptr);

  kit::Window a, b, moving;
  a.setFrame({100, 100, 200, 100});
  b.setFrame({110, 110, 200, 100});
  moving.setFrame({100, 100, 200, 100});
  // Each clash moves the window by 10 both ways: 100,100 is taken by a, 110,110 by b, and 120,120
  // is free. The second call finds no clash and leaves it there.
  makePositionUnique(moving, {&a, &b});
  EXPECT_EQ(moving.frame().origin(), (kit::Point{120, 120}));
  makePositionUnique(moving, {&a, &b});
  EXPECT_EQ(moving.frame().origin(), (kit::Point{120, 120}));
  // A missing window counts as one at 0,0.
  moving.setFrameOrigin({0, 0});
  makePositionUnique(moving, {nullptr});
  EXPECT_EQ(moving.frame().origin(), (kit::Point{10, 10}));
  parent.close();
}

}  // namespace
