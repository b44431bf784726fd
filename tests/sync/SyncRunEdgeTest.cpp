// One sync run driven directly, against a folder destination that records what it is
// asked to store and can pretend to other free space, stored totals or failures: the
// size limits, the remove-all request, smart-selection folders, the naming values a
// store receives, and the failures that end a run.

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <optional>

#include "fixtures/MountNamespace.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr2Number.h"
#include "rq/aborter.h"
#include "sync/SyncLog.h"
#include "sync/SyncPaths.h"
#include "sync/SyncRunTestSupport.h"
#include "sync/destinations/clFileAccessNetworkShare.h"

using namespace runtest;

namespace {

constexpr int64_t kMiB = 1048576;

class RecordingShare : public clFileAccessNetworkShare {
public:
  struct Call {
    int32_t Folder;
    std::string Template;
    std::string Subpath;
    std::string OrigPath;
    std::string OrigDrive;
    std::string Frequency;
  };
  std::vector<Call> Calls;
  std::optional<int64_t> FreeSpace;
  int64_t ExtraStored = 0;
  bool FailCheck = false;
  bool FailStore = false;
  // The cause a failed store or a failed test gives.
  clFileAccessCommon::Failure StoreCause = clFileAccessCommon::Failure::kNone;
  std::optional<clFileAccessCommon::Failure> FailTest;
  // Stores after this many fail as on a full destination.
  std::optional<size_t> FullAfter;
  // A failed store asks for the end of the run whatever its cause, as the back ends of
  // servers and devices do when their connection is lost.
  bool StopOnFailedStore = false;

  bool TestDestination() override {
    if (!FailTest) return clFileAccessNetworkShare::TestDestination();
    SetFailure(*FailTest, XStr(L"the test's server is down"));
    return false;
  }
  // For each store, how many of the run's converted files were waiting beside the one
  // being stored.
  std::vector<size_t> WaitingOutputs;

  int64_t GetFreeSpace() override { return FreeSpace ? *FreeSpace : clFileAccessNetworkShare::GetFreeSpace(); }
  int64_t GetStoredBytes() override { return clFileAccessNetworkShare::GetStoredBytes() + ExtraStored; }
  bool CheckFiles(XList& items) override {
    if (FailCheck) return false;
    const bool checked = clFileAccessNetworkShare::CheckFiles(items);
    if (AfterCheck) AfterCheck();
    return checked;
  }
  // Called once the run has checked what the destination holds, before any store.
  std::function<void()> AfterCheck;
  bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues, const wchar_t* namingTemplate,
                 int64_t sourceHash, int64_t sourceModified, STCopyFileShared& transfer, int64_t* bytesAdded,
                 bool* stopRun) override {
    Calls.push_back({folderIndex, XNativePath::Encode(namingTemplate), XNativePath::Encode(namingValues.GetTag(L"subpath").p),
                     XNativePath::Encode(namingValues.GetTag(L"origpath").p),
                     XNativePath::Encode(namingValues.GetTag(L"origdrive").p),
                     XNativePath::Encode(namingValues.GetTag(L"frequency").p)});
    size_t waiting = 0;
    std::error_code ignored;
    const fs::path output(XNativePath::Encode(sourcePath));
    for (const auto& item : fs::directory_iterator(output.parent_path(), ignored))
      if (item.path().filename().string().rfind("_ob", 0) == 0 && item.path() != output) ++waiting;
    WaitingOutputs.push_back(waiting);
    if (FullAfter && Calls.size() > *FullAfter) {
      *bytesAdded = 0;
      *stopRun = false;
      SetFailure(clFileAccessCommon::Failure::kNoSpace);
      return false;
    }
    if (FailStore) {
      *bytesAdded = 0;
      *stopRun = StopOnFailedStore;
      SetFailure(StoreCause);
      return false;
    }
    const std::string library = XNativePath::Encode(transfer.Source.p);
    if (DuringStore) DuringStore(library, true);
    const bool stored = clFileAccessNetworkShare::StoreFile(folderIndex, sourcePath, namingValues, namingTemplate,
                                                            sourceHash, sourceModified, transfer, bytesAdded, stopRun);
    if (DuringStore) DuringStore(library, false);
    return stored;
  }
  // Called with the library file of each store, before the destination copies it (true)
  // and after.
  std::function<void(const std::string& source, bool before)> DuringStore;
};

struct RunResult {
  bool Ok = false;
  bool Absent = false;
  std::string Summary;
  std::string Detailed;
};

// Every folder and file below a folder, with the files' bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> items;
  std::error_code ignored;
  for (const auto& item : fs::recursive_directory_iterator(root, ignored)) {
    const std::string name = fs::relative(item.path(), root).string();
    if (item.is_directory()) {
      items[name + "/"] = "";
    } else {
      const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(item.path().string());
      items[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return items;
}

class SyncRunEdgeTest : public SyncRunTestBase {
protected:
  void SetUp() override {
    // Two WAV files of about 2 MiB each (12 s of 16-bit stereo at 44.1 kHz), b the newer.
    fs::create_directories(Library() + "/Edge");
    pooltest::MakeTone(Library() + "/Edge/a.wav", 12, 16, 44100, 2, 0.2);
    pooltest::MakeTone(Library() + "/Edge/b.wav", 12, 16, 44100, 2, 0.3);
    Touch(Library() + "/Edge/b.wav", 60);
    DefaultSettings(base_);
    pooltest::SetAll(base_, {{L"Copy1To1", L".wav"}, {L"Naming", L"[subpath]/[origfilename]"}});
    StartEngine(base_);
  }

  RunResult Run(NTag& settings, RecordingShare& destination, bool requested = true) {
    const std::string summaryPath = env_.Root() + "/summary.txt";
    const std::string detailedPath = env_.Root() + "/detailed.txt";
    fs::remove(summaryPath);
    fs::remove(detailedPath);
    RunResult result;
    {
      XFile summary, detailed;
      SyncLog::OpenForAppend(summary, XNativePath::Decode(summaryPath).p);
      SyncLog::OpenForAppend(detailed, XNativePath::Decode(detailedPath).p);
      destination.SetLog(&detailed);
      destination.IsAccessible(settings);
      Sync().SetIncompleteNote(XStr());
      const uint32_t entry = engine_->Pool().OpenRunEntry(settings);
      result.Ok = Sync().RunSync(settings, &destination, requested, entry, &summary, &detailed, result.Absent);
      engine_->Pool().CloseRunEntry(entry);
      destination.SetLog(nullptr);
      destination.EndRun(result.Ok);
    }
    result.Summary = ReadUtf16Log(summaryPath);
    result.Detailed = ReadUtf16Log(detailedPath);
    return result;
  }

  NTag base_;
};

struct LimitCase {
  const char* Name;
  const wchar_t* WriteUntil;
  std::optional<int64_t> Free;
  int64_t Stored;
  size_t Calls;
  const char* Message;  // empty when the run must not stop
  const char* Note;     // why the run is incomplete; empty for a complete run
};

TEST_F(SyncRunEdgeTest, SizeLimits) {
  // Both tracks are copied as they are, and are of one size.
  const auto track = static_cast<int64_t>(fs::file_size(Library() + "/Edge/a.wav"));
  ASSERT_EQ(track, static_cast<int64_t>(fs::file_size(Library() + "/Edge/b.wav")));
  const LimitCase cases[] = {
      {"written total reached", L"100MB has been written", -1, 99 * kMiB, 0,
       " Exiting sync, written size of 101.02 MB exceeds specified maximum of 100 MB",
       "2 tracks left out (the sync's files on the destination would reach the maximum of 100 MB)"},
      {"written total below", L"100MB has been written", -1, 90 * kMiB, 2, "", ""},
      // A file that would bring the sync's files to the limit exactly is not stored; one
      // byte less and it is, and the next one is left out.
      {"written total met exactly", L"100MB has been written", -1, 100 * kMiB - track, 0,
       " Exiting sync, written size of 100 MB exceeds specified maximum of 100 MB",
       "2 tracks left out (the sync's files on the destination would reach the maximum of 100 MB)"},
      {"written total a byte below", L"100MB has been written", -1, 100 * kMiB - track - 1, 1,
       " Exiting sync, written size of ", "1 tracks left out (the sync's files on the destination would reach the maximum of 100 MB)"},
      // A destination that cannot tell its free space is never full.
      {"free space unknown", L"50MB free space remains", -1, 0, 2, "", ""},
      {"free space reached", L"50MB free space remains", 51 * kMiB, 0, 0,
       " Exiting sync, free space of 48.98 MB is below the specified minimum of 50 MB",
       "2 tracks left out (the free space would fall below the minimum of 50 MB)"},
      // One track fits, the second would pass the limit.
      {"free space for one", L"50MB free space remains", 53 * kMiB, 0, 1,
       " Exiting sync, free space of ", "1 tracks left out (the free space would fall below the minimum of 50 MB)"},
      {"free space enough", L"50MB free space remains", 60 * kMiB, 0, 2, "", ""},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(Profile("FileList-4242.fl"));
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"WriteUntil", c.WriteUntil);
    RecordingShare destination;
    destination.FreeSpace = c.Free;
    destination.ExtraStored = c.Stored;
    const RunResult result = Run(settings, destination);
    // Tracks left out for a limit make the run incomplete, and the note says how many.
    EXPECT_EQ(result.Ok, !*c.Note) << result.Summary;
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p), c.Note);
    EXPECT_EQ(destination.Calls.size(), c.Calls) << result.Summary;
    EXPECT_EQ(Tree(Dest()).size(), c.Calls);
    if (*c.Message) {
      EXPECT_NE(result.Summary.find(c.Message), std::string::npos) << result.Summary;
      EXPECT_NE(result.Detailed.find(c.Message), std::string::npos) << result.Detailed;
    } else {
      EXPECT_EQ(result.Summary.find(" Exiting sync"), std::string::npos) << result.Summary;
    }
  }
}

// A FAT32 image through FUSE (fusefat) reports no blocks at all: its free space cannot
// be known, and a run with "0MB free space remains" stores what fits instead of taking
// the destination for full. The run goes on a thread of its own in a mount namespace of
// that thread's own, where the image is mounted over the destination folder.
TEST_F(SyncRunEdgeTest, AFolderThatCannotTellItsSizeIsNotFull) {
  const std::string image = env_.Root() + "/fat32.img";
  RunResult result;
  size_t calls = 0;
  std::vector<std::string> stored;
  int64_t space = 0;
  std::string report;
  std::thread worker([&] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      report = "SKIP: no mount namespace here";
      return;
    }
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0) {
      report = "SKIP: fusefat or mkfs.vfat is not installed";
      return;
    }
    const std::string mountIt = "truncate -s 64M '" + image + "' && mkfs.vfat -F 32 '" + image +
                                "' >/dev/null && fusefat -o rw+ '" + image + "' '" + Dest() + "' >/dev/null";
    if (std::system(mountIt.c_str()) != 0) {
      report = "SKIP: cannot mount with " + mountIt;
      return;
    }
    struct statvfs vfs {};
    if (statvfs(Dest().c_str(), &vfs) != 0 || vfs.f_blocks != 0) {
      report = "the FAT32 image reports its blocks; the case is not made";
    } else {
      NTag settings;
      settings.CopyFrom(base_);
      settings.SetTag(L"WriteUntil", L"0MB free space remains");
      RecordingShare destination;
      result = Run(settings, destination);
      space = destination.GetFreeSpace();
      calls = destination.Calls.size();
      stored = Tree(Dest());
    }
    std::system(("umount '" + Dest() + "'").c_str());
  });
  worker.join();
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  ASSERT_TRUE(report.empty()) << report;
  EXPECT_LT(space, 0);
  EXPECT_TRUE(result.Ok) << result.Summary << result.Detailed;
  EXPECT_EQ(result.Summary.find(" Exiting sync"), std::string::npos) << result.Summary;
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(stored, (std::vector<std::string>{"Edge/a.wav", "Edge/b.wav"})) << result.Detailed;
}

// A folder destination remembers the file system its folder lay on at its first run. Its
// disk (a RAM disk bound onto the folder in a mount namespace of the run's thread) goes
// away: the run that finds the folder on the disk below stores and deletes nothing and
// says why; the disk back, the run brings it up to date. A location chosen anew is learnt
// anew.
TEST_F(SyncRunEdgeTest, AFolderWhoseDiskIsNotMountedTakesNothing) {
  const std::string disk = env_.Root() + "/disk";
  const std::string elsewhere = env_.Root() + "/elsewhere";
  fs::create_directories(disk);
  fs::create_directories(elsewhere);
  std::string report;
  std::thread worker([&] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0) {
      report = "SKIP: no mount namespace here";
      return;
    }
    const auto plug = [&] { return mount(disk.c_str(), Dest().c_str(), nullptr, MS_BIND, nullptr) == 0; };
    std::ostringstream out;
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"DelMissingFiles", L"1");
    if (!plug()) {
      report = "the bind mount failed";
      return;
    }
    {
      RecordingShare destination;
      const RunResult first = Run(settings, destination);
      out << "first ok=" << first.Ok << " stored=" << Tree(disk).size() << "\n";
    }
    const std::string remembered = XNativePath::Encode(settings.GetTag(L"ShareLocationMount").p);
    out << "remembered=" << (remembered.rfind(Dest() + "\r" + Dest() + "\rtmpfs\rmount:tmpfs:", 0) == 0)
        << " kept=" << (XNativePath::Encode(Sync().GetSetting(L"ShareLocationMount").p) == remembered) << "\n";

    // Unplugged; the library changes.
    umount(Dest().c_str());
    fs::remove(Library() + "/Edge/b.wav");
    pooltest::MakeTone(Library() + "/Edge/c.wav", 1, 16, 44100, 2, 0.4);
    {
      RecordingShare destination;
      out << "accessible=" << destination.IsAccessible(settings) << "\n";
      const RunResult away = Run(settings, destination);
      out << "away ok=" << away.Ok << " calls=" << destination.Calls.size() << " dest=" << Tree(Dest()).size()
          << " disk=" << Tree(disk).size() << " said="
          << (away.Summary.find(" Location " + Dest() + " lies on another file system than before") != std::string::npos)
          << (away.Detailed.find("nothing was stored or deleted") != std::string::npos) << "\n";
    }
    // Plugged in again.
    if (!plug()) {
      report = "the second bind mount failed";
      return;
    }
    {
      RecordingShare destination;
      const RunResult back = Run(settings, destination);
      std::string files;
      for (const std::string& file : Tree(disk)) files += file + " ";
      out << "back ok=" << back.Ok << " files=" << files << "\n";
    }
    umount(Dest().c_str());
    // Another folder chosen for the sync: its file system is learnt anew.
    settings.SetTag(L"ShareLocation", XNativePath::Decode(elsewhere).p);
    {
      RecordingShare destination;
      const RunResult moved = Run(settings, destination);
      const std::string now = XNativePath::Encode(settings.GetTag(L"ShareLocationMount").p);
      out << "moved ok=" << moved.Ok << " learnt=" << (now.rfind(elsewhere + "\r", 0) == 0) << "\n";
    }
    umount(disk.c_str());
    report = out.str();
  });
  worker.join();
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  EXPECT_EQ(report,
            "first ok=1 stored=2\nremembered=1 kept=1\naccessible=0\naway ok=0 calls=0 dest=0 disk=2 said=11\n"
            "back ok=1 files=Edge/a.wav Edge/c.wav \nmoved ok=1 learnt=1\n");
}

// The disk's folder lies on a file system of the disk's own type (a RAM disk's folder on
// a RAM disk): once the disk is gone, the folder's file system is the one above it, of the
// same type but mounted elsewhere, and not the sync's own, whether the sync learnt its file
// system with the identity or, as an older version kept it, by mount point and type alone.
// Nothing is stored or deleted, the run says the disk is not mounted, and once the disk is
// back it gets the run's work.
TEST_F(SyncRunEdgeTest, ADiskGoneFromAFolderOnItsOwnTypeTakesNothing) {
  const std::string top = env_.Root() + "/top";
  const std::string ram = env_.Root() + "/ram";
  const std::string disk = top + "/disk";
  fs::create_directories(top);
  fs::create_directories(ram);
  struct Case {
    const char* Name;
    bool Identity;  // the learnt value keeps the file system's identity
  };
  const Case cases[] = {{"with identity", true}, {"place and type", false}};
  std::string report;
  std::thread worker([&] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", top.c_str(), "tmpfs", 0, "size=16m") != 0) {
      report = "SKIP: no mount namespace here";
      return;
    }
    fs::create_directories(disk);
    const auto plug = [&] { return mount(ram.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) == 0; };
    std::ostringstream out;
    for (const Case& c : cases) {
      // Each case starts from the library of two tracks, an empty disk and a sync that
      // never ran.
      fs::remove(Profile("FileList-4242.fl"));
      fs::remove(Library() + "/Edge/c.wav");
      pooltest::MakeTone(Library() + "/Edge/b.wav", 12, 16, 44100, 2, 0.3);
      if (mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=16m") != 0 || !plug()) {
        report = "the disk's mounts failed";
        return;
      }
      NTag settings;
      settings.CopyFrom(base_);
      settings.SetTag(L"ShareLocation", XNativePath::Decode(disk).p);
      settings.SetTag(L"DelMissingFiles", L"1");
      {
        RecordingShare share;
        const RunResult first = Run(settings, share);
        out << c.Name << " first ok=" << first.Ok << " stored=" << Tree(ram).size() << "\n";
      }
      std::string learnt = XNativePath::Encode(settings.GetTag(L"ShareLocationMount").p);
      if (!c.Identity) {
        learnt.erase(learnt.rfind('\r'));
        settings.SetTag(L"ShareLocationMount", XNativePath::Decode(learnt).p);
      }
      out << c.Name << " learnt=" << (learnt.rfind(disk + "\r" + disk + "\rtmpfs", 0) == 0) << "\n";

      // Unplugged; the library changes.
      umount(disk.c_str());
      fs::remove(Library() + "/Edge/b.wav");
      pooltest::MakeTone(Library() + "/Edge/c.wav", 1, 16, 44100, 2, 0.4);
      {
        RecordingShare share;
        const RunResult away = Run(settings, share);
        out << c.Name << " away ok=" << away.Ok << " calls=" << share.Calls.size() << " top=" << Tree(top).size()
            << " disk=" << Tree(ram).size()
            << " said=" << (away.Summary.find("its disk or share is not mounted") != std::string::npos) << "\n";
      }
      if (!plug()) {
        report = "the second bind mount failed";
        return;
      }
      {
        RecordingShare share;
        const RunResult back = Run(settings, share);
        std::string files;
        for (const std::string& file : Tree(ram)) files += file + " ";
        out << c.Name << " back ok=" << back.Ok << " files=" << files << "\n";
      }
      umount(disk.c_str());
      umount(ram.c_str());
    }
    umount(top.c_str());
    report = out.str();
  });
  worker.join();
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  std::string expected;
  for (const Case& c : cases)
    expected += std::string(c.Name) + " first ok=1 stored=2\n" + c.Name + " learnt=1\n" + c.Name +
                " away ok=0 calls=0 top=0 disk=2 said=1\n" + c.Name + " back ok=1 files=Edge/a.wav Edge/c.wav \n";
  EXPECT_EQ(report, expected);
}

// A destination that holds its library never receives a file or a folder inside the
// library, whatever path leads there: a template naming the library's folder, or a bind
// mount of the library or of one of its sub-folders inside the destination. Each such track fails with the reason;
// three runs in a row leave the library as it was.
TEST_F(SyncRunEdgeTest, NoStoreLandsInsideALibraryFolder) {
  // The user's own file where the first track would go.
  fs::create_directories(Library() + "/Edge/Old");
  SyncTestEnv::WriteBytes(Library() + "/a.wav", {0x75, 0x73, 0x65, 0x72});
  struct Case {
    const char* Name;
    const char* Bind;    // the library's folder bound onto "bm" inside the destination ("" the library
                         // itself, null none)
    const char* Folder;  // the destination, below the test's root ("" for the root itself)
    const wchar_t* Naming;
  };
  const Case cases[] = {
      {"template names the library's folder", nullptr, "", L"library/[origfilename]"},
      {"template reaches a sub-folder of the library", nullptr, "", L"library/Edge/Old/[origfilename]"},
      {"bind mount of the library", "", "dest", L"bm/Copies/[origfilename]"},
      {"bind mount of a library sub-folder", "/Edge", "dest", L"bm/Copies/[origfilename]"},
      {"bind mount of a library sub-folder, the store in it", "/Edge/Old", "dest", L"bm/[origfilename]"},
  };
  const std::map<std::string, std::string> before = Snapshot(Library());
  ASSERT_FALSE(before.empty());
  std::string report;
  std::thread worker([&] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      report = "SKIP: no mount namespace here";
      return;
    }
    std::ostringstream out;
    for (const Case& c : cases) {
      const std::string destination = c.Folder[0] ? env_.Root() + "/" + c.Folder : env_.Root();
      if (c.Bind) {
        fs::create_directories(destination + "/bm");
        if (mount((Library() + c.Bind).c_str(), (destination + "/bm").c_str(), nullptr, MS_BIND, nullptr) != 0) {
          report = "the bind mount failed";
          return;
        }
      }
      NTag settings;
      settings.CopyFrom(base_);
      settings.SetTag(L"ShareLocation", XNativePath::Decode(destination).p);
      settings.SetTag(L"Naming", c.Naming);
      settings.SetTag(L"DelMissingFiles", L"1");
      for (int run = 1; run <= 3; ++run) {
        RecordingShare share;
        const RunResult result = Run(settings, share);
        const std::string note = XNativePath::Encode(Sync().IncompleteNote().p);
        const bool said = note.find("2 tracks left out (the name lies in a library folder") == 0 &&
                          result.Detailed.find("(" + Library() + ")") != std::string::npos;
        out << c.Name << " run " << run << ": ok=" << result.Ok << " said=" << said
            << " same=" << (Snapshot(Library()) == before) << "\n";
      }
      if (c.Bind) umount((destination + "/bm").c_str());
    }
    report = out.str();
  });
  worker.join();
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  std::string expected;
  for (const Case& c : cases)
    for (int run = 1; run <= 3; ++run)
      expected += std::string(c.Name) + " run " + std::to_string(run) + ": ok=0 said=1 same=1\n";
  EXPECT_EQ(report, expected);
  EXPECT_TRUE(Snapshot(Library()) == before);
}

// A destination folder inside its library folder is left out of that library, and takes
// its copies: the library folder around it is no folder a store lands inside.
TEST_F(SyncRunEdgeTest, DestinationInsideTheLibraryTakesItsCopies) {
  const std::string destination = Library() + "/Copies";
  fs::create_directories(destination);
  NTag settings;
  settings.CopyFrom(base_);
  settings.SetTag(L"ShareLocation", XNativePath::Decode(destination).p);
  RecordingShare share;
  const RunResult result = Run(settings, share);
  EXPECT_TRUE(result.Ok) << result.Summary << result.Detailed;
  EXPECT_TRUE(fs::is_regular_file(destination + "/Edge/a.wav"));
  EXPECT_TRUE(fs::is_regular_file(destination + "/Edge/b.wav"));
  EXPECT_EQ(result.Detailed.find("lies in a library folder"), std::string::npos) << result.Detailed;
}

// Another file system at the destination's place, of the same type: a fresh RAM disk, a
// bind mount re-pointed to another folder, another ext4 disk, an overlay of other layers.
// It holds files of the user's under the names the sync recorded; a run that would delete
// (a source gone) and overwrite (a source changed, sizes checked) gets nothing there and
// fails with the reason. The sync's own file system back, the run goes on as usual.
TEST_F(SyncRunEdgeTest, AnotherFileSystemAtTheSamePlaceGetsNothing) {
  const std::string root = env_.Root();
  const bool haveExt4 = std::system("command -v mkfs.ext4 >/dev/null 2>&1") == 0;
  struct Case {
    const char* Name;
    std::string MountA;  // the sync's own, mounted on the destination
    std::string MountB;  // the other one
  };
  const std::string dest = Dest();
  std::vector<Case> cases = {
      {"fresh tmpfs", "mount --bind '" + root + "/ramA' '" + dest + "'", "mount -t tmpfs -o size=16m tmpfs '" + dest + "'"},
      {"bind re-pointed", "mount --bind '" + root + "/dirA' '" + dest + "'",
       "mount --bind '" + root + "/dirB' '" + dest + "'"},
      {"overlay of other layers",
       "mount -t overlay overlay -o lowerdir='" + root + "/lowA',upperdir='" + root + "/upA',workdir='" + root +
           "/workA' '" + dest + "'",
       "mount -t overlay overlay -o lowerdir='" + root + "/lowB',upperdir='" + root + "/upB',workdir='" + root +
           "/workB' '" + dest + "'"},
  };
  if (haveExt4)
    cases.push_back({"another ext4 disk", "mount -o loop '" + root + "/a.img' '" + dest + "'",
                     "mount -o loop '" + root + "/b.img' '" + dest + "'"});
  for (const char* folder : {"ramA", "dirA", "dirB", "lowA", "upA", "workA", "lowB", "upB", "workB"})
    fs::create_directories(root + "/" + folder);
  std::string report;
  std::thread worker([&] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", (root + "/ramA").c_str(), "tmpfs", 0, "size=16m") != 0) {
      report = "SKIP: no mount namespace here";
      return;
    }
    if (haveExt4 && std::system(("truncate -s 32M '" + root + "/a.img' '" + root + "/b.img' && mkfs.ext4 -q -F '" +
                                 root + "/a.img' && mkfs.ext4 -q -F '" + root + "/b.img'")
                                    .c_str()) != 0) {
      report = "mkfs.ext4 failed";
      return;
    }
    std::ostringstream out;
    for (const Case& c : cases) {
      // Each case starts from the library of two tracks and a sync that never ran.
      fs::remove(env_.Profile("FileList-4242.fl"));
      fs::create_directories(Library() + "/Edge");
      pooltest::MakeTone(Library() + "/Edge/a.wav", 12, 16, 44100, 2, 0.2);
      pooltest::MakeTone(Library() + "/Edge/b.wav", 12, 16, 44100, 2, 0.3);
      NTag settings;
      settings.CopyFrom(base_);
      settings.SetTag(L"DelMissingFiles", L"1");
      settings.SetTag(L"CheckFileSizes", L"1");
      if (std::system((c.MountA + " 2>/dev/null").c_str()) != 0) {
        out << c.Name << ": SKIP cannot mount\n";
        continue;
      }
      {
        RecordingShare share;
        const RunResult first = Run(settings, share);
        out << c.Name << " first ok=" << first.Ok << " stored=" << Tree(dest).size() << "\n";
      }
      const std::vector<std::string> names = Tree(dest);
      umount(dest.c_str());
      if (std::system((c.MountB + " 2>/dev/null").c_str()) != 0) {
        out << c.Name << ": SKIP cannot mount the other\n";
        continue;
      }
      for (const std::string& name : names) {
        fs::create_directories(fs::path(dest + "/" + name).parent_path());
        SyncTestEnv::WriteBytes(dest + "/" + name, {'m', 'i', 'n', 'e'});
      }
      const std::map<std::string, std::string> users = Snapshot(dest);
      // One source gone, the other changed.
      fs::remove(Library() + "/Edge/b.wav");
      pooltest::MakeTone(Library() + "/Edge/a.wav", 13, 16, 44100, 2, 0.2);
      {
        RecordingShare share;
        const RunResult other = Run(settings, share);
        const bool said =
            other.Summary.find("Location " + dest + " lies on another file system than before") != std::string::npos;
        out << c.Name << " other ok=" << other.Ok << " calls=" << share.Calls.size()
            << " untouched=" << (Snapshot(dest) == users) << " said=" << said << "\n";
      }
      umount(dest.c_str());
      std::system((c.MountA + " 2>/dev/null").c_str());
      {
        RecordingShare share;
        const RunResult back = Run(settings, share);
        std::string files;
        for (const std::string& file : Tree(dest)) files += file + " ";
        out << c.Name << " back ok=" << back.Ok << " files=" << files << "\n";
      }
      umount(dest.c_str());
    }
    umount((root + "/ramA").c_str());
    report = out.str();
  });
  worker.join();
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  std::string expected;
  for (const Case& c : cases)
    expected += std::string(c.Name) + " first ok=1 stored=2\n" + c.Name +
                " other ok=0 calls=0 untouched=1 said=1\n" + c.Name + " back ok=1 files=Edge/a.wav \n";
  EXPECT_EQ(report, expected);
}

// The application's own runs: a sync that runs by itself ("WhenSync" 0) syncs its folder
// on a RAM disk; another RAM disk is mounted at the folder's place, holding the user's
// files under the stored names, and the mount starts a run as a plugged disk does. That
// run stores and deletes nothing there and ends "Sync incomplete" with the reason. The
// engine's threads must share the mounts, so the test runs in a forked child of its own
// mount namespace.
TEST_F(SyncRunEdgeTest, ARunAMountStartsOntoAnotherDiskGetsNothing) {
  const std::string ram = env_.Root() + "/ram";
  fs::create_directories(ram);
  // The engine of this process ends first: it would take the child's settings from
  // "Syncs.bin" and run them in this process's mounts.
  engine_.reset();
  const std::string report = RunInRootMountNamespace([&](bool canMount) -> std::string {
    if (!canMount) return "SKIP: no mount namespace here";
    if (mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=16m") != 0 ||
        mount(ram.c_str(), Dest().c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "the RAM disk cannot be mounted";
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"WhenSync", L"0");
    settings.SetTag(L"DelMissingFiles", L"1");
    settings.SetTag(L"CheckFileSizes", L"1");
    StartEngine(settings);
    const auto waitForResults = [&](size_t count) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (std::chrono::steady_clock::now() < deadline) {
        if (Results(ReadUtf16Log(SummaryLog())) >= count && !Sync().Running && !Sync().IsSyncRequested()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
    };
    // The sync runs by itself as soon as it finds its folder.
    if (!waitForResults(1)) return "the first run did not end";
    std::ostringstream out;
    out << "first=" << (ReadUtf16Log(SummaryLog()).find("Successfully completed") != std::string::npos)
        << " stored=" << Tree(Dest()).size() << "\n";
    umount(Dest().c_str());
    if (mount("tmpfs", Dest().c_str(), "tmpfs", 0, "size=16m") != 0) return "the other RAM disk cannot be mounted";
    for (const char* name : {"Edge/a.wav", "Edge/b.wav"}) {
      fs::create_directories(Dest() + "/Edge");
      SyncTestEnv::WriteBytes(Dest() + "/" + name, {'m', 'i', 'n', 'e'});
    }
    const std::map<std::string, std::string> users = Snapshot(Dest());
    fs::remove(Library() + "/Edge/b.wav");
    pooltest::MakeTone(Library() + "/Edge/a.wav", 13, 16, 44100, 2, 0.2);
    const size_t before = ReadUtf16Log(SummaryLog()).size();
    Sync().OnDestinationMounted();
    if (!waitForResults(2)) return "the run the mount started did not end";
    const std::string summary = ReadUtf16Log(SummaryLog()).substr(before);
    out << "incomplete=" << (summary.find("Sync incomplete") != std::string::npos)
        << " said=" << (summary.find(" Location " + Dest() + " lies on another file system than before") != std::string::npos)
        << " untouched=" << (Snapshot(Dest()) == users) << "\n";
    engine_.reset();
    umount(Dest().c_str());
    umount(ram.c_str());
    return out.str();
  });
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  EXPECT_EQ(report, "first=1 stored=2\nincomplete=1 said=1 untouched=1\n");
}

// A folder below the places where disks are mounted that lies on the file system beneath
// (its disk not mounted) and is empty is not filled by a first run; the disk mounted
// there, the run stores. A sync learnt on such a stand-in (made elsewhere, or by an
// older version) and holding no records learns the disk once it is there, instead of
// being told for ever that its disk is not mounted.
TEST_F(SyncRunEdgeTest, AnEmptyStandInOfAMountPointIsNotFilled) {
  const std::string media = env_.Root() + "/media";
  const std::string place = media + "/user/DISK";
  fs::create_directories(place);
  clFileAccessNetworkShare::SetStandInRoots({media});
  std::string report;
  std::thread worker([&] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      report = "SKIP: no mount namespace here";
      return;
    }
    std::ostringstream out;
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"ShareLocation", XNativePath::Decode(place).p);
    // The driver's "add" and the wizard learn nothing from the stand-in.
    clFileAccessNetworkShare::LearnFileSystem(settings);
    out << "learnt=" << !settings.GetTag(L"ShareLocationMount").IsEmpty() << "\n";
    {
      RecordingShare share;
      const RunResult away = Run(settings, share);
      out << "away ok=" << away.Ok << " calls=" << share.Calls.size() << " files=" << Tree(place).size()
          << " said=" << (away.Summary.find("stands in for a disk that is not mounted") != std::string::npos) << "\n";
    }
    // Learnt on the stand-in all the same (a sync of an older version), nothing stored.
    XStr learnt = XNativePath::Decode(place);
    learnt += L"\r";
    learnt += clFileAccessNetworkShare::MountOf(XNativePath::Decode(place + "/"));
    settings.SetTag(L"ShareLocationMount", learnt.p);
    if (mount("tmpfs", place.c_str(), "tmpfs", 0, "size=16m") != 0) {
      report = "the tmpfs mount failed";
      return;
    }
    {
      RecordingShare share;
      const RunResult there = Run(settings, share);
      out << "there ok=" << there.Ok << " files=" << Tree(place).size() << "\n";
    }
    umount(place.c_str());
    report = out.str();
  });
  worker.join();
  clFileAccessNetworkShare::SetStandInRoots({});
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  EXPECT_EQ(report, "learnt=0\naway ok=0 calls=0 files=0 said=1\nthere ok=1 files=2\n");
}

// A free-space query that fails (the folder gone after the destination was opened) is
// no answer either: negative, never 0.
TEST_F(SyncRunEdgeTest, AFreeSpaceQueryThatFailsIsUnknown) {
  NTag settings;
  settings.CopyFrom(base_);
  clFileAccessNetworkShare destination;
  ASSERT_TRUE(destination.Open(settings, nullptr));
  EXPECT_GT(destination.GetFreeSpace(), 0);
  const std::string moved = Dest() + "-moved";
  fs::rename(Dest(), moved);
  EXPECT_LT(destination.GetFreeSpace(), 0);
  fs::rename(moved, Dest());
  destination.EndRun(false);
}

TEST_F(SyncRunEdgeTest, NamingValuesReachTheStore) {
  NTag settings;
  settings.CopyFrom(base_);
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
  ASSERT_EQ(destination.Calls.size(), 2u);
  std::string library = Library();
  for (const RecordingShare::Call& call : destination.Calls) {
    EXPECT_EQ(call.Folder, 0);
    EXPECT_EQ(call.Template, "[subpath]/[origfilename]");
    EXPECT_EQ(call.Subpath, "Edge");
    EXPECT_EQ(call.OrigDrive, "/");
    EXPECT_EQ(call.OrigPath, library.substr(1) + "/Edge");
    EXPECT_EQ(call.Frequency, "44100");
  }
  EXPECT_EQ(Tree(Dest()), (std::vector<std::string>{"Edge/a.wav", "Edge/b.wav"}));
  EXPECT_NE(result.Detailed.find(" Device has "), std::string::npos) << result.Detailed;
}

TEST_F(SyncRunEdgeTest, FileInSelectionAndMainIsStoredTwice) {
  NTag settings;
  settings.CopyFrom(base_);
  pooltest::SetAll(settings, {{L"SPLNewTracks", L"1"},
                              {L"SPLNewTrackCount", L"1"},
                              {L"SPLNewTrackFolder", L"New/[origfilename]"}});
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
  EXPECT_NE(result.Summary.find(" Library contains 3 tracks, 3 tracks requiring syncing"), std::string::npos)
      << result.Summary;
  size_t main = 0, selection = 0;
  for (const RecordingShare::Call& call : destination.Calls) {
    if (call.Folder == 0) ++main;
    if (call.Folder == 2) {
      ++selection;
      EXPECT_EQ(call.Template, "New/[origfilename]");
    }
  }
  EXPECT_EQ(main, 2u);
  EXPECT_EQ(selection, 1u);
  EXPECT_EQ(Tree(Dest()), (std::vector<std::string>{"Edge/a.wav", "Edge/b.wav", "New/b.wav"}));
}

TEST_F(SyncRunEdgeTest, CompanionFilesAndSelectionsWithoutTheMainFolder) {
  std::ofstream(Library() + "/Edge/notes.TXT") << "liner notes";
  std::ofstream(Library() + "/Edge/cover.png") << "not asked for";
  NTag settings;
  settings.CopyFrom(base_);
  pooltest::SetAll(settings, {{L"AdditionalExt", L" .txt "}, {L"DSPSettings", L"-dspeffect1=\"Fade=\""}});
  {
    RecordingShare destination;
    const RunResult result = Run(settings, destination);
    ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
    EXPECT_NE(result.Detailed.find(" DSP Settings:\r\n -dspeffect1=\"Fade=\""), std::string::npos) << result.Detailed;
  }
  EXPECT_EQ(Tree(Dest()), (std::vector<std::string>{"Edge/a.wav", "Edge/b.wav", "Edge/notes.TXT"}));

  // Only the newest track, in its selection folder: the main folder's files go, even
  // without "DelMissingFiles".
  pooltest::SetAll(settings, {{L"SPLNoSyncMain", L"1"},
                              {L"DelMissingFiles", L"0"},
                              {L"SPLNewTracks", L"1"},
                              {L"SPLNewTrackCount", L"1"},
                              {L"SPLNewTrackFolder", L"New/[origfilename]"}});
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
  EXPECT_NE(result.Summary.find(" Library contains 1 tracks, 1 tracks requiring syncing"), std::string::npos)
      << result.Summary;
  std::vector<std::string> audio;
  for (const std::string& file : Tree(Dest()))
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".wav") == 0) audio.push_back(file);
  EXPECT_EQ(audio, (std::vector<std::string>{"New/b.wav"}));
  EXPECT_TRUE(fs::exists(Dest() + "/New/notes.TXT"));
}

TEST_F(SyncRunEdgeTest, RemoveAllRequest) {
  NTag settings;
  settings.CopyFrom(base_);
  {
    RecordingShare destination;
    ASSERT_TRUE(Run(settings, destination).Ok);
  }
  ASSERT_EQ(Tree(Dest()).size(), 2u);
  clsSyncManager::SetNextSyncOption(kID, 16);
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  EXPECT_TRUE(result.Ok) << result.Summary << result.Detailed;
  EXPECT_NE(result.Detailed.find("Removing all files..."), std::string::npos) << result.Detailed;
  EXPECT_TRUE(destination.Calls.empty());
  EXPECT_TRUE(Tree(Dest()).empty());
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(kID), 0);
  EXPECT_EQ(Sync().Percent, 100u);
  // The summary says how many files went: as many as the detailed log names.
  size_t deleted = 0;
  for (size_t at = result.Detailed.find(" Deleting: "); at != std::string::npos;
       at = result.Detailed.find(" Deleting: ", at + 1))
    ++deleted;
  ASSERT_GT(deleted, 0u);
  const std::string said = deleted == 1 ? " Removed 1 file from the destination"
                                        : " Removed " + std::to_string(deleted) + " files from the destination";
  EXPECT_NE(result.Summary.find(said), std::string::npos) << result.Summary;

  // Again, with nothing of the sync's left there: the summary says so.
  clsSyncManager::SetNextSyncOption(kID, 16);
  RecordingShare again;
  const RunResult empty = Run(settings, again);
  EXPECT_TRUE(empty.Ok) << empty.Summary << empty.Detailed;
  EXPECT_NE(empty.Summary.find(" Removed no files: the destination held none of this sync's files"), std::string::npos)
      << empty.Summary;
  EXPECT_EQ(empty.Detailed.find(" Deleting: "), std::string::npos) << empty.Detailed;
}

// An unasked run outside its hours stores nothing and says in both logs and in its result
// that the window has ended; a requested run is not bound by the window.
TEST_F(SyncRunEdgeTest, AnUnaskedRunStopsWhenItsHoursHaveEnded) {
  // A one-minute window two hours from now by the local clock: now lies outside it
  // whatever minute the run takes.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int first = (local.tm_hour * 60 + local.tm_min + 120) % 1440;
  const int from = first / 60 * 100 + first % 60;
  const int to = (first + 1) % 1440 / 60 * 100 + (first + 1) % 60;
  const std::string window = XNativePath::Encode(
      XStr::PrintFStatic(L"%02d:%02d-%02d:%02d", from / 100, from % 100, to / 100, to % 100).p);
  struct Case {
    bool Requested;
    size_t Stored;
  } cases[] = {{false, 0}, {true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Requested ? "requested" : "unasked");
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(Profile("FileList-4242.fl"));
    NTag settings;
    settings.CopyFrom(base_);
    pooltest::SetAll(settings, {{L"SyncBetweenHours", L"1"},
                                {L"OnlyBetweenHoursFrom", XStr2Number::Int64_Str(from).p},
                                {L"OnlyBetweenHoursTo", XStr2Number::Int64_Str(to).p}});
    ASSERT_FALSE(clsASync::IsWithinSyncHours(settings));
    RecordingShare destination;
    const RunResult result = Run(settings, destination, c.Requested);
    EXPECT_EQ(Tree(Dest()).size(), c.Stored);
    const std::string line = " Exiting sync, the sync hours " + window + " have ended";
    if (c.Requested) {
      EXPECT_TRUE(result.Ok) << result.Summary << result.Detailed;
      EXPECT_EQ(result.Summary.find(" Exiting sync"), std::string::npos) << result.Summary;
      continue;
    }
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Summary.find(line), std::string::npos) << result.Summary;
    EXPECT_NE(result.Detailed.find(line), std::string::npos) << result.Detailed;
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p), "2 tracks left out (the sync hours " + window + " ended)");
    EXPECT_NE(result.Detailed.find("Edge/a.wav"), std::string::npos) << result.Detailed;
  }
}

// A library file written to while the run stores it (a download or a rip still going on)
// is not taken for stored: the run is incomplete and names it, and the next run stores it
// whole. One that changed before its store, or while it was being converted, is not stored
// at all; nor is one a destination copies later, with others, and finds changed then.
TEST_F(SyncRunEdgeTest, ASourceWrittenToDuringTheRunGoesAgainAtTheNextRun) {
  const std::string a = Library() + "/Edge/a.wav";
  const std::string flag = env_.Root() + "/touched";
  const std::string why = "the file changed while it was being stored; it goes again at the next run";
  enum class When {
    kBeforeTheStore,   // after the destination's check, before the engine stores it
    kBeforeTheCopy,    // in the store, before the destination copies it
    kAfterTheStore,    // once the store returned (a copy held back is not written yet)
    kWhileConverted,   // its converter's start changes it
  };
  // kSize: its time is put back, and after the run the file is made as it was again (the
  // index sees a change by the time only).
  enum class Change { kGrows, kTime, kSize };
  struct Case {
    const char* Name;
    When At;
    Change What;
  } cases[] = {
      {"grows before the store", When::kBeforeTheStore, Change::kGrows},
      {"its time changes before the store", When::kBeforeTheStore, Change::kTime},
      {"its size changes before the store", When::kBeforeTheStore, Change::kSize},
      {"grows before the copy reads it", When::kBeforeTheCopy, Change::kGrows},
      {"its size changes before the copy reads it", When::kBeforeTheCopy, Change::kSize},
      {"grows after the copy", When::kAfterTheStore, Change::kGrows},
      {"its time changes during the copy", When::kAfterTheStore, Change::kTime},
      {"its size changes after the store", When::kAfterTheStore, Change::kSize},
      {"its time changes while it is converted", When::kWhileConverted, Change::kTime},
  };
  int ahead = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(Profile("FileList-4242.fl"));
    fs::remove_all(flag);
    NTag settings;
    settings.CopyFrom(base_);
    if (c.At == When::kWhileConverted) {
      // Converted to AIFF; the first converter to start changes a.wav's time, once.
      settings.SetTag(L"Copy1To1", L".mp3");
      std::ofstream(converter_) << "#!/bin/sh\nif mkdir " << Q(flag) << " 2>/dev/null; then touch -m -d @"
                                << std::time(nullptr) + ahead << " " << Q(a) << "; fi\nexec " << Q(POOL_TEST_CHILD)
                                << " \"$@\"\n";
    }
    RecordingShare destination;
    bool changed = false;
    const uintmax_t size = fs::file_size(a);
    const fs::file_time_type time = fs::last_write_time(a);
    auto change = [&] {
      changed = true;
      if (c.What != Change::kTime) std::ofstream(a, std::ios::app | std::ios::binary) << std::string(65536, '\0');
      if (c.What == Change::kSize)
        fs::last_write_time(a, time);
      else
        Touch(a, ahead);
    };
    destination.AfterCheck = [&] {
      if (c.At == When::kBeforeTheStore && !changed) change();
    };
    destination.DuringStore = [&](const std::string& source, bool before) {
      if (changed || source != a) return;
      if ((c.At == When::kBeforeTheCopy && before) || (c.At == When::kAfterTheStore && !before)) change();
    };
    const RunResult first = Run(settings, destination);
    ++ahead;
    EXPECT_TRUE(changed || c.At == When::kWhileConverted);
    EXPECT_FALSE(first.Ok) << first.Summary;
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p), "1 tracks left out (" + why + ")");
    EXPECT_NE(first.Detailed.find(" Tracks left out (" + why + "):\r\n  " + a + "\r\n"), std::string::npos)
        << first.Detailed;
    // A copy a destination makes later, with others, finds the change itself and keeps
    // nothing; one made at once is kept under the older file's record. A file that
    // changed before its store, or a conversion of it, is not stored.
    const bool deferred = destination.SyncsWholeFileSystem();
    const bool storedAnyway = !deferred && (c.At == When::kBeforeTheCopy || c.At == When::kAfterTheStore);
    EXPECT_EQ(Tree(Dest()).size(), storedAnyway ? 2u : 1u);
    if (c.What == Change::kSize) {
      fs::resize_file(a, size);
      fs::last_write_time(a, time);
      // The copy made at once holds the file as it is again.
      if (storedAnyway) continue;
    }

    RecordingShare again;
    const RunResult second = Run(settings, again);
    EXPECT_TRUE(second.Ok) << second.Summary << second.Detailed;
    EXPECT_NE(second.Summary.find(" Library contains 2 tracks, 1 tracks requiring syncing"), std::string::npos)
        << second.Summary;
    EXPECT_EQ(Tree(Dest()).size(), 2u);
    if (c.At != When::kWhileConverted)
      EXPECT_EQ(SyncTestEnv::ReadBytes(Dest() + "/Edge/a.wav"), SyncTestEnv::ReadBytes(a));
  }
}

TEST_F(SyncRunEdgeTest, FailuresEndTheRun) {
  {
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"ShareLocation", XNativePath::Decode(env_.Root() + "/no-such-folder").p);
    RecordingShare destination;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    // A folder that is not there is no device that may yet be plugged in: the summary
    // says why the run did nothing.
    EXPECT_FALSE(result.Absent);
    const std::string said = " Location " + env_.Root() + "/no-such-folder/ does not exist.";
    EXPECT_NE(result.Summary.find(said), std::string::npos) << result.Summary;
    EXPECT_NE(result.Detailed.find(said.substr(1)), std::string::npos) << result.Detailed;
    EXPECT_TRUE(destination.Calls.empty());
    EXPECT_FALSE(fs::exists(env_.Root() + "/no-such-folder"));
  }
  {
    NTag settings;
    settings.CopyFrom(base_);
    RecordingShare destination;
    destination.FailCheck = true;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Absent);
    const char* message = " Unable to check file update status, please try again later";
    EXPECT_NE(result.Summary.find(message), std::string::npos) << result.Summary;
    EXPECT_NE(result.Detailed.find(message), std::string::npos) << result.Detailed;
    EXPECT_TRUE(destination.Calls.empty());
  }
  {
    NTag settings;
    settings.CopyFrom(base_);
    RecordingShare destination;
    destination.FailStore = true;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(destination.Calls.size(), 2u) << "a failed store does not end the storing";
    // Each track a store failed for is left out, and the summary says so.
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p), "2 tracks left out (the destination did not take it)");
    EXPECT_NE(result.Detailed.find(" Tracks left out (the destination did not take it):\r\n  " + Library() + "/Edge/"),
              std::string::npos)
        << result.Detailed;
  }
  {
    // A destination whose connection was lost in a store asks for the end of the run: the
    // track of that store and the one never tried are each left out once, and listed
    // once.
    NTag settings;
    settings.CopyFrom(base_);
    RecordingShare destination;
    destination.FailStore = true;
    destination.StopOnFailedStore = true;
    destination.StoreCause = clFileAccessCommon::Failure::kConnectionLost;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(destination.Calls.size(), 1u);
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p),
              "2 tracks left out (the connection to the destination was lost)");
    const std::string listed = " Tracks left out (the connection to the destination was lost):\r\n";
    const size_t at = result.Detailed.find(listed);
    ASSERT_NE(at, std::string::npos) << result.Detailed;
    std::vector<std::string> paths;
    for (size_t line = at + listed.size(); result.Detailed.compare(line, 2, "  ") == 0;) {
      const size_t end = result.Detailed.find("\r\n", line);
      ASSERT_NE(end, std::string::npos);
      paths.push_back(result.Detailed.substr(line + 2, end - line - 2));
      line = end + 2;
    }
    EXPECT_EQ(paths.size(), 2u) << result.Detailed;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end()) << result.Detailed;
  }
  {
    // A destination that is full takes nothing more: the storing ends, and the run says
    // how many tracks were left out and why.
    NTag settings;
    settings.CopyFrom(base_);
    RecordingShare destination;
    destination.FailStore = true;
    destination.StoreCause = clFileAccessCommon::Failure::kNoSpace;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(destination.Calls.size(), 1u);
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p), "2 tracks left out (no space left on the destination)");
  }
  {
    // A destination that fails its test ends the run before anything is converted.
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"Copy1To1", L".mp3");
    const size_t children = ChildrenStarted();
    RecordingShare destination;
    destination.FailTest = clFileAccessCommon::Failure::kUnreachable;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_FALSE(result.Absent);
    const char* message = " The destination cannot be used: the destination cannot be reached (the test's server is down)";
    EXPECT_NE(result.Summary.find(message), std::string::npos) << result.Summary;
    EXPECT_NE(result.Detailed.find(message), std::string::npos) << result.Detailed;
    EXPECT_TRUE(destination.Calls.empty());
    EXPECT_EQ(ChildrenStarted(), children);
    EXPECT_TRUE(Tree(Dest()).empty());
  }
  {
    // A scheduled run outside the sync's hours stops before it stores anything; a
    // requested one is not bound by them.
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    NTag settings;
    settings.CopyFrom(base_);
    pooltest::SetAll(settings, {{L"SyncBetweenHours", L"1"}});
    settings.SetTag(L"OnlyBetweenHoursFrom", XStr2Number::Int64_Str((local.tm_hour + 1) % 24 * 100).p);
    settings.SetTag(L"OnlyBetweenHoursTo", XStr2Number::Int64_Str((local.tm_hour + 2) % 24 * 100).p);
    RecordingShare scheduled;
    const RunResult outside = Run(settings, scheduled, false);
    EXPECT_FALSE(outside.Ok);
    EXPECT_TRUE(scheduled.Calls.empty());
    EXPECT_TRUE(Tree(Dest()).empty());
    RecordingShare requested;
    EXPECT_TRUE(Run(settings, requested, true).Ok);
    EXPECT_EQ(requested.Calls.size(), 2u);
  }
}

// A folder of more sources than the pool is given at once: the run queues them as the
// pool works through them and stores each once; a destination that fills up part way
// leaves out, and names, every source not stored, those not queued yet among them.
TEST_F(SyncRunEdgeTest, AFolderOfMoreSourcesThanAreQueuedAtOnce) {
  constexpr size_t kCrowd = 1100;
  const std::string seed = env_.Root() + "/seed.wav";
  pooltest::MakeTone(seed, 0.005, 16, 8000, 1, 0.2);
  fs::create_directories(Library() + "/Crowd");
  for (size_t k = 0; k < kCrowd; ++k) fs::copy_file(seed, Library() + "/Crowd/" + std::to_string(k) + ".wav");
  const size_t total = kCrowd + 2;
  NTag settings;
  settings.CopyFrom(base_);
  {
    RecordingShare destination;
    const RunResult result = Run(settings, destination);
    EXPECT_TRUE(result.Ok) << result.Summary;
    EXPECT_EQ(destination.Calls.size(), total);
    EXPECT_EQ(Tree(Dest()).size(), total);
  }
  for (const size_t fits : {size_t{100}}) {
    SCOPED_TRACE(fits);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(Profile("FileList-4242.fl"));
    RecordingShare destination;
    destination.FullAfter = fits;
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(destination.Calls.size(), fits + 1);
    EXPECT_EQ(Tree(Dest()).size(), fits);
    EXPECT_EQ(XNativePath::Encode(Sync().IncompleteNote().p),
              std::to_string(total - fits) + " tracks left out (no space left on the destination)");
    const size_t list = result.Detailed.find(" Tracks left out (");
    ASSERT_NE(list, std::string::npos) << result.Detailed;
    EXPECT_EQ(Count(result.Detailed.substr(list), "\n  " + Library() + "/"), total - fits);
  }
}

// A cancel that comes while a file is stored ends the storing there: no later store begins,
// however short the stores are (one begun after it would still be written, or logged as
// failed, though the run was cancelled).
TEST_F(SyncRunEdgeTest, NoStoreBeginsAfterACancelThatCameDuringTheStoreBefore) {
  constexpr size_t kFiles = 60;
  const std::string seed = env_.Root() + "/seed.wav";
  pooltest::MakeTone(seed, 0.005, 16, 8000, 1, 0.2);
  fs::create_directories(Library() + "/Crowd");
  for (size_t k = 0; k < kFiles; ++k) fs::copy_file(seed, Library() + "/Crowd/" + std::to_string(k) + ".wav");
  NTag settings;
  settings.CopyFrom(base_);
  for (const size_t at : {size_t{2}, size_t{8}, size_t{20}, size_t{30}, size_t{45}}) {
    SCOPED_TRACE(at);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(Profile("FileList-4242.fl"));
    RQ::aborter cancel;
    RQ::aborterScope scope(&cancel);
    RecordingShare destination;
    size_t stored = 0;
    destination.DuringStore = [&](const std::string&, bool before) {
      if (!before && ++stored == at) cancel.setOnce();
    };
    const RunResult result = Run(settings, destination);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(destination.Calls.size(), at);
    EXPECT_EQ(Tree(Dest()).size(), at);
    EXPECT_EQ(Count(result.Detailed, "  Storing "), at) << result.Detailed;
  }
}

// Templates that come out empty for untagged tracks (no template, tags they lack, folder
// levels only): each of 30 tracks is stored under its own file name with its extension,
// the run reports them, and the next run stores nothing again.
TEST_F(SyncRunEdgeTest, ANameThatComesOutEmptyIsTheFilesOwnName) {
  std::vector<std::string> want = {"a.wav", "b.wav"};
  for (int i = 0; i < 28; ++i) {
    const std::string name = "t" + std::to_string(10 + i) + ".wav";
    pooltest::MakeTone(Library() + "/Edge/" + name, 0.05, 16, 8000, 1, 0.1);
    want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  int row = 0;
  for (const wchar_t* naming : {L"", L"[album]/[year]", L"[genre]", L"[album]/"}) {
    const std::string label = XNativePath::Encode(naming);
    const std::string dest = env_.Root() + "/dest" + std::to_string(row++);
    fs::create_directories(dest);
    fs::remove(XNativePath::Encode(SyncPaths::FileListPath(kID).p));
    NTag settings;
    settings.CopyFrom(base_);
    settings.SetTag(L"Naming", naming);
    settings.SetTag(L"ShareLocation", XNativePath::Decode(dest).p);
    {
      RecordingShare destination;
      const RunResult result = Run(settings, destination);
      ASSERT_TRUE(result.Ok) << label << result.Summary << result.Detailed;
      EXPECT_NE(result.Summary.find(" Library contains 30 tracks, 30 tracks requiring syncing"), std::string::npos)
          << label << result.Summary;
      EXPECT_EQ(Count(result.Detailed, "  Storing "), 30u) << label;
    }
    EXPECT_EQ(Tree(dest), want) << label;
    for (const std::string& file : want)
      EXPECT_EQ(fs::file_size(dest + "/" + file), fs::file_size(Library() + "/Edge/" + file)) << label << file;
    RecordingShare again;
    const RunResult second = Run(settings, again);
    ASSERT_TRUE(second.Ok) << label << second.Summary << second.Detailed;
    EXPECT_NE(second.Summary.find(" Library contains 30 tracks, 0 tracks requiring syncing"), std::string::npos)
        << label << second.Summary;
    EXPECT_TRUE(again.Calls.empty()) << label;
    EXPECT_EQ(Tree(dest), want) << label;
  }
}

// Tracks titled "." and "..", ones whose artist, album and title are all dots, and titles
// without a letter or digit ("...", ". .", blanks, punctuation): each is stored under its
// own name with its extension, and no later run stores them again.
TEST_F(SyncRunEdgeTest, TitlesOfDotsGiveAFileEach) {
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.1, 16, 8000, 1, 0.1);
  fs::create_directories(Library() + "/Dots/More");
  const struct {
    const char* File;
    const char* Tags;
  } tracks[] = {
      {"Dots/one.flac", "-T TITLE=."},
      {"Dots/two.flac", "-T TITLE=.."},
      {"Dots/More/one.flac", "-T TITLE=."},
      {"Dots/More/four.flac", "-T TITLE=.."},
      {"Dots/five.flac", "-T ARTIST=. -T ALBUM=.. -T TITLE=."},
      {"Dots/six.flac", "-T ARTIST=.. -T ALBUM=. -T TITLE=.."},
      {"Dots/seven.flac", "-T TITLE=..."},
      {"Dots/eight.flac", "-T TITLE=...."},
      {"Dots/nine.flac", "-T 'TITLE=. .'"},
      {"Dots/ten.flac", "-T 'TITLE=   '"},
      {"Dots/eleven.flac", "-T 'TITLE=!!!'"},
      {"Dots/twelve.flac", "-T 'TITLE=\u2014'"},
  };
  for (const auto& t : tracks)
    ASSERT_EQ(Shell("flac --silent -f " + std::string(t.Tags) + " -o " + Q(Library() + "/" + t.File) + " " + Q(wav)),
              0);
  fs::remove_all(Library() + "/Edge");
  const std::vector<std::string> want = {"eight.flac", "eleven.flac", "five.flac",  "four.flac",  "nine.flac",
                                         "one (2).flac", "one.flac",  "seven.flac", "six.flac", "ten.flac",
                                         "twelve.flac", "two.flac"};
  for (const wchar_t* naming : {L"[title]", L"[artist]/[album]/[title]"}) {
    const std::string label = XNativePath::Encode(naming);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(XNativePath::Encode(SyncPaths::FileListPath(kID).p));
    NTag settings;
    settings.CopyFrom(base_);
    pooltest::SetAll(settings, {{L"Naming", naming}, {L"Copy1To1", L".flac"}});
    {
      RecordingShare destination;
      const RunResult result = Run(settings, destination);
      ASSERT_TRUE(result.Ok) << label << result.Summary << result.Detailed;
      EXPECT_NE(result.Summary.find(" Library contains 12 tracks, 12 tracks requiring syncing"), std::string::npos)
          << label << result.Summary;
    }
    EXPECT_EQ(Tree(Dest()), want) << label;
    for (int run = 0; run < 2; ++run) {
      RecordingShare again;
      const RunResult next = Run(settings, again);
      ASSERT_TRUE(next.Ok) << label << next.Summary << next.Detailed;
      EXPECT_NE(next.Summary.find(" Library contains 12 tracks, 0 tracks requiring syncing"), std::string::npos)
          << label << next.Summary;
      EXPECT_TRUE(again.Calls.empty()) << label;
      EXPECT_EQ(Tree(Dest()), want) << label;
    }
  }
}

// A selection whose folder template was never set: its tracks go below a folder of the
// selection's own, each with a name of its own; untagged tracks are no album to it.
TEST_F(SyncRunEdgeTest, ASelectionWithoutATemplateNamesItsFilesByTheDefault) {
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.1, 16, 8000, 1, 0.1);
  const struct {
    const char* File;
    const char* Tags;
    int Ahead;  // seconds the file's time is moved on
  } tracks[] = {
      {"Mara/Harbour/1.flac", "-T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Tide -T TRACKNUMBER=1", 100},
      {"Mara/Harbour/2.flac", "-T ARTIST=Mara -T ALBUM=Harbour -T TITLE=Gull -T TRACKNUMBER=2", 100},
      {"Olle/Fjord/1.flac", "-T ARTIST=Olle -T ALBUM=Fjord -T TITLE=Ice -T TRACKNUMBER=1", 90},
      {"Ina/Stone/1.flac", "-T ARTIST=Ina -T ALBUM=Stone -T TITLE=Moss -T TRACKNUMBER=1", 10},
  };
  for (const auto& t : tracks) {
    fs::create_directories(fs::path(Library() + "/" + t.File).parent_path());
    ASSERT_EQ(Shell("flac --silent -f " + std::string(t.Tags) + " -o " + Q(Library() + "/" + t.File) + " " + Q(wav)),
              0);
    Touch(Library() + "/" + t.File, t.Ahead);
  }
  // The untagged WAV files are the newest of all.
  Touch(Library() + "/Edge/a.wav", 200);
  Touch(Library() + "/Edge/b.wav", 200);
  NTag settings;
  settings.CopyFrom(base_);
  pooltest::SetAll(settings, {{L"Copy1To1", L".flac"},
                              {L"SPLNoSyncMain", L"1"},
                              {L"SPLNewAlbums", L"1"},
                              {L"SPLNewAlbumCount", L"2"}});
  const std::vector<std::string> want = {"!New Albums/Fjord/01 Olle - Ice.flac", "!New Albums/Harbour/01 Mara - Tide.flac",
                                         "!New Albums/Harbour/02 Mara - Gull.flac"};
  {
    RecordingShare destination;
    const RunResult result = Run(settings, destination);
    ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
    for (const RecordingShare::Call& call : destination.Calls)
      EXPECT_EQ(call.Template, XNativePath::Encode(clsASync::DefaultSelectionTemplate(L"SPLNewAlbumFolder")));
  }
  EXPECT_EQ(Tree(Dest()), want);
  RecordingShare again;
  const RunResult next = Run(settings, again);
  ASSERT_TRUE(next.Ok) << next.Summary << next.Detailed;
  EXPECT_TRUE(again.Calls.empty());
  EXPECT_EQ(Tree(Dest()), want);
}

// The three lists of extensions read alike in a run: blanks around an entry and an entry
// without its dot still copy a lossless file as it is (never converted to a lossy one),
// exclude a format, and carry a companion file.
TEST_F(SyncRunEdgeTest, ExtensionListsWithBlanksAndWithoutDotsHoldInARun) {
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.2, 16, 44100, 2, 0.2);
  for (const char* title : {"Tide", "Gull"})
    ASSERT_EQ(Shell("flac --silent -f -T TITLE=" + std::string(title) + " -o " + Q(Library() + "/Edge/" + title + ".flac") +
                    " " + Q(wav)),
              0);
  std::ofstream(Library() + "/Edge/Tide.cue") << "FILE \"Tide.flac\" WAVE\n";
  std::ofstream(Library() + "/Edge/Tide.log") << "ripped\n";
  std::ofstream(Library() + "/Edge/Tide.txt") << "not a companion\n";
  NTag settings;
  settings.CopyFrom(base_);
  pooltest::SetAll(settings, {{L"Copy1To1", L".mp3; flac ;"},
                              {L"extexcluded", L" wav ;\r\n"},
                              {L"AdditionalExt", L" .cue; log"},
                              {L"LossyEnc", L"mp3 (Lame)"},
                              {L"LossyEncSettings", L"-b 320"},
                              {L"ArtMode", L"1"}});
  const size_t children = ChildrenStarted();
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
  EXPECT_EQ(ChildrenStarted(), children) << "nothing is converted";
  EXPECT_EQ(Tree(Dest()), (std::vector<std::string>{"Edge/Gull.flac", "Edge/Tide.cue", "Edge/Tide.flac", "Edge/Tide.log"}));
  for (const char* title : {"Tide", "Gull"})
    EXPECT_EQ(SyncTestEnv::ReadBytes(Dest() + "/Edge/" + title + ".flac"),
              SyncTestEnv::ReadBytes(Library() + "/Edge/" + title + ".flac"))
        << title;
}

// A link where the destination needs a folder is never followed: the tracks below it are
// left out, the run is incomplete and says how many and why, and the link's target gets
// nothing.
TEST_F(SyncRunEdgeTest, ALinkInTheWayLeavesItsTracksOutAndSaysWhy) {
  const std::string elsewhere = env_.Root() + "/elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, Dest() + "/Edge");
  NTag settings;
  settings.CopyFrom(base_);
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  EXPECT_FALSE(result.Ok) << result.Summary;
  EXPECT_EQ(destination.Calls.size(), 2u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  const std::string note = XNativePath::Encode(Sync().IncompleteNote().p);
  EXPECT_EQ(note.rfind("2 tracks left out (", 0), 0u) << note;
  const std::string why = note.substr(19, note.size() - 20);
  EXPECT_FALSE(why.empty()) << note;
  EXPECT_NE(result.Detailed.find(" Tracks left out (" + why + "):\r\n  " + Library() + "/Edge/"), std::string::npos)
      << result.Detailed;
  EXPECT_EQ(Count(result.Detailed, "\n  " + Library() + "/Edge/"), 2u) << result.Detailed;
}

TEST_F(SyncRunEdgeTest, ConvertedFilesGoOnceStored) {
  // Eight more tracks: a run that kept every converted file until its end would have
  // seven waiting at its last store; one that removes each after storing has none then.
  for (int i = 0; i < 8; ++i)
    pooltest::MakeTone(Library() + "/Edge/short" + std::to_string(i) + ".wav", 0.5, 16, 44100, 2, 0.1);
  NTag settings;
  settings.CopyFrom(base_);
  // Converted, so that each track has a file of the run's own (a copy whose tags stay
  // as they are is stored from the library itself).
  pooltest::SetAll(settings, {{L"Copy1To1", L""}, {L"LossyEnc", L"AIFF"}});
  RecordingShare destination;
  const RunResult result = Run(settings, destination);
  ASSERT_TRUE(result.Ok) << result.Summary << result.Detailed;
  ASSERT_EQ(destination.WaitingOutputs.size(), 10u) << result.Summary << result.Detailed;
  EXPECT_EQ(destination.WaitingOutputs.back(), 0u);
  for (size_t waiting : destination.WaitingOutputs) EXPECT_LT(waiting, 9u);
}

// The clock of the hours test: the local minute of the day and the tick count, moved by
// the test's destination while a run stores.
std::atomic<int> g_Minute{0};
std::atomic<uint32_t> g_Tick{1000000};
int TestMinute() { return g_Minute; }
uint32_t TestTick() { return g_Tick; }
constexpr int kWindowStart = 23 * 60 + 29;
constexpr int kWindowEnd = 23 * 60 + 31;

// A folder that no poll finds (only a mount starts a run by itself), and whose every store
// moves the clock past the end of the sync's hours, 23:29-23:31.
class WindowShare : public RecordingShare {
public:
  WindowShare() {
    DuringStore = [](const std::string&, bool before) {
      if (before) return;
      g_Minute = kWindowEnd;
      g_Tick = g_Tick + 2001;
    };
  }
  bool PollDevice(int32_t, int32_t, NTag&) override { return false; }
};

clFileAccessCommon* WindowFactory(int64_t type) {
  return type == 2 ? new WindowShare() : clFileAccessFactory::Create(type);
}

class SyncRunHoursTest : public SyncRunTestBase {
protected:
  void SetUp() override {
    fs::create_directories(Library() + "/Edge");
    pooltest::MakeTone(Library() + "/Edge/a.wav", 1, 16, 44100, 2, 0.2);
    pooltest::MakeTone(Library() + "/Edge/b.wav", 1, 16, 44100, 2, 0.3);
    g_Minute = kWindowStart;
    clsASync::SetMinuteSource(&TestMinute);
    clsASync::SetTickSource(&TestTick);
    clsASync::SetFileAccessFactory(&WindowFactory);
    NTag settings;
    DefaultSettings(settings);
    pooltest::SetAll(settings, {{L"Copy1To1", L".wav"},
                                {L"Naming", L"[subpath]/[origfilename]"},
                                {L"WhenSync", L"0"},
                                {L"ReSync", L"0"},
                                {L"SyncBetweenHours", L"1"},
                                {L"OnlyBetweenHoursFrom", L"2329"},
                                {L"OnlyBetweenHoursTo", L"2331"}});
    StartEngine(settings);
  }
  void TearDown() override {
    engine_.reset();
    clsASync::SetMinuteSource(nullptr);
    clsASync::SetTickSource(nullptr);
  }
};

// A run that a mount started is no request of the user's: when the sync's hours end while
// it stores, it stops there and says so, as a run the window's opening started does. Only
// the user's own request goes on past them.
TEST_F(SyncRunHoursTest, ARunStartedByAMountStopsWhenItsHoursEnd) {
  const struct {
    const char* Name;
    bool Mount;
  } cases[] = {{"started by a mount", true}, {"asked for by the user", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dest());
    fs::create_directories(Dest());
    fs::remove(Profile("FileList-4242.fl"));
    g_Minute = kWindowStart;
    const std::string before = ReadUtf16Log(SummaryLog());
    const uint32_t ended = Sync().RunsEnded;
    if (c.Mount) {
      NTag marker;
      marker.SetTag(L"uniqueid", kID);
      engine_->OnDeviceMount(marker);
    } else {
      ASSERT_TRUE(engine_->RequestSyncByID(kID));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Sync().RunsEnded == ended && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(Sync().RunsEnded, ended);
    const std::string log = ReadUtf16Log(SummaryLog()).substr(before.size());
    if (c.Mount) {
      EXPECT_NE(log.find(" Exiting sync, the sync hours 23:29-23:31 have ended"), std::string::npos) << log;
      EXPECT_NE(log.find("Sync incomplete: 1 tracks left out (the sync hours 23:29-23:31 ended)."), std::string::npos)
          << log;
      EXPECT_EQ(Tree(Dest()).size(), 1u);
    } else {
      EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log;
      EXPECT_EQ(Tree(Dest()).size(), 2u);
    }
  }
}

}  // namespace
