#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SyncTestEnv.h"
#include "app/modules/BuiltinModules.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XStr2Number.h"
#include "rq/exceptions.h"
#include "rq/thread.h"
#include "rq/wait.h"
#include "sync/SyncLog.h"
#include "sync/SyncPaths.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "tags/NTag.h"

namespace {

using namespace std::chrono_literals;

// What the fake destination and the run double saw and are told to do; shared with the
// functions the engine calls through plain pointers.
struct Script {
  std::mutex Mutex;
  std::vector<std::string> Events;  // "poll", "access", "run:<requested>", "end:<result>"
  std::atomic<bool> PollAnswer{false};
  std::atomic<bool> AccessAnswer{true};
  std::atomic<int> WantAnotherRuns{0};
  std::atomic<int> Runs{0};
  std::atomic<bool> Hold{false};         // the run waits (abortably) while set
  std::atomic<bool> Holding{false};      // a run is waiting
  // Before it waits, the run writes a line of its work (it has begun); without it, it
  // waits as a run does for the index or the device, before anything is done.
  std::atomic<bool> BeginsBeforeHolding{true};
  std::atomic<int> Outcome{1};           // 1 success, 0 failure, 2 throws runtime_error, 3 throws user_abort
  std::atomic<bool> QueueJob{false};
  std::atomic<uint32_t> LastEntry{0};
  std::atomic<bool> EntryHadJobs{false};
  std::atomic<bool> LogSinkSet{false};
  std::string KernelName;  // the thread's names, as the run saw them
  std::string FullName;

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(Mutex);
    Events.push_back(event);
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> guard(Mutex);
    size_t n = 0;
    for (const auto& e : Events) n += e == event;
    return n;
  }
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> guard(Mutex);
    return Events;
  }
};
Script* g_Script = nullptr;

std::string N(const XStr& text) {
  XStr copy(text.p);
  return copy.GetUTF8();
}
std::atomic<uint32_t> g_Ticks{100000};

uint32_t FakeTicks() { return g_Ticks; }

class FakeDestination : public clFileAccessCommon {
public:
  int32_t GetCapabilities() override { return 0; }
  bool StoreFile(int32_t, const wchar_t*, NTag&, const wchar_t*, int64_t, int64_t, STCopyFileShared&, int64_t*,
                 bool*) override {
    return false;
  }
  int64_t GetFreeSpace() override { return -1; }
  bool PollDevice(int32_t arrivals, int32_t departures, NTag&) override {
    EXPECT_EQ(arrivals, 0);
    EXPECT_EQ(departures, 0);
    g_Script->Add("poll");
    return g_Script->PollAnswer.exchange(false);
  }
  bool IsAccessible(NTag&) override {
    g_Script->Add("access");
    return g_Script->AccessAnswer;
  }
  bool WantsAnotherRun() override {
    if (g_Script->WantAnotherRuns > 0) {
      --g_Script->WantAnotherRuns;
      return true;
    }
    return false;
  }
  void EndRun(bool ok) override { g_Script->Add(std::string("end:") + (ok ? "1" : "0")); }
  void SetLog(XFile* log) override {
    g_Script->LogSinkSet = log != nullptr;
    clFileAccessCommon::SetLog(log);
  }
  bool GetFileInfo(const wchar_t*, int64_t*) override { return false; }
  bool DeleteFile(const wchar_t*) override { return false; }
};

// "Type" 7 is the fake destination; every other type has none.
clFileAccessCommon* FakeFactory(int64_t type) { return type == 7 ? new FakeDestination() : nullptr; }

bool RunDouble(clsASync&, NTag& settings, clFileAccessCommon* backEnd, bool requested, uint32_t entry, XFile* summary,
               XFile* detailed, bool&) {
  Script& s = *g_Script;
  s.Add(std::string("run:") + (requested ? "1" : "0"));
  {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> guard(s.Mutex);
    s.KernelName = name;
    s.FullName = RQ::currentThreadName();
  }
  ++s.Runs;
  s.LastEntry = entry;
  EXPECT_TRUE(s.LogSinkSet);
  EXPECT_EQ(static_cast<FakeDestination*>(backEnd)->DetailedLog(), detailed);
  EXPECT_EQ(std::string(settings.GetTag(L"uniqueid").GetUTF8()).empty(), false);
  if (s.QueueJob && g_Engine) {
    STEncodeJobRequest request;
    request.SourcePath = L"/nonexistent/track.zzz";
    request.FileHash = 1;
    g_Engine->Pool().AddJobs(entry, {request});
    bool noMore = true;
    g_Engine->Pool().NextFinishedJob(entry, noMore);
    s.EntryHadJobs = !noMore;
  }
  if (s.Hold) {
    if (s.BeginsBeforeHolding)
      SyncLog::WriteBoth(summary, detailed, XStr(L" Library contains 1 tracks, 1 tracks requiring syncing"));
    s.Holding = true;
    // Leaves through RQ::user_abort when the sync's aborter fires.
    struct Clear {
      ~Clear() { g_Script->Holding = false; }
    } clear;
    while (s.Hold) RQ::sleep(0.01);
  }
  switch (s.Outcome.load()) {
    case 2: throw std::runtime_error("the disk went away");
    case 3: throw RQ::user_abort();
    default: return s.Outcome == 1;
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A UTF-16LE log (byte-order mark skipped) as UTF-8, line ends kept as they are.
std::string DecodeUtf16(const std::vector<uint8_t>& bytes, size_t from = 2) {
  std::wstring wide;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) wide.push_back(static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8));
  XStr text(wide.c_str());
  return text.GetUTF8();
}

class SyncThreadTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  void SetUp() override {
    g_Script = &script;
    g_Ticks = 100000;
    clsASync::SetFileAccessFactory(&FakeFactory);
    clsASync::SetTickSource(&FakeTicks);
    clsSyncManager::SyncsChanged = false;
  }
  void TearDown() override {
    engine.reset();
    clsASync::SetFileAccessFactory(nullptr);
    clsASync::SetTickSource(nullptr);
    g_Script = nullptr;
  }

  // An engine with one sync of the fake destination, run by the double.
  clsASync& StartSync(const wchar_t* id, const wchar_t* whenSync = L"1") {
    engine = std::make_unique<clsSyncManager>();
    NTag settings;
    settings.SetTag(L"uniqueid", id);
    settings.SetTag(L"Type", L"7");
    settings.SetTag(L"ShownName", L"Harbour stick");
    settings.SetTag(L"LibPaths", L"");
    settings.SetTag(L"WhenSync", whenSync);
    settings.SetTag(L"ReSync", L"24");
    EXPECT_EQ(engine->AddSync(settings), 0);
    clsASync& sync = *engine->Syncs[0];
    sync.SetRunFunction(&RunDouble);
    return sync;
  }
  // Waits until the thread has finished the bracket of run number n.
  bool WaitForRuns(clsASync& sync, int n) {
    return WaitUntil([&] { return script.Runs >= n && !sync.Running; });
  }
  static std::vector<uint8_t> Bytes(const XStr& path) { return SyncTestEnv::ReadBytes(N(path)); }

  SyncTestEnv env;
  Script script;
  std::unique_ptr<clsSyncManager> engine;
};

TEST_F(SyncThreadTest, SyncHoursWindows) {
  struct Case {
    const wchar_t* between;
    const wchar_t* from;
    const wchar_t* to;
    int h, m;
    bool within;
  } cases[] = {
      {L"1", L"2200", L"600", 21, 59, false}, {L"1", L"2200", L"600", 22, 0, true},
      {L"1", L"2200", L"600", 23, 59, true},  {L"1", L"2200", L"600", 0, 0, true},
      {L"1", L"2200", L"600", 5, 59, true},   {L"1", L"2200", L"600", 6, 0, false},
      {L"1", L"2200", L"600", 12, 0, false},  {L"1", L"100", L"200", 0, 59, false},
      {L"1", L"100", L"200", 1, 0, true},     {L"1", L"100", L"200", 1, 59, true},
      {L"1", L"100", L"200", 2, 0, false},
      // Start and end in one hour: only the minutes from the start to the end.
      {L"1", L"100", L"130", 0, 59, false},   {L"1", L"100", L"130", 1, 0, true},
      {L"1", L"100", L"130", 1, 29, true},    {L"1", L"100", L"130", 1, 30, false},
      {L"1", L"100", L"130", 1, 45, false},   {L"1", L"100", L"130", 15, 0, false},
      {L"1", L"100", L"130", 0, 0, false},    {L"1", L"400", L"401", 4, 0, true},
      {L"1", L"400", L"401", 4, 1, false},    {L"1", L"400", L"401", 3, 59, false},
      {L"1", L"400", L"401", 12, 0, false},   {L"1", L"2359", L"0", 23, 59, true},
      {L"1", L"2359", L"0", 0, 0, false},     {L"1", L"2359", L"0", 23, 58, false},
      // An end equal to the start: a whole day.
      {L"1", L"400", L"400", 4, 0, true},     {L"1", L"400", L"400", 3, 59, true},
      {L"1", L"100", L"230", 2, 29, true},    {L"1", L"100", L"230", 2, 30, false},
      {L"1", L"2230", L"615", 22, 29, false}, {L"1", L"2230", L"615", 22, 30, true},
      {L"1", L"2230", L"615", 6, 14, true},   {L"1", L"2230", L"615", 6, 15, false},
      {L"0", L"100", L"200", 12, 0, true},    {L"", L"100", L"200", 12, 0, true},
      // Start and end in one hour, the start minute later than the end minute: the window
      // crosses midnight, so only the minutes from the end to the start are outside.
      {L"1", L"145", L"130", 1, 29, true},    {L"1", L"145", L"130", 1, 30, false},
      {L"1", L"145", L"130", 1, 44, false},   {L"1", L"145", L"130", 1, 45, true},
      {L"1", L"101", L"130", 1, 0, false},    {L"1", L"101", L"130", 1, 1, true},
      {L"1", L"1", L"", 0, 0, false},
      {L"1", L"1", L"", 0, 1, true},
  };
  for (const Case& c : cases) {
    NTag settings;
    settings.SetTag(L"SyncBetweenHours", c.between);
    settings.SetTag(L"OnlyBetweenHoursFrom", c.from);
    settings.SetTag(L"OnlyBetweenHoursTo", c.to);
    EXPECT_EQ(clsASync::IsWithinSyncHours(settings, c.h, c.m), c.within)
        << N(XStr(c.from)) << "-" << N(XStr(c.to)) << " at " << c.h << ":" << c.m;
  }
}

TEST_F(SyncThreadTest, TheSettingsFuzzingFoundStayWithinTheirHours) {
  // A window from 00:01 to 00:00 of the next day: 00:00 is outside, every other minute inside.
  const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(
      std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/fuzz/sync_schedule-start-minute-after-the-end-minute-of-the-same-hour.bin");
  ASSERT_GT(bytes.size(), 5u);
  NTag settings;
  settings.FromRawData(bytes.data() + 5, static_cast<int64_t>(bytes.size() - 5));
  ASSERT_EQ(XStr2Number::Str_Int64(settings.GetTag(L"OnlyBetweenHoursFrom").p), 1);
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 60; ++m) EXPECT_EQ(clsASync::IsWithinSyncHours(settings, h, m), h != 0 || m != 0) << h << ":" << m;
}

TEST_F(SyncThreadTest, ReSyncDueOnlyAfterTheIntervalSinceADetection) {
  struct Case {
    uint32_t hours;
    bool detected;
    uint32_t at, now;
    bool due;
  } cases[] = {
      {24, true, 1000, 1000 + 86400000, false},     {24, true, 1000, 1000 + 86400001, true},
      {0, true, 1000, 4000000000u, false},          {24, false, 1000, 1000 + 90000000, false},
      {24, true, 4294967000u, 86400500, true},      // the tick count wrapped in between
      {1200, true, 0, 25032705, true},              // 1200 h overflow the 32-bit product (25,032,704 ms)
  };
  for (const Case& c : cases)
    EXPECT_EQ(clsASync::IsReSyncDue(c.hours, c.detected, c.at, c.now), c.due) << c.hours << " " << c.now;
}

TEST_F(SyncThreadTest, LogsAreRotatedOnlyAboveFourMillionBytes) {
  const std::string folder = env.Root() + "/logs";
  std::filesystem::create_directories(folder);
  const std::string log = folder + "/SyncLog.txt";
  const std::string prev = folder + "/SyncLog-prev.txt";
  SyncTestEnv::WriteBytes(prev, {1, 2, 3});
  SyncTestEnv::WriteBytes(log, std::vector<uint8_t>(4000000, 'a'));
  const XStr path = XStr::FromUTF8(log.c_str());
  clsASync::RotateLog(path.p);
  EXPECT_EQ(std::filesystem::file_size(log), 4000000u);
  EXPECT_EQ(std::filesystem::file_size(prev), 3u);

  SyncTestEnv::WriteBytes(log, std::vector<uint8_t>(4000001, 'a'));
  clsASync::RotateLog(path.p);
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::file_size(prev), 4000001u);

  clsASync::RotateLog(path.p);  // a missing log is left alone
  EXPECT_EQ(std::filesystem::file_size(prev), 4000001u);
}

TEST_F(SyncThreadTest, LogsOlderThanThirtyDaysAreDeleted) {
  const std::string folder = env.Root() + "/Logs-old";
  std::filesystem::create_directories(folder + "/kept.txt");
  const time_t now = 1700000000;
  auto make = [&](const std::string& name, time_t modified) {
    const std::string path = folder + "/" + name;
    if (!std::filesystem::exists(path)) SyncTestEnv::WriteBytes(path, {'x'});
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  make("DetailedLog-old.txt", now - 2592001);
  make("EXACT.TXT", now - 2592000);
  make("older.log", now - 9000000);
  make("kept.txt", now - 9000000);  // a folder
  make("recent.txt", now - 60);
  clsASync::DeleteOldLogs(XStr::FromUTF8(folder.c_str()).p, XFile::FileTimeFromUnix(now));
  EXPECT_FALSE(std::filesystem::exists(folder + "/DetailedLog-old.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/EXACT.TXT"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/older.log"));
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/kept.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/recent.txt"));
}

TEST_F(SyncThreadTest, StatusTextsFollowThePhase) {
  clsASync sync;  // no factory for an empty "Type": the thread stays idle
  struct Case {
    uint32_t phase, percent, remaining;
    const char* text;
  } cases[] = {
      {0, 0, 0, "Idle"},
      {1, 0, 0, "Preparing to sync..."},
      {2, 40, 0, "Syncing 40%"},
      {2, 40, 3, "Syncing 40%: 3 tracks remaining"},
      {3, 0, 0, "Removing Tracks..."},
      {4, 0, 0, "Sorting: Copying to PC"},
      {4, 0, 2, "Sorting: Copying to PC, 2 tracks remaining"},
      {5, 0, 0, "Sorting: Copying from PC"},
      {5, 0, 9, "Sorting: Copying from PC, 9 tracks remaining"},
      {6, 0, 0, "Indexing: 0 tracks found"},
      {7, 0, 0, "Preparing to sync..."},
      {7, 0, 5, "Requiring Sync: 5 tracks"},
      {8, 0, 0, "Alpha Sorting Tracks..."},
      {9, 0, 0, "Waiting for Device..."},
      {10, 0, 0, ""},
  };
  sync.Running = true;
  for (const Case& c : cases) {
    sync.RunPhase = c.phase;
    sync.Percent = c.percent;
    sync.Remaining = c.remaining;
    bool warning = true;
    EXPECT_EQ(N(sync.GetStatusText(nullptr, &warning)), c.text) << c.phase;
    EXPECT_FALSE(warning);
    uint32_t phase, percent, remaining;
    sync.GetProgress(phase, percent, remaining);
    EXPECT_EQ(phase, c.phase);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(remaining, c.remaining);
  }

  sync.Running = false;
  uint32_t phase = 1, percent = 1, remaining = 1;
  sync.GetProgress(phase, percent, remaining);
  EXPECT_EQ(phase + percent + remaining, 0u);
  bool changed = false, warning = true;
  EXPECT_EQ(N(sync.GetStatusText(&changed, &warning)), "Never Synced");
  EXPECT_TRUE(changed);
  EXPECT_FALSE(warning);
  sync.GetStatusText(&changed, &warning);
  EXPECT_FALSE(changed);
  sync.ClearLastStatus();
  sync.GetStatusText(&changed, &warning);
  EXPECT_TRUE(changed);

  // 2024-03-05 07:08:09 UTC (the tests run in UTC).
  const uint64_t when = XFile::FileTimeFromUnix(1709622489);
  sync.SetSetting(L"DateLastSync", XStr2Number::Int64_Str(static_cast<int64_t>(when)).p);
  sync.SetSetting(L"LastSyncIncomplete", L"0");
  EXPECT_EQ(N(sync.GetStatusText(&changed, &warning)), "Last Synced Tue Mar  5 07:08:09 2024\n");
  EXPECT_TRUE(changed);
  EXPECT_FALSE(warning);
  sync.SetSetting(L"LastSyncIncomplete", L"1");
  EXPECT_EQ(N(sync.GetStatusText(&changed, &warning)), "Last Sync Incomplete");
  EXPECT_TRUE(warning);
  sync.SetSetting(L"Type", L"4");
  sync.SetSetting(L"Remote_AccessIDHigh", L"0");
  EXPECT_EQ(N(sync.GetStatusText(&changed, &warning)), "Unpaired, click edit to pair");
  EXPECT_FALSE(warning);
  sync.SetSetting(L"Remote_AccessIDHigh", L"77");
  EXPECT_EQ(N(sync.GetStatusText(&changed, &warning)), "Last Sync Incomplete");
}

TEST_F(SyncThreadTest, ARunIsLoggedAsUtf16WithItsResult) {
  clsASync& sync = StartSync(L"4242");
  const XStr folder = SyncPaths::LogFolder(L"4242");
  const std::string stale = N(folder) + "/DetailedLog-2000-01-01.txt";
  SyncTestEnv::WriteBytes(stale, {0xFF, 0xFE});
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);

  sync.RequestSync();
  ASSERT_TRUE(WaitForRuns(sync, 1));
  EXPECT_EQ(script.Count("run:1"), 1u);
  EXPECT_EQ(script.Count("end:1"), 1u);
  // The kernel keeps 15 bytes of the name; the thread keeps the whole one.
  EXPECT_EQ(script.KernelName, "\"Orbisync Sync ");
  EXPECT_EQ(script.FullName, "\"Orbisync Sync Thread\"");
  EXPECT_FALSE(script.LogSinkSet);  // given back when the bracket ended
  EXPECT_FALSE(std::filesystem::exists(stale));
  // The main processing thread saves the result.
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env.Profile("Syncs.bin"));
    auto records = clsSyncManager::ParseSyncRecords(saved.data(), saved.size());
    return records.size() == 1 && N(records[0]->GetTag(L"LastSyncIncomplete")) == "0" &&
           records[0]->GetTag(L"DateLastSync").Length() > 0;
  }));
  EXPECT_EQ(N(sync.GetSetting(L"LastSyncIncomplete")), "0");
  const int64_t last = XStr2Number::Str_Int64(sync.GetSetting(L"DateLastSync").p);
  const int64_t now = static_cast<int64_t>(XDateTime::NowFileTime());
  EXPECT_LE(now - last, 600000000);  // within a minute
  EXPECT_GE(now, last);

  const XStr summaryPath = SyncPaths::LogFile(L"4242", false);
  const XStr detailedPath = SyncPaths::LogFile(L"4242", true);
  EXPECT_EQ(N(summaryPath), N(folder) + "/SyncLog.txt");
  const XDateTime today = XDateTime::NowLocal();
  EXPECT_EQ(N(detailedPath), N(folder) + "/DetailedLog-" + N(XDateTime::FormatDate(today)) + ".txt");

  const std::regex first("\r\nSync started on \\d{4}-\\d\\d-\\d\\d, \\d\\d:\\d\\d:\\d\\d to Harbour stick\r\n"
                         "Successfully completed in [^\r\n]+\r\n");
  for (const XStr& path : {summaryPath, detailedPath}) {
    const std::vector<uint8_t> bytes = Bytes(path);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    EXPECT_EQ(bytes[2], '\r');  // the empty line before the header, in 16-bit units
    EXPECT_EQ(bytes[3], 0);
    EXPECT_TRUE(std::regex_match(DecodeUtf16(bytes), first)) << DecodeUtf16(bytes);
  }

  // A second run appends, with no second byte-order mark.
  sync.RequestSync();
  ASSERT_TRUE(WaitForRuns(sync, 2));
  const std::string both = DecodeUtf16(Bytes(summaryPath));
  EXPECT_EQ(both.find("\xEF\xBB\xBF"), std::string::npos);
  const std::regex twice("(\r\nSync started on [^\r\n]+\r\nSuccessfully completed in [^\r\n]+\r\n){2}");
  EXPECT_TRUE(std::regex_match(both, twice)) << both;
}

TEST_F(SyncThreadTest, AFailedOrThrowingRunIsRecordedAndItsEntryClosed) {
  clsASync& sync = StartSync(L"-77");
  engine->Pool().SetTransmuterExecutable(XStr(L"/nonexistent/converter"));
  script.Outcome = 2;
  script.QueueJob = true;
  sync.RequestSync();
  ASSERT_TRUE(WaitForRuns(sync, 1));
  EXPECT_TRUE(script.EntryHadJobs);
  bool noMore = false;
  engine->Pool().NextFinishedJob(script.LastEntry, noMore);
  EXPECT_TRUE(noMore);  // the entry and its job are gone
  EXPECT_EQ(script.Count("end:0"), 1u);
  EXPECT_EQ(N(sync.GetSetting(L"LastSyncIncomplete")), "1");
  EXPECT_EQ(N(sync.GetSetting(L"DateLastSync")), "");
  uint32_t phase, percent, remaining;
  sync.GetProgress(phase, percent, remaining);
  EXPECT_EQ(phase, 0u);
  std::string detailed = DecodeUtf16(Bytes(SyncPaths::LogFile(L"-77", true)));
  EXPECT_NE(detailed.find(" Error: the disk went away\r\nSync incomplete (see detailed log).\r\n"), std::string::npos)
      << detailed;

  // Cancelled: the abort shows in the result line; the thread goes on with the next request.
  script.Outcome = 3;
  script.QueueJob = false;
  script.Hold = true;
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  sync.AbortRun();
  ASSERT_TRUE(WaitForRuns(sync, 2));
  std::string summary = DecodeUtf16(Bytes(SyncPaths::LogFile(L"-77", false)));
  EXPECT_NE(summary.find("Sync cancelled.\r\n"), std::string::npos) << summary;
  script.Hold = false;
  script.Outcome = 0;
  sync.RequestSync();
  ASSERT_TRUE(WaitForRuns(sync, 3));
  summary = DecodeUtf16(Bytes(SyncPaths::LogFile(L"-77", false)));
  EXPECT_EQ(summary.rfind("Sync incomplete (see detailed log).\r\n"), summary.size() - 37);
}

TEST_F(SyncThreadTest, ARequestDuringARunStartsExactlyOneMore) {
  clsASync& sync = StartSync(L"31");
  script.Hold = true;
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  EXPECT_TRUE(sync.Running);
  EXPECT_EQ(N(sync.GetStatusText()), "Preparing to sync...");
  sync.RequestSync();
  sync.RequestSync();
  script.Hold = false;
  ASSERT_TRUE(WaitForRuns(sync, 2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(script.Runs, 2);

  // Both were the user's: a request during a run is one too.
  EXPECT_EQ(script.Count("run:1"), 2u);

  // A destination that wants another run gets exactly that one, and nobody asked for it:
  // it keeps to the sync's hours.
  script.WantAnotherRuns = 1;
  sync.RequestSync();
  ASSERT_TRUE(WaitForRuns(sync, 4));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(script.Runs, 4);
  EXPECT_EQ(script.Count("end:1"), 3u);  // the first run of the pair did not end the destination's run
  const std::vector<std::string> events = script.Snapshot();
  std::vector<std::string> runs;
  for (const std::string& event : events)
    if (event.rfind("run:", 0) == 0) runs.push_back(event);
  EXPECT_EQ(runs, (std::vector<std::string>{"run:1", "run:1", "run:1", "run:0"}));
}

std::atomic<int> g_TickCalls{0};
uint32_t CountingTicks() {
  ++g_TickCalls;
  return g_Ticks;
}

// Two objects that carry one sync's id (a list read from a damaged file could hold it
// twice) share its logs and file list: the second runs only after the first has ended.
TEST_F(SyncThreadTest, TwoObjectsOfOneSyncNeverRunAtOnce) {
  clsASync& first = StartSync(L"35");
  {
    std::lock_guard<std::recursive_mutex> guard(engine->ListLock);
    auto twin = std::make_unique<clsASync>();
    {
      std::lock_guard<std::recursive_mutex> syncGuard(twin->Lock);
      std::lock_guard<std::recursive_mutex> firstGuard(first.Lock);
      twin->Settings.CopyFrom(first.Settings);
    }
    twin->SetRunFunction(&RunDouble);
    engine->Syncs.push_back(std::move(twin));
  }
  clsASync& second = *engine->Syncs[1];
  script.Hold = true;
  first.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  clsASync::SetTickSource(&CountingTicks);
  second.RequestSync();
  // The second object's thread looks at the clock once a pass: it passes many times while
  // the first run holds, and never starts its own.
  const int before = g_TickCalls;
  ASSERT_TRUE(WaitUntil([&] { return g_TickCalls > before + 40; }));
  EXPECT_EQ(script.Runs, 1);
  EXPECT_FALSE(second.Running);
  EXPECT_TRUE(second.IsSyncRequested());
  script.Hold = false;
  ASSERT_TRUE(WaitUntil([&] { return first.RunsEnded == 1 && second.RunsEnded == 1; }));
  EXPECT_EQ(script.Runs, 2);
}

TEST_F(SyncThreadTest, ADisabledSyncConsumesTheRequestWithoutRunning) {
  clsASync& sync = StartSync(L"32");
  sync.SetSetting(L"Disabled", L"1");
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return !sync.IsSyncRequested(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(script.Runs, 0);
  EXPECT_EQ(script.Count("access"), 1u);
  EXPECT_FALSE(std::filesystem::exists(N(SyncPaths::LogFile(L"32", false))));

  // A sync without a destination keeps its request until it has one.
  sync.SetSetting(L"Disabled", L"0");
  sync.SetSetting(L"Type", L"99");
  std::this_thread::sleep_for(100ms);
  sync.RequestSync();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sync.IsSyncRequested());
  sync.SetSetting(L"Type", L"7");
  ASSERT_TRUE(WaitForRuns(sync, 1));
}

TEST_F(SyncThreadTest, DetectionAndReSyncFollowTheTicks) {
  clsASync& sync = StartSync(L"33", L"0");
  std::this_thread::sleep_for(100ms);  // the checks of the starting clock are over
  auto polls = [&] { return script.Count("poll"); };
  // Moves the clock and waits until the thread has made the check of that time.
  auto advance = [&](uint32_t to) {
    const size_t before = polls();
    g_Ticks = to;
    ASSERT_TRUE(WaitUntil([&] { return polls() > before; }));
  };
  uint32_t t = 100000;
  advance(t += 2001);
  EXPECT_EQ(script.Runs, 0);

  // Detection starts a run that counts as scheduled, not requested.
  script.PollAnswer = true;
  advance(t += 2001);
  const uint32_t detected = t;
  ASSERT_TRUE(WaitForRuns(sync, 1));
  EXPECT_EQ(script.Count("run:0"), 1u);
  const size_t accessBefore = script.Count("access");  // the one before the run

  // Exactly 24 hours later nothing is due; one more tick beyond the next check it is.
  advance(detected + 86400000);
  advance(detected + 86400000 + 2001);
  ASSERT_TRUE(WaitForRuns(sync, 2));
  EXPECT_EQ(script.Count("access"), accessBefore + 2);  // the re-sync test and the run's own
  EXPECT_EQ(script.Count("run:0"), 2u);

  // A failed accessibility test forgets the detection: no further re-sync checks.
  const uint32_t second = detected + 86400000 + 2001;
  script.AccessAnswer = false;
  advance(second + 86400001 + 1);
  advance(second + 86400001 + 2100);
  const size_t access = script.Count("access");
  EXPECT_EQ(access, accessBefore + 3);
  advance(second + 3 * 86400001);
  advance(second + 4 * 86400001);
  EXPECT_EQ(script.Count("access"), access);
  EXPECT_EQ(script.Runs, 2);

  // Outside the allowed hours nothing is even looked for.
  sync.SetSetting(L"SyncBetweenHours", L"1");
  const XDateTime local = XDateTime::NowLocal();
  const int hour = (local.tm_hour + 2) % 24;
  sync.SetSetting(L"OnlyBetweenHoursFrom", XStr2Number::Int64_Str(hour * 100).p);
  sync.SetSetting(L"OnlyBetweenHoursTo", XStr2Number::Int64_Str(((hour + 1) % 24) * 100).p);
  const size_t pollsBefore = polls();
  g_Ticks = second + 5 * 86400001;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(polls(), pollsBefore);
}

// A mounted volume starts a run only for a sync that runs by itself, and only inside its
// hours: a sync outside them waits for the window, one that runs only on request never
// runs for a mount, however often its volume comes and goes.
TEST_F(SyncThreadTest, AMountStartsOnlyASyncThatRunsByItselfInsideItsHours) {
  const XDateTime local = XDateTime::NowLocal();
  const int hour = (local.tm_hour + 2) % 24;
  struct Case {
    const char* Name;
    const wchar_t* Id;
    const wchar_t* WhenSync;
    bool Outside;  // a window two hours from now
    bool RunsAtOnce;
    bool Waits;
  } cases[] = {
      {"by itself, no window", L"34", L"0", false, true, false},
      {"by itself, outside its window", L"35", L"0", true, false, true},
      {"only on request", L"36", L"1", false, false, false},
      {"only on request, outside its window", L"37", L"1", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    script.Runs = 0;
    // A profile of its own: the syncs of the earlier cases stay out of the engine.
    std::filesystem::remove(env.Profile("Syncs.bin"));
    clsASync& sync = StartSync(c.Id, c.WhenSync);
    sync.SetSetting(L"ReSync", L"0");
    if (c.Outside) {
      sync.SetSetting(L"SyncBetweenHours", L"1");
      sync.SetSetting(L"OnlyBetweenHoursFrom", XStr2Number::Int64_Str(hour * 100).p);
      sync.SetSetting(L"OnlyBetweenHoursTo", XStr2Number::Int64_Str(hour * 100 + 30).p);
    }
    NTag marker;
    marker.SetTag(L"uniqueid", c.Id);
    // Mounts one after the other; a sync that runs at once gets one (more mounts during its
    // run would ask for one more, as any request does).
    for (int mount = 0; mount < (c.RunsAtOnce ? 1 : 5); ++mount) engine->OnDeviceMount(marker);
    EXPECT_EQ(sync.IsSyncRequested() || sync.Running || script.Runs > 0, c.RunsAtOnce);
    EXPECT_EQ(sync.IsMountWaiting(), c.Waits);
    if (c.RunsAtOnce) {
      ASSERT_TRUE(WaitForRuns(sync, 1));
      // Nobody asked for it: it keeps to the sync's hours.
      EXPECT_EQ(script.Count("run:0"), 1u);
      EXPECT_EQ(script.Count("run:1"), 0u);
    }
    // Every check of the schedule passes over the mount while the window is shut.
    const size_t polls = script.Count("poll");
    g_Ticks = g_Ticks + 2001;
    if (c.WhenSync[0] == L'0' && !c.Outside) ASSERT_TRUE(WaitUntil([&] { return script.Count("poll") > polls; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(script.Runs, c.RunsAtOnce ? 1 : 0);
    EXPECT_EQ(sync.IsMountWaiting(), c.Waits);
    // The window opens: the waiting mount runs once, as an unasked run.
    sync.SetSetting(L"SyncBetweenHours", L"0");
    g_Ticks = g_Ticks + 2001;
    if (c.Waits) {
      ASSERT_TRUE(WaitForRuns(sync, 1));
      EXPECT_FALSE(sync.IsMountWaiting());
      EXPECT_EQ(script.Count("run:0"), 1u);
    }
    const size_t before = script.Count("poll");
    g_Ticks = g_Ticks + 2001;
    if (c.WhenSync[0] == L'0') ASSERT_TRUE(WaitUntil([&] { return script.Count("poll") > before; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(script.Runs, (c.RunsAtOnce || c.Waits) ? 1 : 0);
    engine.reset();
    std::lock_guard<std::mutex> guard(script.Mutex);
    script.Events.clear();
  }
}

TEST_F(SyncThreadTest, DestroyingASyncEndsItsRunPromptly) {
  clsASync& sync = StartSync(L"34");
  script.Hold = true;
  script.Outcome = 1;
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  const auto begin = std::chrono::steady_clock::now();
  NTag remove;
  remove.SetTag(L"uniqueid", L"34");
  EXPECT_EQ(engine->RemoveSync(remove), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_FALSE(script.Holding);
  EXPECT_EQ(engine->GetSyncCount(), 0);
  EXPECT_EQ(script.Count("end:1"), 0u);
  EXPECT_FALSE(std::filesystem::exists(N(SyncPaths::AppDataFolder(L"Logs-34"))));
}

TEST_F(SyncThreadTest, DisablingASyncCancelsItsRun) {
  clsASync& sync = StartSync(L"35");
  script.Hold = true;
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  NTag update;
  update.SetTag(L"uniqueid", L"35");
  update.SetTag(L"Type", L"7");
  update.SetTag(L"WhenSync", L"1");
  update.SetTag(L"disabled", L"1");
  EXPECT_EQ(engine->UpdateSync(update), 0);
  ASSERT_TRUE(WaitForRuns(sync, 1));
  EXPECT_EQ(N(sync.GetSetting(L"LastSyncIncomplete")), "1");
  const std::string summary = DecodeUtf16(Bytes(SyncPaths::LogFile(L"35", false)));
  EXPECT_NE(summary.find("Sync cancelled.\r\n"), std::string::npos) << summary;
}

// A run cancelled before it began (while it waited for the index or the device) leaves
// no "Sync started" / "Sync cancelled." pair and no result in the settings; a quit ends
// the runs before the last save, so that "Syncs.bin" holds their results and no run in
// progress.
TEST_F(SyncThreadTest, ARunThatNeverBeganLeavesNoEntryAndAQuitLeavesNoRunInProgress) {
  clsASync& sync = StartSync(L"36");
  const XStr summaryPath = SyncPaths::LogFile(L"36", false);
  const XStr detailedPath = SyncPaths::LogFile(L"36", true);
  const auto text = [&](const XStr& path) {
    const std::vector<uint8_t> bytes = Bytes(path);
    return bytes.size() < 2 ? std::string() : DecodeUtf16(bytes);
  };

  // Cancelled while waiting: nothing.
  script.Hold = true;
  script.BeginsBeforeHolding = false;
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  EXPECT_EQ(N(sync.GetStatusText()), "Preparing to sync...");
  sync.AbortRun();
  ASSERT_TRUE(WaitForRuns(sync, 1));
  EXPECT_EQ(text(summaryPath), "");
  EXPECT_EQ(text(detailedPath), "");
  EXPECT_EQ(N(sync.GetSetting(L"LastSyncIncomplete")), "");
  EXPECT_EQ(N(sync.GetStatusText()), "Never Synced");

  // A run that completes, then one cancelled while waiting: only the first is there.
  script.Hold = false;
  sync.RequestSync();
  ASSERT_TRUE(WaitForRuns(sync, 2));
  const std::string one = text(summaryPath);
  EXPECT_NE(one.find("Successfully completed in"), std::string::npos) << one;
  script.Hold = true;
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  sync.AbortRun();
  ASSERT_TRUE(WaitForRuns(sync, 3));
  EXPECT_EQ(text(summaryPath), one);
  EXPECT_EQ(N(sync.GetSetting(L"LastSyncIncomplete")), "0");

  // A quit while a run waits: no entry, and the file holds the last real result.
  sync.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  engine.reset();
  EXPECT_EQ(text(summaryPath), one);
  {
    const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env.Profile("Syncs.bin"));
    const auto records = clsSyncManager::ParseSyncRecords(saved.data(), saved.size());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(N(records[0]->GetTag(L"LastSyncIncomplete")), "0");
  }

  // A quit while a run that began goes on: it is cancelled, and the last save holds that.
  std::filesystem::remove(env.Profile("Syncs.bin"));
  clsASync& again = StartSync(L"37");
  script.BeginsBeforeHolding = true;
  again.RequestSync();
  ASSERT_TRUE(WaitUntil([&] { return script.Holding.load(); }));
  engine.reset();
  const std::string cancelled = text(SyncPaths::LogFile(L"37", false));
  EXPECT_NE(cancelled.find("Sync cancelled.\r\n"), std::string::npos) << cancelled;
  const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env.Profile("Syncs.bin"));
  const auto records = clsSyncManager::ParseSyncRecords(saved.data(), saved.size());
  bool found = false;
  for (const auto& record : records) {
    if (N(record->GetTag(L"uniqueid")) != "37") continue;
    found = true;
    EXPECT_EQ(N(record->GetTag(L"LastSyncIncomplete")), "1");
  }
  EXPECT_TRUE(found);
}

TEST_F(SyncThreadTest, IndexingWaitEndsWhenTheAborterFires) {
  engine = std::make_unique<clsSyncManager>();
  const std::string lib = env.Root() + "/library";
  std::filesystem::create_directories(lib);
  XStrList folders;
  folders.Add(XStr::FromUTF8(lib.c_str()).p);
  RQ::aborter aborter;
  aborter.setOnce();
  RQ::aborterScope scope(&aborter);
  EXPECT_THROW(engine->IndexPathsAndWait(folders), RQ::user_abort);
}

TEST_F(SyncThreadTest, LogLinesAreUtf16WithSurrogates) {
  const std::string path = env.Root() + "/line.txt";
  XFile log;
  ASSERT_TRUE(SyncLog::OpenForAppend(log, XStr::FromUTF8(path.c_str()).p));
  SyncLog::WriteText(&log, XStr(L"A\U0001F3B5"));
  SyncLog::WriteLine(&log, XStr(L"\u00e9"));
  // A file name's byte that is not UTF-8 as "\xNN", what is no character as U+FFFD; an
  // empty text without a line end writes nothing.
  const wchar_t odd[] = {static_cast<wchar_t>(0xDCE9), static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                         static_cast<wchar_t>(-1), L'z', 0};
  SyncLog::WriteText(&log, XStr(L""));
  SyncLog::WriteText(&log, XStr(odd));
  SyncLog::WriteLine(&log, XStr(L""));
  log.Close();
  const std::vector<uint8_t> expected = {0xFF, 0xFE, 'A',  0,    0x3C, 0xD8, 0xB5, 0xDF, 0xE9, 0,    '\r', 0,
                                         '\n', 0,    '\\', 0,    'x',  0,    'E',  0,    '9',  0,    0xFD, 0xFF,
                                         0xFD, 0xFF, 0xFD, 0xFF, 'z',  0,    '\r', 0,    '\n', 0};
  EXPECT_EQ(SyncTestEnv::ReadBytes(path), expected);
}

// Two logs that are one file (the summary and the detailed log named alike), a position
// moved by a read, and a log cut back by the run: every line still lands at the end.
TEST_F(SyncThreadTest, LogLinesGoToTheEndWhoeverWroteOrCutTheFile) {
  const std::string path = env.Root() + "/both.txt";
  const XStr name = XStr::FromUTF8(path.c_str());
  XFile first;
  XFile second;
  ASSERT_TRUE(SyncLog::OpenForAppend(first, name.p));
  ASSERT_TRUE(SyncLog::OpenForAppend(second, name.p));
  SyncLog::WriteLine(&first, XStr(L"a"));
  SyncLog::WriteLine(&second, XStr(L"b"));
  const int64_t cut = first.GetSize();
  SyncLog::WriteLine(&first, XStr(L"gone"));
  ASSERT_TRUE(first.Seek(0, 0));
  SyncLog::WriteLine(&first, XStr(L"c"));
  SyncLog::WriteLine(&second, XStr(L"d"));
  ASSERT_TRUE(second.Truncate(cut));
  SyncLog::WriteText(&first, XStr(L"e"));
  SyncLog::WriteLine(&second, XStr(L"f"));
  first.Close();
  second.Close();
  const std::vector<uint8_t> written = SyncTestEnv::ReadBytes(path);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], 0xFF);
  EXPECT_EQ(written[1], 0xFE);
  EXPECT_EQ(SyncLog::DecodeText(std::string(written.begin(), written.end())), "a\nb\nef\n");
}

// A file name's byte that is not UTF-8 is logged as "\xNN"; a setting's own text, which
// never held such a byte, shows a lone surrogate as U+FFFD, and so does the name a run's
// first line gives for a host or a shown name (a folder's path keeps its bytes).
TEST_F(SyncThreadTest, AFileNamesBytesAreLoggedAsBytesASettingsLoneSurrogatesAsReplacements) {
  const std::string path = env.Root() + "/bytes.txt";
  XFile log;
  ASSERT_TRUE(SyncLog::OpenForAppend(log, XStr::FromUTF8(path.c_str()).p));
  const wchar_t withByte[] = {L'a', static_cast<wchar_t>(0xDCDC), L'b', 0};
  SyncLog::WriteLine(&log, XStr(withByte));
  SyncLog::WriteLine(&log, SyncLog::SettingText(XStr(withByte)));
  log.Close();
  const std::vector<uint8_t> written = SyncTestEnv::ReadBytes(path);
  EXPECT_EQ(SyncLog::DecodeText(std::string(written.begin(), written.end())), "a\\xDCb\na\xEF\xBF\xBD" "b\n");

  NTag settings;
  settings.SetTag(L"ShownName", withByte);
  EXPECT_EQ(clsASync::ShownNameOf(settings), XStr(L"a\uFFFDb"));
  NTag ftp;
  ftp.SetTag(L"Type", L"5");
  ftp.SetTag(L"FTP_Host", withByte);
  EXPECT_EQ(clsASync::ShownNameOf(ftp), XStr(L"FTP: a\uFFFDb"));
  NTag folder;
  folder.SetTag(L"Type", L"2");
  folder.SetTag(L"ShareLocation", withByte);
  EXPECT_EQ(clsASync::ShownNameOf(folder), XStr(withByte));
}

// A log read back for showing: its own form and what else may lie in its folder.
TEST_F(SyncThreadTest, LogsReadBackAsTextWhateverTheirEncoding) {
  const std::string path = env.Root() + "/shown.txt";
  XFile log;
  ASSERT_TRUE(SyncLog::OpenForAppend(log, XStr::FromUTF8(path.c_str()).p));
  SyncLog::WriteLine(&log, XStr(L"Sync started \u00e9 A\U0001F3B5"));
  SyncLog::WriteLine(&log, XStr(L"Successfully completed"));
  log.Close();
  const std::vector<uint8_t> written = SyncTestEnv::ReadBytes(path);
  EXPECT_EQ(SyncLog::DecodeText(std::string(written.begin(), written.end())),
            "Sync started \u00e9 A\U0001F3B5\nSuccessfully completed\n");

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"UTF-16BE with its mark", std::string("\xFE\xFF\0O\0K\0\r\0\n", 10), "OK\n"},
      {"UTF-16LE without a mark", std::string("N\0o\0\n\0", 6), "No\n"},
      {"a lone surrogate and an odd last byte", std::string("\xFF\xFE\x3C\xD8x\0y", 7), "\uFFFDx\uFFFD"},
      {"UTF-8 with its mark and a lone CR", "\xEF\xBB\xBF" "a\rb\r\nc", "a\nb\nc"},
      {"plain UTF-8", "Caf\xC3\xA9 \xE2\x80\x94", "Caf\u00e9 \u2014"},
      {"stray and overlong bytes", "a\xFF\xC0\xAF\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDz"},
      {"a cut sequence at the end", "ok\xE2\x80", "ok\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncLog::DecodeText(c.bytes), c.text);
  }
}

}  // namespace
