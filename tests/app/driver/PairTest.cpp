// "pair": the driver pairs the dariva2000 app and adds its sync. The driver runs in the
// test's own network namespace (this computer at 10.200.0.1), the stand-in phone calls
// HELLO with the pass code the driver printed from the phone's namespace, as the pairing
// tests set them up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverShell.h"
#include "app/driver/SyncDriver.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/FakeDarivaApp.h"
#include "sync/destinations/pairing/FakePhone.h"
#include "sync/destinations/pairing/PairingFlood.h"
#include "sync/destinations/pairing/PairingNetwork.h"
#include "tags/NTag.h"

namespace {

using drivertest::Contains;
using drivertest::Outcome;
using drivertest::Quote;
using drivertest::Shell;

constexpr const char* kClientID = "driver-phone";
constexpr const char* kClientSecret = "client-secret-of-the-driver-phone";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as the engine's UTF-16LE files hold it.
std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

std::string Setting(NTag& settings, const wchar_t* name) { return settings.GetTag(name).GetUTF8(); }

class DriverPairTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.Valid());
    std::filesystem::create_directories(Library());
  }

  std::string Library() const { return scratch_.File("library"); }
  std::string Data() const { return scratch_.File("data"); }

  // The driver's command line; the shell's "timeout" bounds a driver that would hang
  // past its own --timeout.
  std::string Command(const std::string& arguments) const {
    return "env TMPDIR=" + Quote(scratch_.Path()) + " timeout 120 " + Quote(SYNC_DRIVER) + " --data " + Quote(Data()) +
           " --orbisync " + Quote(ORBISYNC_PROGRAM) + " " + arguments;
  }
  Outcome Driver(const std::string& arguments) const { return Shell(Command(arguments)); }

  // A "pair" started in the background: its output is read line by line until the pass
  // code shows, then the phone pairs (when given), then the rest is read to the
  // driver's end.
  struct Paired {
    int Status = -1;
    std::string Output;
    std::string PassCode;
    // The last line: the new sync's uniqueid.
    std::string SyncID() const {
      std::string text = Output;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text.substr(text.rfind('\n') + 1);
    }
  };
  // The library's one track, Mara/Harbour/Gull.mp3, with lame's tag options.
  [[nodiscard]] bool MakeGull(const std::string& lameTags) const {
    const std::string album = Library() + "/Mara/Harbour";
    std::filesystem::create_directories(album);
    const std::string tone = Quote(scratch_.File("tone.wav"));
    return Shell("sox -n -r 44100 -c 2 -b 16 " + tone + " synth 1 sine 440 gain -6").Status == 0 &&
           Shell("lame --silent -b 128 " + lameTags + " " + tone + " " + Quote(album + "/Gull.mp3")).Status == 0;
  }

  Paired Pair(const std::string& arguments, pairingtest::FakePhone* phone, bool* helloAccepted = nullptr,
              const std::string& phoneName = "Test Phone") const {
    Paired result;
    std::fflush(nullptr);
    FILE* pipe = popen((Command(arguments) + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      result.Output += line;
      const std::string text = line;
      if (text.rfind("Pass code: ", 0) == 0 && result.PassCode.empty()) {
        result.PassCode = text.substr(11, text.find('\n') - 11);
        if (!phone) continue;
        const bool found = phone->Find(result.PassCode);
        const bool accepted = found && phone->Hello(phoneName, kClientID, kClientSecret);
        if (helloAccepted) *helloAccepted = accepted;
      }
    }
    const int status = pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // The stored settings of the sync of that uniqueid in the profile's "Syncs.bin".
  std::unique_ptr<NTag> StoredSync(const std::string& uniqueID) const {
    const std::string bytes = ReadAll(Data() + "/Orbisync/Syncs.bin");
    auto records =
        clsSyncManager::ParseSyncRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (auto& record : records)
      if (Setting(*record, L"uniqueid") == uniqueID) return std::move(record);
    return nullptr;
  }

  ScratchFolder scratch_;
};

TEST_F(DriverPairTest, PrintsThePassCodeWaitsForTheAppAndAddsItsSync) {
  PAIRING_REQUIRE_NETWORK(network);
  pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
  bool accepted = false;
  const Paired paired =
      Pair("--timeout 60 pair " + Quote("ShownName=Phone") + " " + Quote("LibPaths=" + Library()), &phone, &accepted);
  ASSERT_EQ(paired.Status, 0) << paired.Output;
  EXPECT_TRUE(accepted) << paired.Output;
  // The code names this computer's address in the test network and the device's port.
  const auto device = pairingtest::DecodePassCode(paired.PassCode);
  ASSERT_TRUE(device) << paired.Output;
  EXPECT_EQ(device->host, pairingtest::kComputerIP);
  EXPECT_TRUE(Contains(paired.Output, "Waiting for the app")) << paired.Output;
  EXPECT_FALSE(Contains(paired.Output, "local network")) << paired.Output;

  const std::string id = paired.SyncID();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(id.find_first_not_of("-0123456789"), std::string::npos) << paired.Output;

  const Outcome listed = Driver("list");
  EXPECT_EQ(listed.Status, 0) << listed.Output;
  EXPECT_TRUE(Contains(listed.Output, id + "  Type 3  \"Phone\"")) << listed.Output;

  // The profile holds the pairing: the app's identity and both secrets, with the given
  // settings and the driver's "only when asked".
  auto stored = StoredSync(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Setting(*stored, L"dariva2000_ClientID"), kClientID);
  EXPECT_EQ(Setting(*stored, L"dariva2000_ClientSecret"), kClientSecret);
  EXPECT_EQ(Setting(*stored, L"dariva2000_ServerSecret"), phone.ServerSecret());
  EXPECT_EQ(Setting(*stored, L"ShownName"), "Phone");
  EXPECT_EQ(Setting(*stored, L"LibPaths"), Library());
  EXPECT_EQ(Setting(*stored, L"WhenSync"), "1");

  // The secrets show nowhere but in the sync's settings: not in the output, not in any
  // other file of the profile or the logs.
  ASSERT_FALSE(phone.ServerSecret().empty());
  for (const std::string& secret : {std::string(kClientSecret), phone.ServerSecret()}) {
    EXPECT_FALSE(Contains(paired.Output + listed.Output, secret));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Data())) {
      if (!entry.is_regular_file() || entry.path().filename() == "Syncs.bin") continue;
      const std::string bytes = ReadAll(entry.path().string());
      EXPECT_FALSE(Contains(bytes, secret) || Contains(bytes, Utf16(secret))) << entry.path();
    }
  }

  // Each process that loads the phone's sync starts the pairing service's threads, and
  // ends them before it ends: a "list" right after another exits cleanly every time.
  for (int i = 0; i < 10; ++i) {
    const Outcome again = Driver("list");
    ASSERT_EQ(again.Status, 0) << again.Output;
    ASSERT_EQ(again.Output, listed.Output);
  }

  // The app is paired now: a second "pair" is not its to answer, and HELLO of the same
  // app is refused while that one waits.
  pairingtest::FakePhone again(*network, pairingtest::kPhoneIP);
  bool acceptedAgain = true;
  const Paired second = Pair("--timeout 3 pair", &again, &acceptedAgain);
  EXPECT_EQ(second.Status, 1) << second.Output;
  EXPECT_FALSE(acceptedAgain);
  EXPECT_EQ(Driver("list").Output, listed.Output);
}

// The sync "pair" made, run by the driver: the run publishes the pairing device and waits
// for the phone; the phone begins its session and its app takes the library's file.
TEST_F(DriverPairTest, ARunOfThePairedSyncWaitsForThePhoneAndStoresTheLibrary) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::string album = Library() + "/Mara/Harbour";
  ASSERT_TRUE(MakeGull("--ta Mara --tl Harbour --tt Gull"));
  pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
  const Paired paired = Pair("--timeout 60 pair " + Quote("ShownName=Phone") + " " + Quote("LibPaths=" + Library()) +
                                 " " + Quote("Naming=[artist]/[album]/[title]") + " Copy1To1=.mp3",
                             &phone);
  ASSERT_EQ(paired.Status, 0) << paired.Output;
  const std::string id = paired.SyncID();

  const std::string phoneRoot = scratch_.File("phone");
  dariva_test::FakeDarivaApp app(phoneRoot, pairingtest::kPhoneIP, pairingtest::kOtherIP,
                                 [network](const std::string& source, const std::string& host, uint16_t port) {
                                   return pairingtest::Connect(*network, source, {host, port});
                                 });
  std::fflush(nullptr);
  FILE* pipe = popen((Command("--timeout 120 run " + id) + " 2>&1").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string runOutput;
  bool connected = false;
  pairingtest::Endpoint session;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    runOutput += line;
    if (connected || !Contains(line, "Waiting for Device...")) continue;
    // The run's back end holds the pairing service on; its device comes up on the
    // address the pass code named. Ten seconds at most.
    for (int i = 0; i < 100 && !connected; ++i) {
      if (const auto begun = phone.BeginSession()) {
        session = *begun;
        const int fd = phone.Authorise(session);
        if (fd >= 0) {
          app.Serve(fd, [&phone, &session] { return phone.Authorise(session); });
          connected = true;
        }
      }
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const int status = pclose(pipe);
  app.StopAll();
  EXPECT_TRUE(connected) << runOutput;
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << runOutput;
  EXPECT_TRUE(Contains(runOutput, "Successfully completed in")) << runOutput;
  EXPECT_EQ(ReadAll(phoneRoot + "/Mara/Harbour/Gull.mp3"), ReadAll(album + "/Gull.mp3"));
  EXPECT_FALSE(ReadAll(album + "/Gull.mp3").empty());
}

// The name the phone gives itself is shown on one line, and "pair" and "list" say which
// address paired.
TEST_F(DriverPairTest, PairAndListSayWhichAddressPairedAndShowTheNameOnOneLine) {
  PAIRING_REQUIRE_NETWORK(network);
  pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
  bool accepted = false;
  const Paired paired =
      Pair("--timeout 60 pair " + Quote("LibPaths=" + Library()), &phone, &accepted, "Kitchen\nPhone\x1b[2J");
  ASSERT_EQ(paired.Status, 0) << paired.Output;
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(Contains(paired.Output, std::string("Paired with the app at ") + pairingtest::kPhoneIP +
                                          " (\"Kitchen Phone [2J\")\n"))
      << paired.Output;
  const std::string id = paired.SyncID();
  const Outcome listed = Driver("list");
  EXPECT_EQ(listed.Status, 0) << listed.Output;
  EXPECT_EQ(std::count(listed.Output.begin(), listed.Output.end(), '\n'), 1) << listed.Output;
  EXPECT_TRUE(Contains(listed.Output, id + "  Type 3  \"Kitchen Phone [2J\"")) << listed.Output;
  EXPECT_TRUE(Contains(listed.Output, std::string("  paired from ") + pairingtest::kPhoneIP + "\n")) << listed.Output;
}

// Whatever name the phone gives itself, "pair" pairs it and shows the name cleaned: a
// name of 10 KB cut to its first 128 characters, bytes that are not UTF-8 as U+FFFD,
// invisible characters left out and direction marks as blanks.
TEST_F(DriverPairTest, PairsWhateverNameThePhoneGives) {
  PAIRING_REQUIRE_NETWORK(network);
  const struct {
    std::string sent;
    std::string shown;
  } cases[] = {
      {std::string(10240, 'N'), std::string(128, 'N')},
      {"K\xFC" "che \xFF Radio", "K\xEF\xBF\xBD" "che \xEF\xBF\xBD Radio"},
      {"\xE2\x80\x8BHall\xE2\x80\x8D\xEF\xBB\xBF" "way\xD8\x9C" "Phone", "Hallway Phone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A profile of its own for each: the app pairs once per profile.
    std::filesystem::remove_all(Data());
    pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
    bool accepted = false;
    const Paired paired = Pair("--timeout 60 pair " + Quote("LibPaths=" + Library()), &phone, &accepted, c.sent);
    ASSERT_EQ(paired.Status, 0) << paired.Output;
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(Contains(paired.Output, std::string("Paired with the app at ") + pairingtest::kPhoneIP + " (\"" +
                                            c.shown + "\")\n"))
        << paired.Output;
    auto stored = StoredSync(paired.SyncID());
    ASSERT_TRUE(stored);
    EXPECT_EQ(Setting(*stored, L"ShownName"), c.shown);
  }
}

// A run of the sync "pair" made (another process): five addresses that repeat
// BeginSession with the phone's client ID all along never break the phone's handshake,
// whether the phone is where it paired or moved to another address between "pair" and
// "run", and though it takes a moment between BeginSession and its connection: its first
// try passes, and the run stores the library.
TEST_F(DriverPairTest, StrangersRepeatingBeginSessionNeverBreakThePhonesHandshakeInARun) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::vector<std::string> strangers = network->StrangerAddresses(5);
  ASSERT_EQ(strangers.size(), 5u);
  const std::string album = Library() + "/Mara/Harbour";
  ASSERT_TRUE(MakeGull("--tt Gull"));
  for (const std::string runsAt : {pairingtest::kPhoneIP, pairingtest::kOtherIP}) {
    SCOPED_TRACE(runsAt);
    const bool moved = runsAt != pairingtest::kPhoneIP;
    // A profile and a phone of their own for each.
    std::filesystem::remove_all(Data());
    const std::string phoneRoot = scratch_.File("phone-" + runsAt);
    pairingtest::FakePhone pairing(*network, pairingtest::kPhoneIP);
    const Paired paired = Pair("--timeout 60 pair " + Quote("LibPaths=" + Library()) + " " +
                                   Quote("Naming=[title]") + " Copy1To1=.mp3",
                               &pairing);
    ASSERT_EQ(paired.Status, 0) << paired.Output;
    const std::string id = paired.SyncID();
    // The phone where it runs, with what the pairing gave it; it finds the run's device.
    pairingtest::FakePhone phone(*network, runsAt);

    dariva_test::FakeDarivaApp app(phoneRoot, runsAt, moved ? pairingtest::kPhoneIP : pairingtest::kOtherIP,
                                   [network](const std::string& source, const std::string& host, uint16_t port) {
                                     return pairingtest::Connect(*network, source, {host, port});
                                   });
    std::atomic<bool> stop{false};
    std::atomic<int> begun{0};
    std::vector<std::thread> threads;
    const auto strangersBegin = [&] {
      for (const std::string& address : strangers)
        threads.emplace_back([&, address] {
          pairingtest::FakePhone stranger(*network, address);
          // Bounded in tries and in time.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
          while (!stop && !stranger.Find(paired.PassCode) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          stranger.Impersonate(kClientID);
          for (int i = 0; i < 5000 && !stop && std::chrono::steady_clock::now() < until; ++i)
            if (stranger.BeginSession()) ++begun;
        });
    };
    std::fflush(nullptr);
    FILE* pipe = popen((Command("--timeout 120 run " + id) + " 2>&1").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string runOutput;
    bool connected = false;
    int tries = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      runOutput += line;
      if (connected || !Contains(line, "Waiting for Device...")) continue;
      strangersBegin();
      for (int i = 0; i < 100 && !phone.Find(paired.PassCode); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      phone.Adopt(kClientID, kClientSecret, pairing.ServerSecret());
      // The strangers are at it before the phone begins.
      for (int i = 0; i < 200 && begun < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int i = 0; i < 100 && !connected; ++i) {
        ++tries;
        const auto begunSession = phone.BeginSession();
        if (!begunSession) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        const pairingtest::Endpoint session = *begunSession;
        // An app takes a moment between the answer and its connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = phone.Authorise(session);
        if (fd < 0) continue;
        // Once the run ends, the device is gone: the app's later tries fail, as they may.
        app.Serve(fd, [&phone, session] { return phone.Authorise(session); });
        connected = true;
      }
    }
    const int status = pclose(pipe);
    stop = true;
    for (auto& thread : threads) thread.join();
    app.StopAll();
    EXPECT_TRUE(connected) << runOutput;
    EXPECT_EQ(tries, 1) << runOutput;
    EXPECT_GT(begun.load(), 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << runOutput;
    EXPECT_TRUE(Contains(runOutput, "Successfully completed in")) << runOutput;
    EXPECT_EQ(ReadAll(phoneRoot + "/Gull.mp3"), ReadAll(album + "/Gull.mp3"));
  }
}

// The phone app unpairs (BYEBYE on its authorised session) during a run: the sync keeps
// the mark, "list" shows it as unpaired by the app, and a later "run" is refused with
// that reason, not as a sync the user switched off.
TEST_F(DriverPairTest, ASyncThePhoneUnpairedIsListedSoAndItsRunIsRefusedSayingWhy) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::string album = Library() + "/Mara/Harbour";
  ASSERT_TRUE(MakeGull("--tt Gull"));
  pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
  const Paired paired = Pair("--timeout 60 pair " + Quote("LibPaths=" + Library()) + " " +
                                 Quote("Naming=[title]") + " Copy1To1=.mp3",
                             &phone);
  ASSERT_EQ(paired.Status, 0) << paired.Output;
  const std::string id = paired.SyncID();

  const std::string phoneRoot = scratch_.File("phone");
  dariva_test::FakeDarivaApp app(phoneRoot, pairingtest::kPhoneIP, pairingtest::kOtherIP,
                                 [network](const std::string& source, const std::string& host, uint16_t port) {
                                   return pairingtest::Connect(*network, source, {host, port});
                                 });
  std::fflush(nullptr);
  FILE* pipe = popen((Command("--timeout 60 run " + id) + " 2>&1").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string runOutput;
  bool connected = false;
  int byeBye = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    runOutput += line;
    if (connected || !Contains(line, "Waiting for Device...")) continue;
    for (int i = 0; i < 100 && !connected; ++i) {
      const auto begun = phone.BeginSession();
      const int fd = begun ? phone.Authorise(*begun) : -1;
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      connected = true;
      // Proven by the connection that passed, the app asks to be unpaired, then answers
      // the run's commands. The computer may still be checking the app's proof when the
      // app has checked the computer's: until then the request is refused (a few tries).
      for (int tries = 0; tries < 20 && (byeBye = phone.Call("BYEBYE", {{"ClientID", kClientID}}).status) == 403;
           ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const pairingtest::Endpoint session = *begun;
      app.Serve(fd, [&phone, session] { return phone.Authorise(session); });
    }
  }
  pclose(pipe);
  app.StopAll();
  ASSERT_TRUE(connected) << runOutput;
  EXPECT_EQ(byeBye, 200);
  const std::unique_ptr<NTag> stored = StoredSync(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Setting(*stored, L"dariva2000_UnpairRequested"), "1");

  const Outcome listed = Driver("list");
  EXPECT_EQ(listed.Status, 0) << listed.Output;
  EXPECT_TRUE(Contains(listed.Output, "Unpaired by the phone app, not synced")) << listed.Output;
  const Outcome again = Driver("--timeout 30 run " + id);
  EXPECT_EQ(again.Status, 1) << again.Output;
  EXPECT_TRUE(Contains(again.Output, "the phone app unpaired the sync " + id + ": it does not run")) << again.Output;
  EXPECT_FALSE(Contains(again.Output, "Waiting for Device...")) << again.Output;
  // The mark stays for the user to decide.
  const std::unique_ptr<NTag> after = StoredSync(id);
  ASSERT_TRUE(after);
  EXPECT_EQ(Setting(*after, L"dariva2000_UnpairRequested"), "1");

  // Until the phone pairs again: the sync it unpaired comes back, the same sync with the
  // new pairing's secrets, and is listed as one that runs.
  pairingtest::FakePhone repairing(*network, pairingtest::kOtherIP);
  const Paired repaired = Pair("--timeout 60 pair", &repairing);
  ASSERT_EQ(repaired.Status, 0) << repaired.Output;
  EXPECT_TRUE(Contains(repaired.Output, std::string("Paired again with the app at ") + pairingtest::kOtherIP +
                                            " (\"Test Phone\"): the sync it had unpaired runs again\n"))
      << repaired.Output;
  EXPECT_EQ(repaired.SyncID(), id);
  const std::unique_ptr<NTag> back = StoredSync(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(Setting(*back, L"dariva2000_UnpairRequested"), "");
  EXPECT_EQ(Setting(*back, L"dariva2000_ServerSecret"), repairing.ServerSecret());
  EXPECT_EQ(Setting(*back, L"LibPaths"), Library());
  const Outcome relisted = Driver("list");
  EXPECT_EQ(relisted.Status, 0) << relisted.Output;
  EXPECT_FALSE(Contains(relisted.Output, "Unpaired by the phone app")) << relisted.Output;
  EXPECT_TRUE(Contains(relisted.Output, id + "  Type 3")) << relisted.Output;
}

// A "pair" that names the uniqueid of the sync it means to add, answered by a phone that
// had unpaired a sync of its own: that sync comes back under its own uniqueid with the new
// secrets, and the uniqueid given is not used (with a warning). A second sync of the phone
// beside the one it unpaired would keep the old secrets, which the phone no longer holds.
TEST_F(DriverPairTest, APhoneThatPairsAgainBringsBackItsSyncUnderItsOwnUniqueidWhateverIsGiven) {
  PAIRING_REQUIRE_NETWORK(network);
  const Outcome added = Driver("add Type=3 ShownName=Hallway " + std::string("dariva2000_ClientID=") + kClientID +
                               " dariva2000_ClientSecret=old-client dariva2000_ServerSecret=old-server"
                               " dariva2000_UnpairRequested=1 " +
                               Quote("LibPaths=" + Library()));
  ASSERT_EQ(added.Status, 0) << added.Output;
  std::string id = added.Output;
  while (!id.empty() && id.back() == '\n') id.pop_back();
  id = id.substr(id.rfind('\n') + 1);

  pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
  bool accepted = false;
  const Paired paired = Pair("--timeout 60 pair uniqueid=7700112233 " + Quote("LibPaths=" + Library()), &phone, &accepted);
  ASSERT_EQ(paired.Status, 0) << paired.Output;
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(Contains(paired.Output, std::string("Paired again with the app at ") + pairingtest::kPhoneIP +
                                          " (\"Hallway\"): the sync it had unpaired runs again\n"))
      << paired.Output;
  EXPECT_TRUE(Contains(paired.Output, "warning: the app paired again with the sync " + id +
                                          " it had unpaired, which keeps its uniqueid; uniqueid=7700112233 was "
                                          "not used"))
      << paired.Output;
  EXPECT_EQ(paired.SyncID(), id);
  EXPECT_FALSE(StoredSync("7700112233"));
  const std::unique_ptr<NTag> back = StoredSync(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(Setting(*back, L"dariva2000_UnpairRequested"), "");
  EXPECT_EQ(Setting(*back, L"dariva2000_ClientSecret"), kClientSecret);
  EXPECT_EQ(Setting(*back, L"dariva2000_ServerSecret"), phone.ServerSecret());
  const Outcome listed = Driver("list");
  EXPECT_EQ(listed.Status, 0) << listed.Output;
  EXPECT_EQ(std::count(listed.Output.begin(), listed.Output.end(), '\n'), 1) << listed.Output;
  EXPECT_FALSE(Contains(listed.Output, "Unpaired by the phone app")) << listed.Output;
}

// The whole way under a flood: 100 addresses elsewhere (the stranger's network) hold
// connections to the pairing device, each trickling a request head, or a body after a
// complete head, or sending a whole request and never reading the reply (or 16
// addresses pipelining thousands of requests and reading their replies a kilobyte now
// and then), while the phone pairs through "pair" and while, in the run of the sync it
// made, the phone begins its session, authorises and its app takes every file. The flood
// starts anew with each process's device and is in place before the phone asks.
class DriverPairFloodTest : public DriverPairTest, public ::testing::WithParamInterface<pairingtest::FloodCase> {
protected:
  // The flood at the device the pass code names, once it is in place: it has sent twice
  // as many times as it holds connections (each its first bytes, then a round more: the
  // device is up and the flood's bodies have begun), within a minute.
  std::unique_ptr<pairingtest::HeadFlood> Flood(const pairingtest::Network& network,
                                                const std::vector<std::string>& sources,
                                                const pairingtest::Endpoint& device) const {
    // Bounded by its two minutes: the device closes the flood's connections as fast as
    // newcomers come, and on a loaded machine a pairing or a run outlasts any smaller
    // count of them.
    auto flood = std::make_unique<pairingtest::HeadFlood>(network, device, sources, GetParam().perAddress, 1000000,
                                                          GetParam().part);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (flood->Trickled() < 2 * flood->Connections() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(flood->Trickled(), 2 * flood->Connections()) << flood->Opened() << " opened";
    return flood;
  }
};

TEST_P(DriverPairFloodTest, ThePhonePairsAndItsRunStoresEveryFileWhileManyAddressesTrickle) {
  PAIRING_REQUIRE_NETWORK(network);
  const std::vector<std::string> sources = network->StrangerAddresses(GetParam().addresses);
  ASSERT_EQ(sources.size(), GetParam().addresses);
  const std::string album = Library() + "/Mara/Harbour";
  std::filesystem::create_directories(album);
  const std::vector<std::string> titles = {"Gull", "Tern", "Heron"};
  for (size_t i = 0; i < titles.size(); ++i) {
    const std::string tone = scratch_.File("tone" + std::to_string(i) + ".wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(tone) + " synth 1 sine " + std::to_string(440 + 110 * i) +
                    " gain -6")
                  .Status,
              0);
    ASSERT_EQ(Shell("lame --silent -b 128 --ta Mara --tl Harbour --tt " + titles[i] + " " + Quote(tone) + " " +
                    Quote(album + "/" + titles[i] + ".mp3"))
                  .Status,
              0);
  }
  pairingtest::FakePhone phone(*network, pairingtest::kPhoneIP);
  // The computer answers while it serves the flood: on a loaded machine that can take
  // longer than the phone's usual few seconds, and a request it answered 503 in a burst
  // of the flood's newcomers is sent again, as the app does. Where the case allows no
  // retries, the phone never sends one again and begins its session at the first try.
  phone.SetReplyLimit(30);
  const bool noRetries = GetParam().retries == 0;
  phone.SetRetries(GetParam().retries);

  // "pair", with the flood at the device its pass code names.
  std::unique_ptr<pairingtest::HeadFlood> flood;
  std::string pairOutput;
  std::string passCode;
  bool accepted = false;
  double pairSeconds = 0;
  std::fflush(nullptr);
  FILE* pipe = popen((Command("--timeout 120 pair " + Quote("ShownName=Phone") + " " + Quote("LibPaths=" + Library()) +
                              " " + Quote("Naming=[artist]/[album]/[title]") + " Copy1To1=.mp3") +
                      " 2>&1")
                         .c_str(),
                     "r");
  ASSERT_TRUE(pipe);
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    pairOutput += line;
    const std::string text = line;
    if (text.rfind("Pass code: ", 0) != 0 || !passCode.empty()) continue;
    passCode = text.substr(11, text.find('\n') - 11);
    const auto device = pairingtest::DecodePassCode(passCode);
    if (!device) continue;
    flood = Flood(*network, sources, *device);
    const auto asked = std::chrono::steady_clock::now();
    accepted = phone.Find(passCode) && phone.Hello("Test Phone", kClientID, kClientSecret);
    pairSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  }
  int status = pclose(pipe);
  ASSERT_TRUE(flood) << pairOutput;
  // The flood went on to the end of the pairing.
  EXPECT_TRUE(flood->Running()) << flood->Opened() << " opened";
  std::printf("pairing: %s in %.1f s, %d of the phone's requests left unserved and sent again, %d flood "
              "connections opened\n",
              accepted ? "accepted" : "not accepted", pairSeconds, phone.Unserved(), flood->Opened());
  const int unservedInPairing = phone.Unserved();
  flood.reset();
  EXPECT_TRUE(accepted) << phone.Unserved() << " requests left unserved\n" << pairOutput;
  ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << pairOutput;
  while (!pairOutput.empty() && pairOutput.back() == '\n') pairOutput.pop_back();
  const std::string id = pairOutput.substr(pairOutput.rfind('\n') + 1);
  const auto device = pairingtest::DecodePassCode(passCode);
  ASSERT_TRUE(device);

  // Its run, the flood at the run's device before the phone begins its session.
  const std::string phoneRoot = scratch_.File("phone");
  dariva_test::FakeDarivaApp app(phoneRoot, pairingtest::kPhoneIP, pairingtest::kOtherIP,
                                 [network](const std::string& source, const std::string& host, uint16_t port) {
                                   return pairingtest::Connect(*network, source, {host, port});
                                 });
  std::fflush(nullptr);
  pipe = popen((Command("--timeout 120 run " + id) + " 2>&1").c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string runOutput;
  bool connected = false;
  int tries = 0;
  double connectSeconds = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    runOutput += line;
    if (flood || !Contains(line, "Waiting for Device...")) continue;
    flood = Flood(*network, sources, *device);
    const auto asked = std::chrono::steady_clock::now();
    // Bounded in tries and in time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 100 && !connected && std::chrono::steady_clock::now() < until; ++i) {
      ++tries;
      if (const auto begun = phone.BeginSession()) {
        const pairingtest::Endpoint session = *begun;
        const int fd = phone.Authorise(session);
        if (fd >= 0) {
          // Once the run ends, the device is gone: the app's later tries fail, as they may.
          app.Serve(fd, [&phone, session] { return phone.Authorise(session); });
          connected = true;
          connectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        }
      }
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  status = pclose(pipe);
  app.StopAll();
  ASSERT_TRUE(flood) << runOutput;
  std::printf("run: session %s in %.1f s at try %d, %d of the phone's requests left unserved and sent again, %d "
              "flood connections opened\n",
              connected ? "begun and authorised" : "never authorised", connectSeconds, tries,
              phone.Unserved() - unservedInPairing, flood->Opened());
  // The flood went on while the phone began its session, authorised and its app took
  // the files.
  EXPECT_TRUE(flood->Running()) << flood->Opened() << " opened";
  flood.reset();
  EXPECT_TRUE(connected) << phone.Unserved() << " requests left unserved\n" << runOutput;
  if (noRetries) {
    EXPECT_EQ(phone.Unserved(), 0);
    EXPECT_EQ(tries, 1);
  }
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << runOutput;
  EXPECT_TRUE(Contains(runOutput, "Successfully completed in")) << runOutput;
  for (const std::string& title : titles) {
    const std::string source = ReadAll(album + "/" + title + ".mp3");
    EXPECT_FALSE(source.empty()) << title;
    EXPECT_EQ(ReadAll(phoneRoot + "/Mara/Harbour/" + title + ".mp3"), source) << title;
  }
  EXPECT_EQ(app.Count("store-http"), titles.size()) << runOutput;
}

INSTANTIATE_TEST_SUITE_P(Addresses, DriverPairFloodTest,
                         ::testing::Values(
                             pairingtest::FloodCase{100, 8, pairingtest::FloodPart::Body, pairingtest::kFloodRetries},
                             pairingtest::FloodCase{100, 4, pairingtest::FloodPart::Head, pairingtest::kFloodRetries},
                             pairingtest::FloodCase{100, 8, pairingtest::FloodPart::UnreadReply, 0},
                             pairingtest::FloodCase{16, 8, pairingtest::FloodPart::SlowPipeline, 0}),
                         [](const ::testing::TestParamInfo<pairingtest::FloodCase>& info) {
                           return pairingtest::FloodCaseName(info.param);
                         });

TEST_F(DriverPairTest, GivesUpAfterTheTimeoutAndAddsNothing) {
  PAIRING_REQUIRE_NETWORK(network);
  const Paired paired = Pair("--timeout 2 pair " + Quote("ShownName=Phone"), nullptr);
  EXPECT_EQ(paired.Status, 1) << paired.Output;
  EXPECT_FALSE(paired.PassCode.empty()) << paired.Output;
  EXPECT_TRUE(Contains(paired.Output, "no app paired within 2 s (--timeout S); no sync was added")) << paired.Output;
  const Outcome listed = Driver("list");
  EXPECT_EQ(listed.Status, 0);
  EXPECT_EQ(listed.Output, "");
  EXPECT_FALSE(std::filesystem::exists(Data() + "/Orbisync/Syncs.bin"));
}

// A computer with no address in a private network has no pairing device and no pass
// code yet: "pair" says what it waits for, as the pairing panel does.
TEST_F(DriverPairTest, WithoutALocalNetworkItSaysItWaitsForOne) {
  // A network namespace of its own, with nothing but a loopback that is down.
  // As the other pairing tests, it needs namespaces: a system that refuses them fails it.
  ASSERT_EQ(Shell("unshare -n true").Status, 0) << "no network namespace can be made here";
  const Outcome outcome = Shell("unshare -n " + Command("--timeout 3 pair"));
  EXPECT_EQ(outcome.Status, 1) << outcome.Output;
  EXPECT_TRUE(Contains(outcome.Output, "Waiting for this computer to join a local network...\n")) << outcome.Output;
  EXPECT_FALSE(Contains(outcome.Output, "Pass code")) << outcome.Output;
  EXPECT_TRUE(Contains(outcome.Output, "no app paired within 3 s")) << outcome.Output;
  EXPECT_FALSE(std::filesystem::exists(Data() + "/Orbisync/Syncs.bin"));
}

// Settings "pair" refuses before it touches anything: the pairing's own, another
// "Type", and names no sync has.
TEST_F(DriverPairTest, RefusesSettingsThePairingWritesAndOtherTypes) {
  const struct {
    const char* Arguments;
    const char* Message;
  } cases[] = {
      {"pair Type=2 ShareLocation=/tmp", "pair adds a sync of \"Type\" 3 (the phone app); \"Type=2\" cannot be given"},
      {"pair Type=", "\"Type=\" cannot be given"},
      {"pair ShownName=Phone dariva2000_ClientID=phone-1",
       "\"dariva2000_ClientID\" is written by the pairing with the app and cannot be given"},
      {"pair DARIVA2000_ServerSecret=abc", "\"DARIVA2000_ServerSecret\" is written by the pairing"},
      {"pair dariva2000_ClientSecret=abc", "\"dariva2000_ClientSecret\" is written by the pairing"},
      {"pair Colour=blue", "unknown setting \"Colour\""},
      {"pair ShownName", "not a name=value pair: ShownName"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Driver(c.Arguments);
    EXPECT_EQ(outcome.Status, 1) << c.Arguments << "\n" << outcome.Output;
    EXPECT_TRUE(Contains(outcome.Output, c.Message)) << c.Arguments << "\n" << outcome.Output;
    EXPECT_FALSE(Contains(outcome.Output, "Pass code")) << c.Arguments;
    EXPECT_FALSE(std::filesystem::exists(Data())) << c.Arguments;
  }
  // "Type=3" is what "pair" makes anyway; the help names the command.
  const Outcome help = Driver("--help");
  EXPECT_EQ(help.Status, 0);
  EXPECT_TRUE(Contains(help.Output, "pair [NAME=VALUE...]")) << help.Output;
}

}  // namespace
