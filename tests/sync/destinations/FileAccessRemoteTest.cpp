// The remote destination ("Type" 4) through the relay stand-in, called in the engine's
// order: storing, re-checking, deleting in batches, existence checks in batches of 101,
// the device's names and errors, the pairing and reachability, the polling interval,
// compaction across folders, and the access keys staying in the settings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DestinationFixture.h"
#include "DestinationTestEnv.h"
#include "RelayStandIn.h"
#include "RelayTestClock.h"
#include "foundation/containers/XList.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "foundation/settings/XRegistry.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessRemote.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;

namespace {

using W = DestinationTestEnv;

// The four pairing values, held once as the wide text that goes into the settings. The same
// numbers are written out as integers in each stand.Pair call, so both forms have to change
// together or the destination counts as unpaired. The low part is negative, which carries the sign
// through settings and relay as well.
constexpr uint32_t kSyncID = 3;
constexpr const wchar_t* kHigh = L"7771234567890123";
constexpr const wchar_t* kLow = L"-6669876543210987";
constexpr const wchar_t* kUnique = L"31337";

// The constructor fills the settings and SetUp starts the relay, pairs it and publishes its
// address, so a test only has to open a destination. 5151 returns in the name of the record file,
// FileList-5151.fl.
class FileAccessRemoteTest : public DestinationFixture {
protected:
  FileAccessRemoteTest() : DestinationFixture(L"5151", L"4"), device(env.Root() + "/device"), stand(device) {
    settings.SetTag(L"Remote_AccessSyncID", XStr(static_cast<long long>(kSyncID)).p);
    settings.SetTag(L"Remote_AccessIDHigh", kHigh);
    settings.SetTag(L"Remote_AccessIDLow", kLow);
    settings.SetTag(L"Remote_AccessSourceUnqiue", kUnique);
  }

  void SetUp() override {
    ASSERT_TRUE(stand.Start());
    stand.Pair({kSyncID, 7771234567890123, -6669876543210987, 31337});
    // The destination is never handed the relay's address by a test; it is put in the registry
    // here, before a test body runs.
    XRegistry::SetString(stand.AddressTemplate().c_str(), RemoteRelay::kAddressSetting, L"HKCU",
                         L"Software\\Lindqvar\\Orbisync");
  }

  // Each call brings its own transfer object, so no transfer state passes from one store to the
  // next. A null added is replaced by a local, which lets a caller skip the count and still give a
  // naming pattern.
  bool Store(clFileAccessRemote& dest, const Track& t, bool* stop, int64_t* added = nullptr,
             const wchar_t* naming = L"[artist]/[album]/[title]", int32_t folder = 0) {
    STCopyFileShared transfer;
    int64_t scratch = 0;
    return StoreTrack(dest, t, naming, folder, transfer, added ? added : &scratch, stop);
  }

  // SourceModified is derived as 1000 + hash, so a record made by hand counts as unchanged only if
  // it follows the same rule: hash 100 goes with 1100, as in the batch test.
  std::vector<STFileCheck> Checks(const std::vector<Track>& tracks, bool verify) {
    std::vector<STFileCheck> checks(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
      checks[i].SourceHash = tracks[i].hash;
      checks[i].SourceModified = 1000 + tracks[i].hash;
      checks[i].VerifyOnDevice = verify;
    }
    return checks;
  }

  // The list takes addresses into the vector, and CheckFiles leaves its answers in those elements.
  // The vector must therefore outlive the list and must not grow after this call.
  static void Fill(XList& items, std::vector<STFileCheck>& checks) {
    for (STFileCheck& c : checks) items.Add(&c);
  }

  // The order of these members matters: device has to hold its path before stand is built from it,
  // and clock outlives stand on the way down.
  RelayTestClock clock;
  std::string device;
  RelayStandIn stand;
};

// Four runs over the same device folder, each with a newly created destination. What one run knows
// about the one before can therefore come only from the record file and the device itself.
TEST_F(FileAccessRemoteTest, ARunStoresChecksAndDeletesThroughTheRelay) {
  const std::vector<Track> tracks = {{"a.flac", "Mara", "Harbour", "Tide", 11, 1048577},
                                     {"b.flac", "Mara", "Harbour", "Storm", 12, 70000},
                                     {"sub/c.mp3", "Jon", "Solo", "One", 13, 300}};
  for (const Track& t : tracks) MakeSource(t);
  stand.SetFreeSpace(5000000000);

  int64_t addedInRun = 0;
  // One whole run in the engine's order: open, delete what is no longer wanted, check the rest,
  // store what the check marked, finish. It returns the number of files stored and leaves the sum
  // of their added bytes in addedInRun.
  auto run = [&](const std::vector<Track>& present, bool verify) {
    addedInRun = 0;
    std::unique_ptr<clFileAccessCommon> made(clFileAccessFactory::Create(4));
    auto* dest = static_cast<clFileAccessRemote*>(made.get());
    EXPECT_TRUE(OpenDestination(*dest));
    EXPECT_EQ(dest->GetFreeSpace(), 5000000000);
    // The list names the hashes to keep; recorded files outside it are deleted. With tracks 11 and
    // 12 present, the record of 13 goes.
    XObjSimpleArray<int64_t> keep;
    for (const Track& t : present) *keep.AddNew() = t.hash;
    EXPECT_TRUE(dest->DeleteMissingFiles(0, keep, true));
    std::vector<STFileCheck> checks = Checks(present, verify);
    XList items;
    Fill(items, checks);
    EXPECT_TRUE(dest->CheckFiles(items));
    int stored = 0;
    for (size_t i = 0; i < present.size(); ++i) {
      if (!checks[i].NeedsSync) continue;
      // Both outputs start with values the test would reject, so a store that forgets to set them
      // is noticed.
      bool stop = true;
      int64_t added = -1;
      EXPECT_TRUE(Store(*dest, present[i], &stop, &added));
      EXPECT_FALSE(stop);
      addedInRun += added;
      ++stored;
    }
    EXPECT_TRUE(dest->FinishRun());
    dest->SetLog(nullptr);
    dest->EndRun(true);
    return stored;
  };

  EXPECT_EQ(run(tracks, true), 3);
  EXPECT_EQ(addedInRun, 1048577 + 70000 + 300);
  EXPECT_EQ(W::ReadText(device + "/Mara/Harbour/Tide.flac"), Pattern(1048577, 11));
  EXPECT_EQ(W::ReadText(device + "/Jon/Solo/One.mp3"), Pattern(300, 13));
  // 1048577 is one byte more than 1048576, so the first file needs a second block; the other two
  // fit in one each: 2 + 1 + 1 = 4.
  EXPECT_EQ(stand.BlockSizes().size(), 4u);
  std::string log = env.LogText();
  EXPECT_NE(log.find("  Storing Mara/Harbour/Tide.flac\n"), std::string::npos);
  // The record file is expected to hold 44 bytes for each stored track and nothing else, 132 in
  // all.
  EXPECT_EQ(W::FileSize(env.Profile("FileList-5151.fl")), 3u * 44u);

  // Nothing changed: nothing goes up, the device is asked once about all three.
  stand.ClearRequests();
  EXPECT_EQ(run(tracks, true), 0);
  EXPECT_EQ(stand.Executed("File Transfer"), 0);
  EXPECT_EQ(stand.ExistenceBatches(), std::vector<int>{3});

  // A file gone from the device is stored again.
  fs::remove(device + "/Mara/Harbour/Storm.flac");
  EXPECT_EQ(run(tracks, true), 1);
  EXPECT_EQ(addedInRun, 0);  // the same file again: the stored total does not grow
  EXPECT_TRUE(fs::exists(device + "/Mara/Harbour/Storm.flac"));

  // A source gone: its file is deleted in one batch.
  stand.ClearRequests();
  // Only two tracks are handed in, so hash 13 is missing from the keep list and its file is
  // deleted before the checks run.
  EXPECT_EQ(run({tracks[0], tracks[1]}, false), 0);
  EXPECT_EQ(stand.DeleteBatches(), std::vector<int>{1});
  EXPECT_EQ(stand.DeletedNames(), std::vector<std::string>{"Jon/Solo/One.mp3"});
  EXPECT_FALSE(fs::exists(device + "/Jon/Solo/One.mp3"));
  EXPECT_NE(env.LogText().find(" Deleting: Jon/Solo/One.mp3\n"), std::string::npos);
  // A second object reads the records from disk, which shows that the deletion was saved and not
  // just applied in memory.
  clFileAccessRemote reopened;
  ASSERT_TRUE(OpenDestination(reopened));
  EXPECT_EQ(reopened.FolderList(0)->Count(), 2);

  for (const std::string& p : stand.Problems()) ADD_FAILURE() << p;
}

// 250 items split into 101 + 101 + 48, for the existence checks and for the deletions alike.
TEST_F(FileAccessRemoteTest, ChecksAndDeletionsGoInBatchesOf101) {
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  std::vector<Track> tracks;
  for (int i = 0; i < 250; ++i) {
    const std::string name = "n" + std::to_string(i) + ".mp3";
    tracks.push_back({name, "", "", "", 100 + i, 10});
    int64_t delta = 0;
    // The modified time 1100 + i equals what Checks derives from hash 100 + i, so records and
    // sources agree and only the device's answer can mark an item.
    ASSERT_TRUE(dest.RecordStoredFile(0, 100 + i, 1100 + i, 10, W::W(name).p, &delta));
    // Every third file is on the device, the first one not.
    if (i % 3 == 1) W::WriteText(device + "/" + name, "x");
  }
  // The device answers the first pair with an index outside the list: it is ignored.
  stand.ReplaceFirstExistenceIndex(99999);
  std::vector<STFileCheck> checks = Checks(tracks, true);
  XList items;
  Fill(items, checks);
  ASSERT_TRUE(dest.CheckFiles(items));
  EXPECT_EQ(stand.ExistenceBatches(), (std::vector<int>{101, 101, 48}));
  EXPECT_FALSE(checks[0].NeedsSync);  // missing, but its answer went to no item
  for (int i = 1; i < 250; ++i) EXPECT_EQ(checks[static_cast<size_t>(i)].NeedsSync, i % 3 != 1) << i;

  XObjSimpleArray<int64_t> none;
  // An empty keep list means every record is to go. 167 of the 250 files were never on the device,
  // and their records must disappear as well.
  ASSERT_TRUE(dest.DeleteMissingFiles(0, none, true));
  EXPECT_EQ(stand.DeleteBatches(), (std::vector<int>{101, 101, 48}));
  EXPECT_EQ(dest.FolderList(0)->Count(), 0);
  dest.EndRun(true);
  clFileAccessRemote reopened;
  ASSERT_TRUE(OpenDestination(reopened));
  // With no records left, the reopened destination may have no folder list at all, so the count is
  // tested before list 0 is touched.
  EXPECT_EQ(reopened.FolderListCount() > 0 ? reopened.FolderList(0)->Count() : 0, 0);
  for (const std::string& p : stand.Problems()) ADD_FAILURE() << p;
}

// The record is what tells a later run that a file still has to be deleted. Dropping it while the
// device is silent would leave the file there for good.
TEST_F(FileAccessRemoteTest, AFailedDeletionKeepsItsRecordsForALaterRun) {
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  int64_t delta = 0;
  ASSERT_TRUE(dest.RecordStoredFile(0, 1, 2, 3, L"gone.mp3", &delta));
  stand.PauseDevice(true);
  XObjSimpleArray<int64_t> none;
  // The call still returns true: a deletion that has to wait is logged but does not fail the run.
  EXPECT_TRUE(dest.DeleteMissingFiles(0, none, true));
  EXPECT_EQ(dest.FolderList(0)->Count(), 1);
  EXPECT_NE(env.LogText().find(" Unable to delete 1 files now; a later run deletes them.\n"), std::string::npos);
  stand.PauseDevice(false);
  EXPECT_TRUE(dest.DeleteMissingFiles(0, none, true));
  EXPECT_EQ(dest.FolderList(0)->Count(), 0);
}

// One destination goes through three faults in turn, each of which must end the run, and must then
// store normally without being reopened.
TEST_F(FileAccessRemoteTest, WhatTheDeviceReportsDecidesTheStore) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 21, 5000};
  MakeSource(t);
  const Track empty{"e.flac", "Mara", "Harbour", "Empty", 22, 0};
  MakeSource(empty);
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  // fault is called just before the store it should spoil; lines are the pieces of log text that
  // store has to leave behind.
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::vector<std::string> lines;
  };
  // In the device error case the carriage return and the line feed each become a space, so text
  // from the device cannot start a log line of its own. Entries holding two lines in one string
  // also pin their order.
  const Case cases[] = {
      {"no stored name", [&] { stand.OmitStoredName(1); },
       {"  The destination's reply to the upload is malformed: it names no stored file.\n",
        "  Unable to store Mara/Harbour/Tide.flac\n"}},
      {"device error", [&] { stand.FailNextBlock("disk full\r\nforged line"); },
       {"  Unable to store Mara/Harbour/Tide.flac\ndisk full  forged line\n"}},
      {"not paired", [&] { stand.Unpair(kSyncID); },
       {"  Source computer no longer paired to destination.\n  Unable to store Mara/Harbour/Tide.flac\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    bool stop = false;
    int64_t added = -1;
    EXPECT_FALSE(Store(dest, t, &stop, &added));
    EXPECT_TRUE(stop);
    EXPECT_EQ(added, 0);
    for (const std::string& line : c.lines) EXPECT_NE(env.LogText().find(line), std::string::npos) << env.LogText();
    // Restores the pairing and waits for the relay's queue to empty, so that a block left over
    // from this case cannot be answered during the next one.
    stand.Pair({kSyncID, 7771234567890123, -6669876543210987, 31337});
    ASSERT_TRUE(stand.WaitUntilDrained(kSyncID, 10000));
  }
  // Pairing again at the relay does not reset the flag by itself; the successful store below does.
  EXPECT_TRUE(dest.Unpaired);
  // Then it works again, and an empty file fails alone without ending the run.
  bool stop = true;
  EXPECT_TRUE(Store(dest, t, &stop));
  EXPECT_FALSE(stop);
  EXPECT_FALSE(dest.Unpaired);
  // False together with a cleared stop means that this one file failed and the run may go on to
  // the next.
  EXPECT_FALSE(Store(dest, empty, &stop));
  EXPECT_FALSE(stop);
  EXPECT_NE(env.LogText().find("  Unable to store Mara/Harbour/Empty.flac\n  The file is empty.\n"), std::string::npos);
}

TEST_F(FileAccessRemoteTest, AStallOfTenMinutesEndsTheRunAndTheNextRunCompletes) {
  // The clock is sped up so that the ten-minute wait passes without taking ten real minutes.
  clock.SetSpeedUp(1000000);
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 31, 3000};
  MakeSource(t);
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  stand.PauseDevice(true);
  bool stop = false;
  EXPECT_FALSE(Store(dest, t, &stop));
  EXPECT_TRUE(stop);
  EXPECT_NE(env.LogText().find("  Destination is no longer accessible, please try again later.\n  Unable to store "
                               "Mara/Harbour/Tide.flac\n"),
            std::string::npos);
  dest.EndRun(false);
  stand.PauseDevice(false);
  // Slowed down before the second attempt, to leave the resumed device real time to answer before
  // the wait runs out.
  clock.SetSpeedUp(100);
  ASSERT_TRUE(OpenDestination(dest));
  EXPECT_TRUE(Store(dest, t, &stop));
  EXPECT_FALSE(stop);
  EXPECT_EQ(W::ReadText(device + "/Mara/Harbour/Tide.flac"), Pattern(3000, 31));
}

// A missing key or pairing must set Unpaired, while an unreachable device or relay must not: the
// first needs a new pairing, the second only another try.
TEST_F(FileAccessRemoteTest, OpenSaysWhyTheDeviceCannotBeReached) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    const char* line;
    bool unpaired;
  };
  // The relay case has to stay last: the clean-up at the end of the loop restores key, pairing and
  // online state but does not start the relay again.
  const Case cases[] = {
      {"no keys", [&] { settings.SetTag(L"Remote_AccessIDHigh", L"0"); },
       "Source is no longer paired to a synchronize.\n", true},
      {"unpaired at the relay", [&] { stand.Unpair(kSyncID); }, "Source is no longer paired to a synchronize.\n", true},
      {"device offline", [&] { stand.SetDeviceOnline(false); }, "Destination is not online.\n", false},
      {"relay gone", [&] { stand.Stop(); }, "Destination is not online.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    // A new object for each case, so that Unpaired and Online cannot carry over from the one
    // before.
    clFileAccessRemote dest;
    EXPECT_FALSE(OpenDestination(dest));
    EXPECT_EQ(dest.Unpaired, c.unpaired);
    EXPECT_FALSE(dest.Online);
    EXPECT_NE(env.LogText().find(c.line), std::string::npos);
    settings.SetTag(L"Remote_AccessIDHigh", kHigh);
    stand.Pair({kSyncID, 7771234567890123, -6669876543210987, 31337});
    stand.SetDeviceOnline(true);
  }
}

// PollDevice returns true when the device has come online, not whenever it is online: the last
// call returns false although Online is set.
TEST_F(FileAccessRemoteTest, PollingAsksTheRelayOnceEveryFiveMinutes) {
  clFileAccessRemote dest;
  stand.SetDeviceOnline(false);
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  EXPECT_EQ(stand.RequestCount("Ping"), 1u);
  stand.SetDeviceOnline(true);
  // One second short of the interval, the device is already back but the relay is not asked, so
  // the ping count stays at 1. The next 1000 ms complete the interval.
  clock.Advance(clFileAccessRemote::kPollIntervalMs - 1000);
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  EXPECT_EQ(stand.RequestCount("Ping"), 1u);
  clock.Advance(1000);
  EXPECT_TRUE(dest.PollDevice(0, 0, settings));
  EXPECT_EQ(stand.RequestCount("Ping"), 2u);
  clock.Advance(clFileAccessRemote::kPollIntervalMs);
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  EXPECT_TRUE(dest.Online);
}

// The record is found by the track's hash, not by its name. The second store therefore replaces
// it, adds 0 to the total and has the file under the old name deleted.
TEST_F(FileAccessRemoteTest, StoringUnderANewNameRemovesTheOldFile) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 41, 2000};
  MakeSource(t);
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  bool stop = false;
  ASSERT_TRUE(Store(dest, t, &stop));
  int64_t added = -1;
  ASSERT_TRUE(Store(dest, t, &stop, &added, L"[title] by [artist]"));
  EXPECT_EQ(added, 0);
  EXPECT_EQ(stand.DeletedNames(), std::vector<std::string>{"Mara/Harbour/Tide.flac"});
  EXPECT_FALSE(fs::exists(device + "/Mara/Harbour/Tide.flac"));
  EXPECT_TRUE(fs::exists(device + "/Tide by Mara.flac"));
}

// A reply another process left in the relay's queue under the file id this upload takes
// (block 0, naming another track's file), arriving once the block is out, never becomes
// this track's record: the track is recorded under its own name, and replacing it later
// removes its own file, never the other track's.
TEST_F(FileAccessRemoteTest, AnotherProcesssReplyNeverBecomesThisTracksRecord) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 61, 3000};
  MakeSource(t);
  const std::string other = "Other Artist/Old Album/01 old.mp3";
  W::WriteText(device + "/" + other, "the other track");
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  stand.PauseDevice(true);
  // Taking a number here makes the upload's own number the following one. This holds only while
  // nothing else takes a file number before the thread does.
  const int32_t fileId = RemoteRelay::NextFileNumber() + 1;
  const int32_t mine = RemoteRelay::NextCommandNumber();
  // A command number well away from the upload's own and always positive: 6000 gives 2000, while
  // 12 gives 1000012.
  const std::string theirs = std::to_string(mine > 5000 ? mine - 4000 : mine + 1000000);
  std::atomic<bool> stored{false};
  bool stop = true;
  // Until the join below, only checks that do not return may be used: leaving the test with the
  // thread still joinable would end the whole program. stop is a plain bool and is read only after
  // the join.
  std::thread upload([&] { stored = Store(dest, t, &stop); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The paused device leaves the block in the queue, so a count of 1 shows that the upload has
  // sent it and is waiting for a reply.
  while (stand.Queued(kSyncID) < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // File id and block number match the upload; only the command number and the file name give the
  // reply away as someone else's.
  NTag stale;
  stale.AddTag(L"CmdID", W::W(theirs).p);
  stale.AddTag(L"UnqiueFileID", W::W(std::to_string(fileId)).p);
  stale.AddTag(L"BlockID", L"0");
  stale.AddTag(L"RetFileToNoDevicePath", W::W(other).p);
  XMemBuffer blob;
  stale.ToRawDataUTF8(blob);
  stand.QueueRawReply(kSyncID, theirs, std::string(reinterpret_cast<const char*>(blob.data), blob.used));
  // Waits for the upload to pick up the foreign reply before the device resumes, so that it is met
  // first and the real one only afterwards.
  while (stand.RepliesWaiting(kSyncID) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  stand.PauseDevice(false);
  upload.join();
  EXPECT_TRUE(stored);
  EXPECT_FALSE(stop);
  EXPECT_EQ(W::ReadText(device + "/Mara/Harbour/Tide.flac"), Pattern(3000, 61));

  // Stored under a new name: the file removed is the track's own.
  ASSERT_TRUE(Store(dest, t, &stop, nullptr, L"[title] by [artist]"));
  // The deleted name shows what the record held. Had the foreign reply been accepted, the other
  // track's path would stand here.
  EXPECT_EQ(stand.DeletedNames(), std::vector<std::string>{"Mara/Harbour/Tide.flac"});
  EXPECT_EQ(W::ReadText(device + "/" + other), "the other track");
  EXPECT_TRUE(fs::exists(device + "/Tide by Mara.flac"));
}

// Rewriting one track in folder 3 and one in folder 0 1002 times leaves 1001 outdated entries for
// each, enough for the next store to compact the file.
TEST_F(FileAccessRemoteTest, CompactionKeepsTheRecordsOfEveryFolder) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 51, 100};
  MakeSource(t);
  {
    // The inner scope destroys the writer before the file is opened again, so the superseded count
    // below is taken from what is on disk.
    clFileAccessRemote dest;
    ASSERT_TRUE(OpenDestination(dest));
    int64_t delta = 0;
    for (int i = 0; i < 1002; ++i) {
      // Only the modified time changes from turn to turn; hash and name stay, so each call
      // supersedes the one before and no file has to be deleted.
      ASSERT_TRUE(dest.RecordStoredFile(3, 7, 8 + i, 10, L"seven.mp3", &delta));
      ASSERT_TRUE(dest.RecordStoredFile(0, 9, 8 + i, 10, L"nine.mp3", &delta));
    }
    dest.EndRun(true);
  }
  clFileAccessRemote dest;
  ASSERT_TRUE(OpenDestination(dest));
  EXPECT_GT(dest.SupersededCount(), 1000);
  bool stop = false;
  ASSERT_TRUE(Store(dest, t, &stop));
  EXPECT_EQ(dest.SupersededCount(), 0);
  // Three records remain: hash 7 in folder 3, hash 9 in folder 0 and the track just stored.
  // Compacting only the folder being stored to would lose the first.
  EXPECT_EQ(W::FileSize(env.Profile("FileList-5151.fl")), 3u * 44u);
  EXPECT_TRUE(stand.DeletedNames().empty());
}

TEST_F(FileAccessRemoteTest, TheAccessKeysStayInTheSettings) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 61, 4000};
  MakeSource(t);
  clFileAccessRemote dest;
  EXPECT_EQ(dest.GetCapabilities(), 33);
  NTag sync;
  sync.SetTag(L"Type", L"4");
  clFileAccessCommon::StoreSyncSupports(sync);
  EXPECT_EQ(W::N(sync.GetTag(L"SyncSupports")), "33");

  ASSERT_TRUE(OpenDestination(dest));
  bool stop = false;
  ASSERT_TRUE(Store(dest, t, &stop));
  stand.Unpair(kSyncID);
  // A failed store under a new name, so that the log searched below also holds the lines written
  // when the pairing is gone.
  EXPECT_FALSE(Store(dest, t, &stop, nullptr, L"[title]"));
  dest.EndRun(true);
  // Neither the log nor anything on the device holds a key; a marker never takes them.
  const std::string log = env.LogText();
  // The low key is given without its minus sign, so it is found with or without it. The sync id is
  // not searched for, since a lone 3 can turn up in ordinary text.
  for (const char* key : {"7771234567890123", "6669876543210987", "31337"}) {
    EXPECT_EQ(log.find(key), std::string::npos) << key;
    for (const auto& entry : fs::recursive_directory_iterator(device))
      if (entry.is_regular_file()) {
        EXPECT_EQ(W::ReadText(entry.path().string()).find(key), std::string::npos);
      }
  }
  for (const wchar_t* name :
       {L"Remote_AccessSyncID", L"Remote_AccessIDHigh", L"Remote_AccessIDLow", L"Remote_AccessSourceUnqiue"})
    EXPECT_TRUE(clDeviceMarker::IsPrivateSetting(name));
}

}  // namespace
