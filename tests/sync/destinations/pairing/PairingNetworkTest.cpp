// Pairing and sessions end to end: the computer's pairing service in the test's own
// network namespace, the fake phone (and another device) in a second one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "FakePhone.h"
#include "PairingFlood.h"
#include "PairingNetwork.h"
#include "app/modules/BuiltinModules.h"
#include "rq/netStreamBase.h"
#include "sync/SyncTestEnv.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/pairing/clOrbisyncPairing.h"
#include "sync/destinations/pairing/clOrbisyncSession.h"
#include "sync/destinations/pairing/clsPairingDiscovery.h"

namespace {

using pairingtest::FakePhone;
using pairingtest::FloodCase;
using pairingtest::FloodPart;
using pairingtest::HeadFlood;

// Polls the condition for at most ten seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A pairing panel as the user interface opens it.
class Panel : public clsAcceptPairing {
public:
  void OnPairingAccepted() override { ++accepted; }
  void OnPassCodeChanged(const std::string& code) override {
    std::lock_guard<std::mutex> hold(lock);
    codes.push_back(code);
  }
  std::atomic<int> accepted{0};
  std::mutex lock;
  std::vector<std::string> codes;
};

std::string Setting(NTag& settings, const wchar_t* name) { return XStr(settings.GetTag(name)).GetUTF8(); }

clsASync* SyncOf(clsSyncManager& engine, const std::string& clientID) {
  std::lock_guard<std::recursive_mutex> hold(engine.ListLock);
  for (auto& sync : engine.Syncs)
    if (XStr(sync->GetSetting(L"dariva2000_ClientID")).GetUTF8() == clientID) return sync.get();
  return nullptr;
}

// An address in host order, as the sessions keep it.
uint32_t HostOrder(const char* address) {
  in_addr parsed{};
  ::inet_pton(AF_INET, address, &parsed);
  return ntohl(parsed.s_addr);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a session listens at the endpoint for connections from the source: it opens
// the exchange with its challenge (a connection from another address is closed
// unanswered, a port no session holds refuses it). The probe then leaves.
bool HoldsSession(const pairingtest::Network& network, const std::string& source,
                  const pairingtest::Endpoint& session) {
  const int fd = pairingtest::Connect(network, source, session);
  if (fd < 0) return false;
  char challenge[32];
  const bool holds = pairingtest::ReceiveAll(fd, challenge, sizeof challenge);
  ::close(fd);
  return holds;
}

class PairingNetworkTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  void TearDown() override {
    panel.reset();
    hold.reset();
    clsPairingDiscovery::WaitForMainThread();
  }

  // Switches the service on with an open panel and waits for the device's pass code.
  std::string OpenPanel() {
    panel = std::make_unique<Panel>();
    // Switching on and off runs on the main thread: let what was asked before finish.
    clsPairingDiscovery::WaitForMainThread();
    EXPECT_TRUE(WaitFor([] { return !clsPairingDiscovery::GetHostAddress().empty(); }));
    return clsPairingDiscovery::GetHostAddress();
  }

  // Pairs the phone through an open panel and saves the new sync as the panel's next
  // step does.
  void Pair(FakePhone& phone, const std::string& clientID) {
    const std::string code = OpenPanel();
    ASSERT_TRUE(phone.Find(code)) << code;
    ASSERT_TRUE(phone.Hello("Test Phone", clientID, "client-secret-of-" + clientID));
    ASSERT_EQ(panel->accepted, 1);
    engine->AddSync(panel->Settings);
    // A sync of the app keeps the service on.
    hold = std::make_unique<clsPairingDiscovery>();
    panel.reset();
  }

  // The sync of an app paired while the program ran before: its settings are there, and
  // the phone knows the device and the secrets.
  void PairedBefore(FakePhone& phone, const std::string& clientID, const char* pairedAddress = nullptr) {
    const std::string clientSecret = "client-secret-of-" + clientID;
    const std::string serverSecret = "server-secret-of-" + clientID;
    NTag settings;
    if (pairedAddress) settings.AddTag(clsPairingDiscovery::kPairedAddress, XStr::FromUTF8(pairedAddress).p);
    settings.AddTag(L"ShownName", L"Test Phone");
    settings.AddTag(L"Type", L"3");
    settings.AddTag(L"dariva2000_ClientID", XStr::FromUTF8(clientID.c_str(), clientID.size()).p);
    settings.AddTag(L"dariva2000_ClientSecret", XStr::FromUTF8(clientSecret.c_str(), clientSecret.size()).p);
    settings.AddTag(L"dariva2000_ServerSecret", XStr::FromUTF8(serverSecret.c_str(), serverSecret.size()).p);
    clsASync::EnsureUniqueID(settings);
    clsASync::SetDefaultSettings(settings);
    engine->AddSync(settings);
    hold = std::make_unique<clsPairingDiscovery>();
    clsPairingDiscovery::WaitForMainThread();
    ASSERT_TRUE(WaitFor([] { return !clsPairingDiscovery::GetHostAddress().empty(); }));
    ASSERT_TRUE(phone.Find(clsPairingDiscovery::GetHostAddress()));
    phone.Adopt(clientID, clientSecret, serverSecret);
  }

  // While the flood holds its connections to the device, the phone pairs, begins its
  // session, authorises and gets every answer.
  void PairWhileHeadsTrickle(pairingtest::Network& network, const std::vector<std::string>& sources, int perSource,
                             FloodPart part = FloodPart::Head, int retries = pairingtest::kFloodRetries) {
    const std::string code = OpenPanel();
    const auto device = pairingtest::DecodePassCode(code);
    ASSERT_TRUE(device);
    // Bounded by its two minutes where connections come back at once.
    HeadFlood flood(network, *device, sources, perSource,
                    part == FloodPart::Head || part == FloodPart::Body ? 20000 : 1000000, part);
    // The flood is in place: every connection opened, and bytes trickling.
    EXPECT_TRUE(WaitFor([&] { return flood.Opened() >= flood.Connections() && flood.Trickled() > 0; }))
        << flood.Opened() << " opened, " << flood.Trickled() << " bytes sent";

    FakePhone phone(network, pairingtest::kPhoneIP);
    // The computer answers the phone while it serves the flood: on a loaded machine that
    // can take longer than the phone's usual few seconds. When a burst of the flood's new
    // connections has taken every worker before any of them read its head, the next
    // newcomer is answered 503, which may be one of the phone's: the app sends such a
    // request again, as it does on a busy network (a few times; without the eviction no
    // try gets through). Where the case allows none, it never has to.
    phone.SetReplyLimit(30);
    phone.SetRetries(retries);
    EXPECT_TRUE(phone.Find(code));
    EXPECT_TRUE(phone.Hello("Test Phone", "phone-1", "client-secret-1"));
    EXPECT_EQ(panel->accepted, 1);
    engine->AddSync(panel->Settings);
    hold = std::make_unique<clsPairingDiscovery>();
    panel.reset();
    const std::optional<pairingtest::Endpoint> session = phone.BeginSession();
    EXPECT_TRUE(session);
    int connection = -1;
    if (session) connection = phone.Authorise(*session);
    EXPECT_GE(connection, 0);
    EXPECT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
    int answered = 0;
    for (int i = 0; i < 60; ++i)
      if (phone.Call("GetUSN", {}).status == 200) ++answered;
    EXPECT_EQ(answered, 60) << phone.Unserved() << " requests left unserved";
    if (retries == 0) EXPECT_EQ(phone.Unserved(), 0);
    std::printf("%d of 60 answers; %d of the phone's requests left unserved (%d of them answered 503) and sent "
                "again; %d flood connections opened\n",
                answered, phone.Unserved(), phone.Busy(), flood.Opened());
    // The flood was still there all along.
    const int before = flood.Trickled();
    EXPECT_TRUE(WaitFor([&] { return flood.Trickled() > before; }));
    flood.Stop();
    if (connection >= 0) ::close(connection);
  }

  SyncTestEnv env;
  std::unique_ptr<clsSyncManager> engine = std::make_unique<clsSyncManager>();
  std::unique_ptr<Panel> panel;
  std::unique_ptr<clsPairingDiscovery> hold;
};

TEST_F(PairingNetworkTest, ThePhonePairsOpensASessionAndAuthorises) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);

  // Without an open panel HELLO is answered with the fault, and nothing is kept.
  hold = std::make_unique<clsPairingDiscovery>();
  ASSERT_TRUE(WaitFor([] { return !clsPairingDiscovery::GetHostAddress().empty(); }));
  ASSERT_TRUE(phone.Find(clsPairingDiscovery::GetHostAddress()));
  pairingtest::HttpReply reply;
  EXPECT_FALSE(phone.Hello("Early", "phone-1", "early-secret", &reply));
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Please initiate pairing in Orbisync application first"), std::string::npos);
  phone.Impersonate("phone-1");
  EXPECT_FALSE(phone.BeginSession());

  // Switched off: the device goes, and opening a panel makes it anew.
  hold.reset();
  const std::string code = OpenPanel();
  // 10.200.0.1 port 57324: seven groups, and the code was pushed to the panel.
  EXPECT_EQ(code.size(), 20u);
  {
    std::lock_guard<std::mutex> codes(panel->lock);
    EXPECT_EQ(panel->codes, std::vector<std::string>{code});
  }
  const auto where = pairingtest::DecodePassCode(code);
  ASSERT_TRUE(where);
  EXPECT_EQ(where->host, pairingtest::kComputerIP);
  EXPECT_EQ(where->port, clsPairingDiscovery::kDevicePort);
  ASSERT_TRUE(phone.Find(code));
  EXPECT_TRUE(clsPairingDiscovery::IsAcceptingPairing());
  EXPECT_EQ(clsPairingDiscovery::LastPairingReply(), clsPairingDiscovery::PairingReply::None);
  ASSERT_TRUE(phone.Hello("Test Phone", "phone-1", "client-secret-1"));
  // The answer the phone read is recorded as sent (the phone may read it a moment before
  // the record is made).
  EXPECT_TRUE(WaitFor(
      [] { return clsPairingDiscovery::LastPairingReply() == clsPairingDiscovery::PairingReply::Sent; }));
  EXPECT_EQ(phone.ServerSecret().size(), 128u);
  EXPECT_EQ(phone.ServerSecret().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(panel->accepted, 1);
  EXPECT_FALSE(clsPairingDiscovery::IsAcceptingPairing());
  EXPECT_EQ(Setting(panel->Settings, L"ShownName"), "Test Phone");
  EXPECT_EQ(Setting(panel->Settings, L"Type"), "3");
  EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ClientID"), "phone-1");
  EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ClientSecret"), "client-secret-1");
  EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ServerSecret"), phone.ServerSecret());
  EXPECT_FALSE(Setting(panel->Settings, L"uniqueid").empty());
  // A second HELLO into the same panel is refused: the panel pairs once.
  FakePhone second(*network, pairingtest::kPhoneIP);
  ASSERT_TRUE(second.Find(code));
  EXPECT_FALSE(second.Hello("Second", "phone-2", "secret-2"));
  EXPECT_EQ(panel->accepted, 1);

  // Before the panel's next step saves the sync, the app is not paired.
  EXPECT_FALSE(phone.BeginSession());
  engine->AddSync(panel->Settings);
  hold = std::make_unique<clsPairingDiscovery>();
  panel.reset();
  struct stat info {};
  ASSERT_EQ(::stat(env.Profile("Syncs.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_FALSE(phone.BeginSession("1", &reply));
  EXPECT_EQ(reply.status, 500);
  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  // The session listens where the pairing arrived.
  EXPECT_EQ(session->host, pairingtest::kComputerIP);

  // Swapped secrets: the computer closes the connection and parks nothing.
  const int swapped = phone.Authorise(*session, true);
  ASSERT_GE(swapped, 0);
  EXPECT_TRUE(pairingtest::ClosedByPeer(swapped));
  ::close(swapped);
  EXPECT_FALSE(clsPairingDiscovery::HasConnection("phone-1"));

  const int first = phone.Authorise(*session);
  ASSERT_GE(first, 0);
  bool isNew = false;
  ASSERT_TRUE(WaitFor([&] { return clsPairingDiscovery::HasConnection("phone-1", &isNew); }));
  EXPECT_TRUE(isNew);
  // A second authorised connection replaces the first, which closes.
  const int latest = phone.Authorise(*session);
  ASSERT_GE(latest, 0);
  EXPECT_TRUE(pairingtest::ClosedByPeer(first));
  ::close(first);

  // Take, return, take again; a newer connection wins over a returned one.
  std::shared_ptr<RQ::netStreamBase> taken = clsPairingDiscovery::TakeConnection("phone-1");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(clsPairingDiscovery::HasConnection("phone-1"));
  clsPairingDiscovery::ReturnConnection("phone-1", taken);
  ASSERT_TRUE(clsPairingDiscovery::HasConnection("phone-1", &isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ(clsPairingDiscovery::TakeConnection("phone-1"), taken);
  const int newer = phone.Authorise(*session);
  ASSERT_GE(newer, 0);
  ASSERT_TRUE(WaitFor([&] { return clsPairingDiscovery::HasConnection("phone-1", &isNew); }));
  clsPairingDiscovery::ReturnConnection("phone-1", taken);
  EXPECT_NE(clsPairingDiscovery::TakeConnection("phone-1"), taken);
  taken.reset();

  // The secrets went to the settings file and nowhere else in the profile.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(env.Root())) {
    if (!entry.is_regular_file() || entry.path().filename() == "Syncs.bin") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(phone.ServerSecret()), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("client-secret-1"), std::string::npos) << entry.path();
  }

  // EndSession from the phone ends the session: its port closes.
  EXPECT_EQ(phone.Call("EndSession", {{"ClientID", "phone-1"}}).status, 200);
  EXPECT_FALSE(clsPairingDiscovery::FindSession("phone-1"));
  EXPECT_LT(pairingtest::Connect(*network, pairingtest::kPhoneIP, *session), 0);
  ::close(latest);
  ::close(newer);
}

TEST_F(PairingNetworkTest, AnotherDeviceThatKnowsTheClientIDCannotTakeOver) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);
  Pair(phone, "phone-1");
  ASSERT_FALSE(HasFailure());
  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  const int connection = phone.Authorise(*session);
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  const auto live = clsPairingDiscovery::FindSession("phone-1");

  FakePhone other(*network, pairingtest::kOtherIP);
  // A new panel does not let it replace the secrets of the paired app.
  ASSERT_TRUE(other.Find(OpenPanel()));
  EXPECT_FALSE(other.Hello("Intruder", "phone-1", "other-secret"));
  EXPECT_EQ(panel->accepted, 0);
  EXPECT_EQ(panel->Settings.Count(), 0);
  panel.reset();
  clsASync* sync = SyncOf(*engine, "phone-1");
  ASSERT_TRUE(sync);
  EXPECT_EQ(std::string(XStr(sync->GetSetting(L"dariva2000_ClientSecret")).GetUTF8()), "client-secret-of-phone-1");

  // Nor take the phone's session, end it, or unpair the sync: it gets a session of its
  // own, on which it cannot prove itself.
  other.Impersonate("phone-1");
  const auto its = other.BeginSession();
  ASSERT_TRUE(its);
  EXPECT_NE(its->port, session->port);
  other.Adopt("phone-1", "other-secret", "a guess");
  EXPECT_LT(other.Authorise(*its), 0);
  EXPECT_EQ(other.Call("EndSession", {{"ClientID", "phone-1"}}).status, 403);
  EXPECT_EQ(other.Call("BYEBYE", {{"ClientID", "phone-1"}}).status, 403);
  EXPECT_EQ(clsPairingDiscovery::FindSession("phone-1"), live);
  // Its connections to the session are closed unanswered, and a flood of them leaves
  // the phone able to authorise.
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    const int fd = pairingtest::Connect(*network, pairingtest::kOtherIP, *session);
    if (fd >= 0) flood.push_back(fd);
  }
  EXPECT_FALSE(flood.empty());
  for (int fd : flood) {
    EXPECT_TRUE(pairingtest::ClosedByPeer(fd));
    ::close(fd);
  }
  clsPairingDiscovery::TakeConnection("phone-1");
  const int again = phone.Authorise(*session);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));

  clsPairingDiscovery::WaitForMainThread();
  EXPECT_EQ(std::string(XStr(sync->GetSetting(clsPairingDiscovery::kUnpairRequested)).GetUTF8()), "");
  // The phone itself may ask to be unpaired: the sync is marked for the user, not removed.
  EXPECT_EQ(phone.Call("BYEBYE", {{"ClientID", "phone-1"}}).status, 200);
  clsPairingDiscovery::WaitForMainThread();
  EXPECT_EQ(SyncOf(*engine, "phone-1"), sync);
  EXPECT_EQ(std::string(XStr(sync->GetSetting(clsPairingDiscovery::kUnpairRequested)).GetUTF8()), "1");
  ::close(connection);
  ::close(again);
}

// BYEBYE is the app's own request, proven by a session connection that passed
// authorisation lately from the asking address. A paired app without a session, with a
// session nothing has authorised on, or whose last authorisation is older than the proof
// window gets 403, and the sync stays unmarked; authorised again, the same app may ask.
TEST_F(PairingNetworkTest, ByeByeNeedsASessionAuthorisedWithinTheProofWindow) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);
  Pair(phone, "phone-1");
  ASSERT_FALSE(HasFailure());
  clsASync* sync = SyncOf(*engine, "phone-1");
  ASSERT_TRUE(sync);
  auto byeBye = [&] { return phone.Call("BYEBYE", {{"ClientID", "phone-1"}}).status; };
  auto marked = [&] {
    clsPairingDiscovery::WaitForMainThread();
    return std::string(XStr(sync->GetSetting(clsPairingDiscovery::kUnpairRequested)).GetUTF8());
  };

  EXPECT_EQ(byeBye(), 403) << "paired, no session";
  EXPECT_EQ(marked(), "");

  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(byeBye(), 403) << "a session never authorised on";
  EXPECT_EQ(marked(), "");

  const int first = phone.Authorise(*session);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  // The run took the connection long ago, and the authorisation is older than the window.
  std::shared_ptr<RQ::netStreamBase> taken = clsPairingDiscovery::TakeConnection("phone-1");
  ASSERT_TRUE(taken);
  const auto live = clsPairingDiscovery::FindSession("phone-1");
  ASSERT_TRUE(live);
  {
    std::lock_guard<std::mutex> hold(live->Data()->Lock);
    live->Data()->LastAuthorised -= clOrbisyncSession::kProofWindow + std::chrono::minutes(1);
  }
  ASSERT_FALSE(live->IsLive());
  EXPECT_EQ(byeBye(), 403) << "the proof window lapsed";
  EXPECT_EQ(marked(), "");

  const int again = phone.Authorise(*session);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  EXPECT_EQ(byeBye(), 200);
  EXPECT_EQ(marked(), "1");
  taken.reset();
  ::close(first);
  ::close(again);
}

// The phone that unpaired its sync pairs again through a new pairing panel: the sync it
// unpaired comes back once the panel's sync is saved (the same sync, with the new
// pairing's secrets and without the mark), and the phone's session passes with the new
// secrets. Another app's HELLO with the client ID of a sync that is still paired stays
// refused.
TEST_F(PairingNetworkTest, ThePhonePairingAgainBringsBackTheSyncItUnpaired) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);
  ASSERT_NO_FATAL_FAILURE(Pair(phone, "phone-1"));
  clsASync* sync = SyncOf(*engine, "phone-1");
  ASSERT_TRUE(sync);
  const std::string id = Setting(sync->Settings, L"uniqueid");
  sync->SetSetting(L"LibPaths", L"/music/phone");

  // Still paired: a HELLO of that client into a new panel is refused.
  FakePhone other(*network, pairingtest::kOtherIP);
  ASSERT_TRUE(other.Find(OpenPanel()));
  EXPECT_FALSE(other.Hello("Intruder", "phone-1", "other-secret"));
  EXPECT_EQ(panel->accepted, 0);
  panel.reset();

  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  const int fd = phone.Authorise(*session);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  EXPECT_EQ(phone.Call("BYEBYE", {{"ClientID", "phone-1"}}).status, 200);
  clsPairingDiscovery::WaitForMainThread();
  ASSERT_TRUE(sync->IsUnpairedByPhone());
  ::close(fd);
  const std::string oldSecret = phone.ServerSecret();

  // It pairs again: the panel gets the sync it unpaired, not a new one.
  FakePhone again(*network, pairingtest::kOtherIP);
  ASSERT_TRUE(again.Find(OpenPanel()));
  ASSERT_TRUE(again.Hello("Renamed Phone", "phone-1", "client-secret-2"));
  EXPECT_EQ(panel->accepted, 1);
  EXPECT_EQ(Setting(panel->Settings, L"uniqueid"), id);
  EXPECT_EQ(Setting(panel->Settings, L"ShownName"), "Test Phone");
  EXPECT_EQ(Setting(panel->Settings, L"LibPaths"), "/music/phone");
  EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ClientSecret"), "client-secret-2");
  EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ServerSecret"), again.ServerSecret());
  EXPECT_NE(again.ServerSecret(), oldSecret);
  EXPECT_EQ(Setting(panel->Settings, clsPairingDiscovery::kUnpairRequested), "");
  EXPECT_EQ(Setting(panel->Settings, clsPairingDiscovery::kPairedAddress), pairingtest::kOtherIP);
  EXPECT_EQ(Setting(panel->Settings, clsPairingDiscovery::kAuthorisedAddress), "");
  // Until the panel's sync is saved, the sync stays as it was.
  EXPECT_TRUE(sync->IsUnpairedByPhone());
  EXPECT_GE(engine->UpdateSync(panel->Settings), 0);
  panel.reset();
  EXPECT_FALSE(sync->IsUnpairedByPhone());
  EXPECT_EQ(engine->GetSyncCount(), 1);

  const auto renewed = again.BeginSession();
  ASSERT_TRUE(renewed);
  const int fresh = again.Authorise(*renewed);
  ASSERT_GE(fresh, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  // The old secrets pass no more.
  FakePhone stale(*network, pairingtest::kPhoneIP);
  ASSERT_TRUE(stale.Find(clsPairingDiscovery::GetHostAddress()));
  stale.Adopt("phone-1", phone.ClientSecret(), oldSecret);
  const auto staleSession = stale.BeginSession();
  ASSERT_TRUE(staleSession);
  EXPECT_LT(stale.Authorise(*staleSession), 0);
  ::close(fresh);
}

// The client ID travels in the clear: a device elsewhere (the stranger's namespace) that
// names it gets a session of its own address, never the phone's. Neither its
// BeginSession nor its EndSession removes the session the phone began, before the
// phone's first authorisation or after the proof window lapsed; the session that passes
// authorisation wins and the other goes.
TEST_F(PairingNetworkTest, AnotherAddressNeverRemovesThePhonesPendingSession) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);
  Pair(phone, "phone-1");
  ASSERT_FALSE(HasFailure());
  FakePhone stranger(*network, pairingtest::kStrangerIP);
  ASSERT_TRUE(stranger.Find(clsPairingDiscovery::GetHostAddress()));
  stranger.Impersonate("phone-1");

  // The stranger comes between the phone's BeginSession and its first authorisation.
  const auto pending = phone.BeginSession();
  ASSERT_TRUE(pending);
  const auto own = stranger.BeginSession();
  ASSERT_TRUE(own);
  EXPECT_NE(own->port, pending->port);
  EXPECT_EQ(stranger.Call("EndSession", {{"ClientID", "phone-1"}}).status, 200);
  const auto ownAgain = stranger.BeginSession();
  ASSERT_TRUE(ownAgain);
  // Its connections to the phone's session close unanswered.
  const int wrongPort = pairingtest::Connect(*network, pairingtest::kStrangerIP, *pending);
  if (wrongPort >= 0) {
    EXPECT_TRUE(pairingtest::ClosedByPeer(wrongPort));
    ::close(wrongPort);
  }
  const int first = phone.Authorise(*pending);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  const auto live = clsPairingDiscovery::FindSession("phone-1");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->ExpectedPeer(), live->Data()->AuthorisedPeer);
  // The phone's session won: the stranger's port is gone.
  EXPECT_LT(pairingtest::Connect(*network, pairingtest::kStrangerIP, *ownAgain), 0);

  // The run took the connection long ago, and the proof window lapsed: the stranger may
  // begin a session again, and the phone's stays and wins again.
  std::shared_ptr<RQ::netStreamBase> taken = clsPairingDiscovery::TakeConnection("phone-1");
  ASSERT_TRUE(taken);
  {
    std::lock_guard<std::mutex> hold(live->Data()->Lock);
    live->Data()->LastAuthorised -= clOrbisyncSession::kProofWindow + std::chrono::minutes(1);
  }
  ASSERT_FALSE(live->IsLive());
  const auto late = stranger.BeginSession();
  ASSERT_TRUE(late);
  EXPECT_EQ(stranger.Call("EndSession", {{"ClientID", "phone-1"}}).status, 200);
  ASSERT_TRUE(stranger.BeginSession());
  EXPECT_EQ(clsPairingDiscovery::FindSession("phone-1"), live);
  const int second = phone.Authorise(*pending);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));

  // The phone begins anew (its address passed before): the stranger's BeginSession,
  // again and again, leaves that pending session be.
  const auto renewed = phone.BeginSession();
  ASSERT_TRUE(renewed);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(stranger.BeginSession()) << i;
  EXPECT_EQ(stranger.Call("EndSession", {{"ClientID", "phone-1"}}).status, 200);
  const int third = phone.Authorise(*renewed);
  ASSERT_GE(third, 0);
  ASSERT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  // Live again: the stranger's new session is its own, and the phone's stays the one
  // the sync takes.
  const auto winner = clsPairingDiscovery::FindSession("phone-1");
  ASSERT_TRUE(stranger.BeginSession());
  EXPECT_EQ(clsPairingDiscovery::FindSession("phone-1"), winner);
  EXPECT_EQ(winner->ExpectedPeer(), HostOrder(pairingtest::kPhoneIP));
  taken.reset();
  ::close(first);
  ::close(second);
  ::close(third);
}

// A host elsewhere (the stranger's namespace) keeps 400 connections to the pairing
// device, each sending one byte of a POST head every two seconds and opened again when
// the computer closes it. The phone still pairs, begins its session, authorises and gets
// every answer. The flood is bounded in connections opened and in time.
TEST_F(PairingNetworkTest, ThePhonePairsWhileAnotherHostTricklesHeadsOnManyConnections) {
  PAIRING_REQUIRE_NETWORK(network);
  PairWhileHeadsTrickle(*network, {pairingtest::kStrangerIP}, 400);
}

// The same from many addresses of the stranger's network, each within its share of the
// device's connections, together far more than its workers: the connections that hold a
// worker with an unfinished head, or with a complete head and an unfinished body, give
// way to the phone's. So do those that never read their replies (each reply's connection
// lingers after it, giving way first) and those that pipeline thousands of requests and
// read their replies a kilobyte at a time (their replies wait for them, giving way, and
// end at their deadline; an address that holds its share has a pipelined connection end
// after the reply): there the phone gets every answer without sending any request
// again.
class PairingFloodTest : public PairingNetworkTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(PairingFloodTest, ThePhonePairsWhileManyAddressesTrickle) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::vector<std::string> sources = network->StrangerAddresses(GetParam().addresses);
  ASSERT_EQ(sources.size(), GetParam().addresses);
  PairWhileHeadsTrickle(*network, sources, GetParam().perAddress, GetParam().part, GetParam().retries);
}

INSTANTIATE_TEST_SUITE_P(Addresses, PairingFloodTest,
                         ::testing::Values(FloodCase{16, 8, FloodPart::Head, pairingtest::kFloodRetries},
                                           FloodCase{100, 4, FloodPart::Head, pairingtest::kFloodRetries},
                                           FloodCase{16, 8, FloodPart::Body, pairingtest::kFloodRetries},
                                           FloodCase{100, 8, FloodPart::Body, pairingtest::kFloodRetries},
                                           FloodCase{100, 8, FloodPart::UnreadReply, 0},
                                           FloodCase{16, 8, FloodPart::SlowPipeline, 0}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return FloodCaseName(info.param); });

// The phone authorises from 10.200.0.2, then goes away: it closed its connection, left it
// open (still parked), or left it behind without a word (the computer's end still open;
// a probe on it meets a reset); and the proof window of that authorisation has lapsed or
// not. A BYEBYE from that address (another device that took it, or the phone's own left
// connection) is refused wherever the phone no longer holds its proof within the window,
// and writes nothing. The phone, moved to another address, begins its session there,
// authorises, and may ask; the old address may not.
TEST_F(PairingNetworkTest, AByeByeFromTheAddressThePhoneLeftIsRefused) {
  PAIRING_REQUIRE_NETWORK(network);
  enum class Gone { Closed, LeftOpen, LeftBehind };
  const struct {
    const char* name;
    Gone gone;
    bool lapsed;
  } cases[] = {
      {"closed, the window lapsed", Gone::Closed, true},
      {"left open, the window lapsed", Gone::LeftOpen, true},
      {"closed, within the window", Gone::Closed, false},
      {"left behind, within the window", Gone::LeftBehind, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clientID = "phone-gone-" + std::to_string(++n);
    FakePhone phone(*network, pairingtest::kPhoneIP);
    ASSERT_NO_FATAL_FAILURE(Pair(phone, clientID));
    clsASync* sync = SyncOf(*engine, clientID);
    ASSERT_TRUE(sync);
    const auto session = phone.BeginSession();
    ASSERT_TRUE(session);
    int old = phone.Authorise(*session);
    ASSERT_GE(old, 0);
    ASSERT_TRUE(WaitFor([&] { return clsPairingDiscovery::HasConnection(clientID); }));
    const auto passed = clsPairingDiscovery::FindSession(clientID);
    ASSERT_TRUE(passed);
    if (c.gone == Gone::Closed) {
      ::close(old);
      old = -1;
    } else if (c.gone == Gone::LeftBehind) {
      // The phone's end goes without a word reaching the computer.
      ASSERT_TRUE(network->SetPhoneLink(false));
      const linger abort{1, 0};
      ::setsockopt(old, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(old);
      old = -1;
      ASSERT_TRUE(network->SetPhoneLink(true));
    }
    if (c.gone != Gone::Closed) EXPECT_TRUE(clsPairingDiscovery::HasConnection(clientID)) << "still parked";
    if (c.lapsed) {
      std::lock_guard<std::mutex> lock(passed->Data()->Lock);
      passed->Data()->LastAuthorised -= clOrbisyncSession::kProofWindow + std::chrono::seconds(45);
    }
    EXPECT_EQ(passed->IsLive(), !c.lapsed);

    clsPairingDiscovery::WaitForMainThread();
    const std::string saved = FileBytes(env.Profile("Syncs.bin"));
    ASSERT_FALSE(saved.empty());
    // Another device with the phone's old address.
    FakePhone stranger(*network, pairingtest::kPhoneIP);
    ASSERT_TRUE(stranger.Find(clsPairingDiscovery::GetHostAddress()));
    stranger.Impersonate(clientID);
    EXPECT_EQ(stranger.Call("BYEBYE", {{"ClientID", clientID}}).status, 403);
    clsPairingDiscovery::WaitForMainThread();
    EXPECT_EQ(XStr(sync->GetSetting(clsPairingDiscovery::kUnpairRequested)).GetUTF8(), std::string());
    EXPECT_TRUE(FileBytes(env.Profile("Syncs.bin")) == saved) << "\"Syncs.bin\" was written";

    FakePhone moved(*network, pairingtest::kOtherIP);
    ASSERT_TRUE(moved.Find(clsPairingDiscovery::GetHostAddress()));
    moved.Adopt(clientID, phone.ClientSecret(), phone.ServerSecret());
    pairingtest::HttpReply reply;
    const auto there = moved.BeginSession("0", &reply);
    ASSERT_TRUE(there) << reply.status;
    const int fd = moved.Authorise(*there);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] {
      const auto live = clsPairingDiscovery::FindSession(clientID);
      return live && live->ExpectedPeer() == HostOrder(pairingtest::kOtherIP) &&
             clsPairingDiscovery::HasConnection(clientID);
    }));
    // The new address passed lately: it acts for the app, the old one does not.
    EXPECT_EQ(stranger.Call("BYEBYE", {{"ClientID", clientID}}).status, 403);
    EXPECT_EQ(moved.Call("BYEBYE", {{"ClientID", clientID}}).status, 200);
    clsPairingDiscovery::WaitForMainThread();
    EXPECT_EQ(XStr(sync->GetSetting(clsPairingDiscovery::kUnpairRequested)).GetUTF8(), std::string("1"));
    ::close(fd);
    if (old >= 0) ::close(old);
  }
}

// Strangers that name the phone's client ID from many addresses of their own (more than
// the addresses that may hold sessions of one app) get sessions of their own, but never
// more addresses than that limit hold one at a time: a newcomer beyond it is refused while
// every session is still its address's to prove itself on, and takes the place of the
// stranger's session held longest once that time has passed, never the pending session
// of the phone's address: not before the first authorisation, whether the phone paired
// while the program runs or before it started, nor when the phone, authorised before,
// ended its session and begins anew after strangers began theirs.
TEST_F(PairingNetworkTest, ManyAddressesNeverTakeThePhonesPendingSession) {
  PAIRING_REQUIRE_NETWORK(network);
  constexpr size_t kLimit = clOrbisyncPairing::kMaxSessionAddresses;
  const std::vector<std::string> strangers = network->StrangerAddresses(kLimit + 3);
  ASSERT_EQ(strangers.size(), kLimit + 3);
  enum class Start { PairedNow, PairedBefore, AuthorisedAndEnded };
  for (const Start start : {Start::PairedNow, Start::PairedBefore, Start::AuthorisedAndEnded}) {
    const std::string clientID = "phone-" + std::to_string(static_cast<int>(start));
    SCOPED_TRACE(clientID);
    FakePhone phone(*network, pairingtest::kPhoneIP);
    if (start == Start::PairedNow)
      ASSERT_NO_FATAL_FAILURE(Pair(phone, clientID));
    else
      ASSERT_NO_FATAL_FAILURE(PairedBefore(phone, clientID));

    // Each address and the last session endpoint it was given.
    std::map<std::string, pairingtest::Endpoint> handedOut;
    std::vector<std::string> refused;
    auto strangerBegins = [&](const std::string& address) {
      // The probes below have ended (an authorisation that runs keeps its session).
      EXPECT_TRUE(WaitFor([&] {
        for (const auto& [source, endpoint] : handedOut)
          if (const auto held = clsPairingDiscovery::SessionOfAddress(clientID, HostOrder(source.c_str())))
            if (held->Data()->Running > 0) return false;
        return true;
      }));
      FakePhone stranger(*network, address);
      ASSERT_TRUE(stranger.Find(clsPairingDiscovery::GetHostAddress()));
      stranger.Impersonate(clientID);
      pairingtest::HttpReply reply;
      if (const auto own = stranger.BeginSession("0", &reply)) {
        handedOut[address] = *own;
      } else {
        EXPECT_EQ(reply.status, 403) << address;
        refused.push_back(address);
      }
      // No more addresses than the limit hold a session, counting the phone's.
      size_t holding = 0;
      for (const auto& [source, endpoint] : handedOut)
        if (HoldsSession(*network, source, endpoint)) ++holding;
      EXPECT_LE(holding, kLimit) << "after " << address;
    };

    size_t next = 0;
    if (start == Start::AuthorisedAndEnded) {
      const auto first = phone.BeginSession();
      ASSERT_TRUE(first);
      const int fd = phone.Authorise(*first);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(WaitFor([&] { return clsPairingDiscovery::HasConnection(clientID); }));
      ::close(fd);
      EXPECT_EQ(phone.Call("EndSession", {{"ClientID", clientID}}).status, 200);
      // With no session left, the strangers come first.
      for (; next < 2; ++next) strangerBegins(strangers[next]);
    }
    const auto pending = phone.BeginSession();
    ASSERT_TRUE(pending);
    handedOut[pairingtest::kPhoneIP] = *pending;
    for (; next < strangers.size(); ++next) strangerBegins(strangers[next]);
    // The places filled while every session was new: the last ones were refused.
    EXPECT_EQ(refused, std::vector<std::string>(strangers.end() - 4, strangers.end()));

    // Every session's time has passed: the refused ones come again and take the places
    // of the strangers' sessions held longest.
    for (const auto& [address, endpoint] : handedOut)
      if (const auto held = clsPairingDiscovery::SessionOfAddress(clientID, HostOrder(address.c_str()))) {
        std::lock_guard<std::mutex> lock(held->Data()->Lock);
        held->Data()->HeldSince -= clOrbisyncSession::kClaimTime;
      }
    const std::vector<std::string> again = refused;
    refused.clear();
    for (const std::string& address : again) strangerBegins(address);
    EXPECT_TRUE(refused.empty());
    const std::vector<std::string> first(strangers.begin(), strangers.begin() + 4);
    for (const std::string& address : first)
      EXPECT_FALSE(clsPairingDiscovery::SessionOfAddress(clientID, HostOrder(address.c_str()))) << address;
    EXPECT_TRUE(HoldsSession(*network, pairingtest::kPhoneIP, *pending));

    const int fd = phone.Authorise(*pending);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WaitFor([&] {
      const auto live = clsPairingDiscovery::FindSession(clientID);
      return live && live->ExpectedPeer() == HostOrder(pairingtest::kPhoneIP) &&
             clsPairingDiscovery::HasConnection(clientID);
    }));
    if (fd >= 0) ::close(fd);
  }
}

// A name the phone gives itself reaches the sync's "ShownName" on one line, and the sync
// keeps the address that paired and, once a session connection passed, the address that
// passed, which it saves.
TEST_F(PairingNetworkTest, TheSyncKeepsTheNameOnOneLineAndTheAddressesOfThePhone) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);
  const std::string code = OpenPanel();
  ASSERT_TRUE(phone.Find(code));
  ASSERT_TRUE(phone.Hello("Kitchen\nPhone\x1b[2J\r", "phone-1", "client-secret-1"));
  EXPECT_EQ(Setting(panel->Settings, L"ShownName"), "Kitchen Phone [2J");
  EXPECT_EQ(Setting(panel->Settings, clsPairingDiscovery::kPairedAddress), pairingtest::kPhoneIP);
  EXPECT_EQ(Setting(panel->Settings, clsPairingDiscovery::kAuthorisedAddress), "");
  engine->AddSync(panel->Settings);
  hold = std::make_unique<clsPairingDiscovery>();
  panel.reset();
  clsASync* sync = SyncOf(*engine, "phone-1");
  ASSERT_TRUE(sync);
  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  const int fd = phone.Authorise(*session);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WaitFor([&] {
    clsPairingDiscovery::WaitForMainThread();
    return Setting(sync->Settings, clsPairingDiscovery::kAuthorisedAddress) == pairingtest::kPhoneIP;
  }));
  // Saved: a later process knows it. The work that set it saves right after, on the
  // pairing service's queue: seen set, it may still be saving.
  clsPairingDiscovery::WaitForMainThread();
  const std::string saved = FileBytes(env.Profile("Syncs.bin"));
  auto records = clsSyncManager::ParseSyncRecords(reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
  bool kept = false;
  for (auto& record : records)
    if (Setting(*record, L"dariva2000_ClientID") == "phone-1")
      kept = Setting(*record, clsPairingDiscovery::kAuthorisedAddress) == pairingtest::kPhoneIP &&
             Setting(*record, clsPairingDiscovery::kPairedAddress) == pairingtest::kPhoneIP;
  EXPECT_TRUE(kept);
  ::close(fd);
}

// Whatever name the phone gives itself, it pairs, and the name is shown on one line
// without what cannot be seen: direction marks become blanks, the other format
// characters (zero-width spaces and joiners, the byte-order mark, soft hyphens, tag
// characters) leave it, a name of 10 KB is cut to its first characters, and bytes that
// are not UTF-8 show as the replacement character.
TEST_F(PairingNetworkTest, AnyNameThePhoneGivesPairsCleanedAndShortened) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::string longName(10240, 'A');
  const struct {
    const char* name;
    std::string sent;
    std::wstring shown;
  } cases[] = {
      {"format characters", "\xD8\x9CKit\xE2\x80\x8B" "chen\xE2\x80\x8EPh\xE2\x80\x8Done\xEF\xBB\xBF\xC2\xAD\xF3\xA0\x80\x81",
       L"Kitchen Phone"},
      {"only format characters", "\xE2\x80\x8B\xEF\xBB\xBF", L""},
      {"10 KB", longName, std::wstring(clsPairingDiscovery::kMaxPeerName, L'A')},
      {"not UTF-8", "K\xFC" "che \xFF\xFE" "Radio", L"K\uFFFDche \uFFFD\uFFFDRadio"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePhone phone(*network, pairingtest::kPhoneIP);
    const std::string code = OpenPanel();
    ASSERT_TRUE(phone.Find(code));
    pairingtest::HttpReply reply;
    EXPECT_TRUE(phone.Hello(c.sent, "phone-named-" + std::to_string(++n), "client-secret", &reply))
        << reply.status << " " << reply.body;
    EXPECT_EQ(panel->accepted, 1);
    EXPECT_EQ(std::wstring(XStr(panel->Settings.GetTag(L"ShownName")).p), c.shown);
    panel.reset();
    clsPairingDiscovery::WaitForMainThread();
  }
}

// The client ID and the secret, unlike the name, are compared byte for byte from then on:
// bytes that are not UTF-8 in either would reach the settings as U+FFFD, and the app,
// which hashes its own bytes, could never prove itself on a pairing shown as made. Such a
// HELLO is refused and fills nothing (U+FFFD sent as such is refused alike: it cannot be
// told apart); the panel stays open, and the same app then pairs with UTF-8 text.
TEST_F(PairingNetworkTest, AClientIdOrSecretThatIsNotUtf8IsRefusedRatherThanPairedAltered) {
  PAIRING_REQUIRE_NETWORK(network);
  const struct {
    const char* name;
    std::string clientID;
    std::string secret;
  } cases[] = {
      {"secret in Latin-1", "latin-secret-phone", "K\xFC" "che-secret"},
      {"secret with a stray continuation byte", "stray-secret-phone", "secret\x80"},
      {"secret cut within a sequence", "cut-secret-phone", "secret\xE2\x82"},
      {"client ID in Latin-1", "K\xFC" "che-phone", "client-secret"},
      {"secret holding U+FFFD as such", "replacement-phone", "secret-\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePhone phone(*network, pairingtest::kPhoneIP);
    ASSERT_TRUE(phone.Find(OpenPanel()));
    pairingtest::HttpReply reply;
    EXPECT_FALSE(phone.Hello("Phone", c.clientID, c.secret, &reply)) << reply.status << " " << reply.body;
    clsPairingDiscovery::WaitForMainThread();
    EXPECT_EQ(panel->accepted, 0);
    EXPECT_EQ(panel->Settings.Count(), 0);
    EXPECT_TRUE(phone.Hello("Phone", "K\xC3\xBC" "che-phone", "K\xC3\xBC" "che-secret", &reply))
        << reply.status << " " << reply.body;
    EXPECT_EQ(panel->accepted, 1);
    EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ClientID"), "K\xC3\xBC" "che-phone");
    EXPECT_EQ(Setting(panel->Settings, L"dariva2000_ClientSecret"), "K\xC3\xBC" "che-secret");
    panel.reset();
    clsPairingDiscovery::WaitForMainThread();
  }
}

// Five strangers begin sessions with the phone's client ID before the phone does and go
// on beginning them while it authorises, a moment after each of its BeginSession calls.
// Every handshake of the phone passes, at its first try each time: after a restart with the phone at the address that paired (the
// sync's settings name it), with the phone moved to another address between the pairing
// and the run, and with the phone moved right after its session passed (within the proof
// window of the old address).
TEST_F(PairingNetworkTest, StrangersRepeatingBeginSessionNeverBreakThePhonesHandshake) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::vector<std::string> strangers = network->StrangerAddresses(5);
  ASSERT_EQ(strangers.size(), 5u);
  enum class Phone { AtThePairedAddress, MovedAfterPairing, MovedAfterItsProof };
  for (const Phone where : {Phone::AtThePairedAddress, Phone::MovedAfterPairing, Phone::MovedAfterItsProof}) {
    const std::string clientID = "phone-at-" + std::to_string(static_cast<int>(where));
    SCOPED_TRACE(clientID);
    FakePhone paired(*network, pairingtest::kPhoneIP);
    ASSERT_NO_FATAL_FAILURE(PairedBefore(paired, clientID, pairingtest::kPhoneIP));
    int before = -1;
    if (where == Phone::MovedAfterItsProof) {
      const auto first = paired.BeginSession();
      ASSERT_TRUE(first);
      before = paired.Authorise(*first);
      ASSERT_GE(before, 0);
      ASSERT_TRUE(WaitFor([&] { return clsPairingDiscovery::HasConnection(clientID); }));
    }
    FakePhone phone(*network, where == Phone::AtThePairedAddress ? pairingtest::kPhoneIP : pairingtest::kOtherIP);
    ASSERT_TRUE(phone.Find(clsPairingDiscovery::GetHostAddress()));
    phone.Adopt(clientID, paired.ClientSecret(), paired.ServerSecret());

    std::vector<std::unique_ptr<FakePhone>> others;
    for (const std::string& address : strangers) {
      others.push_back(std::make_unique<FakePhone>(*network, address));
      ASSERT_TRUE(others.back()->Find(clsPairingDiscovery::GetHostAddress()));
      others.back()->Impersonate(clientID);
      // They asked before the phone.
      EXPECT_TRUE(others.back()->BeginSession());
    }
    std::atomic<bool> stop{false};
    std::atomic<int> begun{0};
    std::vector<std::thread> threads;
    for (auto& other : others)
      threads.emplace_back([&, stranger = other.get()] {
        // Bounded in calls and in time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int i = 0; i < 5000 && !stop && std::chrono::steady_clock::now() < until; ++i)
          if (stranger->BeginSession()) ++begun;
      });
    // The strangers are at it before the phone begins.
    EXPECT_TRUE(WaitFor([&] { return begun > 10; }));
    int passed = 0;
    constexpr int kTries = 8;
    for (int i = 0; i < kTries; ++i) {
      pairingtest::HttpReply reply;
      const auto session = phone.BeginSession("0", &reply);
      EXPECT_TRUE(session) << "try " << i << ": " << reply.status;
      if (!session) continue;
      // An app takes a moment between the answer and its connection; the strangers go on.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const int fd = phone.Authorise(*session);
      EXPECT_GE(fd, 0) << "try " << i;
      if (fd < 0) continue;
      ++passed;
      EXPECT_TRUE(WaitFor([&] {
        const auto live = clsPairingDiscovery::FindSession(clientID);
        return live && live->ExpectedPeer() == HostOrder(where == Phone::AtThePairedAddress ? pairingtest::kPhoneIP
                                                                                             : pairingtest::kOtherIP);
      }));
      ::close(fd);
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(passed, kTries);
    EXPECT_GT(begun.load(), 0);
    if (before >= 0) ::close(before);
  }
}

// The address that asked first keeps its session from newcomers; when it ends its
// session, the one of those left that began earliest takes that place, whoever began
// later. A stranger asks first, the phone (paired before this program started) second,
// more strangers after it up to the limit; the first stranger ends its session and one
// more fills the places. Once every session's time to prove itself has passed, newcomers
// beyond the limit take the places of the strangers held longest, never the phone's
// pending session, and the phone authorises on it.
TEST_F(PairingNetworkTest, TheEarliestSessionLeftTakesThePlaceOfTheFirstAddress) {
  PAIRING_REQUIRE_NETWORK(network);
  constexpr size_t kLimit = clOrbisyncPairing::kMaxSessionAddresses;
  const std::vector<std::string> strangers = network->StrangerAddresses(kLimit + 2);
  ASSERT_EQ(strangers.size(), kLimit + 2);
  const std::string clientID = "phone-first";
  FakePhone phone(*network, pairingtest::kPhoneIP);
  ASSERT_NO_FATAL_FAILURE(PairedBefore(phone, clientID));

  std::map<std::string, pairingtest::Endpoint> handedOut;
  auto begins = [&](const std::string& address) {
    FakePhone stranger(*network, address);
    ASSERT_TRUE(stranger.Find(clsPairingDiscovery::GetHostAddress()));
    stranger.Impersonate(clientID);
    const auto own = stranger.BeginSession();
    ASSERT_TRUE(own) << address;
    handedOut[address] = *own;
  };
  ASSERT_NO_FATAL_FAILURE(begins(strangers[0]));
  const auto pending = phone.BeginSession();
  ASSERT_TRUE(pending);
  // The places are full: the stranger that asked first, the phone, and kLimit - 2 more.
  for (size_t next = 1; next + 1 < kLimit; ++next) ASSERT_NO_FATAL_FAILURE(begins(strangers[next]));
  {
    FakePhone first(*network, strangers[0]);
    ASSERT_TRUE(first.Find(clsPairingDiscovery::GetHostAddress()));
    first.Impersonate(clientID);
    EXPECT_EQ(first.Call("EndSession", {{"ClientID", clientID}}).status, 200);
  }
  EXPECT_FALSE(HoldsSession(*network, strangers[0], handedOut[strangers[0]]));
  ASSERT_NO_FATAL_FAILURE(begins(strangers[kLimit - 1]));
  // Every place is taken by a session still new: a newcomer is refused.
  {
    FakePhone newcomer(*network, strangers[kLimit]);
    ASSERT_TRUE(newcomer.Find(clsPairingDiscovery::GetHostAddress()));
    newcomer.Impersonate(clientID);
    pairingtest::HttpReply reply;
    EXPECT_FALSE(newcomer.BeginSession("0", &reply));
    EXPECT_EQ(reply.status, 403);
  }
  for (const std::string& address : strangers)
    if (const auto held = clsPairingDiscovery::SessionOfAddress(clientID, HostOrder(address.c_str()))) {
      std::lock_guard<std::mutex> lock(held->Data()->Lock);
      held->Data()->HeldSince -= clOrbisyncSession::kClaimTime;
    }
  if (const auto own = clsPairingDiscovery::SessionOfAddress(clientID, HostOrder(pairingtest::kPhoneIP))) {
    std::lock_guard<std::mutex> lock(own->Data()->Lock);
    own->Data()->HeldSince -= clOrbisyncSession::kClaimTime;
  }
  // Each newcomer now takes the place of the stranger held longest: strangers[1], then
  // strangers[2]; the phone's older session stays.
  for (size_t next = kLimit; next < kLimit + 2; ++next) {
    ASSERT_NO_FATAL_FAILURE(begins(strangers[next]));
    for (size_t s = 1; s <= next; ++s)
      EXPECT_EQ(static_cast<bool>(clsPairingDiscovery::SessionOfAddress(clientID, HostOrder(strangers[s].c_str()))),
                s > next - kLimit + 1)
          << strangers[s] << " after " << strangers[next];
    EXPECT_TRUE(HoldsSession(*network, pairingtest::kPhoneIP, *pending)) << "after " << strangers[next];
  }
  const int fd = phone.Authorise(*pending);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(WaitFor([&] {
    const auto live = clsPairingDiscovery::FindSession(clientID);
    return live && live->ExpectedPeer() == HostOrder(pairingtest::kPhoneIP) &&
           clsPairingDiscovery::HasConnection(clientID);
  }));
  if (fd >= 0) ::close(fd);
}

TEST_F(PairingNetworkTest, SilentConnectionsOfThePhoneEndAtTheLimit) {
  PAIRING_REQUIRE_NETWORK(network);
  FakePhone phone(*network, pairingtest::kPhoneIP);
  Pair(phone, "phone-1");
  ASSERT_FALSE(HasFailure());
  const auto session = phone.BeginSession();
  ASSERT_TRUE(session);
  // More silent connections than may authorise at once: those beyond the limit close at
  // once, the others when their time is up; the phone then authorises.
  std::vector<int> silent;
  for (int i = 0; i < clOrbisyncSession::kMaxAuthorisations + 4; ++i) {
    const int fd = pairingtest::Connect(*network, pairingtest::kPhoneIP, *session);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  int closedAtOnce = 0;
  for (int fd : silent) {
    char challenge[32];
    if (!pairingtest::ReceiveAll(fd, challenge, sizeof challenge)) ++closedAtOnce;
  }
  EXPECT_EQ(closedAtOnce, 4);
  for (int fd : silent) {
    // Closed by the computer within its ten seconds (the receive limit is five, twice).
    EXPECT_TRUE(pairingtest::ClosedByPeer(fd) || pairingtest::ClosedByPeer(fd));
    ::close(fd);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  const int fd = phone.Authorise(*session);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WaitFor([] { return clsPairingDiscovery::HasConnection("phone-1"); }));
  ::close(fd);
}

}  // namespace
