// The add-sync wizard over a real engine: the first step and its remembered choice, the
// folder choice, the removable-disk panel over a fake volume source (live rows, device
// markers, import) and over a tmpfs in a private mount namespace, and the FTP panels
// against pyftpdlib on 127.0.0.1 (plain, and explicit TLS with a certificate made for
// the run).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../sync/SyncTestEnv.h"
#include "app/kit/Label.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/TableView.h"
#include "app/kit/TextField.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/WLMessageView.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBAddSyncDariva.h"
#include "app/sync_ui/OBAddSyncFTP.h"
#include "app/sync_ui/OBAddSyncFTPCredentials.h"
#include "app/sync_ui/OBAddSyncFTPProgress.h"
#include "app/sync_ui/OBAddSyncRemovable.h"
#include "app/sync_ui/OBMainView.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XMainThread.h"
#include "app/shell/VersionCheck.h"
#include "fixtures/FakeVolumeSource.h"
#include "fixtures/SuiteCertificates.h"
#include "foundation/text/XNativePath.h"
#include "rq/FtpTestServers.h"
#include "rq/urlParts.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

std::string U(NTag& tag, const wchar_t* name) { return tag.GetTag(name).GetUTF8(); }
XStr W(const std::string& text) { return XNativePath::Decode(text); }

class AddSyncWizardTest : public SuiteCertificates<::testing::Test> {
 protected:
  static void SetUpTestSuite() {
    SuiteCertificates<::testing::Test>::SetUpTestSuite();
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&clFileAccessFactory::Create);
    // The list's update check goes nowhere.
    VersionCheck::SetServer("https://127.0.0.1:1", "");
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(XWaitForBackgroundWork(60));
    OBMainView::releaseInstance();
    SuiteCertificates<::testing::Test>::TearDownTestSuite();
  }

  void SetUp() override {
    ob::kit::UserDefaults::standard().setFile("");
    ob::kit::UserDefaults::standard().clear();
    fs::create_directories(env_.Profile(""));
    engine_ = std::make_unique<clsSyncManager>();
    OBAddSyncRemovable::volumeSource = &volumes_;
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    OBAddSync1::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::addSyncPanel = [] { return std::static_pointer_cast<KVCPanel>(std::make_shared<OBAddSync1>()); };
    // The configuration view's part, as far as these steps need it: the prepared
    // settings, given an id and defaults when they have none, become a sync.
    OBAddSync1::newSyncPanel = [this](NTag& settings) -> std::shared_ptr<KVCPanel> {
      handedOver_ = std::make_shared<NTag>(settings);
      NTag added(settings);
      if (clsASync::EnsureUniqueID(added)) {
        clFileAccessCommon::StoreSyncSupports(added);
        clsASync::SetDefaultSettings(added);
      }
      OBMainView::instance()->userAddSync(added);
      return OBMainView::instance();
    };
    OBAddSync1::newLocalFolderPanel = [this](const std::string& folder) -> std::shared_ptr<KVCPanel> {
      chosenFolder_ = folder;
      return OBMainView::instance();
    };
    // With no sync the window opens on the wizard; the tests start from the list.
    delegate_.showOB();
    list_ = OBMainView::instance();
    host()->setCurrentPanel(list_);
    list_->mainTable->reloadData();
  }

  void TearDown() override {
    EXPECT_EQ(Driver::unusedAnswers(), 0u);
    Driver::reset();
    if (host()) host()->setCurrentPanel(list_);
    OBAddSyncRemovable::volumeSource = nullptr;
    OBAddSync1::newSyncPanel = nullptr;
    OBAddSync1::newLocalFolderPanel = nullptr;
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
  }

  std::shared_ptr<KVCPanelHostBase> host() { return delegate_.mainHost(); }
  ob::kit::Window& window() { return host()->mainWindow(); }
  template <class T>
  std::shared_ptr<T> current() {
    return std::dynamic_pointer_cast<T>(host()->currentPanel());
  }
  std::shared_ptr<OBAddSync1> openWizard() {
    list_->onAddSync();
    auto wizard = current<OBAddSync1>();
    EXPECT_TRUE(wizard);
    return wizard;
  }
  std::string MessageShown() {
    auto message = current<WLMessageView>();
    return message ? message->message.get() : std::string();
  }

  SyncTestEnv env_;
  FakeVolumeSource volumes_;
  std::unique_ptr<clsSyncManager> engine_;
  AppDelegate delegate_;
  std::shared_ptr<OBMainView> list_;
  std::shared_ptr<NTag> handedOver_;
  std::string chosenFolder_;
};

TEST_F(AddSyncWizardTest, FirstStepRemembersTheChoiceAndHandsOver) {
  // First use: the removable disk is preselected.
  auto wizard = openWizard();
  ASSERT_TRUE(wizard);
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");
  EXPECT_EQ(wizard->chosenTag(), OBAddSync1::kRemovableDisk);
  // Escape leads back to the sync list, not to another step.
  Driver::pressKey(window(), "Escape");
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));

  // FTP, forward, and next time FTP is preselected.
  wizard = openWizard();
  wizard->radios->performClick(OBAddSync1::kFTP);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(current<OBAddSyncFTP>());
  // The later pages keep the wizard's title.
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");
  EXPECT_EQ(ob::kit::UserDefaults::standard().integer("newSync.type").value_or(-1), 2);
  Driver::pressKey(window(), "Escape");
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(wizard));
  Driver::pressKey(window(), "Escape");
  wizard = openWizard();
  EXPECT_EQ(wizard->chosenTag(), OBAddSync1::kFTP);

  // The phone app: its pairing panel, and Cancel leads back. (Its pairing device stays off
  // this machine's network here; the pairing panel's own test pairs in a namespace.)
  clsPairingDiscovery::SetInterfaceLister([] { return std::vector<RQ::addressInfo>{}; });
  wizard->radios->performClick(OBAddSync1::kDariva);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_TRUE(current<OBAddSyncDariva>());
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");
  ASSERT_TRUE(Driver::pressButton(window(), "Cancel"));
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(wizard));

  // A folder: a cancelled choice stays; a chosen folder goes to the configuration.
  wizard->radios->performClick(OBAddSync1::kLocalFolder);
  Driver::answerNextFilePanel({});
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(wizard));
  EXPECT_TRUE(chosenFolder_.empty());
  const std::string folder = env_.Root() + "/music out";
  fs::create_directories(folder);
  Driver::answerNextFilePanel({folder});
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return !chosenFolder_.empty(); }));
  EXPECT_EQ(chosenFolder_, folder);
  EXPECT_EQ(ob::kit::UserDefaults::standard().integer("newSync.type").value_or(-1), 1);

  // Without the configuration view the wizard says what is missing instead.
  OBAddSync1::newSyncPanel = nullptr;
  OBAddSync1::showNewSync(*host(), *std::make_shared<NTag>(), wizard);
  EXPECT_NE(MessageShown().find("not part of this version"), std::string::npos);
}

TEST_F(AddSyncWizardTest, AFolderInsideTheLibraryIsWarnedOfBeforeTheSyncIsMade) {
  // The new sync's library is the user's Music folder (as the desktop names it); a
  // destination below it draws the warning. The folder need not exist for that.
  std::string music = XNativePath::Encode(XPath::GetSpecialFolder(XPath::kSpecialMusic).p);
  while (music.size() > 1 && music.back() == '/') music.pop_back();
  ASSERT_FALSE(music.empty());
  const std::string inside = music + "/Copies";
  auto wizard = openWizard();
  ASSERT_TRUE(wizard);
  wizard->radios->performClick(OBAddSync1::kLocalFolder);
  const std::string warning = "The destination folder " + inside + " lies inside the library folder " + music +
                              ". The sync leaves the destination folder out of its library, so its own copies are "
                              "not synced again.";

  // Another folder is the safe answer: the folder chooser opens again, and a chooser
  // cancelled there leaves the wizard on its step.
  std::vector<std::string> shown;
  const auto alertShown = [&] {
    for (std::string& text : Driver::takeAlertsShown()) shown.push_back(std::move(text));
    return !shown.empty();
  };
  Driver::answerNextFilePanel({inside});
  Driver::answerNextAlert("Choose Another Folder");
  Driver::answerNextFilePanel({});
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil(alertShown));
  ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
  Driver::processEvents(50);
  EXPECT_EQ(shown, std::vector<std::string>{warning});
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(wizard));
  EXPECT_TRUE(chosenFolder_.empty());

  // The folder picked in the chooser opened again goes on (it is asked about in its turn:
  // a second folder inside the library draws the question again).
  const std::string outside = env_.Root() + "/elsewhere/Other";
  shown.clear();
  Driver::answerNextFilePanel({inside});
  Driver::answerNextAlert("Choose Another Folder");
  Driver::answerNextFilePanel({outside});
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return !chosenFolder_.empty(); }));
  EXPECT_EQ(chosenFolder_, outside);
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{warning});
  chosenFolder_.clear();
  wizard = openWizard();
  ASSERT_TRUE(wizard);
  wizard->radios->performClick(OBAddSync1::kLocalFolder);

  // Kept, the folder goes on to the configuration.
  Driver::answerNextFilePanel({inside});
  Driver::answerNextAlert("Use This Folder");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return !chosenFolder_.empty(); }));
  EXPECT_EQ(chosenFolder_, inside);
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{warning});

  // Beside the library (a name that only begins like it, or differs in case): no word.
  for (const std::string& beside : {music + "2/Copies", env_.Root() + "/elsewhere/Copies"}) {
    chosenFolder_.clear();
    wizard = openWizard();
    ASSERT_TRUE(wizard);
    wizard->radios->performClick(OBAddSync1::kLocalFolder);
    Driver::answerNextFilePanel({beside});
    ASSERT_TRUE(Driver::pressButton(window(), "Next"));
    ASSERT_TRUE(Driver::waitUntil([&] { return !chosenFolder_.empty(); }));
    EXPECT_EQ(chosenFolder_, beside);
    EXPECT_TRUE(Driver::takeAlertsShown().empty()) << beside;
  }
}

TEST_F(AddSyncWizardTest, TheLibraryFolderItselfIsRefusedAndOneHoldingItIsWarnedOf) {
  std::string music = XNativePath::Encode(XPath::GetSpecialFolder(XPath::kSpecialMusic).p);
  while (music.size() > 1 && music.back() == '/') music.pop_back();
  ASSERT_FALSE(music.empty());
  // The test's own home (made for it), where the Music folder may be made.
  const char* home = getenv("HOME");
  ASSERT_TRUE(home && std::string(home).rfind("/tmp/", 0) == 0) << (home ? home : "no HOME");
  ASSERT_EQ(music.rfind(home, 0), 0u) << music << " is not the test's own";
  fs::create_directories(music);
  // The library folder by its name, with a trailing "/", and through a link.
  const std::string link = env_.Root() + "/music link";
  fs::create_directory_symlink(music, link);
  struct Case {
    std::string Chosen;
    std::string Alert;
    bool Continues;
  };
  const std::string parent = fs::path(music).parent_path().string();
  const Case cases[] = {
      {music, "The destination folder " + music + " is the library folder " + music, false},
      {music + "/", "The destination folder " + music + "/ is the library folder " + music, false},
      {link, "The destination folder " + link + " is the library folder " + music, false},
      {parent, "The destination folder " + parent + " holds the library folder " + music + ".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Chosen);
    chosenFolder_.clear();
    auto wizard = openWizard();
    ASSERT_TRUE(wizard);
    wizard->radios->performClick(OBAddSync1::kLocalFolder);
    std::vector<std::string> shown;
    const auto alertShown = [&] {
      for (std::string& text : Driver::takeAlertsShown()) shown.push_back(std::move(text));
      return !shown.empty();
    };
    Driver::answerNextFilePanel({c.Chosen});
    // The refusal has one answer, which opens the chooser again (cancelled here: the
    // wizard stays on its step); the warning lets the folder be used.
    Driver::answerNextAlert(c.Continues ? "Use This Folder" : "Choose Another Folder");
    if (!c.Continues) Driver::answerNextFilePanel({});
    ASSERT_TRUE(Driver::pressButton(window(), "Next"));
    ASSERT_TRUE(Driver::waitUntil(alertShown));
    ASSERT_TRUE(Driver::waitUntil([] { return Driver::unusedAnswers() == 0; }));
    Driver::processEvents(50);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(c.Alert, 0), 0u) << shown[0];
    if (c.Continues) {
      ASSERT_TRUE(Driver::waitUntil([&] { return !chosenFolder_.empty(); }));
      EXPECT_EQ(chosenFolder_, c.Chosen);
    } else {
      EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(wizard));
      EXPECT_TRUE(chosenFolder_.empty());
    }
  }
  // Another folder picked in the chooser the refusal opened goes on.
  const std::string other = env_.Root() + "/elsewhere/Copies";
  chosenFolder_.clear();
  auto wizard = openWizard();
  ASSERT_TRUE(wizard);
  wizard->radios->performClick(OBAddSync1::kLocalFolder);
  Driver::answerNextFilePanel({music});
  Driver::answerNextAlert("Choose Another Folder");
  Driver::answerNextFilePanel({other});
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return !chosenFolder_.empty(); }));
  EXPECT_EQ(chosenFolder_, other);
  ASSERT_EQ(Driver::takeAlertsShown().size(), 1u);
}

class RemovableDiskTest : public AddSyncWizardTest {
 protected:
  std::string Volume(const std::string& name) {
    const std::string path = env_.Root() + "/media/" + name;
    fs::create_directories(path);
    return path;
  }
  std::shared_ptr<OBAddSyncRemovable> openPanel() {
    auto wizard = openWizard();
    wizard->radios->performClick(OBAddSync1::kRemovableDisk);
    EXPECT_TRUE(Driver::pressButton(window(), "Next"));
    auto panel = current<OBAddSyncRemovable>();
    EXPECT_TRUE(panel);
    return panel;
  }
  std::vector<std::string> Rows(OBAddSyncRemovable& panel) {
    std::vector<std::string> names;
    for (int row = 0; row < panel.table->numberOfRows(); ++row)
      names.push_back(panel.table->displayedCell("name", row).text);
    return names;
  }
};

TEST_F(RemovableDiskTest, ListsWritableRemovableVolumesLiveAndSetsUpASync) {
  const std::string stick = Volume("STICK");
  auto v = FakeVolumeSource::Make(stick, "STICK");
  v.totalBytes = 4ull << 30;
  v.freeBytes = 1ull << 30;
  volumes_.Set({v, FakeVolumeSource::Make(Volume("CDROM"), "CDROM", true, true),
                FakeVolumeSource::Make(Volume("DISK"), "DISK", false)});
  auto panel = openPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(Rows(*panel), std::vector<std::string>{"STICK"});
  EXPECT_EQ(panel->table->displayedCell("info", 0).text, "1 GB free out of 4 GB");
  // Next only with a row selected.
  EXPECT_FALSE(panel->ready.get());
  EXPECT_FALSE(Driver::pressButton(window(), "Next"));

  // A stick plugged in joins at the end; one pulled out leaves; the others stay put.
  const std::string second = Volume("SECOND");
  volumes_.Set({v, FakeVolumeSource::Make(second, "SECOND")});
  ASSERT_TRUE(Driver::waitUntil([&] { return Rows(*panel).size() == 2; }));
  EXPECT_EQ(Rows(*panel), (std::vector<std::string>{"STICK", "SECOND"}));
  panel->table->selectRow(0);
  EXPECT_TRUE(panel->ready.get());
  volumes_.Set({FakeVolumeSource::Make(second, "SECOND"), v});
  Driver::processEvents(100);
  EXPECT_EQ(Rows(*panel), (std::vector<std::string>{"STICK", "SECOND"}));

  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(handedOver_);
  NTag& s = *handedOver_;
  EXPECT_EQ(U(s, L"Type"), "1");
  EXPECT_EQ(U(s, L"SyncSupports"), "63");
  EXPECT_EQ(U(s, L"Removeable_Drive"), stick);
  EXPECT_EQ(U(s, L"Removeable_DriveShowName"), "Removable Disk: STICK");
  EXPECT_EQ(U(s, L"LossyEnc"), "mp3 (Lame)");  // the defaults of a new sync
  EXPECT_FALSE(U(s, L"uniqueid").empty());
  // The marker on the stick names the sync.
  NTag marker;
  ASSERT_TRUE(clDeviceMarker::Read(W(stick).p, marker));
  EXPECT_EQ(U(marker, L"uniqueid"), U(s, L"uniqueid"));
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
  ASSERT_EQ(engine_->GetSyncCount(), 1);
  EXPECT_TRUE(engine_->SyncExists(s.GetTag(L"uniqueid").p));
  // Plugged in again later, the stick is handed to the engine, which starts its sync.
  EXPECT_TRUE(clFileAccessFileSystem::HandleMountedVolume(*engine_, v));
  // The panel's watcher has stopped with the panel.
  volumes_.Set({});
  Driver::processEvents(50);
  EXPECT_EQ(Rows(*panel).size(), 2u);

  // The same stick again: its sync exists here, so it is refused and nothing changes.
  volumes_.Set({v});
  panel = openPanel();
  panel->table->selectRow(0);
  handedOver_.reset();
  Driver::answerNextAlert("OK");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_EQ(Driver::takeAlertsShown(),
            std::vector<std::string>{"This removable device is actively being used by an existing sync."});
  EXPECT_FALSE(handedOver_);
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(panel));
  EXPECT_EQ(engine_->GetSyncCount(), 1);

  // A stick that has gone before its marker could be written.
  const std::string gone = Volume("GONE");
  volumes_.Set({FakeVolumeSource::Make(gone, "GONE")});
  ASSERT_TRUE(Driver::waitUntil([&] { return Rows(*panel) == std::vector<std::string>{"GONE"}; }));
  panel->table->selectRow(0);
  volumes_.Set({});  // pulled out; the panel has not heard of it yet
  Driver::answerNextAlert("OK");
  panel->onNext();
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{"Unable to write to " + gone +
                                                                ", please check that the device is inserted and "
                                                                "formatted."});
  EXPECT_FALSE(fs::exists(gone + "/Orbisync"));
  EXPECT_FALSE(handedOver_);
}

// Picking another volume for an existing sync: the choice goes to whoever asked, and no
// volume is touched.
TEST_F(RemovableDiskTest, EditModeHandsTheChosenVolumeBack) {
  const std::string stick = Volume("OTHER");
  volumes_.Set({FakeVolumeSource::Make(stick, "OTHER")});
  std::string chosen;
  auto panel = OBAddSyncRemovable::editExistingSync();
  panel->panelReturnTo = list_;
  panel->onEditDone = [&](OBAddSyncRemovable& done) { chosen = done.editSelectedURL; };
  host()->setCurrentPanel(panel);
  EXPECT_FALSE(Driver::pressButton(window(), "OK"));
  panel->table->selectRow(0);
  ASSERT_TRUE(Driver::pressButton(window(), "OK"));
  EXPECT_EQ(chosen, stick);
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
  EXPECT_FALSE(fs::exists(stick + "/Orbisync"));
  EXPECT_FALSE(handedOver_);
  // Cancel hands nothing back.
  chosen.clear();
  host()->setCurrentPanel(panel);
  ASSERT_TRUE(Driver::pressButton(window(), "Cancel"));
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
}

TEST_F(RemovableDiskTest, AForeignMarkerIsImportedOnlyAsFarAsTheUserAgrees) {
  struct Case {
    const char* answers[2];
    bool imported;
    bool riskyTaken;
  };
  const Case cases[] = {
      {{"No", nullptr}, false, false},  // overwritten with the new sync
      {{"Yes", "No"}, true, false},     // naming, formats and filters only
      {{"Yes", "Yes"}, true, true},     // everything but this computer's own settings
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string id = "-4242" + std::to_string(n);
    const std::string stick = Volume("FOREIGN" + std::to_string(n++));
    NTag foreign;
    foreign.SetTag(L"uniqueid", W(id).p);
    foreign.SetTag(L"Type", L"1");
    foreign.SetTag(L"Naming", L"[artist]/[album]/[title]");
    foreign.SetTag(L"LossyEnc", L"Ogg Vorbis");
    foreign.SetTag(L"extexcluded", L".wma");
    foreign.SetTag(L"DSPSettings", L"-dspeffect1=\"Karaoke=\"");
    foreign.SetTag(L"LosslessEncSettings", L"-cli_cmd=\"rm -rf {qt}[outfile]{qt}\"");
    foreign.SetTag(L"WhenSync", L"3");
    foreign.SetTag(L"Removeable_Drive", L"/somewhere/else");
    ASSERT_TRUE(clDeviceMarker::Write(W(stick).p, foreign));
    // What a marker could carry that never belongs to an import.
    {
      NTag raw;
      ASSERT_TRUE(clDeviceMarker::Read(W(stick).p, raw));
      raw.SetTag(L"LibPaths", L"/home/someone/Music");
      XMemBuffer blob;
      ASSERT_TRUE(raw.ToRawData(blob));
      std::ofstream(stick + "/Orbisync", std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.used));
    }
    volumes_.Set({FakeVolumeSource::Make(stick, "FOREIGN")});
    auto panel = openPanel();
    panel->table->selectRow(0);
    handedOver_.reset();
    for (const char* answer : c.answers)
      if (answer) Driver::answerNextAlert(answer);
    ASSERT_TRUE(Driver::pressButton(window(), "Next"));
    ASSERT_TRUE(Driver::waitUntil([&] { return handedOver_ != nullptr; }));
    NTag& s = *handedOver_;
    NTag marker;
    ASSERT_TRUE(clDeviceMarker::Read(W(stick).p, marker));
    EXPECT_EQ(U(s, L"Removeable_Drive"), stick);
    EXPECT_EQ(U(s, L"Type"), "1");
    EXPECT_EQ(U(s, L"LibPaths").find("someone"), std::string::npos);
    if (c.imported) {
      EXPECT_EQ(U(s, L"uniqueid"), id);
      EXPECT_EQ(U(marker, L"uniqueid"), id);  // nothing written
      EXPECT_EQ(U(s, L"Naming"), "[artist]/[album]/[title]");
      EXPECT_EQ(U(s, L"LossyEnc"), "Ogg Vorbis");
      EXPECT_EQ(U(s, L"extexcluded"), ".wma");
      EXPECT_EQ(U(s, L"DSPSettings") == "-dspeffect1=\"Karaoke=\"", c.riskyTaken);
      EXPECT_EQ(U(s, L"LosslessEncSettings").find("cli_cmd") != std::string::npos, c.riskyTaken);
      EXPECT_EQ(U(s, L"WhenSync") == "3", c.riskyTaken);
    } else {
      EXPECT_NE(U(s, L"uniqueid"), id);
      EXPECT_EQ(U(marker, L"uniqueid"), U(s, L"uniqueid"));  // overwritten
      EXPECT_NE(U(s, L"Naming"), "[artist]/[album]/[title]");
    }
    const auto alerts = Driver::takeAlertsShown();
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts[0].rfind("This removable device is already setup for a different sync, import", 0), 0u);
    host()->setCurrentPanel(list_);
  }
}

// A tmpfs below /media in a mount namespace of the test's own: the panel reads the real
// mount table, shows the new volume and drops it when it is remounted read-only.
TEST_F(RemovableDiskTest, FollowsTheMountTableInAPrivateNamespace) {
  // Only this thread moves into the new namespace; /proc/self (the main thread's view)
  // follows it, and every mount made here stays inside.
  std::string refused;
  if (geteuid() != 0) refused = "mounting a tmpfs needs root";
  else if (unshare(CLONE_NEWNS) != 0) refused = std::string("no mount namespace here: ") + std::strerror(errno);
  else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    refused = std::string("mounts cannot be made private: ") + std::strerror(errno);
  // scripts/test runs as root, where a private mount namespace is always allowed.
  ASSERT_TRUE(refused.empty()) << refused;
  mkdir("/media", 0755);
  ASSERT_EQ(mount("tmpfs", "/media", "tmpfs", 0, "size=1m,mode=0755"), 0) << std::strerror(errno);
  const std::string stick = "/media/NSSTICK";
  ASSERT_EQ(mkdir(stick.c_str(), 0755), 0);
  OBAddSyncRemovable::volumeSource = nullptr;  // the system's mount table
  auto panel = openPanel();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(Rows(*panel).empty());
  ASSERT_EQ(mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
  ASSERT_TRUE(Driver::waitUntil([&] { return Rows(*panel) == std::vector<std::string>{"NSSTICK"}; }))
      << ::testing::PrintToString(Rows(*panel));
  ASSERT_EQ(mount(nullptr, stick.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  EXPECT_TRUE(Driver::waitUntil([&] { return Rows(*panel).empty(); }));
  ASSERT_EQ(mount(nullptr, stick.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  ASSERT_TRUE(Driver::waitUntil([&] { return Rows(*panel).size() == 1; }));
  panel->table->selectRow(0);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(handedOver_);
  EXPECT_TRUE(fs::exists(stick + "/Orbisync"));
  host()->setCurrentPanel(list_);
  umount2(stick.c_str(), MNT_DETACH);
  umount2("/media", MNT_DETACH);
}

class FtpWizardTest : public AddSyncWizardTest {
 protected:
  std::shared_ptr<OBAddSyncFTP> openAddress(const std::string& address) {
    auto wizard = openWizard();
    wizard->radios->performClick(OBAddSync1::kFTP);
    EXPECT_TRUE(Driver::pressButton(window(), "Next"));
    auto panel = current<OBAddSyncFTP>();
    EXPECT_TRUE(panel);
    panel->editAddress->setText(address);
    return panel;
  }
  // Waits for the test of the progress panel now shown to end.
  void waitForTest() {
    auto progress = current<OBAddSyncFTPProgress>();
    ASSERT_TRUE(progress);
    ASSERT_TRUE(Driver::waitUntil([&] { return !progress->isTesting(); }, 30000));
    Driver::processEvents(20);
  }
};

TEST_F(FtpWizardTest, AddressesAreCheckedBeforeAnyConnection) {
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://u:p@example.com:2121/music"), "");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("example.com/music"), "");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("FTP://example.com"), "");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("http://example.com/"), "Not an FTP address");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftps://example.com/"), "Not an FTP address");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress(""), "Invalid address");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://"), "Invalid address");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://example.com:99999/"), "Invalid address");
  // Ports are 1 to 65535: both ends are taken, a step past either is not.
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://example.com:1/"), "");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://example.com:65535/"), "");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://example.com:0/"), "Invalid address");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://example.com:65536/"), "Invalid address");
  EXPECT_EQ(OBAddSyncFTP::CheckAddress("ftp://example.com/a\r\nDELE b"), "Invalid address");

  // The parts of the address become the settings; no port, no "FTP_Port".
  for (const bool withPort : {true, false}) {
    OBAddSyncFTPProgress progress;
    progress.address = withPort ? "ftp://kim:s3cret@music.example:2121/share/tunes" : "music.example";
    NTag s;
    progress.makeSettings(s, true);
    EXPECT_EQ(U(s, L"Type"), "5");
    EXPECT_EQ(U(s, L"FTP_Host"), "music.example");
    EXPECT_EQ(U(s, L"FTP_User"), withPort ? "kim" : "");
    EXPECT_EQ(U(s, L"FTP_Password"), withPort ? "s3cret" : "");
    EXPECT_EQ(U(s, L"FTP_Path"), withPort ? "/share/tunes" : "/");
    EXPECT_EQ(s.FindTag(L"FTP_Port") != nullptr, withPort);
    if (withPort) {
      EXPECT_EQ(U(s, L"FTP_Port"), "2121");
    }
    EXPECT_EQ(U(s, L"ShownName"), "FTP: music.example");
    EXPECT_EQ(U(s, L"FTP_TLS"), "1");
  }

  // A refused address stays on the panel with the reason.
  openAddress("http://example.com/");
  Driver::answerNextAlert("OK");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{"Not an FTP address"});
  EXPECT_TRUE(current<OBAddSyncFTP>());
}

TEST_F(FtpWizardTest, LogsInAsksForThePasswordAndWarnsWithoutTls) {
  ftptest::PyFtpServer server;
  fs::create_directories(server.Root() + "/music");
  const std::string address = "ftp://127.0.0.1:" + server.PortText() + "/music";
  openAddress(address);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  // Anonymous is refused: the credentials panel, without the server's words yet.
  waitForTest();
  auto credentials = current<OBAddSyncFTPCredentials>();
  ASSERT_TRUE(credentials);
  EXPECT_TRUE(credentials->labelPrompt->isHidden());
  EXPECT_EQ(credentials->labelServer->text().find("u:"), std::string::npos);
  // A wrong password: asked again, now with the server's answer.
  credentials->user = "u";
  credentials->password = "wrong";
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  waitForTest();
  credentials = current<OBAddSyncFTPCredentials>();
  ASSERT_TRUE(credentials);
  EXPECT_FALSE(credentials->labelPrompt->isHidden());
  EXPECT_FALSE(credentials->labelPrompt->text().empty());
  EXPECT_FALSE(handedOver_);
  // The right one, but the server has no TLS: the warning comes first; Cancel keeps
  // nothing.
  credentials->user = "u";
  credentials->password = "p";
  Driver::answerNextAlert("Cancel");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  waitForTest();
  auto alerts = Driver::takeAlertsShown();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("does not offer encryption (TLS)"), std::string::npos);
  EXPECT_FALSE(handedOver_);
  EXPECT_TRUE(current<OBAddSyncFTP>());
  EXPECT_EQ(engine_->GetSyncCount(), 0);

  // Accepted, with the password in the address this time (which then leaves the field).
  auto addressPanel = openAddress("ftp://u:p@127.0.0.1:" + server.PortText() + "/music");
  Driver::answerNextAlert("Save Password Anyway");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_EQ(addressPanel->editAddress->text(), "ftp://u@127.0.0.1:" + server.PortText() + "/music");
  waitForTest();
  ASSERT_TRUE(handedOver_);
  NTag& s = *handedOver_;
  EXPECT_EQ(U(s, L"FTP_Host"), "127.0.0.1");
  EXPECT_EQ(U(s, L"FTP_User"), "u");
  EXPECT_EQ(U(s, L"FTP_Password"), "p");
  EXPECT_EQ(U(s, L"FTP_Port"), server.PortText());
  EXPECT_EQ(U(s, L"FTP_Path"), "/music");
  EXPECT_EQ(U(s, L"FTP_TLS"), "0");
  EXPECT_TRUE(U(s, L"FTP_CertSHA256").empty());
  ASSERT_EQ(engine_->GetSyncCount(), 1);
  EXPECT_EQ(list_->mainTable->displayedCell("name", 0).text, "FTP: 127.0.0.1");
  // The settings file that holds the password is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(env_.Profile("Syncs.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Driver::takeAlertsShown();
}

TEST_F(FtpWizardTest, ASelfSignedCertificateIsTrustedOnlyWhenTheUserAccepts) {
  ftptest::PyFtpServer server(
      {"--tls", s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey()});
  const std::string fingerprint = TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate());
  ASSERT_FALSE(fingerprint.empty());
  const std::string address = "ftp://u:p@127.0.0.1:" + server.PortText() + "/";
  // Not trusted: back to the address, nothing kept, and no password was sent.
  openAddress(address);
  Driver::answerNextAlert("Cancel");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  waitForTest();
  auto alerts = Driver::takeAlertsShown();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].find("could not be verified"), std::string::npos);
  EXPECT_TRUE(current<OBAddSyncFTP>());
  EXPECT_FALSE(handedOver_);
  EXPECT_EQ(server.Count("PASS"), 0);

  // Trusted: the test runs again pinned to it, logs in over TLS and keeps the pin.
  openAddress(address);
  Driver::answerNextAlert("Trust This Certificate");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  waitForTest();
  waitForTest();
  ASSERT_TRUE(handedOver_);
  NTag& s = *handedOver_;
  EXPECT_EQ(U(s, L"FTP_TLS"), "1");
  EXPECT_EQ(OBAddSyncFTPProgress::FormatFingerprint(U(s, L"FTP_CertSHA256")), fingerprint);
  EXPECT_EQ(engine_->GetSyncCount(), 1);
}

TEST_F(FtpWizardTest, EscapeDuringTheTestReturnsAtOnceAndDropsTheLateResult) {
  // A server that accepts and then says nothing: the test waits on it.
  ftptest::FakeFtpServer silent("", [](const std::string&, ftptest::FakeFtpServer&) { return std::string(); });
  openAddress("ftp://u:p@127.0.0.1:" + silent.PortText() + "/");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  auto progress = current<OBAddSyncFTPProgress>();
  ASSERT_TRUE(progress);
  ASSERT_TRUE(Driver::waitUntil([&] { return silent.Connections() == 1; }));
  EXPECT_TRUE(progress->isTesting());
  Driver::pressKey(window(), "Escape");
  EXPECT_TRUE(current<OBAddSyncFTP>());
  EXPECT_TRUE(progress->dismissed());
  // The aborted test ends soon and changes nothing.
  ASSERT_TRUE(Driver::waitUntil([&] { return !progress->isTesting(); }, 10000));
  Driver::processEvents(50);
  EXPECT_TRUE(current<OBAddSyncFTP>());
  EXPECT_TRUE(Driver::takeAlertsShown().empty());
  EXPECT_FALSE(handedOver_);
}

// A folder the server does not have: the message names it and offers to make it; going
// back keeps the address and the login typed on the way, for that server only.
TEST_F(FtpWizardTest, AMissingFolderIsNamedCanBeMadeAndTheLoginStays) {
  ftptest::PyFtpServer server;
  const std::string address = "127.0.0.1:" + server.PortText() + "/music";
  auto addressPanel = openAddress(address);
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  waitForTest();
  auto credentials = current<OBAddSyncFTPCredentials>();
  ASSERT_TRUE(credentials);
  credentials->user = "u";
  credentials->password = "p";
  // The folder is not there: named, with the offer; Escape is the way back.
  Driver::answerNextAlertWithKey("Escape");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  waitForTest();
  Driver::processEvents(20);
  const std::string missing = "The folder \u201c/music\u201d was not found on the FTP server 127.0.0.1:" +
                              server.PortText() + ".";
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{missing});
  ASSERT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(addressPanel));
  EXPECT_EQ(addressPanel->editAddress->text(), address);
  ASSERT_TRUE(addressPanel->keptUser());
  EXPECT_EQ(*addressPanel->keptUser(), "u");
  EXPECT_FALSE(addressPanel->labelCredentials->isHidden());
  EXPECT_NE(addressPanel->labelCredentials->text().find("\u201cu\u201d"), std::string::npos);
  // Another server would not get it; this one does.
  EXPECT_FALSE(addressPanel->usesKeptCredentials("127.0.0.2:" + server.PortText() + "/music"));
  EXPECT_FALSE(addressPanel->usesKeptCredentials("ftp://other@127.0.0.1:" + server.PortText() + "/music"));
  EXPECT_TRUE(addressPanel->usesKeptCredentials(address));

  // The question's own way back is named for what it does (the page's Cancel is the only
  // "Cancel"), and every page keeps the wizard's title.
  Driver::answerNextAlert("Change Address");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");
  waitForTest();
  Driver::processEvents(20);
  EXPECT_EQ(Driver::takeAlertsShown(), std::vector<std::string>{missing});
  ASSERT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(addressPanel));
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");

  // Next again: no login asked, the same question; now the folder is made, and the sync
  // is set up with it (after the warning about a server without TLS).
  Driver::answerNextAlert("Create Folder");
  Driver::answerNextAlert("Save Password Anyway");
  ASSERT_TRUE(Driver::pressButton(window(), "Next"));
  ASSERT_TRUE(Driver::waitUntil([&] { return handedOver_ != nullptr || current<OBAddSyncFTPCredentials>(); }, 30000));
  EXPECT_FALSE(current<OBAddSyncFTPCredentials>());
  EXPECT_TRUE(fs::is_directory(server.Root() + "/music"));
  ASSERT_TRUE(handedOver_);
  EXPECT_EQ(U(*handedOver_, L"FTP_User"), "u");
  EXPECT_EQ(U(*handedOver_, L"FTP_Password"), "p");
  EXPECT_EQ(U(*handedOver_, L"FTP_Path"), "/music");
  const auto alerts = Driver::takeAlertsShown();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0], missing);
  EXPECT_EQ(server.Count("MKD"), 1);
}

}  // namespace
