// Whole sync runs of "Type" 3 through the engine: the computer in the test's own network
// namespace, the stand-in phone (and another device) in a second one, as the pairing
// tests set them up. The phone begins its session, authorises, and its app serves the
// runs from a folder of the test; after each fault the next run completes.
#include <gtest/gtest.h>

#include <functional>

#include "FakeDarivaApp.h"
#include "sync/SyncRunTestSupport.h"
#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/pairing/FakePhone.h"
#include "sync/destinations/pairing/PairingNetwork.h"

using namespace runtest;

namespace {

using dariva_test::Fault;
using dariva_test::FakeDarivaApp;

constexpr const char* kClientID = "run-phone";
constexpr const char* kClientSecret = "client-secret-of-the-run-phone";
constexpr const char* kServerSecret = "server-secret-of-this-computer";

clFileAccessCommon* QuickDestinations(int64_t type) {
  if (type != 3) return clFileAccessFactory::Create(type);
  clFileAccessDariva::Timing timing;
  timing.SessionWait = 4;
  timing.Reply = 5;
  timing.StreamPoll = 1;
  timing.StreamIdle = 3;
  return new clFileAccessDariva(timing);
}

class DarivaRunTest : public SyncRunTestBase {
protected:
  void SetUp() override {
    std::string reason;
    network_ = pairingtest::Network::Get(reason);
    if (!network_) FAIL() << "needs network namespaces (scripts/test runs as root): " << reason;
    clsPairingDiscovery::SetInterfaceLister(nullptr);
    clsASync::SetFileAccessFactory(&QuickDestinations);
    phone_ = std::make_unique<pairingtest::FakePhone>(*network_, pairingtest::kPhoneIP);
    phone_->Adopt(kClientID, kClientSecret, kServerSecret);
    const pairingtest::Network* net = network_;
    app_ = std::make_unique<FakeDarivaApp>(
        env_.Root() + "/phone", pairingtest::kPhoneIP, pairingtest::kOtherIP,
        [net](const std::string& source, const std::string& host, uint16_t port) {
          return pairingtest::Connect(*net, source, {host, port});
        });
    MakeLibrary();
    NTag settings;
    DefaultSettings(settings);
    settings.SetTag(L"Type", L"3");
    settings.DeleteTag(L"ShareLocation");
    settings.SetTag(L"dariva2000_ClientID", XStr::FromUTF8(kClientID).p);
    settings.SetTag(L"dariva2000_ClientSecret", XStr::FromUTF8(kClientSecret).p);
    settings.SetTag(L"dariva2000_ServerSecret", XStr::FromUTF8(kServerSecret).p);
    Adjust(settings);
    StartEngine(settings);
  }

  void TearDown() override {
    engine_.reset();
    if (app_) app_->StopAll();
    clsPairingDiscovery::WaitForMainThread();
  }

  virtual void Adjust(NTag&) {}

  static bool WaitForHost() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clsPairingDiscovery::GetHostAddress().empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The phone finds the pairing device, begins its session and connects; its app serves
  // the connection and connects again whenever the computer drops it.
  void ConnectPhone() {
    ASSERT_TRUE(WaitForHost());
    ASSERT_TRUE(phone_->Find(clsPairingDiscovery::GetHostAddress()));
    const auto session = phone_->BeginSession();
    ASSERT_TRUE(session);
    session_ = *session;
    const int fd = phone_->Authorise(session_);
    ASSERT_GE(fd, 0);
    app_->Serve(fd, [this] { return phone_->Authorise(session_); });
  }

  std::string OnPhone(const std::string& path) { return DestinationText(env_.Root() + "/phone" + path); }
  std::vector<std::string> PhoneFiles() { return Tree(env_.Root() + "/phone"); }
  std::string Detailed() {
    std::string text = ReadUtf16Log(DetailedLog());
    for (size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
    return text;
  }

  pairingtest::Network* network_ = nullptr;
  std::unique_ptr<pairingtest::FakePhone> phone_;
  pairingtest::Endpoint session_;
  std::unique_ptr<FakeDarivaApp> app_;
};

const std::vector<std::string> kStored = {"Mara/Harbour/Beacon.mp3", "Mara/Harbour/Gull.aif",
                                          "Mara/Harbour/Shore.aif", "Mara/Harbour/Tide.aif"};

TEST_F(DarivaRunTest, TheLibraryReachesThePhoneOnceAndADeletedSourceLeavesIt) {
  ConnectPhone();
  ASSERT_FALSE(HasFailure());
  std::string log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(PhoneFiles(), kStored) << Detailed();
  EXPECT_EQ(OnPhone("/Mara/Harbour/Beacon.mp3"), DestinationText(Album() + "/Beacon.mp3"));
  EXPECT_EQ(app_->Count("store-http"), 4u);
  EXPECT_EQ(app_->Count("finished sync finished OK"), 1u);
  EXPECT_GE(app_->Count("percentDone"), 1u);
  // The connection went back to the pairing service for the next run.
  EXPECT_TRUE(clsPairingDiscovery::HasConnection(kClientID));

  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(app_->Count("store-http"), 4u);

  fs::remove(Album() + "/Gull.flac");
  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(app_->Count("delete /Mara/Harbour/Gull.aif"), 1u);
  EXPECT_EQ(PhoneFiles(), (std::vector<std::string>{kStored[0], kStored[2], kStored[3]}));
  EXPECT_EQ(app_->Count("finished sync finished OK"), 3u);

  // A throttled sync pushes raw bytes.
  Sync().SetSetting(L"ThrottleKBs", L"100000");
  MakeMp3("throttled");
  Touch(Album() + "/Beacon.mp3", 5);
  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(app_->Count("store /Mara/Harbour/Beacon.mp3"), 1u);
  EXPECT_EQ(OnPhone("/Mara/Harbour/Beacon.mp3"), DestinationText(Album() + "/Beacon.mp3"));
}

TEST_F(DarivaRunTest, AfterEachFaultTheNextRunCompletes) {
  ConnectPhone();
  ASSERT_FALSE(HasFailure());
  std::string log = RunOnce();
  ASSERT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();

  struct Case {
    const char* name;
    const char* command;
    Fault fault;
    const char* line;     // in the detailed log
    const char* outcome;  // in the summary log of the faulty run
    bool throttled = false;  // a throttled sync pushes raw bytes ("store")
  };
  const Case cases[] = {
      {"the phone drops the connection mid-file", "store-http", {Fault::kDropMidFile, ""},
       "  Transfer error: the app's answer was cut off or malformed",
       "the connection to the destination was lost"},
      {"the app does not find the object", "store-http", {Fault::kError, "Object not found"},
       "  Transfer error from dariva2000 mobile: Remote object not found", "Sync incomplete"},
      {"a reply that breaks the framing", "system", {Fault::kBadFraming, ""}, " ob/fb-m protcol version: 2",
       "Successfully completed in"},
      {"a string over 16 MiB", "store-http", {Fault::kHugeString, ""},
       "  Transfer error: the app's answer was cut off or malformed",
       "the connection to the destination was lost"},
      {"a short transfer", "store-http", {Fault::kShortTransfer, ""}, "  Transfer error: Data transfer incomplete",
       "the connection to the destination was lost (Data transfer incomplete)"},
      {"no data connection", "store-http", {Fault::kNoConnect, ""}, "  Transfer error: Data stream not connected",
       "the connection to the destination was lost (Data stream not connected)"},
      {"a fetch from another address", "store-http", {Fault::kForeignAddress, ""},
       "  Transfer error: Data stream not connected", "the connection to the destination was lost"},
      {"a raw fetch from another address", "store", {Fault::kForeignAddress, ""}, "  Transfer error: network timeout",
       "the connection to the destination was lost", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source each time, so that every run has something to send.
    MakeMp3("take " + std::to_string(++n));
    Touch(Album() + "/Beacon.mp3", n);
    app_->AddFault(c.command, c.fault);
    Sync().SetSetting(L"ThrottleKBs", c.throttled ? L"100000" : L"0");
    // A lost connection makes the engine run again at once; that run waits for the
    // phone, which connects again, and completes.
    log = RunOnce();
    EXPECT_NE(log.find(c.outcome), std::string::npos) << log << Detailed();
    EXPECT_NE(Detailed().find(c.line), std::string::npos) << Detailed();
    if (log.find("Successfully completed in") == std::string::npos) log = RunOnce();
    EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
    EXPECT_EQ(PhoneFiles(), kStored);
    EXPECT_EQ(OnPhone("/Mara/Harbour/Beacon.mp3"), DestinationText(Album() + "/Beacon.mp3"));
  }
  // Each data server closed the other address's connection without a byte.
  EXPECT_EQ(app_->ForeignRefused(), 2);
}

TEST_F(DarivaRunTest, AnUnauthorisedPeerGetsNoRunAndThePhoneDoes) {
  // A device with the wrong secret is refused at the session port: nothing is parked,
  // and a run asked for meanwhile gives up waiting with its reason.
  ASSERT_TRUE(WaitForHost());
  ASSERT_TRUE(phone_->Find(clsPairingDiscovery::GetHostAddress()));
  const auto session = phone_->BeginSession();
  ASSERT_TRUE(session);
  pairingtest::FakePhone intruder(*network_, pairingtest::kPhoneIP);
  intruder.Adopt(kClientID, "a guessed secret", kServerSecret);
  const int refused = intruder.Authorise(*session);
  if (refused >= 0) {
    EXPECT_TRUE(pairingtest::ClosedByPeer(refused));
    ::close(refused);
  }
  EXPECT_FALSE(clsPairingDiscovery::HasConnection(kClientID));
  std::string log = RunOnce();
  EXPECT_NE(log.find(" handshake failure: network timeout"), std::string::npos) << log << Detailed();
  EXPECT_NE(log.find("Sync incomplete"), std::string::npos) << log;
  EXPECT_TRUE(PhoneFiles().empty());

  ConnectPhone();
  ASSERT_FALSE(HasFailure());
  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(PhoneFiles(), kStored);
}

// A scheduled sync runs when the phone connects: the fresh connection is its signal.
class DarivaScheduledRunTest : public DarivaRunTest {
protected:
  void Adjust(NTag& settings) override { settings.SetTag(L"WhenSync", L"0"); }
};

TEST_F(DarivaScheduledRunTest, APhoneThatConnectsStartsARun) {
  const size_t before = ReadUtf16Log(SummaryLog()).size();
  auto since = [&] { return ReadUtf16Log(SummaryLog()).substr(before); };
  ConnectPhone();
  ASSERT_FALSE(HasFailure());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (since().find("Successfully completed in") == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(since().find("Successfully completed in"), std::string::npos) << since() << Detailed();
  EXPECT_EQ(PhoneFiles(), kStored) << since() << Detailed();
}

// A scheduled sync whose library folder cannot be read: the phone's connection starts a
// run, which ends with the reason and answers the connection, so that the same connection
// does not start one run after another until the phone goes away.
class DarivaMissingLibraryTest : public DarivaRunTest {
protected:
  void Adjust(NTag& settings) override {
    settings.SetTag(L"WhenSync", L"0");
    settings.SetTag(L"LibPaths", XNativePath::Decode(Library() + "/gone").p);
  }
};

TEST_F(DarivaMissingLibraryTest, ARunThatCannotReadTheLibraryAnswersThePhonesConnection) {
  ConnectPhone();
  ASSERT_FALSE(HasFailure());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Sync().RunsEnded < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(Sync().RunsEnded, 1);
  EXPECT_NE(ReadUtf16Log(SummaryLog()).find("cannot be read; nothing was changed on the destination"), std::string::npos);
  // The connection stays parked for the phone, no longer a signal for a run.
  bool isNew = true;
  EXPECT_TRUE(clsPairingDiscovery::HasConnection(kClientID, &isNew));
  EXPECT_FALSE(isNew);
  EXPECT_TRUE(PhoneFiles().empty());
}

}  // namespace
