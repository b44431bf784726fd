// The dariva2000 app's pairing panel over a real engine and pairing service: the computer
// in the test's own network namespace with two addresses (10.200.0.1 and 192.168.77.1),
// the stand-in phone in a second one (the pairing tests' network). The wizard's phone-app
// choice opens the panel, which shows the code of the last device made and holds the
// service on while it is open; the phone pairs with the code on screen, the configure view
// opens with the app's identity, and once it is saved the phone's session connection
// starts a run whose files reach the phone's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/kit/RadioGroup.h"
#include "app/kit/TableView.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBAddSyncDariva.h"
#include "app/sync_ui/OBConfigureSyncView.h"
#include "app/sync_ui/OBMainView.h"
#include "app/shell/VersionCheck.h"
#include "fixtures/ScopedEnv.h"
#include "foundation/os/XMainThread.h"
#include "foundation/settings/AppLog.h"
#include "foundation/text/XNativePath.h"
#include "rq/addressInfo.h"
#include "sync/SyncPaths.h"
#include "sync/SyncTestEnv.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/FakeDarivaApp.h"
#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/pairing/FakePhone.h"
#include "sync/destinations/pairing/PairingPassCode.h"

namespace fs = std::filesystem;
using ob::kit::testing::Driver;

namespace {

// The computer's second address, in a range whose codes are the short ones.
constexpr const char* kHomeIP = "192.168.77.1";
constexpr const char* kClientID = "panel-phone";
constexpr const char* kClientSecret = "client-secret-of-the-panel-phone";

uint32_t HostOrder(const char* ip) { return RQ::sockAddrGetIP(RQ::sockAddrParse(ip, 0)); }
std::string CodeOf(const char* ip) {
  return PairingPassCode::Make(std::string(ip) + ":" + std::to_string(clsPairingDiscovery::kDevicePort));
}

clFileAccessCommon* QuickDestinations(int64_t type) {
  if (type != 3) return clFileAccessFactory::Create(type);
  clFileAccessDariva::Timing timing;
  timing.SessionWait = 4;
  timing.Reply = 5;
  timing.StreamPoll = 1;
  timing.StreamIdle = 3;
  return new clFileAccessDariva(timing);
}

std::string Q(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A UTF-16LE sync log as ASCII ("?" for the rest).
std::string ReadUtf16Log(const std::string& path) {
  const std::string bytes = FileText(path);
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned unit = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    text.push_back(unit < 128 ? static_cast<char>(unit) : '?');
  }
  return text;
}

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& item : fs::recursive_directory_iterator(root, ignored))
    if (item.is_regular_file()) files.push_back(fs::relative(item.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string U(NTag& tag, const wchar_t* name) { return tag.GetTag(name).GetUTF8(); }

class DarivaPairingPanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallBuiltinModules();
    clsASync::SetFileAccessFactory(&QuickDestinations);
    // As the application does: the pairing service's main-thread work runs on the event
    // loop, where the panel lives.
    clsPairingDiscovery::SetMainThreadPoster([](std::function<void()> work) { XPostToMainThread(work); });
    clsPairingDiscovery::SetInterfaceLister(nullptr);
    AppDelegate::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    AppDelegate::addSyncPanel = [] { return std::static_pointer_cast<KVCPanel>(std::make_shared<OBAddSync1>()); };
    OBAddSync1::syncListPanel = [] { return std::static_pointer_cast<KVCPanel>(OBMainView::instance()); };
    OBMainView::configureSync = &OBConfigureSyncView::showForList;
    OBAddSync1::newSyncPanel = [](NTag& settings) {
      return std::static_pointer_cast<KVCPanel>(OBConfigureSyncView::newSync(settings));
    };
    // The list's update check goes nowhere.
    VersionCheck::SetServer("https://127.0.0.1:1", "");
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(XWaitForBackgroundWork(60));
    // An accepted pairing holds the service on for the rest of the process.
    clsPairingDiscovery::Shutdown();
    OBAddSync1::newSyncPanel = nullptr;
    OBMainView::configureSync = nullptr;
    OBMainView::releaseInstance();
  }

  void SetUp() override {
    std::string reason;
    network_ = pairingtest::Network::Get(reason);
    ASSERT_TRUE(network_) << "needs network namespaces (scripts/test runs as root): " << reason;
    static bool secondAddress = false;
    if (!secondAddress) {
      // Both inside the test's namespaces: the computer's second address, and the phone's
      // way to it over the same link.
      ASSERT_EQ(pairingtest::Run(std::string("ip addr add ") + kHomeIP + "/24 dev eth0"), 0);
      int routed = -1;
      network_->InPhone([&] { routed = pairingtest::Run("ip route add 192.168.77.0/24 dev eth0"); });
      ASSERT_EQ(routed, 0);
      secondAddress = true;
    }
    fs::create_directories(env_.Profile(""));
    engine_ = std::make_unique<clsSyncManager>();
    engine_->Pool().SetTransmuterExecutable(XNativePath::Decode(ORBISYNC_PROGRAM));
    delegate_.showOB();
    list_ = OBMainView::instance();
    host()->setCurrentPanel(list_);
    list_->mainTable->reloadData();
  }

  void TearDown() override {
    if (app_) app_->StopAll();
    if (host()) host()->setCurrentPanel(list_);
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(nullptr);
    engine_.reset();
    if (list_ && list_->mainTable) list_->mainTable->setDelegate(list_.get());
    Driver::processEvents();
  }

  std::shared_ptr<KVCPanelHostBase> host() { return delegate_.mainHost(); }
  ob::kit::Window& window() { return host()->mainWindow(); }
  template <class T>
  std::shared_ptr<T> current() {
    return std::dynamic_pointer_cast<T>(host()->currentPanel());
  }

  // The wizard's phone-app choice, forward: the pairing panel.
  std::shared_ptr<OBAddSyncDariva> openPanel() {
    list_->onAddSync();
    auto wizard = current<OBAddSync1>();
    EXPECT_TRUE(wizard);
    if (!wizard) return nullptr;
    wizard->radios->performClick(OBAddSync1::kDariva);
    EXPECT_TRUE(Driver::pressButton(window(), "Next"));
    auto panel = current<OBAddSyncDariva>();
    EXPECT_TRUE(panel);
    EXPECT_EQ(panel ? panel->panelReturnTo : nullptr, std::static_pointer_cast<KVCPanel>(wizard));
    return panel;
  }

  static bool ServiceIsOff() {
    return clsPairingDiscovery::GetHostAddress().empty() &&
           !clsPairingDiscovery::DeviceOn(HostOrder(pairingtest::kComputerIP)) &&
           !clsPairingDiscovery::DeviceOn(HostOrder(kHomeIP));
  }

  // HELLO from the phone, answered while the event loop runs (its main-thread part runs
  // there).
  bool Hello(pairingtest::FakePhone& phone, pairingtest::HttpReply* reply = nullptr) {
    auto answer = std::async(std::launch::async, [&] { return phone.Hello("Test Phone", kClientID, kClientSecret, reply); });
    EXPECT_TRUE(Driver::waitUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    return answer.get();
  }

  SyncTestEnv env_;
  ScopedEnv home_{"HOME", env_.Root()};
  pairingtest::Network* network_ = nullptr;
  std::unique_ptr<clsSyncManager> engine_;
  AppDelegate delegate_;
  std::shared_ptr<OBMainView> list_;
  std::unique_ptr<dariva_test::FakeDarivaApp> app_;
};

TEST_F(DarivaPairingPanelTest, ThePanelShowsTheCodeAndHoldsThePairingServiceWhileItIsOpen) {
  ASSERT_TRUE(ServiceIsOff());
  // No sync of the app: the panel switches the service on, and the code comes once the
  // devices are made, the one of the last device made staying on screen.
  auto panel = openPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(window().title(), "Orbisync: Add New Sync");
  EXPECT_EQ(panel->strPassCode.get(), "");
  EXPECT_EQ(panel->status.get(), "Waiting for this computer to join a local network\u2026");
  ASSERT_TRUE(Driver::waitUntil([&] {
    return clsPairingDiscovery::DeviceOn(HostOrder(pairingtest::kComputerIP)) &&
           clsPairingDiscovery::DeviceOn(HostOrder(kHomeIP));
  }));
  Driver::processEvents();
  EXPECT_EQ(panel->strPassCode.get(), CodeOf(kHomeIP));
  EXPECT_EQ(panel->strPassCode.get().size(), 14u);
  EXPECT_EQ(clsPairingDiscovery::GetHostAddress(), CodeOf(pairingtest::kComputerIP));
  EXPECT_EQ(panel->status.get(), "Waiting for the app\u2026");
  EXPECT_TRUE(clsPairingDiscovery::IsAcceptingPairing());

  // Cancel leads back to the first step, and the service goes off with the panel.
  std::weak_ptr<OBAddSyncDariva> gone = panel;
  panel.reset();
  ASSERT_TRUE(Driver::pressButton(window(), "Cancel"));
  EXPECT_TRUE(current<OBAddSync1>());
  EXPECT_TRUE(Driver::waitUntil([&] { return gone.expired(); }));
  EXPECT_FALSE(clsPairingDiscovery::IsAcceptingPairing());
  EXPECT_TRUE(Driver::waitUntil(&ServiceIsOff));

  // With a sync of the app the service is on already (its back end holds it): the code
  // is there at once. Escape leaves the panel as Cancel does.
  auto backEnd = std::make_unique<clsPairingDiscovery>();
  ASSERT_TRUE(Driver::waitUntil([] { return !clsPairingDiscovery::GetHostAddress().empty(); }));
  Driver::pressKey(window(), "Escape");
  panel = openPanel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->strPassCode.get(), CodeOf(pairingtest::kComputerIP));
  Driver::pressKey(window(), "Escape");
  EXPECT_TRUE(current<OBAddSync1>());
  gone = panel;
  panel.reset();
  ASSERT_TRUE(Driver::waitUntil([&] { return gone.expired(); }));

  // The panel is gone: the app's HELLO gets the fault, and nothing is paired.
  pairingtest::FakePhone phone(*network_, pairingtest::kPhoneIP);
  ASSERT_TRUE(phone.Find(clsPairingDiscovery::GetHostAddress()));
  pairingtest::HttpReply reply;
  EXPECT_FALSE(Hello(phone, &reply));
  EXPECT_NE(reply.body.find("Please initiate pairing in Orbisync application first"), std::string::npos);
  EXPECT_EQ(engine_->GetSyncCount(), 0);
  backEnd.reset();
  EXPECT_TRUE(Driver::waitUntil(&ServiceIsOff));
}

TEST_F(DarivaPairingPanelTest, ThePhonePairsThroughThePanelAndItsReconnectSyncsTheLibrary) {
  // The library: the Music folder of the home, where a new sync looks first.
  const std::string album = env_.Root() + "/Music/Mara/Harbour";
  fs::create_directories(album);
  const std::string wav = env_.Root() + "/tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Q(wav) + " synth 0.5 sine 440").c_str()), 0);
  for (const char* title : {"Beacon", "Gull"})
    ASSERT_EQ(std::system(("lame --quiet -b 128 --tt " + std::string(title) + " --ta Mara --tl Harbour " + Q(wav) +
                           " " + Q(album + "/" + title + ".mp3"))
                              .c_str()),
              0);

  auto panel = openPanel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(Driver::waitUntil([&] { return panel->strPassCode.get() == CodeOf(kHomeIP); }));
  const std::string code = panel->strPassCode.get();

  // The phone reads the code off the screen and pairs: the configure view of the new sync
  // takes the panel's place, the app's identity and the pairing's secrets in its settings.
  pairingtest::FakePhone phone(*network_, pairingtest::kPhoneIP);
  ASSERT_TRUE(phone.Find(code));
  ASSERT_TRUE(Hello(phone));
  ASSERT_EQ(phone.ServerSecret().size(), 128u);
  std::weak_ptr<OBAddSyncDariva> gone = panel;
  panel.reset();
  auto view = current<OBConfigureSyncView>();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->isNewSync());
  NTag& settings = *view->settings();
  EXPECT_EQ(U(settings, L"Type"), "3");
  EXPECT_EQ(U(settings, L"ShownName"), "Test Phone");
  EXPECT_EQ(U(settings, L"dariva2000_ClientID"), kClientID);
  EXPECT_TRUE(U(settings, L"dariva2000_ClientSecret") == kClientSecret);
  EXPECT_TRUE(U(settings, L"dariva2000_ServerSecret") == phone.ServerSecret());
  EXPECT_FALSE(U(settings, L"uniqueid").empty());
  EXPECT_EQ(U(settings, L"SyncSupports"), std::to_string(clFileAccessDariva::kCapabilities));
  EXPECT_EQ(U(settings, L"LibPaths"), env_.Root() + "/Music");
  // The panel ends on the next pass of the event loop; the pairing is not offered again.
  EXPECT_FALSE(clsPairingDiscovery::IsAcceptingPairing());
  ASSERT_TRUE(Driver::waitUntil([&] { return gone.expired(); }));
  pairingtest::HttpReply again;
  EXPECT_FALSE(Hello(phone, &again));
  // Without the panel, and with the sync not saved, the pairing service stays on.
  Driver::processEvents(200);
  EXPECT_TRUE(clsPairingDiscovery::DeviceOn(HostOrder(kHomeIP)));

  // Not saved yet: the engine does not know the app.
  EXPECT_EQ(engine_->GetSyncCount(), 0);
  EXPECT_FALSE(phone.BeginSession());

  ASSERT_TRUE(Driver::pressButton(window(), "OK"));
  EXPECT_EQ(host()->currentPanel(), std::static_pointer_cast<KVCPanel>(list_));
  ASSERT_EQ(engine_->GetSyncCount(), 1);
  const std::string id = U(settings, L"uniqueid");

  // The phone comes back: it begins its session and connects; the fresh connection is
  // what makes the sync's thread start a run.
  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->host, kHomeIP);
  const int fd = phone.Authorise(*session);
  ASSERT_GE(fd, 0);
  const pairingtest::Network* net = network_;
  app_ = std::make_unique<dariva_test::FakeDarivaApp>(
      env_.Root() + "/phone", pairingtest::kPhoneIP, pairingtest::kOtherIP,
      [net](const std::string& source, const std::string& host, uint16_t port) {
        return pairingtest::Connect(*net, source, {host, port});
      });
  const pairingtest::Endpoint where = *session;
  app_->Serve(fd, [&phone, where] { return phone.Authorise(where); });

  const std::string summaryPath = XNativePath::Encode(SyncPaths::LogFile(XStr::FromUTF8(id.c_str()).p, false).p);
  const std::string detailedPath = XNativePath::Encode(SyncPaths::LogFile(XStr::FromUTF8(id.c_str()).p, true).p);
  EXPECT_TRUE(Driver::waitUntil(
      [&] { return ReadUtf16Log(summaryPath).find("Successfully completed in") != std::string::npos; }, 60000))
      << ReadUtf16Log(summaryPath) << ReadUtf16Log(detailedPath);
  EXPECT_EQ(Tree(env_.Root() + "/phone"),
            (std::vector<std::string>{"Mara/Harbour/Beacon.mp3", "Mara/Harbour/Gull.mp3"}))
      << ReadUtf16Log(detailedPath);
  EXPECT_EQ(FileText(env_.Root() + "/phone/Mara/Harbour/Beacon.mp3"), FileText(album + "/Beacon.mp3"));
  EXPECT_EQ(app_->Count("store-http"), 2u);
  EXPECT_EQ(app_->Count("store"), 0u);
  ASSERT_TRUE(Driver::waitUntil([&] { return app_->Count("finished sync finished OK") == 1; }));

  // Neither the pass code nor a secret of the pairing is written anywhere a log goes.
  std::vector<std::string> logs = {ReadUtf16Log(summaryPath), ReadUtf16Log(detailedPath)};
  if (!AppLog::GetPath().IsEmpty()) logs.push_back(FileText(XNativePath::Encode(AppLog::GetPath().p)));
  for (const std::string& log : logs) {
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(log.find(kClientSecret), std::string::npos);
    EXPECT_EQ(log.find(phone.ServerSecret()), std::string::npos);
  }
}

}  // namespace
