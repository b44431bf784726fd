// From the add-sync wizard through the configure view to a run, as a user sets up a sync:
// a removable disk whose mount starts its run, a folder whose library folder is chosen in
// the file panel, and an FTP server (pyftpdlib on 127.0.0.1) that receives the library
// under the sync's path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../sync/SyncTestEnv.h"
#include "app/kit/ListView.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/TableView.h"
#include "app/kit/TextField.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBAddSyncFTP.h"
#include "app/sync_ui/OBAddSyncFTPProgress.h"
#include "app/sync_ui/OBAddSyncRemovable.h"
#include "app/sync_ui/OBConfigureSyncGeneralView.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/os/XMainThread.h"
#include "app/shell/VersionCheck.h"
#include "fixtures/FakeVolumeSource.h"
#include "fixtures/MountNamespace.h"
#include "foundation/text/XNativePath.h"
#include "rq/FtpTestServers.h"
#include "sync/SyncPaths.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFileSystem.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

std::string Q(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Every regular file below root, relative to it.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
  return files;
}

bool HasFileNamed(const std::string& root, const std::string& name) {
  for (const std::string& file : FilesBelow(root))
    if (fs::path(file).filename() == name) return true;
  return false;
}

class WizardRunTest : public ::testing::Test {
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
    // The general page lists the user's Music folder when a sync has none; an unreadable
    // library folder would stop every run.
    fs::create_directories(std::string(std::getenv("HOME")) + "/Music");
    // A removable disk's sync lives on the root of a mounted volume. Its stick is a RAM
    // disk (larger than a run's least free space; it costs only what is written) in a
    // mount namespace of the main thread's own, entered before the engine's
    // threads start, so that they see it and the machine's mounts stay as they are.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test == "ARemovableDiskIsSetUpAndItsMountStartsTheRun") stickRefused_ = MountStick(Stick());
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(ORBISYNC_PROGRAM));
    OBAddSyncRemovable::volumeSource = &volumes_;
    // The program's own hand-overs, as the application module sets them.
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    OBAddSync1::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::addSyncPanel = [] { return std::static_pointer_cast<KVCPanel>(std::make_shared<OBAddSync1>()); };
    OBMainView::configureSync = &OBConfigureSyncView::showForList;
    OBAddSync1::newSyncPanel = [](NTag& settings) {
      return std::static_pointer_cast<KVCPanel>(OBConfigureSyncView::newSync(settings));
    };
    OBAddSync1::newLocalFolderPanel = [](const std::string& folder) {
      return std::static_pointer_cast<KVCPanel>(OBConfigureSyncView::newLocalFolder(folder));
    };
    delegate_.showOB();
    list_ = OBMainView::instance();
    host()->setCurrentPanel(list_);
    list_->mainTable->reloadData();
    // One album in the library folder the user will choose.
    library_ = env_.Root() + "/library";
    fs::create_directories(library_ + "/Mara");
    const std::string wav = env_.Root() + "/tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 0.3 sine 440").c_str()), 0);
    ASSERT_EQ(std::system(("lame --quiet --tt Beacon --ta Mara --tl Harbour " + Q(wav) + " " +
                           Q(library_ + "/Mara/Beacon.mp3"))
                              .c_str()),
              0);
  }

  void TearDown() override {
    EXPECT_EQ(Driver::unusedAnswers(), 0u);
    Driver::reset();
    if (host()) host()->setCurrentPanel(list_);
    OBAddSyncRemovable::volumeSource = nullptr;
    OBAddSync1::newSyncPanel = nullptr;
    OBAddSync1::newLocalFolderPanel = nullptr;
    OBMainView::configureSync = nullptr;
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (stickRefused_.empty()) umount2(Stick().c_str(), MNT_DETACH);
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
  }

  std::shared_ptr<KVCPanelHostBase> host() { return delegate_.mainHost(); }
  ob::kit::Window& window() { return host()->mainWindow(); }
  template <class T>
  std::shared_ptr<T> current() {
    return std::dynamic_pointer_cast<T>(host()->currentPanel());
  }
  void chooseInWizard(int choice) {
    list_->onAddSync();
    auto wizard = current<OBAddSync1>();
    ASSERT_TRUE(wizard);
    wizard->radios->performClick(choice);
  }

  // The configure view the wizard ended on: on its general page, the library folder is
  // added through the file panel; OK adds the sync. Returns the new sync's id.
  std::wstring configureAndAdd() {
    auto view = current<OBConfigureSyncView>();
    EXPECT_TRUE(view);
    if (!view) return {};
    EXPECT_TRUE(view->isNewSync());
    EXPECT_EQ(window().title(), "Orbisync Sync Configuration");
    EXPECT_EQ(view->leftPane->selectedRows(), std::vector<int>{0});
    auto* page = dynamic_cast<OBConfigureSyncGeneralView*>(view->activePage());
    EXPECT_NE(page, nullptr);
    if (!page) return {};
    Driver::answerNextFilePanel({library_});
    page->onAddFolder();
    Driver::processEvents();
    const std::wstring id = view->settings()->GetTag(L"uniqueid").p;
    EXPECT_TRUE(Driver::pressButton(window(), "OK"));
    EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
    return id;
  }

  // Waits for the only sync's next run to end (started by the caller or by an event).
  bool waitForRun(uint32_t endedBefore) {
    if (engine_->Syncs.size() != 1) return false;
    clsASync& sync = *engine_->Syncs[0];
    return Driver::waitUntil([&] { return sync.RunsEnded > endedBefore && !sync.Running; }, 90000);
  }
  static std::string RunLog(const std::wstring& id) {
    std::ifstream in(XNativePath::Encode(SyncPaths::LogFile(id.c_str(), false).p));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  uint32_t runsEnded() { return engine_->Syncs.size() == 1 ? engine_->Syncs[0]->RunsEnded.load() : 0; }

  std::string Stick() { return env_.Root() + "/media/STICK"; }
  // Empty once the stick is mounted, else why it is not.
  static std::string MountStick(const std::string& stick) {
    fs::create_directories(stick);
    if (geteuid() != 0) return "not root: no mount namespace for a thread of a running process";
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace here (") + std::strerror(errno) + ")";
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private (") + std::strerror(errno) + ")";
    if (mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=256m") != 0)
      return std::string("no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    return "";
  }

  SyncTestEnv env_;
  std::string stickRefused_ = "not asked for";
  FakeVolumeSource volumes_;
  std::unique_ptr<clsSyncManager> engine_;
  AppDelegate delegate_;
  std::shared_ptr<OBMainView> list_;
  std::string library_;
};

TEST_F(WizardRunTest, ARemovableDiskIsSetUpAndItsMountStartsTheRun) {
  if (!stickRefused_.empty()) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << stickRefused_;
    FAIL() << stickRefused_;
  }
  const std::string stick = Stick();
  const auto volume = FakeVolumeSource::Make(stick, "STICK");
  volumes_.Set({volume});
  chooseInWizard(OBAddSync1::kRemovableDisk);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  auto panel = current<OBAddSyncRemovable>();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(Driver::waitUntil([&] { return panel->table->numberOfRows() == 1; }));
  panel->table->selectRow(0);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_TRUE(fs::exists(stick + "/Orbisync"));
  const std::wstring id = configureAndAdd();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(engine_->GetSyncCount(), 1);
  EXPECT_EQ(list_->mainTable->displayedCell("name", 0).text, "Removable Disk: STICK");

  const uint32_t ended = runsEnded();
  ASSERT_TRUE(clFileAccessFileSystem::HandleMountedVolume(*engine_, volume));
  ASSERT_TRUE(waitForRun(ended));
  EXPECT_TRUE(HasFileNamed(stick, "Beacon.mp3")) << ::testing::PrintToString(FilesBelow(stick));
}

TEST_F(WizardRunTest, AFolderSyncWithALibraryChosenInTheFilePanelFillsTheFolder) {
  const std::string out = env_.Root() + "/out folder";
  fs::create_directories(out);
  chooseInWizard(OBAddSync1::kLocalFolder);
  Driver::answerNextFilePanel({out});
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return current<OBConfigureSyncView>() != nullptr; }));
  const std::wstring id = configureAndAdd();
  ASSERT_FALSE(id.empty());
  const uint32_t ended = runsEnded();
  ASSERT_TRUE(engine_->RequestSyncByID(id.c_str()));
  ASSERT_TRUE(waitForRun(ended));
  EXPECT_TRUE(HasFileNamed(out, "Beacon.mp3")) << ::testing::PrintToString(FilesBelow(out)) << RunLog(id);
}

TEST_F(WizardRunTest, AnFtpSyncStoresTheLibraryUnderItsPath) {
  ftptest::PyFtpServer server;
  fs::create_directories(server.Root() + "/music");
  chooseInWizard(OBAddSync1::kFTP);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  auto address = current<OBAddSyncFTP>();
  ASSERT_TRUE(address);
  address->editAddress->setText("ftp://u:p@127.0.0.1:" + server.PortText() + "/music");
  // The test server speaks no TLS: the user keeps the password anyway.
  Driver::answerNextAlert("Save Password Anyway");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return current<OBConfigureSyncView>() != nullptr; }, 30000));
  Driver::takeAlertsShown();
  const std::wstring id = configureAndAdd();
  ASSERT_FALSE(id.empty());
  const uint32_t ended = runsEnded();
  ASSERT_TRUE(engine_->RequestSyncByID(id.c_str()));
  ASSERT_TRUE(waitForRun(ended));
  EXPECT_TRUE(HasFileNamed(server.Root() + "/music", "Beacon.mp3"))
      << ::testing::PrintToString(FilesBelow(server.Root()));
}

}  // namespace
