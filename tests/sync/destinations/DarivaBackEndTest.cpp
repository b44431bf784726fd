// The dariva2000 back end against the stand-in app on 127.0.0.1: the session connection
// is handed to the back end directly, the app serves the other end and fetches uploads
// from the back end's data servers; 127.0.0.2 plays another device of the network.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "DestinationFixture.h"
#include "FakeDarivaApp.h"
#include "rq/netStream.h"
#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/pairing/PairingNetwork.h"

namespace {

using dariva_test::Fault;
using dariva_test::FakeDarivaApp;

const Track kTide{"Mara/Harbour/Tide.flac", "Mara", "Harbour", "Tide", 101, 200000};
const Track kShore{"Mara/Harbour/Shore.flac", "Mara", "Harbour", "Shore", 102, 70000};
const Track kGull{"Mara/Harbour/Gull.flac", "Mara", "Harbour", "Gull", 103, 1000};
constexpr const wchar_t* kNaming = L"[artist]/[album]/[title]";

clFileAccessDariva::Timing Quick() {
  clFileAccessDariva::Timing t;
  t.SessionWait = 1;
  t.Reply = 3;
  t.StreamPoll = 1;
  t.StreamIdle = 2;
  return t;
}

class DarivaBackEndTest : public DestinationFixture {
protected:
  DarivaBackEndTest() : DestinationFixture(L"7301", L"3") {
    // The whole-run tests of this executable move the process into a network namespace
    // of its own; a namespace is a thread's, so the process goes there before any thread
    // of the pairing service starts (in a namespace 127.0.0.1 is that namespace's own).
    std::string reason;
    pairingtest::Network::Get(reason);
    // No pairing device is published from these tests: the session comes from the test.
    clsPairingDiscovery::SetInterfaceLister([] { return std::vector<RQ::addressInfo>{}; });
    settings.SetTag(L"dariva2000_ClientID", L"loop-phone");
    settings.SetTag(L"DelMissingFiles", L"1");
    phone = env.Root() + "/phone";
    app = std::make_unique<FakeDarivaApp>(phone, "127.0.0.1", "127.0.0.2", dariva_test::ConnectFrom);
    for (const Track& t : {kTide, kShore, kGull}) MakeSource(t);
  }
  ~DarivaBackEndTest() override { app->StopAll(); }

  // A session connection on 127.0.0.1: the app serves one end, the back end gets the
  // other.
  void Connect(clFileAccessDariva& dest) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length), 0);
    const int client = dariva_test::ConnectFrom("127.0.0.1", "127.0.0.1", ntohs(where.sin_port));
    ASSERT_GE(client, 0);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(server, 0);
    dest.AdoptSession(std::make_shared<RQ::netStream>(server));
    app->Serve(client);
  }

  bool Store(clFileAccessDariva& dest, const Track& t, int32_t throttle = 0, bool* stop = nullptr) {
    STCopyFileShared transfer;
    transfer.Throttle = throttle;
    int64_t added = 0;
    bool stopped = false;
    const bool ok = StoreTrack(dest, t, kNaming, 0, transfer, &added, &stopped);
    if (stop) *stop = stopped;
    return ok;
  }

  std::string OnPhone(const std::string& path) { return DestinationTestEnv::ReadText(phone + path); }
  std::string Source(const Track& t) { return DestinationTestEnv::ReadText(library + "/" + t.file); }

  std::string phone;
  std::unique_ptr<FakeDarivaApp> app;
};

TEST_F(DarivaBackEndTest, ARunStoresListsOnceAndPrunesEmptiedFolders) {
  clFileAccessDariva dest(Quick());
  Connect(dest);
  ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
  EXPECT_EQ(dest.ProtocolVersion(), 2u);
  EXPECT_NE(env.LogText().find(" ob/fb-m protcol version: 2"), std::string::npos);
  EXPECT_EQ(dest.GetFreeSpace(), int64_t{1} << 40);

  // Version 2 without a throttle fetches by HTTP, in ranges; a throttle pushes raw bytes.
  ASSERT_TRUE(Store(dest, kTide)) << env.LogText();
  EXPECT_EQ(app->Count("store-http /Mara/Harbour/Tide.flac"), 1u);
  EXPECT_EQ(app->Count("makePath /Mara/Harbour"), 1u);
  EXPECT_GE(app->RangedReplies(), 3);
  ASSERT_TRUE(Store(dest, kShore, 100000)) << env.LogText();
  EXPECT_EQ(app->Count("store /Mara/Harbour/Shore.flac"), 1u);
  EXPECT_EQ(OnPhone("/Mara/Harbour/Tide.flac"), Source(kTide));
  EXPECT_EQ(OnPhone("/Mara/Harbour/Shore.flac"), Source(kShore));
  EXPECT_NE(env.LogText().find("  Storing /Mara/Harbour/Tide.flac"), std::string::npos);
  EXPECT_EQ(dest.GetStoredBytes(), static_cast<int64_t>(kTide.bytes + kShore.bytes));

  // Sizes come from one listing per folder, whatever the number of files asked about.
  app->ClearLog();
  int64_t size = 0;
  EXPECT_TRUE(dest.GetFileInfo(L"/Mara/Harbour/Tide.flac", &size));
  EXPECT_EQ(size, static_cast<int64_t>(kTide.bytes));
  EXPECT_TRUE(dest.GetFileInfo(L"/Mara/Harbour/Shore.flac", &size));
  EXPECT_FALSE(dest.GetFileInfo(L"/Mara/Harbour/Gone.flac", &size));
  EXPECT_FALSE(dest.GetFileInfo(L"/Nobody/x.flac", nullptr));
  EXPECT_TRUE(dest.HoldsSession());
  EXPECT_EQ(app->Count("list"), 1u);  // "/Mara/Harbour" is cached since the uploads; "/Nobody" is not

  // Progress goes out unanswered; the app's folders go when a deletion empties them.
  dest.SetProgress(40);
  std::filesystem::create_directories(phone + "/Other");
  ASSERT_TRUE(dest.DeleteFile(L"/Mara/Harbour/Tide.flac"));
  EXPECT_TRUE(std::filesystem::exists(phone + "/Mara/Harbour"));
  ASSERT_TRUE(dest.DeleteFile(L"/Mara/Harbour/Shore.flac"));
  EXPECT_FALSE(std::filesystem::exists(phone + "/Mara"));
  EXPECT_TRUE(std::filesystem::exists(phone + "/Other"));
  const std::vector<std::string> log = app->Log();
  const std::vector<std::string> tail(log.end() - 4, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"delete /Mara/Harbour/Shore.flac", "delete /Mara/Harbour", "list /Mara",
                                            "delete /Mara"}))
      << ::testing::PrintToString(log);
  EXPECT_EQ(app->Count("percentDone 40"), 1u);

  dest.EndRun(false);
  EXPECT_FALSE(dest.HoldsSession());
  app->StopAll();
  EXPECT_EQ(app->Count("finished sync finished with errors"), 1u);
}

TEST_F(DarivaBackEndTest, EachUploadFaultFailsTheFileWithItsLine) {
  struct Case {
    const char* command;
    Fault fault;
    uint32_t protocol;
    const char* line;
    bool lost;  // the connection is given up and the engine asked for another run
  };
  const Case cases[] = {
      {"store-http", {Fault::kError, "Object not found"}, 2,
       "  Transfer error from dariva2000 mobile: Remote object not found", false},
      {"store", {Fault::kError, "Disk full"}, 1, "  Transfer error from dariva2000 mobile: Disk full", false},
      {"store", {Fault::kIdle, "0"}, 1, "  Transfer error: invalid input", true},
      {"store-http", {Fault::kShortTransfer, ""}, 2, "  Transfer error: Data transfer incomplete", true},
      {"store", {Fault::kShortTransfer, ""}, 1, "  Transfer error: Data transfer incomplete", true},
      {"store-http", {Fault::kNoConnect, ""}, 2, "  Transfer error: Data stream not connected", true},
      {"store", {Fault::kNoConnect, ""}, 1, "  Transfer error: network timeout", true},
      {"store-http", {Fault::kForeignAddress, ""}, 2, "  Transfer error: Data stream not connected", true},
      {"store-http", {Fault::kHugeString, ""}, 2, "  Transfer error: the app's answer was cut off or malformed", true},
      {"store-http", {Fault::kDropMidFile, ""}, 2, "  Transfer error: the app's answer was cut off or malformed",
       true},
  };
  clFileAccessDariva::Timing timing = Quick();
  timing.Reply = 1;
  // No case here ends by the fetch going quiet, and a loaded machine can take seconds to
  // push the 16 MiB answer after the file was fetched.
  timing.StreamIdle = 30;
  // Not a first sync: a file the app holds already is not adopted here.
  settings.SetTag(L"DateLastSync", L"133000000000000000");
  clFileAccessDariva dest(timing);
  Connect(dest);
  ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
  int foreign = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.line);
    if (!dest.HoldsSession()) Connect(dest);
    dest.SetProtocolVersion(c.protocol);
    app->AddFault(c.command, c.fault);
    bool stop = false;
    EXPECT_FALSE(Store(dest, kGull, 0, &stop));
    const std::string log = env.LogText();
    EXPECT_NE(log.find(std::string(c.line) + "\n  Unable to store /Mara/Harbour/Gull.flac"), std::string::npos)
        << log;
    EXPECT_EQ(dest.WantsAnotherRun(), c.lost);
    EXPECT_EQ(dest.HoldsSession(), !c.lost);
    // A lost app ends the run, with the cause for its summary.
    EXPECT_EQ(stop, c.lost);
    if (c.lost) {
      EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kConnectionLost);
    }
    EXPECT_EQ(dest.GetStoredBytes(), 0);
    if (c.fault.kind == Fault::kForeignAddress) {
      EXPECT_EQ(app->ForeignRefused(), ++foreign);
    }
  }
  // Nothing half-sent counts: the file is stored whole by the next try, with its album
  // art and its companion file beside it.
  if (!dest.HoldsSession()) Connect(dest);
  const std::string art = Pattern(3000, 'j');
  const std::string cue = library + "/Mara/Harbour/Gull.cue";
  DestinationTestEnv::WriteText(cue, "FILE \"Gull.flac\" WAVE");
  for (int round = 0; round < 2; ++round) {
    STCopyFileShared transfer;
    transfer.AlbumArt.WriteAt(0, reinterpret_cast<const uint8_t*>(art.data()), art.size());
    transfer.AdditionalFiles.Add(DestinationTestEnv::W(cue));
    int64_t added = 0;
    bool stop = false;
    ASSERT_TRUE(StoreTrack(dest, kGull, kNaming, 0, transfer, &added, &stop)) << env.LogText();
  }
  EXPECT_EQ(OnPhone("/Mara/Harbour/Gull.flac"), Source(kGull));
  EXPECT_EQ(OnPhone("/Mara/Harbour/folder.jpg"), art);
  EXPECT_EQ(OnPhone("/Mara/Harbour/Gull.cue"), DestinationTestEnv::ReadText(cue));
  EXPECT_EQ(dest.GetStoredBytes(), static_cast<int64_t>(kGull.bytes));
  // The second store finds both beside the file already, with their sizes.
  const std::string log = env.LogText();
  EXPECT_EQ(Count(log, "    Storing folder.jpg"), 1u) << log;
  EXPECT_EQ(Count(log, "    Storing Additional File /Mara/Harbour/Gull.cue"), 1u) << log;
}

TEST_F(DarivaBackEndTest, TheHandshakeReadsTheVersionAndGivesUpOnNonsense) {
  // Without the key the app speaks version 1, and uploads push raw bytes.
  {
    clFileAccessDariva dest(Quick());
    app->SetProtocol("");
    Connect(dest);
    ASSERT_TRUE(OpenDestination(dest));
    EXPECT_EQ(dest.ProtocolVersion(), 1u);
    ASSERT_TRUE(Store(dest, kGull));
    EXPECT_EQ(app->Count("store /Mara/Harbour/Gull.flac"), 1u);
  }
  // A version that is no number is a malformed reply: the handshake waits for a fresh
  // connection, which never comes here; the run does not ask to be repeated.
  {
    clFileAccessDariva dest(Quick());
    app->SetProtocol("2.0");
    Connect(dest);
    EXPECT_FALSE(OpenDestination(dest));
    EXPECT_NE(env.LogText().find("handshake failure: network timeout"), std::string::npos) << env.LogText();
    EXPECT_EQ(dest.OpenFailure(), XStr(L"handshake failure: network timeout"));
    EXPECT_FALSE(dest.WantsAnotherRun());
    EXPECT_FALSE(dest.Opened());
  }
  // An app that is not paired is never asked anything.
  {
    clFileAccessDariva dest(Quick());
    settings.SetTag(L"dariva2000_ClientID", L"");
    app->ClearLog();
    Connect(dest);
    EXPECT_FALSE(OpenDestination(dest));
    EXPECT_FALSE(dest.PollDevice(0, 0, settings));
    EXPECT_FALSE(dest.IsAccessible(settings));
    EXPECT_EQ(app->Count("system"), 0u);
  }
}

TEST_F(DarivaBackEndTest, AFirstSyncDeletesOrphansOnlyWhereItStoredFiles) {
  DestinationTestEnv::WriteText(phone + "/Mara/Harbour/Old take.flac", "left from an earlier computer");
  DestinationTestEnv::WriteText(phone + "/Mara/Harbour/Gull.flac", Pattern(kGull.bytes, static_cast<char>(kGull.hash)));
  DestinationTestEnv::WriteText(phone + "/Podcasts/Episode.mp3", "the user's own");
  // A first sync that stored nothing knows no file of its own: nothing goes.
  {
    clFileAccessDariva dest(Quick());
    Connect(dest);
    ASSERT_TRUE(OpenDestination(dest));
    EXPECT_TRUE(dest.FinishRun());
    dest.EndRun(true);
    EXPECT_EQ(app->Count("delete"), 0u);
  }
  // One that stored a file deletes the others in that folder, and nothing elsewhere; a
  // file that is already there with its size is adopted, not sent again.
  app->AddListedEntry("/Mara/Harbour", "..", false);
  app->AddListedEntry("/Mara/Harbour", ".", false);
  app->AddListedEntry("/Mara", "..", true);
  app->AddListedEntry("/Mara", ".", true);
  clFileAccessDariva dest(Quick());
  Connect(dest);
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, kTide));
  ASSERT_TRUE(Store(dest, kGull));
  EXPECT_EQ(app->Count("store-http /Mara/Harbour/Gull.flac"), 0u);
  EXPECT_TRUE(dest.FinishRun());
  EXPECT_FALSE(std::filesystem::exists(phone + "/Mara/Harbour/Old take.flac"));
  EXPECT_TRUE(std::filesystem::exists(phone + "/Mara/Harbour/Tide.flac"));
  EXPECT_TRUE(std::filesystem::exists(phone + "/Mara/Harbour/Gull.flac"));
  EXPECT_EQ(DestinationTestEnv::ReadText(phone + "/Podcasts/Episode.mp3"), "the user's own");
  EXPECT_NE(env.LogText().find(" Deleting: /Mara/Harbour/Old take.flac"), std::string::npos);
  // Names that are no names of an entry of that folder are passed over, whether the
  // app lists them as files or as folders.
  for (const std::string& folder : {std::string("/Mara/"), std::string("/Mara/Harbour/")})
    for (const std::string& name : {std::string("."), std::string("..")}) {
      EXPECT_EQ(app->Count("delete " + folder + name), 0u) << folder << name;
      EXPECT_EQ(app->Count("list " + folder + name), 0u) << folder << name;
      EXPECT_EQ(env.LogText().find(" Deleting: " + folder + name), std::string::npos) << folder << name;
    }
  EXPECT_TRUE(std::filesystem::is_directory(phone + "/Mara"));
  // A sync that ran before leaves the app's other files alone.
  settings.SetTag(L"DateLastSync", L"133000000000000000");
  clFileAccessDariva later(Quick());
  Connect(later);
  DestinationTestEnv::WriteText(phone + "/Mara/Harbour/Another.flac", "x");
  ASSERT_TRUE(OpenDestination(later));
  EXPECT_TRUE(later.FinishRun());
  EXPECT_TRUE(std::filesystem::exists(phone + "/Mara/Harbour/Another.flac"));
}

// Titles "." and ".." name no file: each track goes to the app under its own file name
// with its extension, a clash numbered, and storing them again keeps every name.
TEST_F(DarivaBackEndTest, TitlesOfDotsGoUnderTheFilesOwnNames) {
  const std::vector<Track> tracks = {{"A/one.flac", "", "", ".", 201, 300},
                                     {"A/two.flac", "", "", "..", 202, 400},
                                     {"B/one.flac", "", "", ".", 203, 500},
                                     {"B/four.flac", "", "", "..", 204, 600}};
  for (const Track& t : tracks) MakeSource(t);
  clFileAccessDariva dest(Quick());
  Connect(dest);
  ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
  const std::vector<std::string> names = {"/one.flac", "/two.flac", "/one (2).flac", "/four.flac"};
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < tracks.size(); ++i) {
      STCopyFileShared transfer;
      int64_t added = 0;
      bool stop = false;
      ASSERT_TRUE(StoreTrack(dest, tracks[i], L"[title]", 0, transfer, &added, &stop)) << env.LogText();
      EXPECT_EQ(OnPhone(names[i]), Source(tracks[i])) << names[i];
    }
  }
  EXPECT_EQ(Count(env.LogText(), "  Storing /one (2).flac\n"), 2u) << env.LogText();
  EXPECT_EQ(Count(env.LogText(), "  Storing /flac"), 0u) << env.LogText();
  std::vector<std::string> onPhone;
  for (const auto& item : std::filesystem::recursive_directory_iterator(phone))
    if (item.is_regular_file()) onPhone.push_back(item.path().filename().string());
  std::sort(onPhone.begin(), onPhone.end());
  EXPECT_EQ(onPhone, (std::vector<std::string>{"four.flac", "one (2).flac", "one.flac", "two.flac"}));
  dest.EndRun(true);
}

}  // namespace
