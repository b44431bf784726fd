// The sync list over a real engine: rows, status lines, the Sync and cores menus,
// removal with its question, and the update offer against a loopback HTTPS stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../rq/HttpRequestTestServer.h"
#include "../../sync/SyncTestEnv.h"
#include "app/kit/Button.h"
#include "app/kit/Menu.h"
#include "app/kit/TableView.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/VersionCheck.h"
#include "app/shell/WLLogViewer.h"
#include "app/sync_ui/OBMainView.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clDeviceMountMonitor.h"
#include "fixtures/FakeVolumeSource.h"
#include "fixtures/SuiteCertificates.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XMainThread.h"
#include "foundation/text/XNativePath.h"
#include "foundation/settings/XRegistry.h"
#include "app/modules/BuiltinModules.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"
#include "rq/aborter.h"
#include "rq/wait.h"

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

std::string Status(OBMainView& list, int row) { return list.mainTable->displayedCell("status", row).text; }

class SyncListTest : public SuiteCertificates<::testing::Test> {
 protected:
  static void SetUpTestSuite() {
    SuiteCertificates<::testing::Test>::SetUpTestSuite();
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
    // The version list the list's first load finds: a newer version of the product.
    s_www = new ScratchFolder();
    fs::create_directories(s_www->Path() + "/beta");
    s_server = new httptest::TlsFileServer(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey(),
                                           s_www->Path());
    s_base = "https://localhost:" + std::to_string(s_server->Port());
    VersionCheck::SetServer(s_base, s_certificates->CaFile());
    WriteList("/beta/prog_versions.txt", "Other\r\n1.0\r\nhttps://x/\r\norbisync\r\n99.1\r\n" + s_base + "/get\r\n");
  }
  static void TearDownTestSuite() {
    // The list's update check runs in the background; the stand-in server and OpenSSL
    // must outlive it.
    EXPECT_TRUE(XWaitForBackgroundWork(60));
    OBMainView::releaseInstance();
    delete s_server;
    delete s_www;
    SuiteCertificates<::testing::Test>::TearDownTestSuite();
  }
  static void WriteList(const std::string& path, const std::string& text) {
    std::ofstream(s_www->Path() + path, std::ios::binary | std::ios::trunc) << text;
  }

  // Two folder syncs that run only on request, over empty libraries.
  void StartEngine() {
    std::vector<uint8_t> file;
    for (int i = 0; i < 2; ++i) {
      const std::string dest = env_.Root() + "/dest" + std::to_string(i);
      const std::string library = env_.Root() + "/library" + std::to_string(i);
      fs::create_directories(dest);
      fs::create_directories(library);
      NTag settings;
      settings.SetTag(L"Type", L"2");
      settings.SetTag(L"uniqueid", i == 0 ? L"1111" : L"2222");
      settings.SetTag(L"ShownName", i == 0 ? L"Car stick" : L"Kitchen");
      settings.SetTag(L"WhenSync", L"1");
      settings.SetTag(L"Naming", L"[artist]/[title]");
      settings.SetTag(L"ShareLocation", XNativePath::Decode(dest).p);
      settings.SetTag(L"LibPaths", XNativePath::Decode(library).p);
      AppendRecord(file, settings);
    }
    fs::create_directories(env_.Profile(""));
    SyncTestEnv::WriteBytes(env_.Profile("Syncs.bin"), file);
    engine_ = std::make_unique<clsSyncManager>();
    ASSERT_EQ(engine_->GetSyncCount(), 2);
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    delegate_.showOB();
    list_ = OBMainView::instance();
    ASSERT_EQ(delegate_.mainHost()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
    list_->mainTable->reloadData();
  }

  void TearDown() override {
    Driver::reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
  }

  static inline ScratchFolder* s_www = nullptr;
  static inline httptest::TlsFileServer* s_server = nullptr;
  static inline std::string s_base;
  SyncTestEnv env_;
  std::unique_ptr<clsSyncManager> engine_;
  AppDelegate delegate_;
  std::shared_ptr<OBMainView> list_;
};

TEST_F(SyncListTest, ListsTheSyncsRunsOneFromTheMenuAndStoresTheCores) {
  StartEngine();
  ASSERT_EQ(list_->mainTable->numberOfRows(), 2);
  EXPECT_EQ(list_->mainTable->displayedCell("name", 0).text, "Car stick");
  EXPECT_EQ(list_->mainTable->displayedCell("name", 1).text, "Kitchen");
  EXPECT_EQ(Status(*list_, 0), "Never Synced");
  EXPECT_EQ(Status(*list_, 1), "Never Synced");

  // The newer version of the stand-in's beta list is offered.
  ASSERT_TRUE(Driver::waitUntil([&] { return !list_->updateToVer.empty(); }, 20000));
  EXPECT_EQ(list_->updateToVer, "update to 99.1");
  EXPECT_EQ(list_->updateToURL, s_base + "/get");

  // The Sync submenu of the gear menu lists the names; choosing one runs it.
  list_->onMenuButton();
  ob::kit::Menu* gear = Driver::lastPoppedUpMenu();
  ASSERT_NE(gear, nullptr);
  ob::kit::Menu* syncMenu = gear->itemWithTitle("Sync")->submenu();
  syncMenu->update();
  ASSERT_EQ(syncMenu->count(), 2);
  EXPECT_EQ(syncMenu->itemAt(0)->title(), "Car stick");
  EXPECT_EQ(syncMenu->itemAt(1)->title(), "Kitchen");
  EXPECT_TRUE(syncMenu->itemAt(1)->isEnabled());
  syncMenu->itemAt(1)->performAction();
  EXPECT_TRUE(engine_->Syncs[1]->IsSyncRequested() || engine_->Syncs[1]->Running);
  ASSERT_TRUE(Driver::waitUntil([&] { return Status(*list_, 1).rfind("Last Synced ", 0) == 0; }, 60000))
      << Status(*list_, 1);
  EXPECT_EQ(Status(*list_, 0), "Never Synced");

  // Cores: 1 to 8, 2 checked by default; choosing 6 stores it and moves the checkmark.
  AppDelegate::hardwareThreadsOverride = 8;
  ob::kit::Menu* cores = gear->itemWithTitle("Encoding")->submenu();
  cores->update();
  ASSERT_EQ(cores->count(), 8);
  EXPECT_EQ(cores->itemAt(0)->title(), "Using 1 Core");
  EXPECT_TRUE(cores->itemWithTag(2)->checked());
  cores->itemWithTitle("Using 6 Cores")->performAction();
  EXPECT_EQ(XRegistry::GetDWORD(L"EncodeUsingCores"), 6);
  cores->update();
  EXPECT_TRUE(cores->itemWithTag(6)->checked());
  EXPECT_FALSE(cores->itemWithTag(2)->checked());

  // A sync the pairing service marked goes at the status timer's next pass.
  {
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    engine_->Syncs[0]->SetSetting(L"remove_this_sync", L"1");
  }
  ASSERT_TRUE(Driver::waitUntil([&] { return engine_->GetSyncCount() == 1; }));
  EXPECT_EQ(list_->mainTable->numberOfRows(), 1);
  EXPECT_EQ(list_->mainTable->displayedCell("name", 0).text, "Kitchen");
}

// A stick carrying a sync's device marker, mounted while the application runs, reaches
// the engine through the delegate on the main thread and starts that sync; a read-only or
// fixed volume starts nothing, nor does any volume before a sync to a removable disk exists.
TEST_F(SyncListTest, AMountedStickStartsItsSyncThroughTheDelegate) {
  StartEngine();
  const std::string stick = env_.Root() + "/media/STICK";
  fs::create_directories(stick);
  NTag marker;
  marker.SetTag(L"uniqueid", L"3333");
  marker.SetTag(L"Type", L"1");
  ASSERT_TRUE(clDeviceMarker::Write(XNativePath::Decode(stick).p, marker));
  EXPECT_FALSE(AppDelegate::onDeviceMount(FakeVolumeSource::Make(stick, "STICK")));

  NTag settings;
  settings.SetTag(L"Type", L"1");
  settings.SetTag(L"uniqueid", L"3333");
  settings.SetTag(L"ShownName", L"Stick");
  // A mount starts only a sync that runs by itself.
  settings.SetTag(L"WhenSync", L"0");
  ASSERT_GE(engine_->AddSync(settings), 0);
  // Asked for, running or run already: a run of a stick that carries no library ends at
  // once, so a look between two of its steps may find neither a request nor a run.
  auto started = [&] {
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    for (auto& sync : engine_->Syncs)
      if (sync->GetSetting(L"uniqueid") == L"3333")
        return sync->IsSyncRequested() || sync->Running.load() || sync->RunsEnded.load() > 0;
    return false;
  };
  EXPECT_FALSE(AppDelegate::onDeviceMount(FakeVolumeSource::Make(stick, "STICK", true, true)));
  EXPECT_FALSE(AppDelegate::onDeviceMount(FakeVolumeSource::Make(stick, "STICK", false)));
  EXPECT_FALSE(started());

  FakeVolumeSource source;
  clDeviceMountMonitor monitor(*engine_, [](const platform::VolumeSource::Volume& volume) {
    XPostToMainThread([volume] { AppDelegate::onDeviceMount(volume); });
  }, &source);
  monitor.Start();
  source.Set({FakeVolumeSource::Make(stick, "STICK")});
  // The monitor's thread hands the volume over, the main thread (while the driver spins
  // its loop) passes it to the engine; the deadline only bounds a hang.
  EXPECT_TRUE(Driver::waitUntil([&] { return monitor.HandedOver() == 1; }, 120000));
  EXPECT_TRUE(Driver::waitUntil(started, 120000));
  monitor.Stop();
  EXPECT_EQ(monitor.HandedOver(), 1);
}

TEST_F(SyncListTest, RemovingAsksFirstAndTheRowMenuFollowsTheClickedSync) {
  StartEngine();
  {
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    engine_->Syncs[0]->SetSetting(L"disabled", L"1");
  }
  list_->mainTable->reloadData();
  EXPECT_TRUE(list_->mainTable->displayedCell("name", 0).grayed);
  EXPECT_FALSE(list_->mainTable->displayedCell("status", 1).grayed);
  list_->mainTable->rightClickRow(0);
  ob::kit::Menu* rowMenu = Driver::lastPoppedUpMenu();
  ASSERT_NE(rowMenu, nullptr);
  EXPECT_EQ(rowMenu->itemAt(0)->title(), "Car stick");
  EXPECT_FALSE(rowMenu->itemWithTitle("Sync Now")->isEnabled());
  EXPECT_TRUE(rowMenu->itemWithTitle("Remove Sync...")->isEnabled());

  const std::string fileList = env_.Profile("FileList-2222.fl");
  std::ofstream(fileList) << "list";
  Driver::answerNextAlert("No");
  list_->removeSyncByIndex(1);
  Driver::processEvents(50);
  EXPECT_EQ(engine_->GetSyncCount(), 2);
  Driver::answerNextAlert("Yes");
  list_->removeSyncByIndex(1);
  ASSERT_TRUE(Driver::waitUntil([&] { return engine_->GetSyncCount() == 1; }));
  const auto shown = Driver::takeAlertsShown();
  ASSERT_FALSE(shown.empty());
  EXPECT_NE(shown.back().find("Remove 'Kitchen'? (note already synced files are left on device)"), std::string::npos);
  ASSERT_EQ(engine_->GetSyncCount(), 1);
  EXPECT_EQ(list_->mainTable->numberOfRows(), 1);
  EXPECT_FALSE(fs::exists(fileList));
  clsSyncManager::SyncsChanged = false;
  engine_.reset();
  clsSyncManager reread;
  EXPECT_EQ(reread.GetSyncCount(), 1);
  list_->mainTable->setDelegate(nullptr);
  list_->mainTable->setDelegate(list_.get());
}

// The phone app's syncs here get a folder back end: a sync of the app would hold the
// pairing service on, which publishes the computer on the network. The run itself is
// the double below, so the back end is only handed along.
clFileAccessCommon* NoPairingFactory(int64_t type) { return clFileAccessFactory::Create(type == 3 ? 2 : type); }

// A run of the phone app's sync waiting for the phone to connect, as its back end does:
// until the run is cancelled (bounded, so that a fault ends the test rather than hangs it).
bool WaitForThePhone(clsASync& sync, NTag&, clFileAccessCommon*, bool, uint32_t, XFile*, XFile*, bool&) {
  sync.RunPhase = clsASync::kPhaseWaitingForDevice;
  for (int i = 0; i < 12000 && !RQ::isAbortRequested(); ++i) RQ::sleep(0.01);
  return false;
}

// A phone sync as the pairing panel leaves it; unpaired when the app's BYEBYE marked it.
NTag PhoneSync(const wchar_t* id, const wchar_t* name) {
  NTag settings;
  settings.SetTag(L"Type", L"3");
  settings.SetTag(L"uniqueid", id);
  settings.SetTag(L"ShownName", name);
  settings.SetTag(L"WhenSync", L"1");
  settings.SetTag(L"dariva2000_ClientID", id);
  return settings;
}

// When the phone app unpairs, its sync shows greyed as unpaired by the phone, a run that
// waited for the phone ends, no run starts (asked for or from the menus), and the list
// asks once whether to remove it: "No" keeps it (asked no more), "Yes" removes it and
// its logs, and the saved list no longer holds it.
TEST_F(SyncListTest, ASyncThePhoneUnpairedIsShownSoIsNotRunAndItsRemovalIsAsked) {
  clsASync::SetFileAccessFactory(&NoPairingFactory);
  StartEngine();
  NTag phone = PhoneSync(L"4444", L"Anna\u2019s phone");
  ASSERT_EQ(list_->userAddSync(phone), 2);
  clsASync& sync = *engine_->Syncs[2];
  sync.SetRunFunction(&WaitForThePhone);
  EXPECT_FALSE(clsASync::IsUnpairedByPhone(phone));
  EXPECT_TRUE(sync.IsEnabled());

  // Waiting for the phone when the app unpairs.
  sync.RequestSync();
  ASSERT_TRUE(Driver::waitUntil([&] { return Status(*list_, 2) == "Waiting for Device..."; }, 30000))
      << Status(*list_, 2);
  const uint32_t ended = sync.RunsEnded;
  const std::string question =
      "The phone app unpaired \u201cAnna\u2019s phone\u201d. Remove this sync?";
  Driver::answerNextAlert("No");
  {
    std::lock_guard<std::recursive_mutex> guard(engine_->ListLock);
    sync.SetSetting(clsASync::kUnpairRequested, L"1");
  }
  ASSERT_TRUE(Driver::waitUntil([&] { return sync.RunsEnded > ended && !sync.Running; }, 30000));
  ASSERT_TRUE(Driver::waitUntil([&] { return Driver::unusedAnswers() == 0; }));
  Driver::processEvents();
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{question});
  EXPECT_EQ(engine_->GetSyncCount(), 3);
  ASSERT_TRUE(Driver::waitUntil([&] { return Status(*list_, 2) == "Unpaired by the phone app, not synced"; }))
      << Status(*list_, 2);
  EXPECT_TRUE(list_->mainTable->displayedCell("name", 2).grayed);
  EXPECT_TRUE(list_->mainTable->displayedCell("status", 2).grayed);
  EXPECT_FALSE(sync.IsEnabled());
  // The cancelled wait left no run in the sync's log.
  const std::string log = list_->logFileByIndex(2);
  if (!log.empty()) EXPECT_EQ(WLLogViewer::ReadLogText(log).find("Sync started on "), std::string::npos);

  // Asked once: the timer's next passes ask no more (an alert without an answer queued
  // would fail the test).
  list_->onTimer();
  list_->onTimer();
  EXPECT_TRUE(Driver::takeAlertsShown().empty());

  // No run: neither the row menu's nor a request by id nor one made to the sync itself.
  list_->mainTable->rightClickRow(2);
  ob::kit::Menu* rowMenu = Driver::lastPoppedUpMenu();
  ASSERT_NE(rowMenu, nullptr);
  EXPECT_FALSE(rowMenu->itemWithTitle("Sync Now")->isEnabled());
  EXPECT_TRUE(rowMenu->itemWithTitle("Remove Sync...")->isEnabled());
  EXPECT_FALSE(engine_->RequestSyncByID(L"4444"));
  const uint32_t before = sync.RunsEnded;
  sync.RequestSync();
  ASSERT_TRUE(Driver::waitUntil([&] { return !sync.IsSyncRequested(); }, 30000));
  EXPECT_EQ(sync.RunsEnded, before);
  EXPECT_FALSE(sync.Running);
  // The other syncs run as before.
  EXPECT_TRUE(engine_->RequestSyncByID(L"2222"));

  // A second phone unpaired: asked, and "Yes" removes it from the list and the saved file.
  NTag other = PhoneSync(L"5555", L"Car phone");
  other.SetTag(clsASync::kUnpairRequested, L"1");
  Driver::answerNextAlert("Yes");
  ASSERT_EQ(list_->userAddSync(other), 3);
  ASSERT_TRUE(Driver::waitUntil([&] { return engine_->GetSyncCount() == 3; }, 30000));
  EXPECT_EQ(Driver::takeAlertsShown(),
            std::vector<std::string>{"The phone app unpaired \u201cCar phone\u201d. Remove this sync?"});
  EXPECT_EQ(list_->mainTable->numberOfRows(), 3);
  EXPECT_EQ(list_->mainTable->displayedCell("name", 2).text, "Anna\u2019s phone");
  ASSERT_TRUE(Driver::waitUntil([&] { return !engine_->Syncs[1]->Running; }, 60000));
  engine_->SaveSyncs();
  list_->mainTable->setDelegate(nullptr);
  engine_.reset();
  clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
  clsSyncManager reread;
  ASSERT_EQ(reread.GetSyncCount(), 3);
  EXPECT_EQ(reread.Syncs[2]->GetSetting(L"uniqueid"), XStr(L"4444"));
  // The mark is kept for the next start, which shows and asks again.
  EXPECT_TRUE(reread.Syncs[2]->IsUnpairedByPhone());
  list_->mainTable->setDelegate(list_.get());
}

// The mark's name is the one the pairing service writes.
TEST(UnpairMark, IsThePairingServicesName) {
  EXPECT_EQ(std::wstring(clsASync::kUnpairRequested), std::wstring(clsPairingDiscovery::kUnpairRequested));
}

TEST_F(SyncListTest, TheVersionListOffersOnlyANewerVersionAndNeverFailsLoudly) {
  struct Case {
    const char* name;
    std::string beta;  // empty: none (404)
    std::string release;
    bool found;
    std::string version;
  };
  const std::string get = s_base + "/get";
  const Case cases[] = {
      {"beta first", "Orbisync\n2.0\n" + get + "\n", "Orbisync\n3.0\n" + get + "\n", true, "2.0"},
      // The stand-in answers a missing file with 200 and an error text, so the failing beta
      // request is one whose list is too long.
      {"release after a failing beta", std::string(VersionCheck::kMaxListBytes + 1, '\n'), "ORBISYNC\r3.0\r" + get,
       true, "3.0"},
      {"truncated entry", "Other\n1\nx\nOrbisync\n2.0\n", "", false, ""},
      {"both missing", "", "", false, ""},
      {"zero bytes", std::string("Orbi\0sync\n4.0\n", 15) + get + "\n", "", true, "4.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(s_www->Path() + "/beta/prog_versions.txt");
    fs::remove(s_www->Path() + "/prog_versions.txt");
    if (!c.beta.empty()) WriteList("/beta/prog_versions.txt", c.beta);
    if (!c.release.empty()) WriteList("/prog_versions.txt", c.release);
    VersionCheck::Entry entry;
    EXPECT_EQ(VersionCheck::FindProduct("orbisync", entry), c.found);
    if (c.found) EXPECT_EQ(entry.version, c.version);
  }
  // Internet switched off: nothing is asked.
  WriteList("/beta/prog_versions.txt", "Orbisync\n2.0\n" + get + "\n");
  XRegistry::SetDWORD(1, L"NoInternetForKV");
  VersionCheck::Entry entry;
  EXPECT_FALSE(VersionCheck::FindProduct("Orbisync", entry));
  XRegistry::SetDWORD(0, L"NoInternetForKV");
  // A stand-in without the test CA is not trusted.
  VersionCheck::SetServer(s_base, "");
  EXPECT_FALSE(VersionCheck::FindProduct("Orbisync", entry));
  VersionCheck::SetServer(s_base, s_certificates->CaFile());
  // A list over 1 MiB is refused.
  WriteList("/beta/prog_versions.txt", std::string(VersionCheck::kMaxListBytes + 10, 'x'));
  std::string body;
  EXPECT_FALSE(VersionCheck::HTTPGet(s_base + "/beta/prog_versions.txt", body, "Kavora"));

  EXPECT_TRUE(VersionCheck::IsNewer("0.1.1", "0.1.0"));
  EXPECT_TRUE(VersionCheck::IsNewer("0.10", "0.9.9"));
  EXPECT_FALSE(VersionCheck::IsNewer("0.1.0", "0.1"));
  EXPECT_FALSE(VersionCheck::IsNewer("0.0.9", "0.1.0"));
  EXPECT_FALSE(VersionCheck::IsNewer("2.0 beta", "0.1.0"));
  EXPECT_FALSE(VersionCheck::IsNewer("", "0.1.0"));
  EXPECT_TRUE(VersionCheck::IsTrustedDownload(s_base + "/get"));
  EXPECT_FALSE(VersionCheck::IsTrustedDownload("http://localhost/get"));
  EXPECT_FALSE(VersionCheck::IsTrustedDownload("https://elsewhere.example/get"));
  EXPECT_FALSE(VersionCheck::IsTrustedDownload("file:///etc/passwd"));
}

}  // namespace
