#include "foundation/files/XFileRewrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/os/XEvent.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Names(const ScratchFolder& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    names.insert(entry.path().filename().string());
  return names;
}

XStr Wide(const std::string& path) { return XStr::FromUTF8(path.c_str()); }

// The file name of a rewrite's temporary of target by process pid, as the program makes it
// (with its mark), in the plain or the hidden form.
std::string Temp(const std::string& target, const std::string& pid, int n = 0) {
  XStr name = XFileRewrite::MakeTempNameOf(Wide(target).p, std::stoi(pid), n);
  return name.GetUTF8();
}
std::string HiddenTemp(const std::string& target, const std::string& pid, int n = 0) {
  XStr name = XFileRewrite::MakeHiddenTempNameOf(Wide(target).p, std::stoi(pid), n);
  return name.GetUTF8();
}
// The counter a name of process pid for target carries: its mark times 1000 plus n.
std::string Counter(const std::string& target, const std::string& pid, int n = 0) {
  const std::string name = Temp(target, pid, n);
  const size_t end = name.size() - std::string(".rewrite.tmp").size();
  return name.substr(name.rfind('.', end - 1) + 1, end - name.rfind('.', end - 1) - 1);
}

class XFileRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Valid());
    target = folder.File("target.json");
    WriteBytes(target, "old");
  }
  ScratchFolder folder;
  std::string target;
};

TEST_F(XFileRewriteTest, TemporaryNamesHoldTheProcessIdAndTheirMark) {
  const std::string pid = std::to_string(getpid());
  const std::string counter = Counter("b.json", pid, 0);
  ASSERT_EQ(counter.size(), 12u);
  EXPECT_EQ(std::stoull(counter), XFileRewrite::NameMark("b.json/" + pid) * 1000);
  EXPECT_STREQ(XFileRewrite::MakeTempName(L"/a/b.json", 0).GetUTF8(),
               ("/a/b.json.p" + pid + "." + counter + ".rewrite.tmp").c_str());
  EXPECT_STREQ(XFileRewrite::MakeTempName(L"/a/b.json", 1).GetUTF8(),
               ("/a/b.json.p" + pid + "." + std::to_string(std::stoull(counter) + 1) + ".rewrite.tmp").c_str());
  EXPECT_TRUE(XFileRewrite::CarriesMark(Temp("b.json", pid).c_str()));
}

// A cleanup takes only the names the program gives its temporary files: the mark ties the
// counter to the rest of the name, so a user's look-alike (the same form, any counter or
// none) or a name moved to another target or owner carries none.
TEST(XFileRewriteNamesTest, OnlyTheProgramsOwnNamesCarryTheMark) {
  struct Case {
    std::string Name;
    bool Marked;
  };
  const std::string c = Counter("notes.txt", "999997");
  const Case cases[] = {
      {Temp("notes.txt", "999997"), true},
      {Temp("notes.txt", "999997", 7), true},
      {HiddenTemp("notes.txt", "999997"), true},
      {HiddenTemp("song.mp3", "999996", 3), true},
      {HiddenTemp("noext", "12"), true},
      {Temp("a.p1.rewrite.tmp", "77"), true},
      {".orbisync-4242-7-" + std::to_string(XFileRewrite::NameMark("4242-7")) + ".part", true},
      // Users' files of the same form.
      {".notes.txt.p999997.rewrite.tmp.txt", false},
      {".song.mp3.p999996.rewrite.tmp.mp3", false},
      {"notes.txt.p999997.rewrite.tmp", false},
      {"notes.txt.p999997.3.rewrite.tmp", false},
      {"notes.txt.p999998." + c + ".rewrite.tmp", false},  // another owner
      {"other.txt.p999997." + c + ".rewrite.tmp", false},  // another target
      {"notes.txt.p999997." + std::to_string(std::stoull(c) + 1000) + ".rewrite.tmp", false},
      {".orbisync-4242-7.part", false},
      {".orbisync-4242-7-123456789.part", false},
      {".orbisync-4242-8-" + std::to_string(XFileRewrite::NameMark("4242-7")) + ".part", false},
      {"song.rewrite.tmp", false},
      {"", false},
  };
  for (const Case& k : cases) EXPECT_EQ(XFileRewrite::CarriesMark(k.Name.c_str()), k.Marked) << k.Name;
  EXPECT_FALSE(XFileRewrite::CarriesMark(nullptr));
}

// The hidden form keeps the target's extension (encoders and tag writers go by it) behind
// a leading dot, and its owner is read back from it.
TEST_F(XFileRewriteTest, HiddenTemporaryNamesKeepTheExtensionAndTheProcessId) {
  const std::string pid = std::to_string(getpid());
  struct Case {
    const wchar_t* Target;
    int N;
    std::string Expected;
  };
  // The hidden form's counter is the plain form's: one mark for both.
  const Case cases[] = {
      {L"/a/t.m4a", 0, "/a/.t.m4a.p" + pid + "." + Counter("t.m4a", pid) + ".rewrite.tmp.m4a"},
      {L"/a/t.m4a", 2, "/a/.t.m4a.p" + pid + "." + Counter("t.m4a", pid, 2) + ".rewrite.tmp.m4a"},
      {L"/a/b.c/t.flac", 0, "/a/b.c/.t.flac.p" + pid + "." + Counter("t.flac", pid) + ".rewrite.tmp.flac"},
      {L"/a/noext", 0, "/a/.noext.p" + pid + "." + Counter("noext", pid) + ".rewrite.tmp"},
      {L"t.mp3", 0, ".t.mp3.p" + pid + "." + Counter("t.mp3", pid) + ".rewrite.tmp.mp3"},
  };
  for (const Case& c : cases) {
    XStr name = XFileRewrite::MakeHiddenTempName(c.Target, c.N);
    EXPECT_EQ(std::string(name.GetUTF8()), c.Expected);
    const std::string file = std::filesystem::path(c.Expected).filename().string();
    EXPECT_EQ(XFileRewrite::OwnerOfTempName(file.c_str()), getpid()) << file;
    EXPECT_TRUE(XFileRewrite::CarriesMark(file.c_str())) << file;
  }
}

// A hidden temporary name gives back the target it stands for, in its folder; any other
// name (a plain rewrite's, a user's look-alike, a track) gives nothing.
TEST_F(XFileRewriteTest, AHiddenTemporaryNameGivesBackItsTarget) {
  for (const wchar_t* target : {L"/a/t.wv", L"/a/b.c/t.p.wv", L"/a/.p7.wv", L"t.m4a", L"/a/noext"}) {
    for (int n : {0, 3}) {
      XStr hidden = XFileRewrite::MakeHiddenTempName(target, n);
      EXPECT_EQ(std::string(XFileRewrite::TargetOfHiddenTempName(hidden.p).GetUTF8()), std::string(XStr(target).GetUTF8()))
          << hidden.GetUTF8();
    }
  }
  for (const wchar_t* other : {L"/a/t.wv.p12.rewrite.tmp", L"/a/.t.wv.p12.rewrite.tmp.keep", L"/a/t.wv", L"/a/.t.wv",
                               L"/a/.p12.rewrite.tmp.wv", L""}) {
    EXPECT_TRUE(XFileRewrite::TargetOfHiddenTempName(other).IsEmpty()) << XStr(other).GetUTF8();
  }
}

TEST_F(XFileRewriteTest, WriteFileAtomicallyReplacesTheTarget) {
  ASSERT_TRUE(XFileRewrite::WriteFileAtomically(Wide(target).p, "new contents", 12));
  EXPECT_EQ(ReadBytes(target), "new contents");
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});

  XMemBuffer buffer;
  buffer.Set("abcdef", 6);
  buffer.used = 3;  // only the used bytes count
  ASSERT_TRUE(XFileRewrite::WriteFileAtomically(Wide(target).p, buffer));
  EXPECT_EQ(ReadBytes(target), "abc");

  ASSERT_TRUE(XFileRewrite::WriteFileAtomically(Wide(target).p, nullptr, 0));
  EXPECT_EQ(ReadBytes(target), "");
}

TEST_F(XFileRewriteTest, FailedWritesLeaveTheTargetAndNoTemporaryFile) {
  // The target is a folder: the final rename fails.
  const std::string folderTarget = folder.File("sub");
  std::filesystem::create_directory(folderTarget);
  WriteBytes(folderTarget + "/inside", "kept");
  EXPECT_FALSE(XFileRewrite::WriteFileAtomically(Wide(folderTarget).p, "x", 1));
  EXPECT_EQ(ReadBytes(folderTarget + "/inside"), "kept");

  // The folder of the target does not exist: no temporary file can be made.
  EXPECT_FALSE(XFileRewrite::WriteFileAtomically(Wide(folder.File("missing/t")).p, "x", 1));

  EXPECT_EQ(Names(folder), (std::set<std::string>{"sub", "target.json"}));
  EXPECT_EQ(ReadBytes(target), "old");
}

TEST_F(XFileRewriteTest, ConcurrentRewritesInOneProcessUseSeparateNames) {
  XFileRewrite first;
  XFileRewrite second;
  ASSERT_TRUE(first.Begin(Wide(target).p));
  ASSERT_TRUE(second.Begin(Wide(target).p));
  EXPECT_STREQ(first.Path.p, XFileRewrite::MakeTempName(Wide(target).p, 0).p);
  EXPECT_STREQ(second.Path.p, XFileRewrite::MakeTempName(Wide(target).p, 1).p);
  ASSERT_TRUE(first.Write("one", 3));
  ASSERT_TRUE(second.Write("two", 3));
  EXPECT_EQ(ReadBytes(target), "old");  // nothing shows before the commit
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(ReadBytes(target), "one");
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(ReadBytes(target), "two");
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
  // Nothing is pending any more.
  EXPECT_TRUE(first.Finish());
  EXPECT_FALSE(first.Commit());
}

TEST_F(XFileRewriteTest, DiscardAndFinish) {
  {
    XFileRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(Wide(target).p));
    ASSERT_TRUE(rewrite.Write("dropped", 7));
    ASSERT_TRUE(rewrite.Discard());
  }
  EXPECT_EQ(ReadBytes(target), "old");
  {
    XFileRewrite rewrite;
    rewrite.CommitOnFinish = false;
    ASSERT_TRUE(rewrite.Begin(Wide(target).p));
    ASSERT_TRUE(rewrite.Write("dropped", 7));
  }  // the destructor discards
  EXPECT_EQ(ReadBytes(target), "old");
  {
    XFileRewrite rewrite;
    ASSERT_TRUE(rewrite.BeginWithTemp(Wide(target).p, Wide(folder.File("mine.tmp")).p));
    ASSERT_TRUE(rewrite.Write("kept", 4));
  }  // the destructor commits
  EXPECT_EQ(ReadBytes(target), "kept");
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
}

// A process id that names no process: a child that has ended and been waited for.
std::string GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::to_string(pid);
}

struct OwnerCase {
  const char* Name;
  int Owner;
};

TEST(XFileRewriteNamesTest, TheOwnerIsReadOnlyFromTheNamesOfRewrites) {
  const OwnerCase cases[] = {
      {"a.json.p812.rewrite.tmp", 812},
      {"a.json.p812.3.rewrite.tmp", 812},
      {"a.p1.rewrite.tmp.p77.rewrite.tmp", 77},
      {"a.p1.rewrite.tmp.p77.2.rewrite.tmp", 77},
      {"x.p2147483647.rewrite.tmp", 2147483647},
      {"song.rewrite.tmp", 0},          // a user's own name
      {"song.7.rewrite.tmp", 0},        // a counter without a process id
      {"song.p.rewrite.tmp", 0},
      {"song.px.rewrite.tmp", 0},
      {".p12.rewrite.tmp", 0},          // no name before the process id
      {"p12.rewrite.tmp", 0},
      {"a.p0.rewrite.tmp", 0},
      {"a.p2147483648.rewrite.tmp", 0},
      {"a.p99999999999.rewrite.tmp", 0},
      {"a.p12.rewrite.tmp.keep", 0},
      {"a.p12.rewrite.tmpx", 0},
      {"a.p12rewrite.tmp", 0},
      {".rewrite.tmp", 0},
      {"", 0},
      // The hidden form: the target's extension after the marker.
      {".t.m4a.p812.rewrite.tmp.m4a", 812},
      {".t.m4a.p812.4.rewrite.tmp.m4a", 812},
      {".t.x.flac.p9.rewrite.tmp.flac", 9},
      {".t.m4a.p812.rewrite.tmp.mp3", 0},   // not the target's extension
      {"t.m4a.p812.rewrite.tmp.m4a", 0},    // not hidden
      {".a.p12.rewrite.tmp.keep", 0},       // a user's name
      {".m4a.p12.rewrite.tmp.m4a", 0},      // no name before the extension
      {".t.m4a.px.rewrite.tmp.m4a", 0},
      {".t.m4a.p0.rewrite.tmp.m4a", 0},
      {".t.m4a.rewrite.tmp.m4a", 0},
      {".t.m4a.p12.rewrite.tmp.", 0},
      {".t.m4a.p12.rewrite.tmpm4a", 0},
      // A correction file beside a WavPack file's hidden temporary name counts by it.
      {".t.wv.p812.rewrite.tmp.wvc", 812},
      {".t.WV.p5.2.rewrite.tmp.wvc", 5},
      {".t.flac.p812.rewrite.tmp.wvc", 0},  // no WavPack file's
      {".wv.p812.rewrite.tmp.wvc", 0},
      {"t.wv.p812.rewrite.tmp.wvc", 0},
  };
  for (const OwnerCase& c : cases) EXPECT_EQ(XFileRewrite::OwnerOfTempName(c.Name), c.Owner) << c.Name;
  EXPECT_EQ(XFileRewrite::OwnerOfTempName(nullptr), 0);
}

// Only the leftovers of rewrites whose process is gone are removed; a user's file that
// merely ends in ".rewrite.tmp", and the temporary file of a process that still runs,
// stay.
TEST_F(XFileRewriteTest, CleanupStaleTempsRemovesOnlyLeftoversOfProcessesThatAreGone) {
  const std::string gone = GonePid();
  const std::string mine = std::to_string(getpid());
  const std::string parent = std::to_string(getppid());
  WriteBytes(folder.File(Temp("a.json", gone)), "x");
  WriteBytes(folder.File(Temp("b", gone, 7)), "x");
  // Unmarked names of a gone owner are a user's files, whatever they look like.
  const std::set<std::string> kept = {"rewrite.tmp.keep", "song.rewrite.tmp", Temp("x", mine),
                                      Temp("y", parent, 2), Temp("z", "1"),
                                      "song.p.rewrite.tmp", "a.json.p" + gone + ".rewrite.tmp",
                                      "b.p" + gone + ".7.rewrite.tmp"};
  for (const std::string& name : kept) WriteBytes(folder.File(name), "x");
  std::filesystem::create_directory(folder.File("sub"));
  WriteBytes(folder.File("sub/" + Temp("c", gone)), "x");  // not in the folder itself
  std::filesystem::create_directory(folder.File(Temp("d", gone)));  // a folder is none of ours
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  std::set<std::string> expected = kept;
  expected.insert({"sub", "target.json", Temp("d", gone)});
  EXPECT_EQ(Names(folder), expected);
  EXPECT_TRUE(std::filesystem::exists(folder.File("sub/" + Temp("c", gone))));
}

// The hidden temporary files of killed conversions go as the plain ones do, whatever the
// bytes of their names; a user's look-alike and a live process's file stay.
TEST_F(XFileRewriteTest, CleanupStaleTempsRemovesHiddenLeftoversByTheirBytes) {
  const std::string gone = GonePid();
  const std::string mine = std::to_string(getpid());
  // Names built here byte by byte: two of them hold a Latin-1 byte, which no wide text
  // gives back.
  const auto raw = [&](const std::string& hiddenTarget, const std::string& extension, int n) {
    const std::string counter = std::to_string(XFileRewrite::NameMark(hiddenTarget + "/" + gone) * 1000 + n);
    return hiddenTarget + ".p" + gone + "." + counter + ".rewrite.tmp" + extension;
  };
  const std::vector<std::string> stale = {HiddenTemp("t.m4a", gone), HiddenTemp("t.mp3", gone, 3),
                                          "." + raw("Caf\xe9.flac", ".flac", 0), raw("Caf\xe9.flac", "", 0)};
  const std::set<std::string> kept = {HiddenTemp("t.m4a", mine), HiddenTemp("t.m4a", gone).substr(0, HiddenTemp("t.m4a", gone).size() - 4) + ".ogg",
                                      ".a.p" + gone + ".rewrite.tmp.keep", Temp("t.m4a", gone) + ".m4a",
                                      ".t.m4a.p" + gone + ".rewrite.tmp.m4a", ".Caf\xe9.flac.p" + gone + ".rewrite.tmp.flac"};
  // Two of them are not UTF-8 ("\xe9" is a Latin-1 byte).
  for (const std::string& name : stale) WriteBytes(folder.File(name), "x");
  for (const std::string& name : kept) WriteBytes(folder.File(name), "x");
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  std::set<std::string> expected = kept;
  expected.insert("target.json");
  EXPECT_EQ(Names(folder), expected);
}

// What a cleanup removes is decided in one place: the owner is gone and no one holds the
// file locked. A process in another process namespace (or on another machine sharing the
// folder) looks gone by its id while its rewrite is under way; its lock keeps its file.
TEST_F(XFileRewriteTest, RemoveLeftoverTakesOnlyAnUnlockedFileOfAGoneOwner) {
  const int gone = std::stoi(GonePid());
  const int folderFd = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folderFd, 0);
  struct Case {
    const char* What;
    std::string Name;
    int Owner;
    bool Locked;   // held locked by another process
    bool Folder;   // a folder by that name
    bool Removed;
  };
  const std::string g = std::to_string(gone);
  const Case cases[] = {
      {"a gone owner's file", Temp("a", g), gone, false, false, true},
      {"a gone owner's hidden file", HiddenTemp("a.m4a", g), gone, false, false, true},
      {"locked by a process that looks gone", Temp("b", g), gone, true, false, false},
      {"this process's own", Temp("c", "1"), getpid(), false, false, false},
      {"a live process's", Temp("d", "1"), getppid(), false, false, false},
      {"no owner", "e.rewrite.tmp", 0, false, false, false},
      {"a folder", Temp("f", g), gone, false, true, false},
      {"a name with a slash", "sub/" + Temp("g", g), gone, false, false, false},
  };
  std::filesystem::create_directory(folder.File("sub"));
  for (const Case& c : cases) {
    if (c.Folder)
      std::filesystem::create_directory(folder.File(c.Name));
    else
      WriteBytes(folder.File(c.Name), "x");
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = -1;
    if (c.Locked) {
      holder = fork();
      if (holder == 0) {
        const int fd = ::open(folder.File(c.Name).c_str(), O_RDONLY);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_SH) == 0;
        char byte = locked ? 1 : 0;
        if (::write(ready[1], &byte, 1) != 1) _exit(1);
        if (::read(release[0], &byte, 1) < 0) _exit(1);
        _exit(0);
      }
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
      ASSERT_EQ(byte, 1);
    }
    EXPECT_EQ(XFileRewrite::RemoveLeftover(folderFd, c.Name.c_str(), c.Owner), c.Removed) << c.What;
    EXPECT_EQ(std::filesystem::exists(folder.File(c.Name)), !c.Removed) << c.What;
    if (c.Locked) {
      char byte = 0;
      ASSERT_EQ(::write(release[1], &byte, 1), 1);
      int status = 0;
      ASSERT_EQ(::waitpid(holder, &status, 0), holder);
      // Its holder has ended: now it is a leftover.
      EXPECT_TRUE(XFileRewrite::RemoveLeftover(folderFd, c.Name.c_str(), c.Owner)) << c.What;
    }
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
  }
  ::close(folderFd);
}

TEST_F(XFileRewriteTest, CleanupStaleTempsLeavesARewriteUnderWay) {
  XFileRewrite pending;
  ASSERT_TRUE(pending.Begin(Wide(target).p));
  ASSERT_TRUE(pending.Write("new", 3));
  const std::string dead = Temp("dead.json", GonePid());
  WriteBytes(folder.File(dead), "x");  // its writer is gone
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  EXPECT_FALSE(std::filesystem::exists(folder.File(dead)));
  ASSERT_TRUE(pending.Commit());
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
}

// A process killed while it rewrote the target leaves its temporary file; the next
// rewrite of the same target removes it (and the temporary of a rewrite of that
// temporary), and nothing of other files.
TEST_F(XFileRewriteTest, BeginRemovesWhatKilledRewritesOfTheSameTargetLeft) {
  const std::string gone = GonePid();
  const std::string other = GonePid();
  const std::set<std::string> stale = {Temp("target.json", gone), Temp("target.json", other, 3),
                                       Temp(Temp("target.json", gone), gone)};
  // A live owner's file stays though nothing holds it locked (a file system without locks),
  // as every cleanup decides.
  const std::string live = std::to_string(getppid());
  const std::set<std::string> kept = {Temp("other.json", gone), "target.json.px.rewrite.tmp",
                                      Temp("target.json", gone) + ".keep", "target.json.p.rewrite.tmp",
                                      Temp("xtarget.json", gone), "target.json.p1.rewrite.tmp",
                                      "target.json.p22.3.rewrite.tmp", Temp("target.json", live, 4),
                                      Temp(Temp("target.json", gone), live)};
  for (const auto& name : stale) WriteBytes(folder.File(name), "x");
  for (const auto& name : kept) WriteBytes(folder.File(name), "x");
  std::filesystem::create_directory(folder.File(Temp("target.json", gone, 9)));  // a folder is none of ours
  XFileRewrite rewrite;
  ASSERT_TRUE(rewrite.Begin(Wide(target).p));
  ASSERT_TRUE(rewrite.Write("new", 3));
  ASSERT_TRUE(rewrite.Commit());
  std::set<std::string> expected = kept;
  expected.insert("target.json");
  expected.insert(Temp("target.json", gone, 9));
  EXPECT_EQ(Names(folder), expected);
  EXPECT_EQ(ReadBytes(target), "new");
}

TEST_F(XFileRewriteTest, BeginLeavesTheTemporaryOfARewriteUnderWay) {
  XFileRewrite first;
  ASSERT_TRUE(first.Begin(Wide(target).p));
  ASSERT_TRUE(first.Write("first", 5));
  XFileRewrite second;
  ASSERT_TRUE(second.Begin(Wide(target).p));
  ASSERT_TRUE(second.Write("second", 6));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(ReadBytes(target), "first");
  ASSERT_TRUE(second.Commit());
  EXPECT_EQ(ReadBytes(target), "second");
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
}

TEST_F(XFileRewriteTest, BeginCopyStartsFromTheWholeFileAndReplacesItOnlyOnCommit) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  WriteBytes(target, bytes);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  XFile original;
  ASSERT_TRUE(original.Open(Wide(target).p, XFile::kRead | XFile::kWrite, XFile::kOpenExisting));
  {
    XFileRewrite copy;
    copy.CommitOnFinish = false;
    ASSERT_TRUE(copy.BeginCopy(original.Fd));
    ASSERT_TRUE(copy.Write("edit", 4, XFile::kFromStart));
    // Given up: the file keeps every byte.
  }
  EXPECT_EQ(ReadBytes(target), bytes);
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
  XFileRewrite copy;
  ASSERT_TRUE(copy.BeginCopy(original.Fd));
  ASSERT_TRUE(copy.Write("edit", 4, XFile::kFromStart));
  ASSERT_TRUE(copy.Commit());
  EXPECT_EQ(ReadBytes(target), "edit" + bytes.substr(4));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
}

class MoveFileRetryTest : public XFileRewriteTest {
 protected:
  void SetUp() override {
    XFileRewriteTest::SetUp();
    source = folder.File("source");
    WriteBytes(source, "moved");
  }
  std::string source;
};

TEST_F(MoveFileRetryTest, MovesAtOnceWhenPossible) {
  ASSERT_TRUE(XPath::MoveFileRetry(Wide(source), Wide(target), true, 1000));
  EXPECT_EQ(ReadBytes(target), "moved");
  EXPECT_FALSE(std::filesystem::exists(source));
}

TEST_F(MoveFileRetryTest, MissingSourceFailsWithoutWaiting) {
  // With a time-out far beyond any test run, only an immediate failure ends the call.
  EXPECT_FALSE(XPath::MoveFileRetry(Wide(folder.File("nothing")), Wide(target), true, 24u * 3600 * 1000));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(MoveFileRetryTest, TargetThatStaysGivesUpAfterTheTimeOut) {
  EXPECT_FALSE(XPath::MoveFileRetry(Wide(source), Wide(target), false, 50));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(ReadBytes(source), "moved");
}

TEST_F(MoveFileRetryTest, AbortEventEndsTheWait) {
  XEvent abort;
  abort.Set();
  EXPECT_FALSE(XPath::MoveFileRetry(Wide(source), Wide(target), false, 24u * 3600 * 1000, &abort));
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_EQ(ReadBytes(source), "moved");
}

TEST_F(MoveFileRetryTest, TakesTheTargetOnceItIsFreed) {
  std::thread freer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::filesystem::remove(target);
  });
  const bool moved = XPath::MoveFileRetry(Wide(source), Wide(target), false, 24u * 3600 * 1000);
  freer.join();
  ASSERT_TRUE(moved);
  EXPECT_EQ(ReadBytes(target), "moved");
}

}  // namespace

namespace {

// A conversion clears the leftovers of killed rewrites from its output folder while other
// conversions rewrite their own files there: a rewrite whose temporary file had just been
// made, and not yet locked, lost it, and its commit failed.
TEST_F(XFileRewriteTest, CleanupBesideRewritesUnderWayTakesNoneOfTheirFiles) {
  // Bounded by count, not time: each commit waits for the disk, which a loaded machine
  // makes slow. The rewrites start once the cleaner has made its first pass.
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::thread cleaner([&] {
    while (!stop.load()) {
      XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
      ++passes;
    }
  });
  while (passes.load() == 0) std::this_thread::yield();
  constexpr int kRounds = 200;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    XFileRewrite rewrite;
    if (!rewrite.Begin(Wide(target).p) || !rewrite.Write("new", 3) || !rewrite.Commit()) ++failed;
  }
  stop = true;
  cleaner.join();
  EXPECT_GT(passes.load(), 1);
  EXPECT_EQ(failed, 0) << "of " << kRounds;
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
}

// Names near the file system's limit of 255 bytes: the temporary names lose the end of
// the target's name (whole characters; the extension of the hidden form stays) and still
// name their owner, and a WavPack file's correction file fits beside its hidden name.
TEST_F(XFileRewriteTest, TemporaryNamesOfLongTargetsFitTheLimit) {
  const std::string pid = std::to_string(getpid());
  for (const size_t length : {size_t{200}, size_t{250}, size_t{255}}) {
    for (const std::string& unit : {std::string("n"), std::string("\xC3\xA9"), std::string("\xE6\x97\xA5")}) {
      for (const std::string& extension : {std::string(".flac"), std::string(".wv")}) {
        std::string name;
        while (name.size() + unit.size() + extension.size() <= length) name += unit;
        const std::string target = folder.File(name + extension);
        for (int n : {0, 12}) {
          const std::string plain = XFileRewrite::MakeTempName(Wide(target).p, n).GetUTF8();
          const std::string hidden = XFileRewrite::MakeHiddenTempName(Wide(target).p, n).GetUTF8();
          const std::string companion = XFileRewrite::CompanionName(Wide(hidden).p).GetUTF8();
          for (const std::string& made : {plain, hidden, companion}) {
            if (made.empty()) continue;
            const std::string file = std::filesystem::path(made).filename().string();
            EXPECT_LE(file.size(), 255u) << file;
            EXPECT_EQ(XFileRewrite::OwnerOfTempName(file.c_str()), getpid()) << file;
            // A shortened name still carries its mark: a cleanup takes it once its process is gone.
            EXPECT_TRUE(XFileRewrite::CarriesMark(file.c_str())) << file;
            // Cut at a character's edge: the name reads back as the same text.
            EXPECT_EQ(std::string(XStr::FromUTF8(file.c_str()).GetUTF8()), file);
            // And the file system takes it.
            const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0) << file << ": " << std::strerror(errno);
            if (fd >= 0) ::close(fd);
            ::unlink(made.c_str());
          }
          const std::string hiddenFile = std::filesystem::path(hidden).filename().string();
          EXPECT_EQ(hiddenFile.substr(hiddenFile.size() - extension.size()), extension);
          EXPECT_NE(hiddenFile.find(extension + ".p" + pid), std::string::npos) << hiddenFile;
          // A name that fits is kept whole.
          if (name.size() + extension.size() + 40 < 255) {
            EXPECT_EQ(hiddenFile, "." + name + extension + ".p" + pid + "." + Counter(name + extension, pid, n) +
                                      ".rewrite.tmp" + extension);
          }
        }
      }
    }
  }
  EXPECT_EQ(std::string(XFileRewrite::FitName(L"/a/b", L".c").GetUTF8()), "/a/b.c");
  EXPECT_EQ(std::string(XFileRewrite::CompanionName(L"/a/t.WV").GetUTF8()), "/a/t.wvc");
  EXPECT_TRUE(XFileRewrite::CompanionName(L"/a/t.flac").IsEmpty());
}

// A WavPack file and its correction file are committed one after the other. The cleanup of
// a folder finishes the commit of a process killed between the two (the correction file
// then follows the main file it was made with; an empty one stands for none), and takes
// both files of a conversion that never committed, the correction file first. A locked
// one stays, as every other file.
TEST_F(XFileRewriteTest, TheCleanupFinishesOrUndoesAPairOfFiles) {
  const std::string gone = GonePid();
  // The names a gone process of this program left, with their mark.
  const auto hidden = [&](const std::string& target, const std::string& extension) {
    const std::string main = HiddenTemp(target, gone);
    return main.substr(0, main.rfind('.')) + extension;
  };
  // Committed: the main file took its name, the correction file did not yet.
  WriteBytes(folder.File("c.wv"), "new main");
  WriteBytes(folder.File("c.wvc"), "old correction");
  WriteBytes(folder.File(hidden("c.wv", ".wvc")), "new correction");
  // Committed without a correction file: the old one goes.
  WriteBytes(folder.File("e.wv"), "new main");
  WriteBytes(folder.File("e.wvc"), "old correction");
  WriteBytes(folder.File(hidden("e.wv", ".wvc")), "");
  // Not committed: both temporary files go, the pair stays old.
  WriteBytes(folder.File("u.wv"), "old main");
  WriteBytes(folder.File("u.wvc"), "old correction");
  WriteBytes(folder.File(hidden("u.wv", ".wv")), "partial main");
  WriteBytes(folder.File(hidden("u.wv", ".wvc")), "partial correction");
  // No main file at all (a user removed it): nothing to follow.
  WriteBytes(folder.File(hidden("m.wv", ".wvc")), "lost correction");
  // Committed, but its correction file is held locked (a process in another namespace).
  WriteBytes(folder.File("l.wv"), "new main");
  WriteBytes(folder.File("l.wvc"), "old correction");
  WriteBytes(folder.File(hidden("l.wv", ".wvc")), "new correction");
  const int held = ::open(folder.File(hidden("l.wv", ".wvc")).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const pid_t holder = fork();
  if (holder == 0) {
    // The lock of another process (this one's own open file would not conflict).
    const int fd = ::open(folder.File(hidden("l.wv", ".wvc")).c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) _exit(1);
    ::pause();
    _exit(0);
  }
  // Wait until the holder has its lock.
  for (int i = 0; i < 500; ++i) {
    if (::flock(held, LOCK_EX | LOCK_NB) != 0) break;
    ::flock(held, LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  ::close(held);

  EXPECT_EQ(ReadBytes(folder.File("c.wvc")), "new correction");
  EXPECT_FALSE(std::filesystem::exists(folder.File("e.wvc")));
  EXPECT_EQ(ReadBytes(folder.File("u.wv")), "old main");
  EXPECT_EQ(ReadBytes(folder.File("u.wvc")), "old correction");
  EXPECT_FALSE(std::filesystem::exists(folder.File("m.wvc")));
  EXPECT_EQ(ReadBytes(folder.File("l.wvc")), "old correction");
  EXPECT_EQ(Names(folder), (std::set<std::string>{"target.json", "c.wv", "c.wvc", "e.wv", "u.wv", "u.wvc", "l.wv",
                                                  "l.wvc", hidden("l.wv", ".wvc")}));
  // Once the lock is gone, it follows too.
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  EXPECT_EQ(ReadBytes(folder.File("l.wvc")), "new correction");
}

// A pair being written by a process whose id looks gone (it runs in another process
// namespace) holds the lock of its main file only; the cleanup leaves its correction file
// as well as its main file, whichever of the two names it comes to first, and removes both
// once the writer has let go.
TEST_F(XFileRewriteTest, TheCleanupLeavesAPairWhoseMainFileIsHeld) {
  const std::string gone = GonePid();
  const std::string main = folder.File(".w.wv.p" + gone + ".rewrite.tmp.wv");
  const std::string correction = folder.File(".w.wv.p" + gone + ".rewrite.tmp.wvc");
  WriteBytes(folder.File("w.wv"), "old main");
  WriteBytes(folder.File("w.wvc"), "old correction");
  WriteBytes(main, "partial main");
  WriteBytes(correction, "partial correction");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = ::open(main.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_SH) != 0) _exit(1);
    if (::write(ready[1], "x", 1) != 1) _exit(1);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Through the folder's cleanup and through each name alone.
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  const int dirFd = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  const int owner = std::stoi(gone);
  EXPECT_FALSE(XFileRewrite::RemoveLeftover(dirFd, (".w.wv.p" + gone + ".rewrite.tmp.wvc").c_str(), owner));
  EXPECT_FALSE(XFileRewrite::RemoveLeftover(dirFd, (".w.wv.p" + gone + ".rewrite.tmp.wv").c_str(), owner));
  EXPECT_EQ(ReadBytes(main), "partial main");
  EXPECT_EQ(ReadBytes(correction), "partial correction");
  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);

  EXPECT_TRUE(XFileRewrite::RemoveLeftover(dirFd, (".w.wv.p" + gone + ".rewrite.tmp.wvc").c_str(), owner));
  ::close(dirFd);
  EXPECT_EQ(ReadBytes(folder.File("w.wv")), "old main");
  EXPECT_EQ(ReadBytes(folder.File("w.wvc")), "old correction");
  EXPECT_EQ(Names(folder), (std::set<std::string>{"target.json", "w.wv", "w.wvc"}));
}

// A child process holding a shared lock on path until Stop (or its end): the lock of
// another process, as a writer in another process namespace holds it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0 || ::flock(fd, LOCK_SH) != 0) _exit(1);
      if (::write(ready[1], "x", 1) != 1) _exit(1);
      ::pause();
      _exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { Stop(); }
  bool Held() const { return held_; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Whether a process other than this one could take an exclusive lock on path now.
bool OthersCanLock(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder whose path is length bytes long (made of names of up to 200 bytes), in base.
std::string DeepFolder(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    const size_t part = std::min<size_t>(200, length - path.size() - 1);
    path += "/" + std::string(part ? part : 1, 'd');
    if (path.size() > length) path.resize(length);
    ::mkdir(path.c_str(), 0700);
  }
  return path;
}

// An output in a folder whose path comes near the system's limit of 4095 bytes: every
// temporary name beside it (the plain and the hidden one, a hidden one's correction file,
// a rewrite of the hidden one) fits that limit too, by losing the end of the target's stem,
// and keeps its mark and owner; a rewrite there commits. A folder too deep for any name
// still gives a hidden name with its dot, which the system then refuses.
TEST_F(XFileRewriteTest, TemporaryNamesBesideAnOutputInADeepFolderFitThePathLimit) {
  const std::string pid = std::to_string(getpid());
  for (const size_t room : {size_t{60}, size_t{120}, size_t{200}}) {
    ScratchFolder base;
    ASSERT_TRUE(base.Valid());
    const std::string deep = DeepFolder(base.Path(), 4095 - room);
    ASSERT_TRUE(std::filesystem::is_directory(deep)) << room;
    for (const std::string& extension : {std::string(".flac"), std::string(".wv")}) {
      const std::string name = std::string(room - 1 - extension.size() - (extension == ".wv" ? 1 : 0), 'n') + extension;
      const std::string target = deep + "/" + name;
      SCOPED_TRACE(std::to_string(room) + " " + extension);
      ASSERT_LE(target.size(), 4095u);
      WriteBytes(target, "old");
      ASSERT_EQ(ReadBytes(target), "old");
      const std::string plain = XFileRewrite::MakeTempName(Wide(target).p, 3).GetUTF8();
      const std::string hidden = XFileRewrite::MakeHiddenTempName(Wide(target).p, 0).GetUTF8();
      const std::string companion = XFileRewrite::CompanionName(Wide(hidden).p).GetUTF8();
      const std::string second = XFileRewrite::MakeTempName(Wide(hidden).p, 0).GetUTF8();
      for (const std::string& made : {plain, hidden, companion, second}) {
        if (made.empty()) continue;
        const std::string file = std::filesystem::path(made).filename().string();
        EXPECT_LE(made.size(), 4095u) << file;
        EXPECT_EQ(made.substr(0, deep.size() + 1), deep + "/");
        EXPECT_EQ(XFileRewrite::OwnerOfTempName(file.c_str()), getpid()) << file;
        EXPECT_TRUE(XFileRewrite::CarriesMark(file.c_str())) << file;
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << file << ": " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(made.c_str());
      }
      EXPECT_EQ(std::filesystem::path(hidden).filename().string()[0], '.');
      EXPECT_TRUE(XFileRewrite::WriteFileAtomically(Wide(target).p, "new", 3)) << std::strerror(errno);
      EXPECT_EQ(ReadBytes(target), "new");
      ::unlink(target.c_str());
    }
  }
  // No room for even the suffix: the name keeps its dot and the path is longer than the
  // system takes, so the caller hears "File name too long".
  const std::string tooDeep = std::string("/") + std::string(4090, 'd') + "/t.flac";
  const std::string hidden = XFileRewrite::MakeHiddenTempName(Wide(tooDeep).p, 0).GetUTF8();
  EXPECT_EQ(hidden.substr(0, 4093), "/" + std::string(4090, 'd') + "/.");
  EXPECT_GT(hidden.size(), 4095u);
}

// A name this process holds locked (a conversion's hidden output) stays locked when a
// rewrite replaces the file under it: the rewrite passes its lock on before it lets go, so
// a cleanup that cannot see this process (another process namespace) never finds it
// unlocked. Let go, it is a leftover as any other.
TEST_F(XFileRewriteTest, AHeldNameStaysLockedThroughARewriteOfIt) {
  const std::string gone = GonePid();
  // A name as another process (one whose id looks gone) would have made it.
  const std::string name = HiddenTemp("held.flac", gone);
  const std::string held = folder.File(name);
  WriteBytes(held, "encoded");
  XFile hold;
  ASSERT_TRUE(hold.Open(Wide(held).p, XFile::kRead, XFile::kOpenExisting, false, true));
  ASSERT_TRUE(XFileRewrite::HoldLock(Wide(held), hold.Fd));
  hold.Close();
  EXPECT_FALSE(OthersCanLock(held));
  {
    XFileRewrite rewrite;
    ASSERT_TRUE(rewrite.Begin(Wide(held).p));
    ASSERT_TRUE(rewrite.Write("tagged", 6));
    ASSERT_TRUE(rewrite.Commit());
  }
  EXPECT_EQ(ReadBytes(held), "tagged");
  EXPECT_FALSE(OthersCanLock(held)) << "the rewritten file lost the lock";
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  EXPECT_EQ(ReadBytes(held), "tagged");
  XFileRewrite::ReleaseLock(Wide(held));
  EXPECT_TRUE(OthersCanLock(held));
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  EXPECT_EQ(Names(folder), std::set<std::string>{"target.json"});
  // A name nobody holds: a rewrite's commit changes nothing of the kind.
  XFileRewrite::ReleaseLock(Wide(target));
  ASSERT_TRUE(XFileRewrite::WriteFileAtomically(Wide(target).p, "plain", 5));
  EXPECT_TRUE(OthersCanLock(target));
}

// The correction file of a pair whose main file already took its name is moved after it
// only when no one holds the main file: the writer keeps its lock on it until the
// correction file has followed, and one whose id merely looks gone may be finishing that
// move itself.
TEST_F(XFileRewriteTest, TheCleanupLeavesACommittedPairWhoseMainFileIsHeld) {
  const std::string gone = GonePid();
  const std::string main = HiddenTemp("k.wv", gone);
  const std::string correction = main.substr(0, main.rfind('.')) + ".wvc";
  WriteBytes(folder.File("k.wv"), "new main");
  WriteBytes(folder.File("k.wvc"), "old correction");
  WriteBytes(folder.File(correction), "new correction");
  LockHolder writer(folder.File("k.wv"));
  ASSERT_TRUE(writer.Held());
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  EXPECT_EQ(ReadBytes(folder.File("k.wvc")), "old correction");
  EXPECT_EQ(ReadBytes(folder.File(correction)), "new correction");
  writer.Stop();
  XFileRewrite::CleanupStaleTemps(Wide(folder.Path()).p);
  EXPECT_EQ(ReadBytes(folder.File("k.wvc")), "new correction");
  EXPECT_EQ(Names(folder), (std::set<std::string>{"target.json", "k.wv", "k.wvc"}));
}

// Names near the limit: a hidden pair's names hold the target's stem shortened. The
// cleanup still finds the file a killed writer's main file became, by the name it gives,
// and moves the correction file over that file's own; a pair never committed goes whole;
// one whose shortened name stands for two files of the folder is left, and a user's file
// that merely begins like the target is not taken for it.
TEST_F(XFileRewriteTest, TheCleanupFinishesOrUndoesAPairOfLongNames) {
  const std::string gone = GonePid();
  const auto longName = [](char first, size_t bytes) {
    std::string stem(1, first);
    while (stem.size() + 3 < bytes) stem += "\xC3\xA9";  // two bytes a character
    return stem;
  };
  struct Case {
    const char* What;
    std::string Stem;
    bool Committed;        // the main file took its name before the kill
    std::string Neighbour;  // another file of the folder, "" for none
    bool Moved;            // the new correction file ends under the target's name
  };
  const Case cases[] = {
      {"250 bytes, committed", longName('a', 250), true, "", true},
      {"252 bytes, committed", longName('b', 252), true, "", true},
      {"250 bytes, not committed", longName('c', 250), false, "", false},
      {"a look-alike beside it", longName('d', 250), true, longName('d', 250).substr(0, 201) + ".wv", true},
      {"two files for the name", longName('e', 250), true, longName('e', 250) + "x.wv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScratchFolder each;
    ASSERT_TRUE(each.Valid());
    const std::string target = c.Stem + ".wv";
    const std::string main = std::filesystem::path(XFileRewrite::MakeHiddenTempNameOf(
        Wide(each.File(target)).p, std::stoi(gone), 0).GetUTF8()).filename().string();
    const std::string correction = main.substr(0, main.rfind('.')) + ".wvc";
    ASSERT_NE(main.find(".wv.p" + gone), std::string::npos);
    ASSERT_EQ(main.find(c.Stem), std::string::npos) << "the name was not shortened";
    WriteBytes(each.File(c.Committed ? target : main), "new main");
    if (!c.Committed) WriteBytes(each.File(target), "old main");
    WriteBytes(each.File(c.Stem + ".wvc"), "old correction");
    WriteBytes(each.File(correction), "new correction");
    std::set<std::string> expected = {target, c.Stem + ".wvc"};
    if (!c.Neighbour.empty()) {
      WriteBytes(each.File(c.Neighbour), "a user's");
      expected.insert(c.Neighbour);
    }
    if (!c.Moved && c.Committed) expected.insert(correction);
    XFileRewrite::CleanupStaleTemps(Wide(each.Path()).p);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(each.Path()))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadBytes(each.File(c.Stem + ".wvc")), c.Moved ? "new correction" : "old correction");
    EXPECT_EQ(ReadBytes(each.File(target)), c.Committed ? "new main" : "old main");
  }
}

}  // namespace
