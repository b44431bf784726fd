#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/BreakWrites.h"
#include "DestinationFixture.h"
#include "DestinationTestEnv.h"
#include "foundation/containers/XList.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "rq/aborter.h"
#include "sync/STCarriedSource.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "sync/destinations/clFileAccessNetworkShare.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;

namespace {

// The wall clock as this program reads it, held still while a HeldClock lives (-1: not held).
std::atomic<int64_t> heldMicroseconds{-1};

}  // namespace

// The destinations' timers (a group of copies is due kGroupMs after its first copy) read
// the wall clock through gettimeofday. This program's definition comes before the C
// library's, so that a test can hold the clock still while it stores a group: what it
// checks then does not hang on how fast the machine stores files. Unheld, it is the C
// library's clock.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept {
  if (tz != nullptr) memset(tz, 0, sizeof(struct timezone));
  int64_t us = heldMicroseconds.load();
  if (us < 0) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    us = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }
  tv->tv_sec = static_cast<time_t>(us / 1000000);
  tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return 0;
}

namespace {

class HeldClock {
public:
  HeldClock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    heldMicroseconds = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
  }
  ~HeldClock() { heldMicroseconds = -1; }
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;
};

// The share destination with a clock the test moves.
class ClockedShare : public clFileAccessNetworkShare {
public:
  uint32_t Now = 5000;

protected:
  uint32_t NowMs() override { return Now; }
};

class NetworkShareTest : public DestinationFixture {
protected:
  NetworkShareTest() : DestinationFixture(L"777", L"2") {
    share = env.Root() + "/share";
    fs::create_directories(share);
    settings.SetTag(L"ShareLocation", DestinationTestEnv::W(share).p);
  }

  bool Store(clFileAccessNetworkShare& dest, const Track& t, STCopyFileShared& transfer, int64_t* added,
             const wchar_t* naming = L"[artist]/[album]/[title]", int32_t folder = 0) {
    bool stop = true;
    const bool ok = StoreAndComplete(dest, t, naming, folder, transfer, added, &stop);
    EXPECT_FALSE(stop);
    return ok;
  }

  bool Store(clFileAccessNetworkShare& dest, const Track& t, const wchar_t* naming = L"[artist]/[album]/[title]") {
    STCopyFileShared transfer;
    int64_t added = -1;
    return Store(dest, t, transfer, &added, naming);
  }

  // Stores a library track without completing its group; with checkGoesOn, the destination
  // must not have asked the run to stop.
  bool Queue(clFileAccessNetworkShare& dest, const Track& t, const wchar_t* naming = L"[artist]/[album]/[title]",
             bool checkGoesOn = true) {
    STCopyFileShared transfer;
    transfer.Source = DestinationTestEnv::W(library + "/" + t.file);
    int64_t added = -1;
    bool stop = true;
    const bool stored = StoreTrack(dest, t, naming, 0, transfer, &added, &stop);
    if (checkGoesOn) EXPECT_FALSE(stop);
    return stored;
  }

  std::string share;
};

// A tag write killed in a folder of the share leaves its temporary copy beside the music;
// the next run that stores into that folder removes it, but not one of a running process
// nor any other file.
TEST_F(NetworkShareTest, ARunClearsTheTemporaryCopiesOfKilledTagWritesFromItsFolders) {
  const Track track{"a.flac", "Mara", "Harbour", "Tide", 11, 1000};
  MakeSource(track);
  const std::string album = share + "/Mara/Harbour";
  fs::create_directories(album);
  // A process id that is not running: the largest one the system hands out, plus one.
  std::string maxPid = "4194304";
  if (FILE* limit = std::fopen("/proc/sys/kernel/pid_max", "r")) {
    long value = 0;
    if (std::fscanf(limit, "%ld", &value) == 1)
      maxPid = std::to_string(value + 1);
    std::fclose(limit);
  }
  const std::string mine = std::to_string(::getpid());
  // The names this program gives its temporary files, with their mark.
  const auto temp = [](const char* target, const std::string& pid, int n, bool hidden) {
    const int owner = std::stoi(pid);
    XStr name = hidden ? XFileRewrite::MakeHiddenTempNameOf(DestinationTestEnv::W(target).p, owner, n)
                       : XFileRewrite::MakeTempNameOf(DestinationTestEnv::W(target).p, owner, n);
    return DestinationTestEnv::N(name);
  };
  const std::string copyToken = maxPid + "-3";
  const std::vector<std::string> stale = {temp("Old.flac", maxPid, 0, false), temp("Old.mp3", maxPid, 2, false),
                                          temp("Old.m4a", maxPid, 0, true),
                                          ".orbisync-" + copyToken + "-" +
                                              std::to_string(XFileRewrite::NameMark(copyToken)) + ".part"};
  // A user's files that only look like leftovers carry no mark, and stay.
  const std::vector<std::string> kept = {"Old.flac", temp("Live.flac", mine, 0, false), "x.rewrite.tmp.keep",
                                         "p12.rewrite.tmp", "song.rewrite.tmp",
                                         temp("Old.m4a", maxPid, 0, true).substr(0, temp("Old.m4a", maxPid, 0, true).size() - 4) + ".mp3",
                                         ".notes.txt.p999997.rewrite.tmp.txt", ".song.mp3.p999996.rewrite.tmp.mp3",
                                         "Old.flac.p" + maxPid + ".rewrite.tmp", ".orbisync-" + maxPid + "-3.part"};
  // A rewrite of another process namespace (or another machine sharing the folder) whose
  // id names no process here: it holds its file locked, and keeps it.
  const std::vector<std::string> locked = {temp("Away.flac", maxPid, 0, false), temp("Away.m4a", maxPid, 2, true)};
  for (const std::string& name : stale) DestinationTestEnv::WriteText(album + "/" + name, "partial");
  for (const std::string& name : kept) DestinationTestEnv::WriteText(album + "/" + name, "keep");
  for (const std::string& name : locked) DestinationTestEnv::WriteText(album + "/" + name, "under way");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    char byte = 1;
    for (const std::string& name : locked) {
      const int fd = ::open((album + "/" + name).c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_SH) != 0) byte = 0;
    }
    if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  ASSERT_GT(holder, 0);
  char locks = 0;
  ASSERT_EQ(::read(ready[0], &locks, 1), 1);
  std::unique_ptr<clFileAccessCommon> dest(clFileAccessFactory::Create(2));
  auto* folder = static_cast<clFileAccessNetworkShare*>(dest.get());
  const bool opened = OpenDestination(*folder);
  const bool stored = opened && Store(*folder, track);
  char byte = 0;
  EXPECT_EQ(::write(release[1], &byte, 1), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(holder, &status, 0), holder);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  ASSERT_EQ(locks, 1);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(stored);
  EXPECT_TRUE(dest->FinishRun());
  dest->EndRun(true);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(album + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(album + "/" + name)) << name;
  for (const std::string& name : locked) EXPECT_TRUE(fs::exists(album + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(album + "/Tide.flac"));
  // Each file swept is named in the detailed log; nothing else is.
  const std::string log = env.LogText();
  for (const std::string& name : stale)
    EXPECT_NE(log.find(" Removed " + album + "/" + name + ", left by an interrupted run"), std::string::npos) << log;
  EXPECT_EQ(Count(log, ", left by an interrupted run"), stale.size()) << log;
}

// One sync of "Type" 2 over three runs, calling the destination in the engine's order.
TEST_F(NetworkShareTest, ARunStoresEachFileOnceAndDeletesWhatLostItsSource) {
  const std::vector<Track> tracks = {{"a.flac", "Mara", "Harbour", "Tide", 11, 1000},
                                     {"b.flac", "Mara", "Harbour", "Storm", 12, 70000},
                                     {"sub/c.mp3", "Jon", "Solo", "One", 13, 300}};
  for (const Track& t : tracks) MakeSource(t);

  auto run = [&](const std::vector<Track>& present, int expectStored) {
    std::unique_ptr<clFileAccessCommon> dest(clFileAccessFactory::Create(2));
    auto* folder = static_cast<clFileAccessNetworkShare*>(dest.get());
    EXPECT_TRUE(OpenDestination(*folder));
    EXPECT_GE(dest->GetFreeSpace(), 0);
    XObjSimpleArray<int64_t> keep;
    for (const Track& t : present) *keep.AddNew() = t.hash;
    // "DelMissingFiles" "1": the main folder too.
    EXPECT_TRUE(dest->DeleteMissingFiles(0, keep, true));
    std::vector<STFileCheck> checks(present.size());
    XList items;
    for (size_t i = 0; i < present.size(); ++i) {
      checks[i].SourceHash = present[i].hash;
      checks[i].SourceModified = 1000 + present[i].hash;
      checks[i].VerifySize = true;
      items.Add(&checks[i]);
    }
    EXPECT_TRUE(dest->CheckFiles(items));
    int stored = 0;
    for (size_t i = 0; i < present.size(); ++i) {
      if (!checks[i].NeedsSync) continue;
      STCopyFileShared transfer;
      int64_t added = 0;
      EXPECT_TRUE(Store(*folder, present[i], transfer, &added));
      EXPECT_EQ(added, static_cast<int64_t>(present[i].bytes));
      EXPECT_EQ(transfer.TotalBytes, static_cast<int64_t>(present[i].bytes));
      dest->SetProgress(static_cast<int32_t>((i + 1) * 100 / present.size()));
      ++stored;
    }
    EXPECT_TRUE(dest->FinishRun());
    EXPECT_FALSE(dest->WantsAnotherRun());
    dest->EndRun(true);
    EXPECT_EQ(stored, expectStored);
  };

  run(tracks, 3);
  std::string log = env.LogText();
  EXPECT_EQ(Count(log, "  Storing "), 3u);
  EXPECT_NE(log.find("  Storing " + share + "/Mara/Harbour/Tide.flac\n"), std::string::npos);
  EXPECT_NE(log.find("  Storing " + share + "/Jon/Solo/One.mp3\n"), std::string::npos);
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/Storm.flac"), Pattern(70000, 12));
  EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-777.fl")), 3u * 44u);
  EXPECT_EQ(Listing(share + "/Mara/Harbour"), (std::vector<std::string>{"Storm.flac", "Tide.flac"}));

  run(tracks, 0);
  EXPECT_EQ(Count(env.LogText(), "  Storing "), 3u);
  EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-777.fl")), 3u * 44u);

  fs::remove(library + "/sub/c.mp3");
  run({tracks[0], tracks[1]}, 0);
  log = env.LogText();
  EXPECT_NE(log.find(" Deleting: Jon/Solo/One.mp3\n"), std::string::npos);
  // The emptied album and artist folders go; the share itself stays.
  EXPECT_EQ(Listing(share), (std::vector<std::string>{"Mara"}));
  EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-777.fl")), 4u * 44u);
}

TEST_F(NetworkShareTest, TagValuesNeverLeadOutOfTheShare) {
  const Track t{"a.flac", "Mara", "../../outside", "..", 21, 500};
  MakeSource(t);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, t));
  // A template may spell out ".." itself; it is dropped as well.
  ASSERT_TRUE(Store(dest, Track{"a.flac", "x", "y", "Deep", 22, 500}, L"../../[title]"));
  // Besides the test's own folders only the settings store (read by the engine at start)
  // may lie beside the share.
  std::vector<std::string> beside = Listing(env.Root());
  std::erase_if(beside, [](const std::string& name) { return name.rfind("XRegistry", 0) == 0; });
  EXPECT_EQ(beside, (std::vector<std::string>{"appdata", "detailed.log", "lib", "share"}));
  // Nor above the test's folder, where "../../outside" would have led.
  const fs::path above = fs::path(env.Root()).parent_path();
  EXPECT_FALSE(fs::exists(above / "outside"));
  EXPECT_FALSE(fs::exists(above.parent_path() / "outside"));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(share))
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(DestinationTestEnv::ReadText(entry.path().string()).size(), 500u);
    }
  EXPECT_EQ(files, 2u);
  EXPECT_TRUE(fs::exists(share + "/Deep.flac"));

  // Names coming back from the device-name store are cleaned the same way.
  DestinationTestEnv::WriteText(env.Root() + "/victim.txt", "keep me");
  EXPECT_TRUE(dest.DeleteFile(L"../victim.txt"));
  EXPECT_TRUE(dest.DeleteFile(L"../../share/../victim.txt"));
  EXPECT_EQ(DestinationTestEnv::ReadText(env.Root() + "/victim.txt"), "keep me");
  EXPECT_EQ(DestinationTestEnv::N(dest.MakeFullPath(L"a/../../b/./c.mp3")), share + "/a/b/c.mp3");
}

TEST_F(NetworkShareTest, LinksInTheShareAreKeptOrRefusedNeverWrittenThrough) {
  DestinationTestEnv::WriteText(env.Root() + "/user.txt", "the user's own");
  fs::create_directories(share + "/Mara/Harbour");
  fs::create_symlink(env.Root() + "/user.txt", share + "/Mara/Harbour/Tide.flac");
  fs::create_directories(env.Root() + "/elsewhere");
  fs::create_directory_symlink(env.Root() + "/elsewhere", share + "/Linked");
  const Track tide{"a.flac", "Mara", "Harbour", "Tide", 31, 800};
  const Track linked{"b.flac", "Linked", "Album", "Song", 32, 900};
  MakeSource(tide);
  MakeSource(linked);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));

  // A link where a stored file goes is no stored file, and no file of the sync's: it stays
  // as it is, and the track is stored beside it under a numbered name.
  EXPECT_FALSE(dest.GetFileInfo(L"Mara/Harbour/Tide.flac", nullptr));
  ASSERT_TRUE(Store(dest, tide));
  EXPECT_EQ(DestinationTestEnv::ReadText(env.Root() + "/user.txt"), "the user's own");
  EXPECT_TRUE(fs::is_symlink(share + "/Mara/Harbour/Tide.flac"));
  EXPECT_FALSE(fs::is_symlink(share + "/Mara/Harbour/Tide (2).flac"));
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/Tide (2).flac"), Pattern(800, 31));

  // A folder that is a link is not entered.
  EXPECT_FALSE(Store(dest, linked));
  EXPECT_TRUE(Listing(env.Root() + "/elsewhere").empty());
  EXPECT_NE(env.LogText().find("  Unable to store '" + share +
                               "/Linked/Album/Song.flac': a link or an entry of another kind is in the way\n"),
            std::string::npos)
      << env.LogText();
  EXPECT_FALSE(dest.DeleteFile(L"Linked/x.flac"));
}

TEST_F(NetworkShareTest, TheAccessTestUsesAFileOfItsOwn) {
  DestinationTestEnv::WriteText(env.Root() + "/user.txt", "precious");
  fs::create_symlink(env.Root() + "/user.txt", share + "/testaccess");
  DestinationTestEnv::WriteText(share + "/.testaccess", "also the user's");
  clFileAccessNetworkShare dest;
  NTag noSlash;
  noSlash.SetTag(L"ShareLocation", DestinationTestEnv::W(share).p);
  EXPECT_TRUE(dest.IsAccessible(noSlash));
  EXPECT_TRUE(dest.Accessible);
  EXPECT_EQ(DestinationTestEnv::N(dest.Root), share + "/");
  EXPECT_EQ(DestinationTestEnv::ReadText(env.Root() + "/user.txt"), "precious");
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/.testaccess"), "also the user's");
  EXPECT_EQ(Listing(share), (std::vector<std::string>{".testaccess", "testaccess"}));

  struct Case {
    std::string location;
  };
  for (const Case& c : {Case{env.Root() + "/missing"}, Case{""}, Case{env.Root() + "/user.txt"}}) {
    NTag s;
    s.SetTag(L"uniqueid", L"777");
    s.SetTag(L"ShareLocation", DestinationTestEnv::W(c.location).p);
    EXPECT_FALSE(dest.IsAccessible(s)) << c.location;
    EXPECT_FALSE(dest.Open(s, env.Log())) << c.location;
  }
  EXPECT_NE(env.LogText().find("Location " + env.Root() + "/missing/ does not exist.\n"), std::string::npos);
  EXPECT_NE(env.LogText().find("Location " + env.Root() + "/user.txt/ is not a folder.\n"), std::string::npos);

  // What Open says for each reason the test file could not be made.
  struct Reason {
    int error;
    const char* text;
  };
  for (const Reason& r : {Reason{ENOENT, "Location /m/ does not exist."}, Reason{EROFS, "Location /m/ is read-only."},
                          Reason{EACCES, "Location /m/ may not be written to (no permission)."},
                          Reason{EIO, "Location /m/ cannot be used: Input/output error"}})
    EXPECT_EQ(DestinationTestEnv::N(clFileAccessNetworkShare::UnusableText(XStr(L"/m/"), r.error)), r.text);
}

// The cause a failed file call leaves, in the words of the store's log line: a full disk
// and a refused name never read alike, and only a destination that can take nothing
// more ends the storing.
TEST(DestinationFailures, EachErrorHasItsCause) {
  struct Case {
    int error;
    const char* text;
    bool endsStoring;
  };
  const Case cases[] = {
      {ENOSPC, "no space left on the destination", true},
      {EDQUOT, "no space left on the destination", true},
      {EROFS, "the destination is read-only", true},
      {EACCES, "no permission to write there", false},
      {ENAMETOOLONG, "the destination refused the name", false},
      {EILSEQ, "the destination refused the name", false},
      {EINVAL, "the destination refused the name", false},
      {ELOOP, "a link or an entry of another kind is in the way", false},
      {ENODEV, "the destination cannot be reached", true},
      {ECONNRESET, "the connection to the destination was lost", false},
      {EIO, "the destination reported an error (Input/output error)", false},
  };
  clFileAccessNetworkShare dest;
  EXPECT_EQ(DestinationTestEnv::N(dest.LastFailureText()), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dest.SetFailureFromErrno(c.error);
    EXPECT_EQ(DestinationTestEnv::N(dest.LastFailureText()), c.text);
    EXPECT_EQ(clFileAccessCommon::EndsStoring(dest.LastFailure()), c.endsStoring);
  }
  dest.ClearFailure();
  EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kNone);
}

// A group's copies are written by a few writers, each keeping to a folder of its own
// while the group has one free: every copy is written once, a run never leaves its
// folder or grows past kRun, and a writer goes into a busy folder only when no free one
// has copies left.
TEST(DeferredRunQueue, WritersKeepToFoldersOfTheirOwn) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, size_t>> folders;  // folder, copies in it, in the group's order
    size_t writers;
  };
  const Case cases[] = {
      {"five folders of 100, four writers", {{3, 100}, {4, 100}, {5, 100}, {6, 100}, {7, 112}}, 4},
      {"one large folder", {{3, 300}}, 4},
      {"small folders", {{3, 5}, {4, 1}, {5, 40}, {3, 2}, {6, 33}}, 3},
      {"one writer", {{3, 70}, {4, 70}}, 1},
      {"nothing", {}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> folders;
    for (const auto& [folder, count] : c.folders) folders.insert(folders.end(), count, folder);
    DeferredRunQueue queue(folders);
    std::vector<int> written(folders.size(), 0);
    struct Held {
      size_t run, first, end;
    };
    std::vector<Held> held;
    // The copies of runs not yet taken, by their folder.
    auto freeFolderLeft = [&] {
      for (size_t i = 0; i < folders.size(); ++i) {
        if (written[i]) continue;
        bool busy = false;
        for (const Held& h : held) busy = busy || folders[h.first] == folders[i];
        if (!busy) return true;
      }
      return false;
    };
    auto take = [&] {
      const bool mayFindFree = freeFolderLeft();
      Held h{};
      if (!queue.Take(h.run, h.first, h.end)) return false;
      EXPECT_LT(h.first, h.end);
      EXPECT_LE(h.end - h.first, DeferredRunQueue::kRun);
      for (size_t i = h.first; i < h.end; ++i) {
        EXPECT_EQ(folders[i], folders[h.first]);
        ++written[i];
      }
      bool busy = false;
      for (const Held& other : held) busy = busy || folders[other.first] == folders[h.first];
      EXPECT_FALSE(busy && mayFindFree) << "a writer joined folder " << folders[h.first];
      held.push_back(h);
      return true;
    };
    for (size_t w = 0; w < c.writers; ++w) take();
    // The writers finish in turn, each taking the next run it is given.
    while (!held.empty()) {
      const Held finished = held.front();
      held.erase(held.begin());
      queue.Done(finished.run);
      take();
    }
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], 1) << "copy " << i;
  }
}

// Root passes every permission check, so the refusal is watched from an ordinary user.
TEST_F(NetworkShareTest, AFolderWithoutWriteAccessFailsTheTest) {
  fs::create_directories(share + "/readonly");
  fs::permissions(share + "/readonly", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(env.Root(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(share, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  const XStr readonly = DestinationTestEnv::W(share + "/readonly");
  if (geteuid() != 0) {
    EXPECT_FALSE(clFileAccessNetworkShare::CanCreateFilesIn(readonly));
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(clFileAccessNetworkShare::CanCreateFilesIn(readonly) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(clFileAccessNetworkShare::CanCreateFilesIn(readonly));  // root may
  EXPECT_TRUE(Listing(share + "/readonly").empty());
}

TEST_F(NetworkShareTest, PollingTestsOnceInFiveMinutesAndReportsAReturnOnce) {
  const std::string later = env.Root() + "/later";
  settings.SetTag(L"ShareLocation", DestinationTestEnv::W(later).p);
  ClockedShare dest;
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));  // tests at once: missing
  EXPECT_FALSE(dest.Accessible);
  fs::create_directories(later);
  dest.Now += 300000;
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));  // too soon to test again
  EXPECT_FALSE(dest.Accessible);
  dest.Now += 1;
  EXPECT_TRUE(dest.PollDevice(0, 0, settings));
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  dest.Now += 300001;
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));  // still there: no news
  fs::remove(later);
  dest.Now += 300001;
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  EXPECT_FALSE(dest.Accessible);
  // The clock wraps around 2^32 without stalling the tests.
  fs::create_directories(later);
  dest.Now += 0xFFFFFFFFu - dest.Now + 300001u;
  EXPECT_TRUE(dest.PollDevice(0, 0, settings));
}

// Two sources whose names expand alike each keep a file: the later one gets a numbered
// form of the name, and the log says which track that is.
TEST_F(NetworkShareTest, DuplicateNamesGetANumberedForm) {
  const Track first{"a.flac", "Mara", "Harbour", "Tide", 41, 600};
  const Track second{"b.flac", "Mara", "Harbour", "Tide", 42, 900};
  MakeSource(first);
  MakeSource(second);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  EXPECT_FALSE(dest.WindowsNames());
  ASSERT_TRUE(Store(dest, first));
  STCopyFileShared transfer;
  int64_t added = -1;
  ASSERT_TRUE(Store(dest, second, transfer, &added));
  EXPECT_EQ(added, 900);
  EXPECT_NE(env.LogText().find("  The name " + share + "/Mara/Harbour/Tide.flac belongs to another track; " + library +
                               "/b.flac is stored as " + share + "/Mara/Harbour/Tide (2).flac\n"),
            std::string::npos)
      << env.LogText();
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/Tide.flac"), Pattern(600, 41));
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/Tide (2).flac"), Pattern(900, 42));
  EXPECT_EQ(dest.GetStoredBytes(), 1500);
}

TEST_F(NetworkShareTest, AFailedOrCancelledCopyLeavesWhatWasThere) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 51, 200000};
  MakeSource(t);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, t));
  const std::string target = share + "/Mara/Harbour/Tide.flac";

  const Track elsewhere{"b.flac", "Oskar", "Night", "Gull", 52, 100000};
  MakeSource(elsewhere);
  RQ::aborter stop;
  stop.setOnce();
  RQ::aborter* before = RQ::setCurrentAborter(&stop);
  DestinationTestEnv::WriteText(library + "/a.flac", Pattern(200000, 99));
  const bool cancelled = Store(dest, t);
  // A copy that fails leaves no folder made for it.
  const bool cancelledElsewhere = Store(dest, elsewhere);
  RQ::setCurrentAborter(before);
  EXPECT_FALSE(cancelled);
  EXPECT_FALSE(cancelledElsewhere);
  EXPECT_FALSE(fs::exists(share + "/Oskar"));

  fs::remove(library + "/a.flac");
  EXPECT_FALSE(Store(dest, t));
  // Each line says why.
  EXPECT_EQ(Count(env.LogText(), "  Unable to store '" + target + "': the run was cancelled\n"), 1u) << env.LogText();
  EXPECT_EQ(Count(env.LogText(), "Night/Gull.flac': the run was cancelled\n"), 1u);
  EXPECT_EQ(Count(env.LogText(), "  Unable to store '" + target + "': the file to store could not be read\n"), 1u);
  EXPECT_EQ(DestinationTestEnv::ReadText(target), Pattern(200000, 51));
  EXPECT_EQ(Listing(share + "/Mara/Harbour"), (std::vector<std::string>{"Tide.flac"}));
}

// A copy whose record cannot be appended to the file list: one that replaced the source's
// stored file stays (the list names that file for the source already, and the older
// record's date has the next run store it again); one under a name the list does not
// know is removed, as nothing would ever delete it.
TEST_F(NetworkShareTest, ACopyWhoseRecordFailsKeepsAReplacedFileAndRemovesANewOne) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 61, 5000};
  const Track other{"b.flac", "Mara", "Harbour", "Storm", 62, 3000};
  MakeSource(t);
  MakeSource(other);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, t));
  DestinationTestEnv::WriteText(library + "/a.flac", Pattern(6000, 77));
  BreakWritesTo(env.Profile("FileList-777.fl"));
  EXPECT_FALSE(Store(dest, t));
  EXPECT_FALSE(Store(dest, other));
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/Tide.flac"), Pattern(6000, 77));
  EXPECT_EQ(Listing(share + "/Mara/Harbour"), (std::vector<std::string>{"Tide.flac"}));
}

TEST_F(NetworkShareTest, TheBandwidthLimitSlowsTheCopy) {
  // 100 bytes a millisecond: the third 64 KiB block starts after 131072 / 100 ms.
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 61, 140000};
  MakeSource(t);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  STCopyFileShared transfer;
  transfer.Throttle = 100;
  int64_t added = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Store(dest, t, transfer, &added));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(elapsed, 1310);
  EXPECT_LT(elapsed, 20000);
  EXPECT_EQ(transfer.Percent, 93);  // 131072 of 140000 before the last block
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/Tide.flac"), Pattern(140000, 61));
}

TEST_F(NetworkShareTest, ArtAndCompanionFilesGoBesideTheAudio) {
  const Track one{"a.flac", "Mara", "Harbour", "Tide", 71, 100};
  const Track two{"b.flac", "Mara", "Harbour", "Storm", 72, 100};
  MakeSource(one);
  MakeSource(two);
  DestinationTestEnv::WriteText(library + "/a.cue", "FILE a.flac WAVE");
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  const std::string art = Pattern(500, 3);
  for (const Track* t : {&one, &two}) {
    STCopyFileShared transfer;
    transfer.AlbumArt.Alloc(art.size());
    memcpy(transfer.AlbumArt.data, art.data(), art.size());
    transfer.AlbumArt.used = art.size();
    transfer.AdditionalFiles.Add(DestinationTestEnv::W(library + "/a.cue").p);
    int64_t added = 0;
    ASSERT_TRUE(Store(dest, *t, transfer, &added));
    EXPECT_EQ(added, 100);
  }
  const std::string log = env.LogText();
  // The second file finds art and companion of the same size in place.
  EXPECT_EQ(Count(log, "    Storing folder.jpg\n"), 1u);
  EXPECT_EQ(Count(log, "    Storing Additional File " + share + "/Mara/Harbour/a.cue\n"), 1u);
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/folder.jpg"), art);
  EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/a.cue"), "FILE a.flac WAVE");
  EXPECT_EQ(Listing(share + "/Mara/Harbour"),
            (std::vector<std::string>{"Storm.flac", "Tide.flac", "a.cue", "folder.jpg"}));
}

// Art and companion files have no records: a "folder.jpg" or a companion of the user's
// already in the track's folder (another size, a folder, a link) is never written over,
// and the log says so; the track is stored all the same.
TEST_F(NetworkShareTest, ArtAndCompanionFilesNeverGoOverFilesFoundThere) {
  const Track one{"a.flac", "Mara", "Harbour", "Tide", 81, 100};
  MakeSource(one);
  DestinationTestEnv::WriteText(library + "/a.cue", "FILE a.flac WAVE");
  const std::string album = share + "/Mara/Harbour";
  const std::string art = Pattern(500, 3);
  struct Case {
    const char* Name;
    std::function<void()> Make;  // what the user left in the album's folder
    const char* Kept;            // what "folder.jpg" then holds
  };
  const Case cases[] = {
      {"files of the user's", [&] {
         DestinationTestEnv::WriteText(album + "/folder.jpg", "my own cover");
         DestinationTestEnv::WriteText(album + "/a.cue", "my own sheet");
       }, "my own cover"},
      {"a link", [&] {
         DestinationTestEnv::WriteText(share + "/elsewhere.jpg", "linked cover");
         ASSERT_EQ(symlink((share + "/elsewhere.jpg").c_str(), (album + "/folder.jpg").c_str()), 0);
         ASSERT_EQ(symlink((share + "/elsewhere.jpg").c_str(), (album + "/a.cue").c_str()), 0);
       }, "linked cover"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(share + "/Mara");
    fs::remove(env.Profile("FileList-777.fl"));
    fs::create_directories(album);
    c.Make();
    const size_t logBefore = env.LogText().size();
    {
      clFileAccessNetworkShare dest;
      ASSERT_TRUE(OpenDestination(dest));
      STCopyFileShared transfer;
      transfer.AlbumArt.Alloc(art.size());
      memcpy(transfer.AlbumArt.data, art.data(), art.size());
      transfer.AlbumArt.used = art.size();
      transfer.AdditionalFiles.Add(DestinationTestEnv::W(library + "/a.cue").p);
      int64_t added = 0;
      ASSERT_TRUE(Store(dest, one, transfer, &added));
      ASSERT_TRUE(dest.CompleteStores());
    }
    const std::string log = env.LogText().substr(logBefore);
    EXPECT_EQ(DestinationTestEnv::ReadText(album + "/folder.jpg"), c.Kept);
    EXPECT_NE(DestinationTestEnv::ReadText(album + "/a.cue"), "FILE a.flac WAVE");
    EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Tide.flac"), Pattern(100, 81));
    EXPECT_EQ(Count(log, "    Storing folder.jpg\n"), 0u) << log;
    EXPECT_EQ(Count(log, "    Not storing folder.jpg: " + album + "/folder.jpg holds a file this sync has no record "
                         "of, which is kept\n"),
              1u)
        << log;
    EXPECT_EQ(Count(log, "    Not storing Additional File " + album +
                             "/a.cue: a file this sync has no record of is there, and is kept\n"),
              1u)
        << log;
  }
}

// Stored copies wait under hidden names until their group is synced; only then do they
// take their names and records. A copy whose name (or source) the waiting group holds
// completes the group first, so names are claimed as the list will hold them; art the
// group already holds is not stored twice; copies never completed leave nothing behind.
TEST_F(NetworkShareTest, CopiesTakeTheirNamesWhenTheirGroupIsComplete) {
  const Track first{"a.flac", "Mara", "Harbour", "Tide", 91, 600};
  const Track sameName{"b.flac", "Mara", "Harbour", "Tide", 92, 900};
  const Track other{"c.flac", "Mara", "Harbour", "Storm", 93, 300};
  const Track never{"d.flac", "Oskar", "Night", "Gull", 94, 200};
  for (const Track* t : {&first, &sameName, &other, &never}) MakeSource(*t);
  const std::string album = share + "/Mara/Harbour";
  const std::string list = env.Profile("FileList-777.fl");
  auto hidden = [](const std::vector<std::string>& names) {
    size_t n = 0;
    for (const std::string& name : names) n += name.rfind(".orbisync-", 0) == 0 ? 1 : 0;
    return n;
  };
  const std::string art = Pattern(500, 3);
  auto store = [&](clFileAccessNetworkShare& dest, const Track& t, bool withArt) {
    STCopyFileShared transfer;
    if (withArt) {
      transfer.AlbumArt.Alloc(art.size());
      memcpy(transfer.AlbumArt.data, art.data(), art.size());
      transfer.AlbumArt.used = art.size();
    }
    int64_t added = -1;
    bool stop = true;
    const bool ok = StoreTrack(dest, t, L"[artist]/[album]/[title]", 0, transfer, &added, &stop);
    EXPECT_FALSE(stop);
    EXPECT_EQ(added, static_cast<int64_t>(t.bytes));
    return ok;
  };

  {
    clFileAccessNetworkShare dest;
    ASSERT_TRUE(OpenDestination(dest));
    ASSERT_TRUE(store(dest, first, false));
    EXPECT_EQ(Listing(album).size(), 1u);
    EXPECT_EQ(hidden(Listing(album)), 1u);
    EXPECT_EQ(DestinationTestEnv::FileSize(list), 0u);

    // The name is held by the waiting copy: that one is completed, this one numbered.
    ASSERT_TRUE(store(dest, sameName, true));
    ASSERT_TRUE(store(dest, other, true));
    EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Tide.flac"), Pattern(600, 91));
    EXPECT_EQ(DestinationTestEnv::FileSize(list), 44u);
    EXPECT_EQ(hidden(Listing(album)), 3u);  // the second and third track, one folder.jpg
    EXPECT_EQ(dest.PendingCopies(), 3u);

    ASSERT_TRUE(dest.CompleteStores());
    EXPECT_EQ(dest.PendingCopies(), 0u);
    EXPECT_EQ(Listing(album), (std::vector<std::string>{"Storm.flac", "Tide (2).flac", "Tide.flac", "folder.jpg"}));
    EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Tide (2).flac"), Pattern(900, 92));
    EXPECT_EQ(DestinationTestEnv::ReadText(album + "/folder.jpg"), art);
    EXPECT_EQ(DestinationTestEnv::FileSize(list), 3u * 44u);
    EXPECT_EQ(Count(env.LogText(), "    Storing folder.jpg\n"), 1u);
    EXPECT_EQ(dest.GetStoredBytes(), 1800);

    // Destroyed with a copy still waiting (no end of the run): the copy goes, unnamed.
    ASSERT_TRUE(store(dest, never, false));
    EXPECT_EQ(hidden(Listing(share + "/Oskar/Night")), 1u);
  }
  EXPECT_EQ(Listing(share + "/Oskar/Night"), std::vector<std::string>{});
  EXPECT_EQ(DestinationTestEnv::FileSize(list), 3u * 44u);

  // Which file systems one sync makes durable as a whole.
  for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs3"})
    EXPECT_TRUE(clFileAccessFolder::SyncsAsWhole(type)) << type;
  for (const char* type : {"cifs", "nfs", "nfs4", "fuseblk", "fuse.sshfs", "tmpfs", ""})
    EXPECT_FALSE(clFileAccessFolder::SyncsAsWhole(type)) << type;
}

// A library file stored as it is (the run names it as the transfer's source too): on a
// file system synced as a whole its data is written by its group's sync. A source gone
// by then fails that track alone, with its reason, and leaves nothing behind.
TEST_F(NetworkShareTest, ALibraryFileStoredAsItIsIsWrittenWithItsGroup) {
  const Track kept{"a.flac", "Mara", "Harbour", "Tide", 61, 70000};
  const Track gone{"b.flac", "Oskar", "Night", "Gull", 62, 300};
  for (const Track* t : {&kept, &gone}) MakeSource(*t);
  const std::string album = share + "/Mara/Harbour";
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  const bool deferred = dest.SyncsWholeFileSystem();
  for (const Track* t : {&kept, &gone}) {
    STCopyFileShared transfer;
    transfer.Source = DestinationTestEnv::W(library + "/" + t->file);
    int64_t added = -1;
    bool stop = true;
    ASSERT_TRUE(StoreTrack(dest, *t, L"[artist]/[album]/[title]", 0, transfer, &added, &stop));
    EXPECT_FALSE(stop);
    EXPECT_EQ(added, static_cast<int64_t>(t->bytes));
    // Without the engine's look to check it against, the engine checks the file itself.
    EXPECT_FALSE(transfer.SourceCheckedLater);
  }
  EXPECT_EQ(dest.PendingCopies(), 2u);
  // Written with the group: nothing lies in the folder yet, not even a hidden copy.
  if (deferred) {
    EXPECT_EQ(Listing(album), std::vector<std::string>{});
  }
  fs::remove(library + "/b.flac");

  const bool completed = dest.CompleteStores();
  EXPECT_EQ(dest.PendingCopies(), 0u);
  EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Tide.flac"), Pattern(70000, 61));
  EXPECT_EQ(Listing(album), std::vector<std::string>{"Tide.flac"});
  if (deferred) {
    EXPECT_FALSE(completed);
    EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kSourceUnreadable);
    EXPECT_FALSE(clFileAccessCommon::EndsStoring(dest.LastFailure()));
    EXPECT_FALSE(fs::exists(share + "/Oskar"));
    EXPECT_EQ(Count(env.LogText(), "Night/Gull.flac': the file to store could not be read\n"), 1u) << env.LogText();
    EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-777.fl")), 44u);
    EXPECT_EQ(dest.GetStoredBytes(), 70000);
  } else {
    EXPECT_TRUE(completed);
    EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Oskar/Night/Gull.flac"), Pattern(300, 62));
  }
}

// A library file stored as it is, with the size and time the engine's look found: a copy
// written with its group checks both against the file itself, so the engine does not
// look again. One changed since (its time only, its size only, gone) takes no name and
// no record, and is left out as changed, by its library path.
TEST_F(NetworkShareTest, ACopyWrittenWithItsGroupFindsItsSourceAsTheEngineFoundIt) {
  enum class Change { kNone, kTime, kSize, kGone, kFifo, kFolder };
  struct Case {
    const char* Name;
    Change What;
  } cases[] = {
      {"unchanged", Change::kNone},
      {"its time only", Change::kTime},
      {"its size only", Change::kSize},
      {"gone", Change::kGone},
      {"a FIFO in its place", Change::kFifo},
      {"a folder in its place", Change::kFolder},
  };
  const std::string album = share + "/Mara/Harbour";
  const std::string why = "the file changed while it was being stored; it goes again at the next run";
  int64_t hash = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Track t{std::string(c.Name) + ".flac", "Mara", "Harbour", c.Name, ++hash, 5000};
    const std::string source = library + "/" + t.file;
    MakeSource(t);
    struct stat st {};
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    clFileAccessNetworkShare dest;
    ASSERT_TRUE(OpenDestination(dest));
    STCopyFileShared transfer;
    transfer.Source = DestinationTestEnv::W(source);
    transfer.SourceSize = static_cast<int64_t>(st.st_size);
    transfer.SourceFileTime = static_cast<int64_t>(STCarriedSource::FileTimeOf(st));
    int64_t added = -1;
    bool stop = true;
    ASSERT_TRUE(StoreTrack(dest, t, L"[artist]/[album]/[title]", 0, transfer, &added, &stop));
    if (!dest.SyncsWholeFileSystem()) {
      // Written at once: the engine looks at the source again itself, not a later writer.
      EXPECT_FALSE(transfer.SourceCheckedLater);
      continue;
    }
    EXPECT_TRUE(transfer.SourceCheckedLater);
    ASSERT_EQ(dest.PendingCopies(), 1u);
    const timespec kept[2] = {{0, UTIME_OMIT}, st.st_mtim};
    const timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    switch (c.What) {
      case Change::kNone:
        break;
      case Change::kTime:
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), later, 0), 0);
        break;
      case Change::kSize:
        ASSERT_EQ(::truncate(source.c_str(), st.st_size - 1), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), kept, 0), 0);
        break;
      case Change::kGone:
        fs::remove(source);
        break;
      case Change::kFifo:
        fs::remove(source);
        ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
        break;
      case Change::kFolder:
        fs::remove(source);
        fs::create_directory(source);
        break;
    }
    // A FIFO has no writer: a copy that waited for one would never end. Should it wait,
    // one comes after a while, so that the test fails rather than hangs.
    std::atomic<bool> done{false};
    bool waited = false;
    std::thread writer([&] {
      if (c.What != Change::kFifo) return;
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      for (int i = 0; i < 400 && !done; ++i) {
        const int fd = ::open(source.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          waited = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
    const bool completed = dest.CompleteStores();
    done = true;
    writer.join();
    EXPECT_FALSE(waited);
    const auto notTaken = dest.TakeTracksNotTaken();
    const std::string stored = album + "/" + c.Name + ".flac";
    if (c.What == Change::kNone) {
      EXPECT_TRUE(completed);
      EXPECT_TRUE(notTaken.empty());
      EXPECT_EQ(DestinationTestEnv::ReadText(stored), Pattern(5000, static_cast<char>(t.hash)));
    } else {
      EXPECT_FALSE(completed);
      EXPECT_FALSE(fs::exists(stored));
      ASSERT_EQ(notTaken.size(), 1u);
      EXPECT_EQ(DestinationTestEnv::N(notTaken[0].first), source);
      EXPECT_EQ(DestinationTestEnv::N(notTaken[0].second), why);
    }
    // Only the unchanged one has a record, and a copy there.
    EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-777.fl")), 44u);
    EXPECT_EQ(Listing(album), std::vector<std::string>{"unchanged.flac"});
  }
}

// The folder kept open for the copies of one folder in a row is used only while its path
// still reaches it: a folder moved away and replaced between two copies takes the next
// copy at its path, and a link put in its place (to the library) is refused, never
// written through.
TEST_F(NetworkShareTest, AFolderReplacedBetweenCopiesTakesTheNextCopyAtItsPath) {
  const Track tide{"a.flac", "Mara", "Harbour", "Tide", 71, 300};
  const Track shore{"b.flac", "Mara", "Harbour", "Shore", 72, 400};
  const Track gull{"c.flac", "Mara", "Harbour", "Gull", 73, 500};
  for (const Track* t : {&tide, &shore, &gull}) MakeSource(*t);
  const std::string album = share + "/Mara/Harbour";
  const std::string moved = share + "/Mara/Moved";
  const auto before = Listing(library);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  auto store = [&](const Track& t) { return Queue(dest, t); };
  ASSERT_TRUE(store(tide));
  fs::rename(album, moved);
  fs::create_directory(album);
  ASSERT_TRUE(store(shore));
  // The first copy's folder was moved away before the copy took its name: it takes none there.
  EXPECT_FALSE(dest.CompleteStores());
  EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kBlocked);
  EXPECT_EQ(Listing(moved), std::vector<std::string>{});
  EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Shore.flac"), Pattern(400, 72));
  fs::rename(album, share + "/Mara/Replaced");
  fs::create_directory_symlink(library, album);
  EXPECT_FALSE(store(gull));
  EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kBlocked);
  dest.CompleteStores();
  EXPECT_EQ(Listing(share + "/Mara/Replaced"), std::vector<std::string>{"Shore.flac"});
  EXPECT_EQ(Listing(library), before);
}

// Copies awaiting their group keep their folder open. One moved into the library meanwhile,
// with a link to it left at its path (or at the path of a folder above it) or with nothing
// there, takes none of them: neither written nor named through that descriptor, each fails
// as a copy placed behind a link, and the library folder holds nothing of the run's. A copy
// placed after the move is refused at the link, or goes where the path leads now.
TEST_F(NetworkShareTest, AFolderMovedIntoTheLibraryBehindALinkTakesNoCopy) {
  const Track tide{"a.flac", "Mara", "Harbour", "Tide", 81, 300};
  const Track shore{"b.flac", "Mara", "Harbour", "Shore", 82, 70000};
  for (const Track* t : {&tide, &shore}) MakeSource(*t);
  const std::string list = env.Profile("FileList-777.fl");
  const auto listBytes = [&] { return fs::exists(list) ? DestinationTestEnv::FileSize(list) : 0u; };
  const std::string blocked = "a link or an entry of another kind is in the way";
  struct Case {
    const char* Moved;  // below the share
    bool Link;          // a link to it left at its path
  } cases[] = {{"Mara/Harbour", true}, {"Mara", true}, {"Mara/Harbour", false}, {"Mara", false}};
  int64_t hash = 83;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Moved) + (c.Link ? ", a link left" : ", nothing left"));
    const std::string inLibrary = library + "/moved";
    const std::string album = std::string(c.Moved) == "Mara" ? inLibrary + "/Harbour" : inLibrary;
    // A title of its own in each case: the list keeps the name of the one stored before.
    const std::string title = "Gull " + std::to_string(++hash);
    const Track gull{"c.flac", "Mara", "Harbour", title, hash, 500};
    MakeSource(gull);
    fs::remove_all(share + "/Mara");
    fs::remove_all(inLibrary);
    clFileAccessNetworkShare dest;
    ASSERT_TRUE(OpenDestination(dest));
    const uint64_t recorded = listBytes();
    auto store = [&](const Track& t) { return Queue(dest, t, L"[artist]/[album]/[title]", false); };
    ASSERT_TRUE(store(tide));
    ASSERT_TRUE(store(shore));
    ASSERT_EQ(dest.PendingCopies(), 2u);
    fs::rename(share + "/" + c.Moved, inLibrary);
    if (c.Link) fs::create_directory_symlink(inLibrary, share + "/" + c.Moved);
    EXPECT_EQ(store(gull), !c.Link);
    if (c.Link) EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kBlocked);
    EXPECT_FALSE(dest.CompleteStores());
    EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kBlocked);
    EXPECT_EQ(dest.PendingCopies(), 0u);
    EXPECT_EQ(Listing(album), std::vector<std::string>{});
    const auto notTaken = dest.TakeTracksNotTaken();
    ASSERT_EQ(notTaken.size(), 2u);
    for (size_t i = 0; i < notTaken.size(); ++i) {
      EXPECT_EQ(DestinationTestEnv::N(notTaken[i].first),
                share + "/Mara/Harbour/" + (i == 0 ? "Tide" : "Shore") + ".flac");
      EXPECT_EQ(DestinationTestEnv::N(notTaken[i].second), blocked);
    }
    // Only a copy named has a record.
    const uint64_t records = listBytes();
    if (c.Link) {
      EXPECT_EQ(records, recorded);
    } else {
      EXPECT_EQ(DestinationTestEnv::ReadText(share + "/Mara/Harbour/" + title + ".flac"),
                Pattern(500, static_cast<char>(hash)));
      EXPECT_EQ(records, recorded + 44u);
    }
  }
}

// The folder kept open for the copies in a row, one level below the share or two, takes
// the next copy only while the share's path (a link there is the user's choice) still
// leads to it through no link below the share; otherwise the copy goes where the path
// leads now, or is refused where a link below the share is in the way.
TEST_F(NetworkShareTest, AKeptFolderTakesTheNextCopyOnlyWhileItsPathStillReachesIt) {
  const Track tide{"a.flac", "Mara", "Harbour", "Tide", 101, 300};
  const Track shore{"b.flac", "Mara", "Harbour", "Shore", 102, 400};
  const Track gull{"c.flac", "Mara", "Harbour", "Gull", 103, 500};
  for (const Track* t : {&tide, &shore, &gull}) MakeSource(*t);
  const std::string real = env.Root() + "/real";
  const std::string other = env.Root() + "/other";
  const std::string linked = env.Root() + "/linked";
  const std::string inLibrary = library + "/moved";
  struct Case {
    const char* what;
    bool twoLevels;
    bool rootIsLink;  // the share's path is a link to real
    // Done between the second and the third copy; paths below the share's real folder.
    std::function<void(const std::string& folder, const std::string& top)> change;
    bool stored;            // the third copy
    std::string thirdAt;    // where the third copy lies, below env's root ("" when refused)
    std::string earlierAt;  // where the first two were placed, below env's root
    // Whether the first two take their names there: only while their folder's path still
    // reaches it when their group is completed.
    bool earlierNamed = false;
  };
  const auto moveToLibrary = [&](const std::string& path) {
    fs::rename(path, inLibrary);
    fs::create_directory_symlink(inLibrary, path);
  };
  const auto replaceFolder = [&](const std::string& path) {
    fs::rename(path, real + "/Moved");
    fs::create_directory(path);
  };
  const auto replaceRoot = [&](const std::string&, const std::string&) {
    fs::rename(real, other);
    fs::create_directory(real);
  };
  const auto retargetRoot = [&](const std::string&, const std::string&) {
    fs::create_directory(other);
    fs::remove(linked);
    fs::create_directory_symlink(other, linked);
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  const std::vector<Case> cases = {
      {"one level, nothing changes", false, false, nothing, true, "real/Mara/Gull.flac", "real/Mara", true},
      {"two levels, nothing changes", true, false, nothing, true, "real/Mara/Harbour/Gull.flac", "real/Mara/Harbour",
       true},
      {"one level, the share reached through a link", false, true, nothing, true, "real/Mara/Gull.flac", "real/Mara",
       true},
      {"two levels, the share reached through a link", true, true, nothing, true, "real/Mara/Harbour/Gull.flac",
       "real/Mara/Harbour", true},
      {"one level, a link at the folder", false, false,
       [&](const std::string& folder, const std::string&) { moveToLibrary(folder); }, false, "", "lib/moved"},
      {"two levels, a link at the folder", true, false,
       [&](const std::string& folder, const std::string&) { moveToLibrary(folder); }, false, "", "lib/moved"},
      {"two levels, a link at the folder above", true, false,
       [&](const std::string&, const std::string& top) { moveToLibrary(top); }, false, "", "lib/moved/Harbour"},
      {"one level, the folder replaced", false, false,
       [&](const std::string& folder, const std::string&) { replaceFolder(folder); }, true, "real/Mara/Gull.flac",
       "real/Moved"},
      {"two levels, the folder replaced", true, false,
       [&](const std::string& folder, const std::string&) { replaceFolder(folder); }, true,
       "real/Mara/Harbour/Gull.flac", "real/Moved"},
      {"one level, the share replaced", false, false, replaceRoot, true, "real/Mara/Gull.flac", "other/Mara"},
      {"two levels, the share replaced", true, false, replaceRoot, true, "real/Mara/Harbour/Gull.flac",
       "other/Mara/Harbour"},
      {"one level, the share's link led elsewhere", false, true, retargetRoot, true, "other/Mara/Gull.flac",
       "real/Mara"},
      {"two levels, the share's link led elsewhere", true, true, retargetRoot, true, "other/Mara/Harbour/Gull.flac",
       "real/Mara/Harbour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& path : {real, other, linked, inLibrary}) fs::remove_all(path);
    fs::create_directories(real);
    if (c.rootIsLink) fs::create_directory_symlink(real, linked);
    settings.SetTag(L"ShareLocation", DestinationTestEnv::W(c.rootIsLink ? linked : real).p);
    const wchar_t* naming = c.twoLevels ? L"[artist]/[album]/[title]" : L"[artist]/[title]";
    const std::string folder = real + (c.twoLevels ? "/Mara/Harbour" : "/Mara");
    clFileAccessNetworkShare dest;
    ASSERT_TRUE(OpenDestination(dest));
    auto store = [&](const Track& t) { return Queue(dest, t, naming); };
    ASSERT_TRUE(store(tide));
    ASSERT_TRUE(store(shore));
    c.change(folder, real + "/Mara");
    EXPECT_EQ(store(gull), c.stored);
    if (!c.stored) EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kBlocked);
    EXPECT_EQ(dest.CompleteStores(), c.earlierNamed);
    if (!c.earlierNamed) EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kBlocked);
    std::vector<std::string> earlier;
    if (c.earlierNamed) earlier = {"Shore.flac", "Tide.flac"};
    if (c.thirdAt.rfind(c.earlierAt + "/", 0) == 0) earlier.insert(earlier.begin(), "Gull.flac");
    EXPECT_EQ(Listing(env.Root() + "/" + c.earlierAt), earlier);
    if (!c.stored) {
      EXPECT_FALSE(fs::exists(inLibrary + "/Gull.flac"));
      EXPECT_FALSE(fs::exists(inLibrary + "/Harbour/Gull.flac"));
    } else {
      EXPECT_EQ(DestinationTestEnv::ReadText(env.Root() + "/" + c.thirdAt), Pattern(500, 103));
    }
  }
}

// The record of a stored copy keeps the stamp of the file under its name, whether its data
// was written with its group or at once.
TEST_F(NetworkShareTest, ARecordKeepsTheStampOfTheFileUnderItsName) {
  const Track tide{"a.flac", "Mara", "Harbour", "Tide", 111, 300};
  const Track shore{"b.flac", "Mara", "Harbour", "Shore", 112, 70000};
  for (const Track* t : {&tide, &shore}) MakeSource(*t);
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  for (const Track* t : {&tide, &shore}) {
    STCopyFileShared transfer;
    // The first as it is in the library (written with its group where the file system is
    // synced as a whole), the second as a file made for the store (written at once).
    if (t == &tide) transfer.Source = DestinationTestEnv::W(library + "/" + t->file);
    int64_t added = -1;
    bool stop = true;
    ASSERT_TRUE(StoreTrack(dest, *t, L"[artist]/[album]/[title]", 0, transfer, &added, &stop));
  }
  ASSERT_TRUE(dest.CompleteStores());
  ASSERT_GE(dest.FolderListCount(), 1);
  for (const Track* t : {&tide, &shore}) {
    SCOPED_TRACE(t->title);
    struct stat st {};
    ASSERT_EQ(::stat((share + "/Mara/Harbour/" + t->title + ".flac").c_str(), &st), 0);
    SortFileOnDevice* list = dest.FolderList(0);
    const int64_t at = list->FindSource(t->hash);
    ASSERT_GE(at, 0);
    EXPECT_EQ(clFileAccessCommon::RecordedStamp(*list->GetSorted(at)), clFileAccessFolder::StampOf(st));
  }
}

// A name found free when the store claimed it, and taken by someone else's file before the
// copy gets it (the copy waits for its group), keeps that file: the copy fails instead.
TEST_F(NetworkShareTest, ANameTakenWhileItsCopyWaitsKeepsTheFileThere) {
  const Track tide{"a.flac", "Mara", "Harbour", "Tide", 91, 300};
  MakeSource(tide);
  const std::string album = share + "/Mara/Harbour";
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  STCopyFileShared transfer;
  transfer.Source = DestinationTestEnv::W(library + "/" + tide.file);
  int64_t added = -1;
  bool stop = true;
  ASSERT_TRUE(StoreTrack(dest, tide, L"[artist]/[album]/[title]", 0, transfer, &added, &stop));
  ASSERT_EQ(dest.PendingCopies(), 1u);
  DestinationTestEnv::WriteText(album + "/Tide.flac", "user's");
  EXPECT_FALSE(dest.CompleteStores());
  EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Tide.flac"), "user's");
  EXPECT_EQ(Listing(album), std::vector<std::string>{"Tide.flac"});
}

// A synced group's copies take their names a few at a time while the engine waits for its
// next file, each with its record; what failed in the group is told once the group is
// done, and until then the failure the caller sees is left alone. A copy still waiting
// for its name holds that name against a new store.
TEST_F(NetworkShareTest, ASyncedGroupIsNamedAFewCopiesAtATimeWhileTheEngineWaits) {
  // The group is made due by its count alone, however long its stores take here.
  const HeldClock held;
  clFileAccessNetworkShare dest;
  ASSERT_TRUE(OpenDestination(dest));
  const bool deferred = dest.SyncsWholeFileSystem();
  const size_t group = deferred ? clFileAccessFolder::kGroupFiles : clFileAccessFolder::kGroupFilesSyncedOneByOne;
  const std::string list = env.Profile("FileList-777.fl");
  std::vector<Track> tracks;
  for (size_t i = 0; i < group; ++i) {
    const std::string n = std::to_string(1000 + i);
    tracks.push_back({"t" + n + ".flac", "Mara", "Harbour", "T" + n, static_cast<int64_t>(100 + i), 40 + i % 7});
  }
  for (const Track& t : tracks) MakeSource(t);
  // Gone before its group's sync writes it (where copies are written with their group).
  const size_t goneAt = 9;
  for (size_t i = 0; i < group; ++i) {
    if (i == group - 1) fs::remove(library + "/" + tracks[goneAt].file);
    STCopyFileShared transfer;
    transfer.Source = DestinationTestEnv::W(library + "/" + tracks[i].file);
    int64_t added = -1;
    bool stop = true;
    ASSERT_TRUE(StoreTrack(dest, tracks[i], L"[artist]/[album]/[title]", 0, transfer, &added, &stop)) << i;
  }
  // The last store made the group due: its sync runs, nothing is named yet.
  EXPECT_EQ(dest.PendingCopies(), group);
  EXPECT_EQ(DestinationTestEnv::FileSize(list), 0u);

  const std::string album = share + "/Mara/Harbour";
  size_t left = group;
  bool groupResult = true;
  // Until the group's sync has ended and half of it is named; the limit is against a hang.
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (left > group / 2) {
    dest.SetFailure(clFileAccessCommon::Failure::kOther, XStr(L"an earlier store's"));
    ASSERT_TRUE(dest.CompleteDueStores());
    ASSERT_LT(std::chrono::steady_clock::now(), hang) << "the group's sync did not end";
    const size_t now = dest.PendingCopies();
    ASSERT_LE(left - now, clFileAccessFolder::kNamedWhileWaiting);
    if (now == left) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    left = now;
    // The caller's failure is the one it had: the group has not ended.
    EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kOther);
    EXPECT_EQ(DestinationTestEnv::N(dest.LastFailureDetail()), "an earlier store's");
  }
  dest.ClearFailure();
  // Named copies are in the list and under their names; the rest still hidden.
  const size_t named = group - left;
  const size_t recorded = deferred ? named - 1 : named;  // the gone source's copy took none
  EXPECT_EQ(DestinationTestEnv::FileSize(list), recorded * 44u);
  EXPECT_TRUE(fs::exists(album + "/T1000.flac"));
  EXPECT_FALSE(fs::exists(album + "/T" + std::to_string(1000 + group - 1) + ".flac"));

  // A new store of a name a waiting copy holds: the group is completed first, and the new
  // copy is numbered.
  const Track again{"again.flac", "Mara", "Harbour", "T" + std::to_string(1000 + group - 1), 7, 30};
  MakeSource(again);
  STCopyFileShared transfer;
  int64_t added = -1;
  bool stop = true;
  groupResult = StoreTrack(dest, again, L"[artist]/[album]/[title]", 0, transfer, &added, &stop);
  EXPECT_EQ(dest.PendingCopies(), 1u);
  EXPECT_EQ(DestinationTestEnv::FileSize(list), (deferred ? group - 1 : group) * 44u);
  if (deferred) {
    // The gone source's failure came with the group's end, through this store.
    EXPECT_FALSE(groupResult);
    EXPECT_FALSE(stop);
    EXPECT_EQ(Count(env.LogText(), "Harbour/T1009.flac': the file to store could not be read\n"), 1u);
    EXPECT_FALSE(fs::exists(album + "/T1009.flac"));
  } else {
    EXPECT_TRUE(groupResult);
  }
  ASSERT_TRUE(dest.CompleteStores());
  EXPECT_EQ(DestinationTestEnv::ReadText(album + "/T" + std::to_string(1000 + group - 1) + " (2).flac"), Pattern(30, 7));
  EXPECT_EQ(DestinationTestEnv::ReadText(album + "/T1000.flac"), Pattern(40, 100));
}

TEST_F(NetworkShareTest, PruningStopsAtTheShareAndAtProtectedFolders) {
  const Track top{"a.flac", "", "", "Top", 81, 10};
  const Track inHome{"b.flac", "", "", "Song", 82, 10};
  MakeSource(top);
  MakeSource(inHome);
  // The user's home lies inside the share here: it is never pruned.
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", (share + "/home").c_str(), 1);
  clFileAccessNetworkShare dest;
  const bool opened = OpenDestination(dest);
  setenv("HOME", savedHome.c_str(), 1);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(Store(dest, top, L"[title]"));
  ASSERT_TRUE(Store(dest, inHome, L"home/songs/[title]"));
  EXPECT_TRUE(dest.DeleteFile(L"Top.flac"));
  EXPECT_TRUE(dest.DeleteFile(L"home/songs/Song.flac"));
  EXPECT_TRUE(dest.DeleteFile(L"home/songs/Song.flac"));  // gone already: still a success
  EXPECT_TRUE(fs::is_directory(share));
  EXPECT_EQ(Listing(share), (std::vector<std::string>{"home"}));
  EXPECT_TRUE(Listing(share + "/home").empty());
  // A name that cleans to nothing is the share itself, which is never deleted.
  EXPECT_TRUE(dest.DeleteFile(L"../.."));
  EXPECT_TRUE(fs::is_directory(share));
}

}  // namespace
