// The sync list's commands as a person gives them: quitting from the gear menu and with
// Ctrl+Q, adding with Ctrl+N, removing with Delete and Escape on the question, the
// context menu at the clicked row, the segments' tool tips, and the first start's wizard
// without a way back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../sync/SyncTestEnv.h"
#include "app/kit/App.h"
#include "app/kit/Menu.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/TableView.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/shell/WLLogViewer.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XMainThread.h"
#include "foundation/text/XNativePath.h"
#include "sync/SyncPaths.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

void AppendRecord(std::vector<uint8_t>& file, NTag& settings) {
  XMemBuffer blob;
  ASSERT_TRUE(settings.ToRawData(blob));
  const uint32_t n = static_cast<uint32_t>(blob.used);
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(n >> (8 * i)));
  file.insert(file.end(), blob.data, blob.data + blob.used);
}

class SyncListCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
    // The list's update check goes nowhere.
    VersionCheck::SetServer("https://127.0.0.1:1", "");
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(XWaitForBackgroundWork(60));
    OBMainView::releaseInstance();
  }

  void SetUp() override {
    ob::kit::UserDefaults::standard().setFile("");
    ob::kit::UserDefaults::standard().clear();
    fs::create_directories(env_.Profile(""));
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::addSyncPanel = [] { return std::static_pointer_cast<KVCPanel>(std::make_shared<OBAddSync1>()); };
    AppDelegate::firstRunPanel = [] { return std::static_pointer_cast<KVCPanel>(OBAddSync1::firstLaunch()); };
    OBAddSync1::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    previousDelegate_ = ob::kit::App::shared()->delegate();
    ob::kit::App::shared()->setDelegate(&delegate_);
  }
  void TearDown() override {
    ob::kit::App::shared()->setDelegate(previousDelegate_);
    if (delegate_.mainHost()) delegate_.mainHost()->window().close();
    Driver::processEvents();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
    AppDelegate::firstRunPanel = nullptr;
  }

  // Two folder syncs that run only on request; none with count 0.
  void StartEngine(int count) {
    std::vector<uint8_t> file;
    for (int i = 0; i < count; ++i) {
      const std::string dest = env_.Root() + "/dest" + std::to_string(i);
      fs::create_directories(dest);
      NTag settings;
      settings.SetTag(L"Type", L"2");
      settings.SetTag(L"uniqueid", i == 0 ? L"1111" : L"2222");
      settings.SetTag(L"ShownName", i == 0 ? L"Local: /media/car" : L"Local: /media/kitchen");
      settings.SetTag(L"WhenSync", L"1");
      settings.SetTag(L"ShareLocation", XNativePath::Decode(dest).p);
      AppendRecord(file, settings);
    }
    SyncTestEnv::WriteBytes(env_.Profile("Syncs.bin"), file);
    engine_ = std::make_unique<clsSyncManager>();
    ASSERT_EQ(engine_->GetSyncCount(), count);
    delegate_.showOB();
    if (count > 0) {
      list_ = OBMainView::instance();
      list_->mainTable->reloadData();
    }
  }
  ob::kit::Window& window() { return delegate_.mainHost()->mainWindow(); }
  std::shared_ptr<KVCPanel> current() { return delegate_.mainHost()->currentPanel(); }

  SyncTestEnv env_;
  std::unique_ptr<clsSyncManager> engine_;
  AppDelegate delegate_;
  ob::kit::AppDelegate* previousDelegate_ = nullptr;
  std::shared_ptr<OBMainView> list_;
};

TEST_F(SyncListCommandsTest, QuitIsOfferedAndCtrlQEndsTheApplication) {
  StartEngine(2);
  list_->onMenuButton();
  ob::kit::Menu* gear = Driver::lastPoppedUpMenu();
  ASSERT_NE(gear, nullptr);
  ob::kit::MenuItem* quit = gear->itemWithTitle("Quit Orbisync");
  ASSERT_NE(quit, nullptr);
  // Enabled: the application answers "terminate:".
  EXPECT_TRUE(quit->isEnabled());
  EXPECT_EQ(quit->keyEquivalent(), "Ctrl+Q");
  EXPECT_FALSE(ob::kit::App::shared()->isTerminating());
  // Ctrl+Q from the list (the table has the focus) asks the event loop to end; the
  // shutdown after it is the program's.
  list_->mainTable->focus();
  Driver::pressKey(window(), "Ctrl+Q");
  EXPECT_TRUE(ob::kit::App::shared()->isTerminating());
}

TEST_F(SyncListCommandsTest, CtrlNAddsAndDeleteAsksWithNoAsTheSafeAnswer) {
  StartEngine(2);
  list_->mainTable->focus();
  Driver::pressKey(window(), "Ctrl+N");
  ASSERT_TRUE(std::dynamic_pointer_cast<OBAddSync1>(current()));
  Driver::pressKey(window(), "Escape");
  ASSERT_EQ(current(), std::static_pointer_cast<KVCPanel>(list_));

  // Delete on the selected sync asks; Escape answers "No" and nothing is removed.
  list_->mainTable->selectRow(1);
  list_->mainTable->focus();
  Driver::answerNextAlertWithKey("Escape");
  Driver::pressKey(window(), "Delete");
  Driver::processEvents(20);
  EXPECT_EQ(Driver::takeAlertsShown(), (std::vector<std::string>{
                                           "Remove 'Local: /media/kitchen'? (note already synced files are left on device)"}));
  EXPECT_EQ(engine_->GetSyncCount(), 2);
  // Return answers the default, which is "No" as well.
  Driver::answerNextAlertWithKey("Return");
  Driver::pressKey(window(), "Delete");
  Driver::processEvents(20);
  EXPECT_EQ(engine_->GetSyncCount(), 2);
  Driver::takeAlertsShown();
}

TEST_F(SyncListCommandsTest, TheRowMenuOpensAtTheClickAndTheSegmentsSayWhatTheyDo) {
  StartEngine(2);
  ob::kit::TableView& table = *list_->mainTable;
  const ob::kit::Rect cell = table.cellRect("status", 1);
  ASSERT_FALSE(cell.isEmpty());
  table.rightClickCell("status", 1, ob::kit::Point{40, 6});
  ob::kit::Menu* rowMenu = Driver::lastPoppedUpMenu();
  ASSERT_EQ(rowMenu, table.menu());
  EXPECT_EQ(rowMenu->itemAt(0)->title(), "Local: /media/kitchen");
  const Driver::PopUpPlace place = Driver::lastPopUpPlace();
  EXPECT_EQ(place.view, &table);
  EXPECT_EQ(place.at, (ob::kit::Point{cell.x + 40, cell.y + 6}));

  EXPECT_EQ(list_->buttons->segmentToolTip(0), "Add Sync (Ctrl+N)");
  EXPECT_EQ(list_->buttons->segmentToolTip(1), "Remove Sync (Delete)");
  EXPECT_EQ(list_->buttons->segmentToolTip(2), "Sync All, Encoding Cores, Quit");
  // The window's title is the panel's alone.
  EXPECT_EQ(window().title(), "Orbisync");
}

// Why a run ended incomplete is in the sync's log: the row's menu opens it once there is
// one, in the desktop's program or, without one, in a window of the application's own.
TEST_F(SyncListCommandsTest, TheRowMenuOpensTheSyncsLog) {
  StartEngine(2);
  const std::string log = XNativePath::Encode(SyncPaths::LogFile(L"2222", false).p);
  fs::remove(log);
  ob::kit::TableView& table = *list_->mainTable;
  table.rightClickRow(1);
  ob::kit::Menu* rowMenu = Driver::lastPoppedUpMenu();
  ASSERT_EQ(rowMenu, table.menu());
  rowMenu->update();
  ob::kit::MenuItem* viewLog = rowMenu->itemWithTitle("View Sync Log");
  ASSERT_NE(viewLog, nullptr);
  EXPECT_FALSE(viewLog->isEnabled());
  std::ofstream(log) << " Library folder /nowhere/Music does not exist";
  rowMenu->update();
  ASSERT_TRUE(viewLog->isEnabled());
  Driver::takeDesktopCalls();
  viewLog->performAction();
  EXPECT_EQ(Driver::takeDesktopCalls(), std::vector<std::string>{"openFile " + log});
  Driver::setDesktopAvailable(false);
  viewLog->performAction();
  auto shown = list_->logWindow_.lock();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->window().title(), "Sync Log: Local: /media/kitchen");
  EXPECT_EQ(shown->shownText(), " Library folder /nowhere/Music does not exist");
  shown->close();
  Driver::setDesktopAvailable(true);
  Driver::takeDesktopCalls();
  fs::remove(log);
}

TEST_F(SyncListCommandsTest, TheFirstStartHasNoWayBack) {
  StartEngine(0);
  auto first = std::dynamic_pointer_cast<OBAddSync1>(current());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->canGoBack());
  EXPECT_FALSE(Driver::pressButton(window(), "Back"));
  Driver::pressKey(window(), "Escape");
  EXPECT_EQ(current(), std::static_pointer_cast<KVCPanel>(first));
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");
  // From the list, the wizard has its way back.
  auto later = std::make_shared<OBAddSync1>();
  EXPECT_TRUE(later->canGoBack());
  delegate_.mainHost()->setCurrentPanel(later);
  EXPECT_TRUE(Driver::pressButton(window(), "Back"));
  list_ = OBMainView::instance();
  EXPECT_EQ(current(), std::static_pointer_cast<KVCPanel>(list_));
}

}  // namespace
