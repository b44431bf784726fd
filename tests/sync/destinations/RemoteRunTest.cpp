// Whole sync runs of "Type" 4 through the engine and the relay stand-in: the library
// reaches the simulated device, a second run sends nothing, a deleted source is deleted
// in a batch, the device's free space meets the run's limit, and after each fault (a
// ten-minute stall on the test's clock, a lost pairing, a device error, a relay that
// drops every connection, damaged replies) the next run completes. The access keys stay
// in "Syncs.bin".

#include <sys/stat.h>

#include <functional>

#include "RelayStandIn.h"
#include "RelayTestClock.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "sync/SyncRunTestSupport.h"
#include "sync/destinations/RemoteRelay.h"

using namespace runtest;

namespace {

constexpr uint32_t kSyncID = 0x51;  // server 2

class RemoteRunTest : public SyncRunTestBase {
protected:
  RemoteRunTest() : device_(env_.Root() + "/device"), stand_(device_) {}

  void SetUp() override {
    MakeLibrary();
    ASSERT_TRUE(stand_.Start());
    Pair();
    XRegistry::SetString(stand_.AddressTemplate().c_str(), RemoteRelay::kAddressSetting, L"HKCU",
                         L"Software\\Lindqvar\\Orbisync");
    NTag settings;
    DefaultSettings(settings);
    settings.SetTag(L"Type", L"4");
    settings.DeleteTag(L"ShareLocation");
    settings.SetTag(L"Remote_AccessSyncID", XStr(static_cast<long long>(kSyncID)).p);
    settings.SetTag(L"Remote_AccessIDHigh", L"4440001112223334");
    settings.SetTag(L"Remote_AccessIDLow", L"-3339998887776665");
    settings.SetTag(L"Remote_AccessSourceUnqiue", L"97531");
    settings.SetTag(L"WriteUntil", L"50MB free space remains");
    StartEngine(settings);
  }

  void TearDown() override {
    engine_.reset();
    stand_.Stop();
  }

  void Pair() { stand_.Pair({kSyncID, 4440001112223334, -3339998887776665, 97531}); }

  // The files on the device, without the pieces of uploads that never finished.
  std::vector<std::string> DeviceFiles() {
    std::vector<std::string> files = Tree(device_);
    std::erase_if(files, [](const std::string& f) { return f.rfind(".partial-", 0) == 0; });
    return files;
  }

  std::string Detailed() { return ReadUtf16Log(DetailedLog()); }

  RelayTestClock clock_;
  std::string device_;
  RelayStandIn stand_;
};

TEST_F(RemoteRunTest, TheLibraryReachesTheDeviceOnceAndADeletedSourceLeavesIt) {
  std::string log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  const std::vector<std::string> files = DeviceFiles();
  ASSERT_EQ(files.size(), 4u) << Detailed();
  EXPECT_EQ(SyncTestEnv::ReadBytes(device_ + "/Mara/Harbour/Beacon.mp3"),
            SyncTestEnv::ReadBytes(Album() + "/Beacon.mp3"));
  const int sent = stand_.Executed("File Transfer");
  EXPECT_EQ(sent, static_cast<int>(stand_.BlockSizes().size()));

  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
  EXPECT_EQ(stand_.Executed("File Transfer"), sent);

  fs::remove(Album() + "/Gull.flac");
  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(stand_.DeleteBatches(), std::vector<int>{1});
  EXPECT_EQ(DeviceFiles().size(), 3u);
  for (const std::string& f : DeviceFiles()) EXPECT_EQ(f.find("Gull"), std::string::npos) << f;

  // The keys are in the settings file, which only the user may read, and nowhere else.
  std::unique_ptr<NTag> saved = SavedSettings(L"DateLastSync");
  ASSERT_TRUE(saved);
  EXPECT_EQ(SyncTestEnv::ReadBytes(Profile("Syncs.bin")).empty(), false);
  EXPECT_EQ(DestinationText(Profile("Syncs.bin")).empty(), false);
  EXPECT_EQ(saved->GetTag(L"Remote_AccessIDHigh"), L"4440001112223334");
  struct stat st {};
  ASSERT_EQ(stat(Profile("Syncs.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& text : {ReadUtf16Log(SummaryLog()), Detailed()})
    for (const char* key : {"4440001112223334", "3339998887776665", "97531"})
      EXPECT_EQ(text.find(key), std::string::npos) << key;
  for (const std::string& p : stand_.Problems()) ADD_FAILURE() << p;
}

TEST_F(RemoteRunTest, TheDevicesFreeSpaceMeetsTheRunsLimit) {
  stand_.SetFreeSpace(50 * 1048576 + 100);
  std::string log = RunOnce();
  EXPECT_NE(log.find(" Exiting sync, free space of"), std::string::npos) << log << Detailed();
  EXPECT_TRUE(DeviceFiles().empty());
  EXPECT_EQ(stand_.Executed("GetDestFreeSpace"), 1);

  stand_.SetFreeSpace(int64_t(1) << 40);
  log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(DeviceFiles().size(), 4u);
}

// A free-space reply lost or damaged on the way tells nothing of the device's room: the
// run says the device did not answer and stores everything, never "free space of 0
// bytes is below the specified minimum".
TEST_F(RemoteRunTest, AFreeSpaceReplyLostOrDamagedIsNoFullDevice) {
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  const Case cases[] = {
      {"the command lost by the relay", [&] { stand_.LoseCommands(1); }},
      {"a reply whose free space is no number",
       [&] {
         // The run's first command asks for the free space: it takes the next number.
         const std::string id = std::to_string(RemoteRelay::NextCommandNumber() + 1);
         NTag reply;
         reply.AddTag(L"CmdID", XStr::FromUTF8(id.c_str()).p);
         reply.AddTag(L"DestFreeSpace", L"12abc");
         XMemBuffer blob;
         reply.ToRawDataUTF8(blob);
         stand_.QueueRawReply(kSyncID, id, std::string(reinterpret_cast<const char*>(blob.data), blob.used));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeMp3("free " + std::to_string(++n));
    Touch(Album() + "/Beacon.mp3", 100 + n);
    c.fault();
    const size_t earlier = Detailed().size();
    const std::string log = RunOnce();
    EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
    EXPECT_EQ(log.find("free space of"), std::string::npos) << log;
    const std::string detailed = Detailed();
    EXPECT_NE(detailed.find("  The device did not answer the request for its free space; the minimum free space is "
                            "not checked in this run.",
                            earlier),
              std::string::npos)
        << detailed;
    EXPECT_EQ(DeviceFiles().size(), 4u);
    EXPECT_EQ(SyncTestEnv::ReadBytes(device_ + "/Mara/Harbour/Beacon.mp3"),
              SyncTestEnv::ReadBytes(Album() + "/Beacon.mp3"));
  }
  // The device's own "cannot tell" (-1) is no fault of the way: the run goes on quietly.
  stand_.SetFreeSpace(-1);
  MakeMp3("free unknown");
  Touch(Album() + "/Beacon.mp3", 200);
  const size_t before = Detailed().size();
  const std::string log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
  EXPECT_EQ(Detailed().find("did not answer the request for its free space", before), std::string::npos);
  for (const std::string& p : stand_.Problems()) ADD_FAILURE() << p;
}

TEST_F(RemoteRunTest, AfterEachFaultTheNextRunCompletes) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::function<void()> mend;
    const char* line;
    // Faults the client gets over complete the faulty run itself.
    // (An incomplete run names its cause, or points to the detailed log.)
    const char* outcome = "Sync incomplete";
  };
  const Case cases[] = {
      {"a ten-minute stall",
       [&] {
         clock_.SetSpeedUp(1000000);
         stand_.PauseTransfers(true);
       },
       [&] {
         stand_.PauseTransfers(false);
         clock_.SetSpeedUp(100);
       },
       "  Destination is no longer accessible, please try again later.\n",
       "the device took no command through the relay for 10 minutes"},
      {"the pairing ended", [&] { stand_.Unpair(kSyncID); }, [&] { Pair(); },
       "Source is no longer paired to a synchronize.\n"},
      {"a device error", [&] { stand_.FailNextBlock("no room"); }, [] {}, "\nno room\n"},
      {"a relay that drops every connection", [&] { stand_.DropRequests(1000000); }, [&] { stand_.DropRequests(0); },
       "Destination is not online.\n"},
      {"damaged replies", [&] { stand_.CorruptReplyCrcs(2); }, [] {},
       "  A reply from the relay failed its CRC check; it is read again later.\n", "Successfully completed in"},
      {"a reply without a CmdID",
       [&] {
         NTag stray;
         stray.AddTag(L"UnqiueFileID", L"1");
         XMemBuffer blob;
         stray.ToRawDataUTF8(blob);
         stand_.QueueRawReply(kSyncID, "", std::string(reinterpret_cast<const char*>(blob.data), blob.used));
       },
       [] {}, "  A reply without a \"CmdID\" matches no command; it was dropped.\n", "Successfully completed in"},
      {"an unreadable reply the relay keeps",
       [&] {
         std::string bytes(300, '\0');
         for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 17);
         stand_.QueueRawReply(kSyncID, "5", bytes);
       },
       [&] {
         RemoteRelay relay;
         relay.SetAddress(XStr(stand_.AddressTemplate().c_str()));
         STRelayIdentity identity;
         identity.SyncID = kSyncID;
         identity.AccessIDHigh = 4440001112223334;
         identity.AccessIDLow = -3339998887776665;
         identity.Unique = 97531;
         EXPECT_EQ(relay.SourceRemoveCmd(identity, XStr(L"5"), nullptr), RemoteRelay::kSuccess);
       },
       "  The relay keeps a reply at the head of its queue that it was asked to take away (malformed: it ",
       "the relay keeps a reply it cannot take away at the head of its queue"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source each time, so that every run has something to send.
    MakeMp3("take " + std::to_string(++n));
    Touch(Album() + "/Beacon.mp3", n);
    const size_t before = Detailed().size();
    c.fault();
    std::string log = RunOnce();
    EXPECT_NE(log.find(c.outcome), std::string::npos) << log;
    std::string detailed = Detailed().substr(before);
    for (size_t at; (at = detailed.find('\r')) != std::string::npos;) detailed.erase(at, 1);
    EXPECT_NE(detailed.find(c.line), std::string::npos) << detailed;
    // A fault is said once, not at every read of the queue.
    size_t malformed = 0;
    for (size_t at = 0; (at = detailed.find("malformed", at)) != std::string::npos; ++at) ++malformed;
    EXPECT_LE(malformed, 1u) << detailed;
    c.mend();
    log = RunOnce();
    EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << Detailed();
    EXPECT_EQ(DeviceFiles().size(), 4u);
    EXPECT_EQ(SyncTestEnv::ReadBytes(device_ + "/Mara/Harbour/Beacon.mp3"),
              SyncTestEnv::ReadBytes(Album() + "/Beacon.mp3"));
  }
}

}  // namespace
