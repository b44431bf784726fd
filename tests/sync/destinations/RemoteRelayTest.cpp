// The relay client against the relay stand-in: the request form and the server a SyncID
// picks, command and file numbers, uploads in blocks of 1 MiB, a full queue, lost and
// dropped commands, damaged and malformed replies, the pairing, the ten-minute stall on
// a clock the test controls, TLS, the throttle, and the readers of what the relay sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DestinationTestEnv.h"
#include "RelayStandIn.h"
#include "RelayTestClock.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/SuiteCertificates.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr2Number.h"
#include "sync/destinations/RemoteRelay.h"
#include "sync/destinations/XFileTransferThrottle.h"
#include "tags/NTag.h"

namespace {

using W = DestinationTestEnv;

// Bytes that differ with the seed.
std::string Pattern(size_t bytes, unsigned seed) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(seed + i * 31 + i / 4099);
  return text;
}

std::string Blob(NTag& tags) {
  XMemBuffer blob;
  tags.ToRawDataUTF8(blob);
  return std::string(reinterpret_cast<const char*>(blob.data), blob.used);
}

class RemoteRelayTest : public SuiteCertificates<::testing::Test> {
protected:
  static constexpr uint32_t kSyncID = 675;  // server (675 & 15) + 1 = 4

  RemoteRelayTest() : device_(env_.Root() + "/device"), stand_(device_) {
    identity_.SyncID = kSyncID;
    identity_.AccessIDHigh = 8123456789012345;
    identity_.AccessIDLow = -5550001112223334;
    identity_.Unique = 424242;
  }

  void SetUp() override {
    ASSERT_TRUE(stand_.Start());
    stand_.Pair({identity_.SyncID, identity_.AccessIDHigh, identity_.AccessIDLow, identity_.Unique});
    client_.SetAddress(XStr(stand_.AddressTemplate().c_str()));
    client_.SetLog(env_.Log());
  }

  std::string Source(const std::string& name, size_t bytes, unsigned seed) {
    const std::string path = env_.Root() + "/src/" + name;
    W::WriteText(path, Pattern(bytes, seed));
    return path;
  }

  NTag StoreCommand(const std::string& name) {
    NTag command;
    command.AddTag(L"CmdSubAction", L"StoreRemoteFile");
    command.AddTag(L"FileToNoDevicePath", W::W(name).p);
    return command;
  }

  int Send(const std::string& path, const std::string& name, NTag& reply, XStr& error, int32_t throttle = 0) {
    NTag command = StoreCommand(name);
    return client_.SendFile(identity_, W::W(path).p, command, reply, error, throttle);
  }

  std::string Stored(const std::string& name) { return W::ReadText(device_ + "/" + name); }

  void ExpectNoProblems() {
    for (const std::string& p : stand_.Problems()) ADD_FAILURE() << "the relay saw " << p;
  }

  DestinationTestEnv env_;
  std::string device_;
  RelayStandIn stand_;
  RemoteRelay client_;
  STRelayIdentity identity_;
};

TEST_F(RemoteRelayTest, EachSyncIDReachesItsServerWithTheRelaysRequestForm) {
  RelayTestClock clock;
  stand_.SetSyncName("K\xC3\xBC" "che & Bad");
  for (uint32_t id : {0u, 1u, 15u, 16u, 31u, 0x12345u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    STRelayIdentity who = identity_;
    who.SyncID = id;
    stand_.Pair({id, who.AccessIDHigh, who.AccessIDLow, who.Unique});
    stand_.ClearRequests();
    EXPECT_EQ(client_.PingStatus(who), RemoteRelay::kSuccess);
    STRelayStatus status;
    status.WantName = true;
    EXPECT_EQ(client_.Ping(who, status, nullptr), 0);
    EXPECT_EQ(W::N(status.SyncName), "K\xC3\xBC" "che & Bad");
    const auto requests = stand_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.Server, static_cast<int>((id & 15) + 1));
      EXPECT_EQ(r.Line, "GET  HTTP/1.0");
    }
    // Identity first, then the request's own header, then what the HTTP class adds.
    const auto& h = requests[1].Headers;
    ASSERT_GE(h.size(), 10u);
    EXPECT_EQ(h[2].second, std::to_string(id));
    EXPECT_EQ(h[3].second, "8123456789012345");
    EXPECT_EQ(h[4].second, "-5550001112223334");
    EXPECT_EQ(h[5].second, "424242");
    EXPECT_EQ(h[6].second, "0");
    EXPECT_EQ(h[7].first, "NeedSyncName");
    EXPECT_EQ(h[8].first, "User-Agent");
    EXPECT_EQ(h[9].first, "Host");
  }
  EXPECT_EQ(RemoteRelay::ServerNumber(identity_), 4u);
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, CommandsWithoutAnIdTakeTheNextNumberAndFilesTheirOwn) {
  RelayTestClock clock;
  stand_.PauseDevice(true);
  NTag none;
  none.AddTag(L"CmdAction", L"GetDestFreeSpace");
  NTag empty;
  empty.AddTag(L"CmdAction", L"GetDestFreeSpace");
  empty.AddTag(L"CmdID", L"");
  NTag given;
  given.AddTag(L"CmdAction", L"GetDestFreeSpace");
  given.AddTag(L"CmdID", L"77");
  ASSERT_EQ(client_.IssueCmd(identity_, none, nullptr, nullptr), RemoteRelay::kSuccess);
  ASSERT_EQ(client_.IssueCmd(identity_, empty, nullptr, nullptr), RemoteRelay::kSuccess);
  ASSERT_EQ(client_.IssueCmd(identity_, given, nullptr, nullptr), RemoteRelay::kSuccess);
  const int64_t first = XStr2Number::Str_Int64(none.GetTag(L"CmdID"));
  EXPECT_GT(first, 0);
  EXPECT_EQ(XStr2Number::Str_Int64(empty.GetTag(L"CmdID")), first + 1);
  EXPECT_EQ(W::N(given.GetTag(L"CmdID")), "77");
  EXPECT_EQ(stand_.Queued(kSyncID), 3u);
  const int32_t file = RemoteRelay::NextFileNumber();
  EXPECT_EQ(RemoteRelay::NextFileNumber(), file + 1);
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, FilesGoUpInBlocksOfOneMebibyte) {
  RelayTestClock clock;
  struct Case {
    size_t bytes;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {1048576, {1048576}},
      {1048577, {1048576, 1}},
      {3 * 1048576, {1048576, 1048576, 1048576}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    stand_.ClearRequests();
    const std::string name = "Album/track" + std::to_string(++n) + ".flac";
    const std::string source = Source("s" + std::to_string(n), c.bytes, static_cast<unsigned>(n));
    NTag reply;
    XStr error;
    EXPECT_EQ(Send(source, name, reply, error), RemoteRelay::kSuccess);
    EXPECT_TRUE(error.IsEmpty()) << W::N(error);
    EXPECT_EQ(stand_.BlockSizes(), c.blocks);
    if (c.bytes == 0) {
      // No blocks, no request at all.
      EXPECT_TRUE(stand_.Requests().empty());
      continue;
    }
    // Each block went once: replies that wait are read before anything is sent again.
    EXPECT_EQ(stand_.Executed("File Transfer"), static_cast<int>(c.blocks.size()));
    EXPECT_EQ(W::N(reply.GetTag(L"RetFileToNoDevicePath")), name);
    EXPECT_EQ(Stored(name), Pattern(c.bytes, static_cast<unsigned>(n)));
    // The uploads of one file share a connection.
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
  }
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, AFullQueueHoldsTheBlocksBackUntilTheDeviceCatchesUp) {
  RelayTestClock clock;
  stand_.PauseDevice(true);
  const size_t bytes = 20 * 1048576 + 5;
  const std::string source = Source("big", bytes, 9);
  std::atomic<int> result{0};
  NTag reply;
  XStr error;
  std::thread upload([&] { result = Send(source, "big.wav", reply, error); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (stand_.Queued(kSyncID) < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Many passes later nothing more has gone out.
  const size_t pings = stand_.RequestCount("Ping");
  while (stand_.RequestCount("Ping") < pings + 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stand_.Queued(kSyncID), 20u);
  EXPECT_EQ(stand_.RequestCount("IssueCmd"), 20u);
  stand_.PauseDevice(false);
  upload.join();
  EXPECT_EQ(result, RemoteRelay::kSuccess);
  EXPECT_EQ(stand_.MaxQueued(kSyncID), 20u);
  EXPECT_EQ(stand_.Executed("File Transfer"), 21);
  EXPECT_EQ(Stored("big.wav"), Pattern(bytes, 9));
  EXPECT_NE(env_.LogText().find("  The relay's queue for the destination is full (20 commands); waiting for the "
                                "destination."),
            std::string::npos);
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, AStallOfTenMinutesEndsTheUploadAndTheNextOneCompletes) {
  RelayTestClock clock(1000000);
  stand_.PauseDevice(true);
  const std::string first = Source("first", 2 * 1048576, 1);
  NTag reply;
  XStr error;
  const uint64_t started = clock.NowMs();
  EXPECT_EQ(Send(first, "first.flac", reply, error), RemoteRelay::kNotOnline);
  const uint64_t waited = clock.NowMs() - started;
  EXPECT_GT(waited, RemoteRelay::kStallMs);
  EXPECT_LT(waited, RemoteRelay::kStallMs + 60000);
  EXPECT_FALSE(std::filesystem::exists(device_ + "/first.flac"));

  // The device comes back: the stalled blocks are executed and their replies, which
  // belong to no upload now, are dropped on the way.
  stand_.PauseDevice(false);
  clock.SetSpeedUp(100);
  const std::string second = Source("second", 1048577, 2);
  EXPECT_EQ(Send(second, "second.flac", reply, error), RemoteRelay::kSuccess);
  EXPECT_EQ(Stored("second.flac"), Pattern(1048577, 2));
  EXPECT_TRUE(stand_.WaitUntilDrained(kSyncID, 10000));
  int64_t space = 0;
  stand_.SetFreeSpace(123456789);
  EXPECT_EQ(client_.GetDestFreeSpace(identity_, space), RemoteRelay::kSuccess);
  EXPECT_EQ(space, 123456789);
  EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, FaultsOnTheWayAreSurvivedWithTheirLogLines) {
  struct Case {
    const char* name;
    std::function<void(RelayStandIn&)> fault;
    const char* line;
  };
  const Case cases[] = {
      {"bad CRC", [](RelayStandIn& s) { s.CorruptReplyCrcs(3); },
       "  A reply from the relay failed its CRC check; it is read again later."},
      {"dropped pings", [](RelayStandIn& s) { s.DropRequests(3, "Ping"); }, "  The relay did not answer Ping: "},
      {"dropped uploads", [](RelayStandIn& s) { s.DropRequests(2, "IssueCmd"); },
       "  The relay did not answer IssueCmd: "},
      {"dropped after queuing", [](RelayStandIn& s) { s.DropRequests(2, "IssueCmd", true); },
       "  The relay did not answer IssueCmd: "},
      {"dropped reads", [](RelayStandIn& s) { s.DropRequests(2, "ReadWaitingCmd"); },
       "  The relay did not answer ReadWaitingCmd: "},
      {"lost commands", [](RelayStandIn& s) { s.LoseCommands(2); }, "  The relay lost 2 blocks of "},
  };
  RelayTestClock clock;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault(stand_);
    const std::string name = "fault" + std::to_string(++n) + ".flac";
    const std::string source = Source(name, 1048576 + 10, static_cast<unsigned>(n));
    NTag reply;
    XStr error;
    EXPECT_EQ(Send(source, name, reply, error), RemoteRelay::kSuccess);
    EXPECT_EQ(Stored(name), Pattern(1048576 + 10, static_cast<unsigned>(n)));
    EXPECT_NE(env_.LogText().find(c.line), std::string::npos) << env_.LogText();
    EXPECT_TRUE(stand_.WaitUntilDrained(kSyncID, 10000));
  }
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, ABlockTheRelayKeepsLosingEndsTheUpload) {
  RelayTestClock clock;
  stand_.LoseCommands(1000);
  const std::string source = Source("lost", 100, 3);
  NTag reply;
  XStr error;
  EXPECT_EQ(Send(source, "lost.flac", reply, error), RemoteRelay::kFailed);
  EXPECT_NE(W::N(error).find("The relay lost block 0 of "), std::string::npos) << W::N(error);
  EXPECT_EQ(stand_.RequestCount("IssueCmd"), static_cast<size_t>(RemoteRelay::kMaxBlockSends));
}

TEST_F(RemoteRelayTest, AnUnpairedSourceIsToldSoByEveryRequest) {
  RelayTestClock clock;
  stand_.Unpair(kSyncID);
  STRelayStatus status;
  EXPECT_EQ(client_.Ping(identity_, status, nullptr), 1);
  EXPECT_EQ(client_.PingStatus(identity_), RemoteRelay::kNotPaired);
  NTag command;
  command.AddTag(L"CmdAction", L"GetDestFreeSpace");
  EXPECT_EQ(client_.IssueCmd(identity_, command, nullptr, nullptr), RemoteRelay::kNotPaired);
  NTag reply;
  EXPECT_EQ(client_.ReadWaitingCmd(identity_, reply, nullptr), RemoteRelay::kNotPaired);
  EXPECT_EQ(client_.SourceRemoveCmd(identity_, XStr(L"5"), nullptr), RemoteRelay::kNotPaired);
  int64_t space = 0;
  EXPECT_EQ(client_.GetDestFreeSpace(identity_, space), RemoteRelay::kNotPaired);
  XStr error;
  EXPECT_EQ(Send(Source("x", 10, 1), "x.flac", reply, error), RemoteRelay::kNotPaired);
  // The device being offline is another answer.
  stand_.Pair({identity_.SyncID, identity_.AccessIDHigh, identity_.AccessIDLow, identity_.Unique});
  stand_.SetDeviceOnline(false);
  EXPECT_EQ(client_.PingStatus(identity_), RemoteRelay::kNotOnline);
  stand_.Stop();
  EXPECT_EQ(client_.PingStatus(identity_), RemoteRelay::kNotOnline);
  EXPECT_NE(env_.LogText().find("  The relay did not answer Ping: "), std::string::npos);
}

TEST_F(RemoteRelayTest, ACommandWaitsForItsOwnReplyAndDropsTheOthers) {
  RelayTestClock clock;
  NTag other;
  other.AddTag(L"CmdID", L"1");
  other.AddTag(L"DestFreeSpace", L"1");
  stand_.QueueRawReply(kSyncID, "1", Blob(other));
  other.SetTag(L"CmdID", L"2");
  stand_.QueueRawReply(kSyncID, "2", Blob(other));
  stand_.SetFreeSpace(987654321012);
  int64_t space = 0;
  EXPECT_EQ(client_.GetDestFreeSpace(identity_, space), RemoteRelay::kSuccess);
  EXPECT_EQ(space, 987654321012);
  EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);

  // No reply at all: the command ends at its time-out.
  stand_.PauseDevice(true);
  NTag command;
  command.AddTag(L"CmdAction", L"GetDestFreeSpace");
  NTag reply;
  const uint64_t before = clock.NowMs();
  EXPECT_EQ(client_.RunCommand(identity_, 7000, command, reply), RemoteRelay::kFailed);
  EXPECT_GE(clock.NowMs() - before, 7000u);
  EXPECT_EQ(reply.Count(), 0);
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, AMalformedReplyFailsItsCommandWithALogLine) {
  RelayTestClock clock;
  stand_.PauseDevice(true);
  struct Case {
    const char* name;
    std::function<std::string(const std::string& id)> body;
    const char* line;
  };
  const Case cases[] = {
      {"trailing bytes",
       [](const std::string& id) {
         NTag t;
         t.AddTag(L"CmdID", W::W(id).p);
         return Blob(t) + "xyz";
       },
       "  The relay's reply to ReadWaitingCmd is malformed: bytes follow its last item."},
      {"cut item",
       [](const std::string& id) {
         NTag t;
         t.AddTag(L"CmdID", W::W(id).p);
         t.AddTag(L"DestFreeSpace", L"12");
         std::string b = Blob(t);
         b[0] = 3;  // claims a third item
         return b;
       },
       "  The relay's reply to ReadWaitingCmd is malformed: it ends inside item 2."},
      {"free space no number",
       [](const std::string& id) {
         NTag t;
         t.AddTag(L"CmdID", W::W(id).p);
         t.AddTag(L"DestFreeSpace", L"12abc");
         return Blob(t);
       },
       "  The destination's reply to GetDestFreeSpace is malformed: \"DestFreeSpace\" is not a size."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GetDestFreeSpace takes the next command number.
    const std::string id = std::to_string(RemoteRelay::NextCommandNumber() + 1);
    stand_.QueueRawReply(kSyncID, id, c.body(id));
    int64_t space = -5;
    const uint64_t before = clock.NowMs();
    EXPECT_EQ(client_.GetDestFreeSpace(identity_, space), RemoteRelay::kFailed);
    EXPECT_EQ(space, -5);
    // It failed on the reply, not at the time-out, and the reply left the queue.
    EXPECT_LT(clock.NowMs() - before, RemoteRelay::kFreeSpaceTimeoutMs);
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
    EXPECT_NE(env_.LogText().find(c.line), std::string::npos) << env_.LogText();
  }
}

// A reply no command can claim (no "CmdID", or one that is no command number of ours)
// is dropped where it stands, with a line in the log, and the replies behind it are read:
// the command gets its answer and an upload completes, instead of both waiting for
// their time-outs behind it.
TEST_F(RemoteRelayTest, RepliesWithoutAUsableIdAreDroppedAndTheQueueGoesOn) {
  RelayTestClock clock;
  struct Case {
    const char* name;
    std::string id;  // as the reply carries it and the relay queued it; none when empty
    const char* line;
  };
  const Case cases[] = {
      {"no CmdID", "", "  A reply without a \"CmdID\" matches no command; it was dropped."},
      {"a blank inside", "7 7", "  A reply that matches no command (\"CmdID\" \"7 7\") was dropped."},
      {"too long for a command number", std::string(100, '9'), "  A reply that matches no command (\"CmdID\" \"999"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NTag bad;
    if (!c.id.empty()) bad.AddTag(L"CmdID", W::W(c.id).p);
    bad.AddTag(L"DestFreeSpace", L"1");

    stand_.QueueRawReply(kSyncID, c.id, Blob(bad));
    stand_.SetFreeSpace(4444 + n);
    int64_t space = 0;
    const uint64_t before = clock.NowMs();
    EXPECT_EQ(client_.GetDestFreeSpace(identity_, space), RemoteRelay::kSuccess);
    EXPECT_EQ(space, 4444 + n);
    EXPECT_LT(clock.NowMs() - before, RemoteRelay::kFreeSpaceTimeoutMs);
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
    EXPECT_NE(env_.LogText().find(c.line), std::string::npos) << env_.LogText();

    // An upload with such a reply before its block replies completes without a stall.
    stand_.QueueRawReply(kSyncID, c.id, Blob(bad));
    const std::string name = "Drop/track" + std::to_string(++n) + ".flac";
    const std::string source = Source("drop" + std::to_string(n), 1048577, static_cast<unsigned>(40 + n));
    NTag reply;
    XStr error;
    const uint64_t sent = clock.NowMs();
    EXPECT_EQ(Send(source, name, reply, error), RemoteRelay::kSuccess) << W::N(error);
    EXPECT_LT(clock.NowMs() - sent, RemoteRelay::kStallMs);
    EXPECT_EQ(Stored(name), Pattern(1048577, static_cast<unsigned>(40 + n)));
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
  }
  ExpectNoProblems();
}

// A reply the relay keeps at the head of its queue though it was asked to take it away
// (unreadable bytes, a reply without a "CmdID" or one of another command, each queued
// under an id the removal does not name) is noticed at the next read: the command fails
// at once with one line in the log, nothing is said to be dropped, and from then on
// commands and uploads fail without a request.
TEST_F(RemoteRelayTest, AReplyTheRelayKeepsAtTheHeadStopsTheCommandsWithOneLine) {
  RelayTestClock clock;
  stand_.PauseDevice(true);
  NTag noId;
  noId.AddTag(L"DestFreeSpace", L"1");
  NTag otherCommand;
  otherCommand.AddTag(L"CmdID", L"1");
  otherCommand.AddTag(L"DestFreeSpace", L"1");
  struct Case {
    const char* name;
    std::string body;
    const char* line;
  };
  const Case cases[] = {
      {"300 unreadable bytes", Pattern(300, 7),
       "  The relay keeps a reply at the head of its queue that it was asked to take away (malformed: it claims "},
      {"no CmdID", Blob(noId),
       "  The relay keeps a reply at the head of its queue that it was asked to take away (malformed: it has no "
       "usable \"CmdID\"); no reply behind it can be read, so the run stops."},
      {"another command's", Blob(otherCommand),
       "  The relay keeps a reply at the head of its queue that it was asked to take away; no reply behind it can be "
       "read, so the run stops."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteRelay client;
    client.SetAddress(XStr(stand_.AddressTemplate().c_str()));
    client.SetLog(env_.Log());
    const size_t logged = env_.LogText().size();
    stand_.QueueRawReply(kSyncID, "5", c.body);
    int64_t space = -5;
    const uint64_t before = clock.NowMs();
    stand_.ClearRequests();
    EXPECT_EQ(client.GetDestFreeSpace(identity_, space), RemoteRelay::kFailed);
    EXPECT_LT(clock.NowMs() - before, 30000u);
    EXPECT_TRUE(client.QueueBlocked());
    // Asked to take it away three times, the relay that keeps it is asked no more.
    const auto asked = stand_.Requests();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const RelayStandIn::Request& r) { return r.Action == "SourceRemoveCmd"; }),
              3);
    stand_.ClearRequests();
    NTag reply;
    XStr error;
    NTag command = StoreCommand("Kept/track.flac");
    EXPECT_EQ(client.SendFile(identity_, W::W(Source("kept", 100, 3)).p, command, reply, error, 0),
              RemoteRelay::kFailed);
    EXPECT_FALSE(error.IsEmpty());
    EXPECT_EQ(stand_.Requests().size(), 0u);
    const std::string added = env_.LogText().substr(logged);
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
    EXPECT_EQ(added.find("dropped"), std::string::npos) << added;
    EXPECT_NE(added.find(c.line), std::string::npos) << added;
    // Taken away by its own id, as a relay that works would have done.
    EXPECT_EQ(client.SourceRemoveCmd(identity_, XStr(L"5"), nullptr), RemoteRelay::kSuccess);
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
  }
}

// Uploads of different processes may meet the device under the same file id: an upload
// under an id that finished before is stored anew, whatever name and bytes it has, and
// its reply names what it stored, never an earlier file's name.
TEST_F(RemoteRelayTest, TheSameFileIdFromAnotherProcessIsAnotherUpload) {
  RelayTestClock clock;
  struct Upload {
    const char* name;
    unsigned seed;
  };
  const Upload uploads[] = {{"Again/first.flac", 1}, {"Again/second.flac", 2}, {"Again/first.flac", 3}};
  for (const Upload& u : uploads) {
    SCOPED_TRACE(u.name);
    const std::string bytes = Pattern(5000, u.seed);
    NTag block = StoreCommand(u.name);
    block.AddTag(L"UnqiueFileID", L"2");
    block.AddTag(L"BlockID", L"0");
    block.AddTag(L"BlockTotalCount", L"1");
    block.AddTag(L"CmdAction", L"File Transfer");
    block.AddTagData(L"Block", bytes.data(), bytes.size());
    NTag reply;
    ASSERT_EQ(client_.RunCommand(identity_, 60000, block, reply), RemoteRelay::kSuccess);
    EXPECT_EQ(W::N(reply.GetTag(L"RetFileToNoDevicePath")), u.name);
    EXPECT_EQ(Stored(u.name), bytes);
  }
  ExpectNoProblems();
}

// The relay may still hold a reply of another process's upload (the application quit or
// killed with an upload queued, the driver beside it) under the file id this upload
// takes: block 0 of that id, naming another track's file. Whether it waits before the
// block goes or arrives once the block is out, it never counts for this upload: with the
// device paused the upload ends at the ten-minute stall naming no stored file, and with
// the device at work the upload's own reply completes it with its own name. A reply with
// one of the upload's own command numbers counts only with that command's file id and
// block.
TEST_F(RemoteRelayTest, AReplyOfAnotherProcessUnderTheSameFileIdNeverCountsTheFileAsStored) {
  RelayTestClock clock(100);
  const std::string other = "Other Artist/Old Album/01 old.mp3";
  // What the reply that does not count carries besides the other track's name.
  enum class Reply { OtherProcess, OwnCommandOtherFile, OwnCommandOtherBlock, OwnCommandOtherCount };
  struct Case {
    const char* name;
    Reply reply;
    bool afterTheBlock;
    bool deviceAnswers;
  };
  const Case cases[] = {
      {"waiting before the block, device paused", Reply::OtherProcess, false, false},
      {"arriving after the block, device paused", Reply::OtherProcess, true, false},
      {"waiting before the block, device at work", Reply::OtherProcess, false, true},
      {"arriving after the block, device at work", Reply::OtherProcess, true, true},
      {"own command number, another file id", Reply::OwnCommandOtherFile, true, true},
      {"own command number, another block", Reply::OwnCommandOtherBlock, true, true},
      {"own command number, another block count", Reply::OwnCommandOtherCount, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_.PauseDevice(true);
    // The numbers this upload will take: the next file id, and command numbers from the
    // next one on. The other process's reply carries one of its own numbers.
    const int32_t fileId = RemoteRelay::NextFileNumber() + 1;
    const int32_t mine = RemoteRelay::NextCommandNumber();
    const int32_t theirs = mine > 5000 ? mine - 4000 : mine + 1000000;
    const auto staleReply = [&](const std::string& id) {
      NTag stale;
      stale.AddTag(L"CmdID", W::W(id).p);
      stale.AddTag(L"UnqiueFileID",
                   W::W(std::to_string(c.reply == Reply::OwnCommandOtherFile ? fileId + 7 : fileId)).p);
      stale.AddTag(L"BlockID", c.reply == Reply::OwnCommandOtherBlock ? L"1" : L"0");
      if (c.reply == Reply::OwnCommandOtherCount) stale.AddTag(L"BlockTotalCount", L"2");
      stale.AddTag(L"RetFileToNoDevicePath", W::W(other).p);
      stand_.QueueRawReply(kSyncID, id, Blob(stale));
    };
    if (!c.afterTheBlock) staleReply(std::to_string(theirs));

    const std::string name = "Own/track" + std::to_string(++n) + ".flac";
    const std::string source = Source("own" + std::to_string(n), 4000, static_cast<unsigned>(60 + n));
    clock.SetSpeedUp(100);
    std::atomic<int> result{0};
    NTag reply;
    XStr error;
    std::thread upload([&] { result = Send(source, name, reply, error); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stand_.Queued(kSyncID) < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(stand_.Queued(kSyncID), 1u);
    if (c.afterTheBlock) {
      const std::vector<std::string> queued = stand_.QueuedIds(kSyncID);
      ASSERT_EQ(queued.size(), 1u);
      staleReply(c.reply == Reply::OtherProcess ? std::to_string(theirs) : queued[0]);
    }
    // The upload has read it (and taken it away) before the device answers.
    while (stand_.RepliesWaiting(kSyncID) > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
    if (c.deviceAnswers)
      stand_.PauseDevice(false);
    else
      clock.SetSpeedUp(1000000);
    upload.join();
    EXPECT_NE(W::N(reply.GetTag(L"RetFileToNoDevicePath")), other);
    if (c.deviceAnswers) {
      EXPECT_EQ(result, RemoteRelay::kSuccess) << W::N(error);
      EXPECT_EQ(W::N(reply.GetTag(L"RetFileToNoDevicePath")), name);
      EXPECT_EQ(Stored(name), Pattern(4000, static_cast<unsigned>(60 + n)));
    } else {
      EXPECT_EQ(result, RemoteRelay::kNotOnline);
      EXPECT_EQ(reply.Count(), 0);
      EXPECT_FALSE(std::filesystem::exists(device_ + "/" + name));
      // The block the device never took goes when it comes back, and its reply is
      // dropped by whatever reads the queue next.
      stand_.PauseDevice(false);
      clock.SetSpeedUp(100);
      EXPECT_TRUE(stand_.WaitUntilDrained(kSyncID, 10000));
      int64_t space = 0;
      EXPECT_EQ(client_.GetDestFreeSpace(identity_, space), RemoteRelay::kSuccess);
    }
    EXPECT_TRUE(error.IsEmpty()) << W::N(error);
    if (c.reply != Reply::OwnCommandOtherFile) {
      EXPECT_NE(env_.LogText().find("  A reply that gives this upload's file id but answers none of its block "
                                    "commands was dropped."),
                std::string::npos)
          << env_.LogText();
    }
    EXPECT_EQ(stand_.RepliesWaiting(kSyncID), 0u);
  }
  ExpectNoProblems();
}

// A reply whose "CmdID" holds a line break cannot go back to the relay in a header line
// as it stands: it would end that line and add lines of its own to the relay's request
// (a header the client never wrote, a second request). Neither dropping the reply nor
// removing by that id sends anything; the log says why, and a command behind such a
// reply ends within its bounds without the reply's lines reaching the relay.
TEST_F(RemoteRelayTest, AReplyIdWithALineBreakNeverReachesARequest) {
  RelayTestClock clock;
  const std::string cases[] = {"7\r\nX-Injected: 1", "7\nX-Injected: 1", "7\rX-Injected: 1", "\r\nX-Injected: 1",
                               "7\r\n\r\nGET  HTTP/1.0"};
  uint32_t n = 0;
  for (const std::string& id : cases) {
    SCOPED_TRACE(::testing::PrintToString(id));
    // A SyncID of its own, so that the reply that stays behind is alone in its queue.
    STRelayIdentity identity = identity_;
    identity.SyncID = kSyncID + 16 * ++n;
    stand_.Pair({identity.SyncID, identity.AccessIDHigh, identity.AccessIDLow, identity.Unique});
    stand_.ClearRequests();
    const size_t logBefore = env_.LogText().size();
    // A client of its own: the client logs a line only when it differs from the last one, and
    // the reply that stays behind may stop the queue for the client that met it.
    RemoteRelay client(env_.Log());
    client.SetAddress(XStr(stand_.AddressTemplate().c_str()));
    NTag bad;
    bad.AddTag(L"CmdID", W::W(id).p);
    bad.AddTag(L"DestFreeSpace", L"1");

    EXPECT_FALSE(client.DropReply(identity, bad, nullptr));
    EXPECT_EQ(client.SourceRemoveCmd(identity, W::W(id), nullptr), RemoteRelay::kFailed);
    EXPECT_EQ(stand_.Requests().size(), 0u);

    stand_.QueueRawReply(identity.SyncID, id, Blob(bad));
    int64_t space = -5;
    EXPECT_EQ(client.GetDestFreeSpace(identity, space), RemoteRelay::kFailed);
    EXPECT_EQ(space, -5);
    EXPECT_EQ(stand_.RequestCount("SourceRemoveCmd"), 0u);
    for (const RelayStandIn::Request& request : stand_.Requests())
      for (const auto& [name, value] : request.Headers) {
        EXPECT_NE(name, "X-Injected") << request.Action;
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << request.Action << " " << name;
      }
    const std::string log = env_.LogText().substr(logBefore);
    EXPECT_NE(log.find("  A reply that matches no command cannot be dropped: its \"CmdID\" cannot be sent back to the "
                       "relay."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("X-Injected"), std::string::npos) << log;
  }
  ExpectNoProblems();
}

TEST_F(RemoteRelayTest, HttpsRelaysAreVerified) {
  RelayTestClock clock;
  // A certificate of the test CA for the sixteen relay addresses.
  const std::string folder = s_certificates->Folder();
  std::string names = "subjectAltName=";
  for (int s = 1; s <= 16; ++s) names += (s > 1 ? "," : "") + std::string("IP:127.0.0.") + std::to_string(s);
  W::WriteText(folder + "/relay.ext", names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const std::string q = "'" + folder + "'";
  ASSERT_EQ(std::system(("cd " + q +
                         " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout relay.key"
                         " -out relay.csr -subj /CN=relay 2>/dev/null && openssl x509 -req -in relay.csr -CA ca.pem"
                         " -CAkey ca.key -CAcreateserial -days 2 -extfile relay.ext -out relay.pem 2>/dev/null")
                            .c_str()),
            0);
  ScopedEnv trust("SSL_CERT_FILE", s_certificates->CaFile());

  RelayStandIn secure(env_.Root() + "/secure-device");
  ASSERT_TRUE(secure.Start(folder + "/relay.pem", folder + "/relay.key"));
  secure.Pair({identity_.SyncID, identity_.AccessIDHigh, identity_.AccessIDLow, identity_.Unique});
  RemoteRelay client(env_.Log());
  client.SetAddress(XStr(secure.AddressTemplate().c_str()));
  ASSERT_EQ(W::N(client.Address()).compare(0, 8, "https://"), 0);
  EXPECT_EQ(client.PingStatus(identity_), RemoteRelay::kSuccess);
  NTag command = StoreCommand("tls.flac");
  NTag reply;
  XStr error;
  const std::string source = Source("tls", 1048580, 4);
  EXPECT_EQ(client.SendFile(identity_, W::W(source).p, command, reply, error, 0), RemoteRelay::kSuccess);
  EXPECT_EQ(W::ReadText(env_.Root() + "/secure-device/tls.flac"), Pattern(1048580, 4));
  secure.Stop();

  // A relay whose certificate nobody vouches for is not talked to.
  RelayStandIn untrusted(env_.Root() + "/untrusted-device");
  ASSERT_TRUE(untrusted.Start(s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey()));
  STRelayIdentity first = identity_;
  first.SyncID = 0;  // 127.0.0.1, a name the certificate holds
  untrusted.Pair({0, first.AccessIDHigh, first.AccessIDLow, first.Unique});
  client.SetAddress(XStr(untrusted.AddressTemplate().c_str()));
  EXPECT_EQ(client.PingStatus(first), RemoteRelay::kNotOnline);
  EXPECT_TRUE(untrusted.Requests().empty());
  EXPECT_NE(env_.LogText().find("  The relay did not answer Ping: "), std::string::npos);
}

TEST_F(RemoteRelayTest, TheThrottleHoldsTheAverageRate) {
  RelayTestClock clock(1000000);
  XFileTransferThrottle open(0, clock.NowMs());
  open.OnSent(50000000);
  const uint64_t before = clock.Slept();
  EXPECT_TRUE(open.Wait(0));
  EXPECT_EQ(clock.Slept(), before);

  const uint64_t begun = clock.NowMs();
  XFileTransferThrottle limited(1000, begun);
  limited.OnSent(100000);
  limited.OnReceived(900000000);  // only what is sent counts
  EXPECT_TRUE(limited.Wait(0));
  // 100000 bytes at 1000 bytes per millisecond: the wait lasts until 100 ms have passed,
  // in steps of 25 ms.
  EXPECT_GE(clock.NowMs() - begun, 100u);
  EXPECT_LE(clock.Slept() - before, 100u);

  // An upload of 2 MiB at 1024 bytes per millisecond lasts at least 2048 ms.
  const std::string source = Source("slow", 2 * 1048576, 5);
  NTag reply;
  XStr error;
  const uint64_t start = clock.NowMs();
  EXPECT_EQ(Send(source, "slow.flac", reply, error, 1024), RemoteRelay::kSuccess);
  EXPECT_GE(clock.NowMs() - start, 2000u);
  EXPECT_EQ(Stored("slow.flac"), Pattern(2 * 1048576, 5));
}

TEST(RemoteRelayReaders, RepliesAreReadStrictly) {
  EXPECT_EQ(RemoteRelay::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(W::N(RemoteRelay::CrcText(0x0BF43926u)), "0BF43926");

  NTag t;
  t.AddTag(L"CmdID", L"42");
  t.AddTagData(L"Block", "\0\1\2", 3);
  const std::string good = Blob(t);
  const std::string crc = W::N(RemoteRelay::CrcText(RemoteRelay::Crc32(good.data(), good.size())));
  struct Case {
    const char* name;
    std::string body;
    std::string crcHeader;  // "-" for none
    bool ok;
    bool crcMatched;
  };
  const std::string lower = [&] {
    std::string s = crc;
    for (char& c : s) c = static_cast<char>(tolower(c));
    return s;
  }();
  const Case cases[] = {
      {"good", good, crc, true, true},
      {"lower-case CRC", good, lower, true, true},
      {"wrong CRC", good, "DEADBEEF", false, false},
      {"no CRC", good, "-", false, true},
      {"CRC no hex", good, "XYZ", false, true},
      {"empty, no CRC", "", "-", true, true},
      {"empty, CRC 0", "", "0", true, true},
      {"empty, CRC 1", "", "1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XStrList headers;
    if (c.crcHeader != "-") headers.Add(W::W("Content-CRC: " + c.crcHeader));
    NTag reply;
    bool matched = true;
    XStr why;
    EXPECT_EQ(RemoteRelay::ReadReplyBody(headers, reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size(),
                                         reply, matched, why),
              c.ok)
        << W::N(why);
    EXPECT_EQ(matched, c.crcMatched);
    if (c.ok && !c.body.empty()) {
      EXPECT_EQ(W::N(reply.GetTag(L"CmdID")), "42");
      ASSERT_NE(reply.FindTag(L"Block"), nullptr);
      EXPECT_EQ(reply.FindTag(L"Block")->Data.size, 3u);
    }
  }

  // Framing: every byte must belong to an item, and every item must be whole.
  auto Bytes = [](std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* why;  // a part of the reason; "" when the message is good
  } frames[] = {
      {"no items", Bytes({0, 0, 0, 0}), ""},
      {"short count", Bytes({0, 0, 0}), "shorter than its item count"},
      {"negative count", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), "claims -1 items"},
      {"too many items", Bytes({0x01, 0x04, 0, 0}), "claims"},
      // A record's size counts its own 4-byte header: anything smaller cannot be one.
      {"record size 0", Bytes({1, 0, 0, 0, 0, 0, 0, 0}), "item 0 has a size that does not fit"},
      {"record size 1", Bytes({1, 0, 0, 0, 1, 0, 0, 0}), "item 0 has a size that does not fit"},
      {"record size 2", Bytes({1, 0, 0, 0, 2, 0, 0, 0}), "item 0 has a size that does not fit"},
      {"record size 3", Bytes({1, 0, 0, 0, 3, 0, 0, 0}), "item 0 has a size that does not fit"},
      {"record size 3 with bytes after it", Bytes({1, 0, 0, 0, 3, 0, 0, 0, 'a', 0, 'b', 0}),
       "item 0 has a size that does not fit"},
      {"record past the end", Bytes({1, 0, 0, 0, 9, 0, 0, 0, 'a', 0, 0}), "item 0 has a size that does not fit"},
      {"second record too small", Bytes({2, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 2, 0, 0, 0}),
       "item 1 has a size that does not fit"},
      {"count beyond the records", Bytes({2, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0}), "it ends inside item 1"},
      {"record of its header alone", Bytes({1, 0, 0, 0, 4, 0, 0, 0}), "item 0 is cut off"},
      {"no value", Bytes({1, 0, 0, 0, 6, 0, 0, 0, 'a', 0}), "item 0 is cut off"},
      {"name and value", Bytes({1, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0}), ""},
      {"data", Bytes({1, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 0, 7}), ""},
      {"trailing", Bytes({1, 0, 0, 0, 8, 0, 0, 0, 'a', 0, 'b', 0, 1}), "bytes follow its last item"},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.name);
    // A buffer of exactly the message's bytes, so that a read past them is one past the
    // allocation.
    const std::vector<uint8_t> bytes(f.bytes.begin(), f.bytes.end());
    NTag reply;
    XStr why;
    EXPECT_EQ(RemoteRelay::ParseMessage(bytes.data(), bytes.size(), reply, why), std::string(f.why).empty())
        << W::N(why);
    EXPECT_NE(W::N(why).find(f.why), std::string::npos) << W::N(why);
    EXPECT_EQ(why.IsEmpty(), std::string(f.why).empty()) << W::N(why);
  }

  // Status fields: counts are numbers, not below zero.
  const struct {
    std::vector<const wchar_t*> lines;
    bool ok;
  } statuses[] = {
      {{L"CmdsInList: 19", L"SourcePickupResponse: 2", L"DestOnlineNow: 2", L"Paired: 1"}, true},
      {{L"CmdsInList: -1"}, false},
      {{L"CmdsInList: 3x"}, false},
      {{L"SourcePickupResponse: 99999999999"}, false},
      {{L"DestOnlineNow: yes"}, false},
      {{L"SyncName: !!"}, false},
      {{}, true},
  };
  for (const auto& s : statuses) {
    XStrList headers;
    for (const wchar_t* line : s.lines) headers.Add(line);
    STRelayStatus status;
    status.WantName = true;
    XStr why;
    EXPECT_EQ(RemoteRelay::ReadStatus(headers, status, why), s.ok) << W::N(why);
    if (s.ok && !s.lines.empty()) {
      EXPECT_EQ(status.CmdsInList, 19);
      EXPECT_EQ(status.SourcePickupResponse, 2);
      EXPECT_TRUE(status.DestOnlineNow);
    }
  }
  XStrList none;
  int64_t validation = 0;
  EXPECT_FALSE(RemoteRelay::ReadValidation(none, validation));
  none.Add(L"Validation: 1");
  EXPECT_TRUE(RemoteRelay::ReadValidation(none, validation));
  EXPECT_EQ(validation, 1);

  const struct {
    const wchar_t* text;
    bool ok;
    int64_t value;
  } numbers[] = {{L"0", true, 0},   {L"-1", true, -1}, {L"9223372036854775807", true, INT64_MAX},
                 {L"-9223372036854775808", true, INT64_MIN}, {L"9223372036854775808", false, 0},
                 {L"", false, 0},   {L"-", false, 0},  {L" 1", false, 0}, {L"1e3", false, 0}};
  for (const auto& n : numbers) {
    int64_t value = 7;
    EXPECT_EQ(RemoteRelay::ParseDecimal(XStr(n.text), value), n.ok) << W::N(XStr(n.text));
    if (n.ok) {
      EXPECT_EQ(value, n.value);
    }
  }
}

}  // namespace
