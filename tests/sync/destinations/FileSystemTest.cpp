#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DestinationTestEnv.h"
#include "fixtures/FakeVolumeSource.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XStrList.h"
#include "platform/VolumeSourceMountInfo.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clDeviceMountMonitor.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;
using W = DestinationTestEnv;

namespace {

constexpr const wchar_t* kId = L"5550001";
constexpr int64_t kIdValue = 5550001;

// Folders of the test stand in for mounted volumes; the fake source says which of them
// are removable and writable.
class FileSystemTest : public ::testing::Test {
protected:
  FileSystemTest() {
    stick = Volume("STICK");
    settings.SetTag(L"uniqueid", kId);
    settings.SetTag(L"Type", L"1");
    settings.SetTag(L"Removeable_Drive", W::W(env.Root() + "/gone/STICK").p);
  }

  std::string Volume(const std::string& name) {
    const std::string path = env.Root() + "/media/" + name;
    fs::create_directories(path);
    return path;
  }

  void Mark(const std::string& volume, const wchar_t* id) {
    NTag marker;
    marker.SetTag(L"uniqueid", id);
    marker.SetTag(L"Type", L"1");
    ASSERT_TRUE(clDeviceMarker::Write(W::W(volume).p, marker));
  }

  DestinationTestEnv env;
  FakeVolumeSource source;
  NTag settings;
  std::string stick;
};

}  // namespace

TEST_F(FileSystemTest, FindsTheMarkedStickOnRemovableWritableVolumesOnly) {
  const std::string plain = Volume("PLAIN"), readOnly = Volume("READONLY"), fixed = Volume("FIXED");
  Mark(stick, kId);
  Mark(readOnly, kId);
  Mark(fixed, kId);
  source.Set({FakeVolumeSource::Make(readOnly, "READONLY", true, true), FakeVolumeSource::Make(plain, "PLAIN"),
              FakeVolumeSource::Make(fixed, "FIXED", false), FakeVolumeSource::Make(stick, "STICK")});
  clFileAccessFileSystem dest(&source);

  XStrList paths = dest.GetRemovableVolumePaths();
  ASSERT_EQ(paths.Count(), 2);
  EXPECT_EQ(W::N(XStr(paths.GetText(0))), plain);
  EXPECT_EQ(W::N(XStr(paths.GetText(1))), stick);

  // Moved to another mount point: the remembered place fails, the search logs each volume.
  EXPECT_EQ(W::N(dest.LocateDevice(settings, env.Log())), stick);
  EXPECT_EQ(env.LogText(), "  Locating Removable Device At: " + plain + "  \n  Locating Removable Device At: " + stick +
                               "  Found\n");

  // At the remembered place it is found without a search.
  settings.SetTag(L"Removeable_Drive", W::W(stick).p);
  DestinationTestEnv other;
  EXPECT_EQ(W::N(dest.LocateDevice(settings, other.Log())), stick);
  EXPECT_EQ(other.LogText(), "  Found Removable Device At: " + stick + "  \n");
}

TEST_F(FileSystemTest, AStickWithoutItsMarkerOrASyncWithoutAnIdIsNotFound) {
  const std::string foreign = Volume("FOREIGN");
  Mark(foreign, L"123");
  source.Set({FakeVolumeSource::Make(stick, "STICK"), FakeVolumeSource::Make(foreign, "FOREIGN")});
  clFileAccessFileSystem dest(&source);
  EXPECT_FALSE(clFileAccessFileSystem::IsDeviceOf(W::W(stick).p, kIdValue));
  EXPECT_FALSE(clFileAccessFileSystem::IsDeviceOf(W::W(stick).p, 0));
  EXPECT_FALSE(dest.Open(settings, env.Log()));
  EXPECT_TRUE(dest.Root.IsEmpty());
  EXPECT_FALSE(dest.IsAccessible(settings));
  // The detailed log says where it looked, and why the run cannot go on.
  EXPECT_EQ(env.LogText(), "  Locating Removable Device At: " + stick + "  \n  Locating Removable Device At: " +
                               foreign + "  \n  The removable disk was not found: no mounted disk holds this "
                               "sync's marker.\n");

  // An empty or zero id finds nothing and logs nothing, even next to an unmarked volume.
  for (const wchar_t* id : {L"", L"0", L"none"}) {
    DestinationTestEnv quiet;
    settings.SetTag(L"uniqueid", id);
    settings.SetTag(L"Removeable_Drive", W::W(stick).p);
    EXPECT_TRUE(dest.LocateDevice(settings, quiet.Log()).IsEmpty());
    EXPECT_EQ(quiet.LogText(), "");
  }
}

// The system's own root is never a removable volume's root, by any spelling, even where a
// volume source lists it; a mount point the kernel lists is.
TEST_F(FileSystemTest, TheSystemsRootIsNoVolumesRoot) {
  source.Set({FakeVolumeSource::Make("/", "ROOT"), FakeVolumeSource::Make(stick, "STICK")});
  clFileAccessFileSystem dest(&source);
  for (const wchar_t* root : {L"/", L"//", L"/.", L"/./", L"/tmp/.."})
    EXPECT_FALSE(dest.IsVolumeRoot(root)) << XStr(root).GetUTF8();
  EXPECT_TRUE(dest.IsVolumeRoot(W::W(stick).p));
  EXPECT_TRUE(dest.IsVolumeRoot(L"/proc"));
}

TEST_F(FileSystemTest, OpensTheStickAndStoresOntoIt) {
  Mark(stick, kId);
  source.Set({FakeVolumeSource::Make(stick, "STICK")});
  clFileAccessFileSystem dest(&source);
  EXPECT_EQ(dest.GetCapabilities(), 63);
  dest.SetLog(env.Log());
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(W::N(dest.Root), stick);
  EXPECT_TRUE(dest.IsAccessible(settings));
  EXPECT_GT(dest.GetFreeSpace(), 0);
  EXPECT_GT(dest.ProtectedFolders().Count(), 0);
  EXPECT_TRUE(fs::exists(env.Profile("FileList-5550001.fl")));

  const std::string source = env.Root() + "/lib/song.mp3";
  W::WriteText(source, std::string(100000, 'x'));
  NTag values;
  values.SetTag(L"artist", L"Mara");
  values.SetTag(L"title", L"Tide");
  STCopyFileShared transfer;
  int64_t added = -1;
  bool stop = true;
  ASSERT_TRUE(dest.StoreFile(0, W::W(source).p, values, L"[artist]/[title]", 42, 1000, transfer, &added, &stop));
  ASSERT_TRUE(dest.CompleteStores());
  EXPECT_EQ(added, 100000);
  EXPECT_FALSE(stop);
  EXPECT_EQ(W::FileSize(stick + "/Mara/Tide.mp3"), 100000u);
  EXPECT_EQ(env.LogText(), "  Locating Removable Device At: " + stick + "  Found\n  Storing " + stick + "/Mara/Tide.mp3\n");
  int64_t size = 0;
  EXPECT_TRUE(dest.GetFileInfo(L"/Mara/Tide.mp3", &size));
  EXPECT_EQ(size, 100000);
  EXPECT_EQ(dest.GetStoredBytes(), 100000);
  dest.EndRun(true);

  // The engine makes this back end for "Type" 1, and a new sync of that type records it.
  std::unique_ptr<clFileAccessCommon> made(clFileAccessFactory::Create(1));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetCapabilities(), 63);
  NTag fresh;
  fresh.SetTag(L"Type", L"1");
  clFileAccessCommon::StoreSyncSupports(fresh);
  EXPECT_EQ(W::N(fresh.GetTag(L"SyncSupports")), "63");
}

TEST_F(FileSystemTest, PollDeviceReportsAnAppearanceOnce) {
  Mark(stick, kId);
  clFileAccessFileSystem dest(&source);
  EXPECT_EQ(dest.LastArrivalCounter, 123);
  EXPECT_EQ(dest.LastDepartureCounter, 123);

  // The first poll searches (the counters differ from the initial ones): nothing mounted.
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  EXPECT_TRUE(dest.Root.IsEmpty());
  int lists = source.ListCount();
  // Same counters: no search at all.
  source.Set({FakeVolumeSource::Make(stick, "STICK")});
  EXPECT_FALSE(dest.PollDevice(0, 0, settings));
  EXPECT_EQ(source.ListCount(), lists);
  // An arrival while the volume is missing: found, reported once.
  EXPECT_TRUE(dest.PollDevice(1, 0, settings));
  EXPECT_EQ(W::N(dest.Root), stick);
  EXPECT_FALSE(dest.PollDevice(2, 0, settings));  // already there: no search
  // A departure: searched again; it was another volume, the stick is still there.
  EXPECT_FALSE(dest.PollDevice(2, 1, settings));
  EXPECT_EQ(W::N(dest.Root), stick);
  // The stick goes.
  source.Set({});
  EXPECT_FALSE(dest.PollDevice(2, 2, settings));
  EXPECT_TRUE(dest.Root.IsEmpty());
  EXPECT_FALSE(dest.IsAccessible(settings));
}

TEST_F(FileSystemTest, WritesTheMarkerAtTheRememberedPlaceOrWhereTheSearchFindsIt) {
  clFileAccessFileSystem dest(&source);
  settings.SetTag(L"FTP_Password", L"hunter2");

  // Without a search: at "Removeable_Drive".
  settings.SetTag(L"Removeable_Drive", W::W(stick).p);
  ASSERT_TRUE(dest.WriteDeviceMarker(settings, false));
  EXPECT_TRUE(clFileAccessFileSystem::IsDeviceOf(W::W(stick).p, kIdValue));
  NTag back;
  clFileAccessFileSystem::ReadDeviceMarker(W::W(stick).p, back);
  EXPECT_TRUE(back.GetTag(L"FTP_Password").IsEmpty());

  // With a search: the volume that carries the marker now, wherever it is mounted.
  const std::string moved = Volume("MOVED");
  fs::rename(stick + "/Orbisync", moved + "/Orbisync");
  source.Set({FakeVolumeSource::Make(moved, "MOVED")});
  settings.SetTag(L"Name", L"renamed");
  ASSERT_TRUE(dest.WriteDeviceMarker(settings, true));
  clFileAccessFileSystem::ReadDeviceMarker(W::W(moved).p, back);
  EXPECT_EQ(W::N(back.GetTag(L"Name")), "renamed");
  EXPECT_FALSE(fs::exists(stick + "/Orbisync"));

  // No volume at all: nothing to write, and that is no failure.
  source.Set({});
  settings.SetTag(L"Removeable_Drive", L"");
  EXPECT_TRUE(dest.WriteDeviceMarker(settings, true));
  EXPECT_TRUE(dest.WriteDeviceMarker(settings, false));
}

TEST_F(FileSystemTest, AMountedStickStartsItsSync) {
  Mark(stick, kId);
  clsSyncManager& engine = env.Engine();
  NTag other;
  other.SetTag(L"uniqueid", L"888");
  other.SetTag(L"Type", L"2");
  ASSERT_GE(engine.AddSync(other), 0);
  auto requested = [&](const wchar_t* id) {
    std::lock_guard<std::recursive_mutex> guard(engine.ListLock);
    for (auto& sync : engine.Syncs)
      if (sync->GetSetting(L"uniqueid") == id) return sync->TakeSyncRequest();
    return false;
  };

  // No sync stores onto removable volumes yet: the volume is not even looked at.
  EXPECT_FALSE(clFileAccessFileSystem::HandleMountedVolume(engine, FakeVolumeSource::Make(stick, "STICK")));
  ASSERT_GE(engine.AddSync(settings), 0);

  struct Case {
    bool removable, readOnly, handed;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(clFileAccessFileSystem::HandleMountedVolume(
                  engine, FakeVolumeSource::Make(stick, "STICK", c.removable, c.readOnly)),
              c.handed);
    EXPECT_EQ(requested(kId), c.handed);
    EXPECT_FALSE(requested(L"888"));
  }
  // A volume without a marker is handed over and starts nothing.
  const std::string blank = Volume("BLANK");
  EXPECT_TRUE(clFileAccessFileSystem::HandleMountedVolume(engine, FakeVolumeSource::Make(blank, "BLANK")));
  EXPECT_FALSE(requested(kId));

  // The monitor does the same for volumes that appear while it runs.
  source.Set({FakeVolumeSource::Make(blank, "BLANK")});
  clDeviceMountMonitor monitor(engine, &source);
  monitor.Start();
  source.Set({FakeVolumeSource::Make(blank, "BLANK"), FakeVolumeSource::Make(stick, "STICK")});
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    started = requested(kId);
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  monitor.Stop();
  EXPECT_TRUE(started);
  EXPECT_EQ(monitor.HandedOver(), 1);
}

// Real mounts in a namespace of the test's own: a tmpfs "STICK" below a media folder with
// the sync's marker is found through the system's volume source, one without the marker
// is passed over, and once the stick is remounted read-only it is no longer searched.
TEST(FileSystemMounts, FindsAMountedStickUntilItIsReadOnly) {
  ScratchFolder scratch;
  const std::string media = scratch.Path() + "/media";
  const std::string stick = media + "/kim/STICK", blank = media + "/kim/BLANK";
  fs::create_directories(stick);
  fs::create_directories(blank);

  std::string report = RunInMountNamespace([&]() -> std::string {
    for (const std::string& point : {stick, blank})
      if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0)
        return std::string("mount failed: ") + std::strerror(errno);
    platform::VolumeSourceMountInfo::Options options;
    options.mediaRoots = {media};
    platform::VolumeSourceMountInfo source(options);
    NTag settings;
    settings.SetTag(L"uniqueid", kId);
    settings.SetTag(L"Removeable_Drive", W::W(stick).p);
    std::ostringstream out;
    clFileAccessFileSystem dest(&source);
    out << "before=" << W::N(dest.LocateDevice(settings, nullptr)) << "\n";
    if (!dest.WriteDeviceMarker(settings, false)) return out.str() + "marker not written\n";
    settings.SetTag(L"Removeable_Drive", L"");
    out << "found=" << (W::N(dest.LocateDevice(settings, nullptr)) == stick) << "\n";
    // The free space is the stick's own (a 1 MiB tmpfs holding only the marker).
    out << "appeared=" << dest.PollDevice(0, 0, settings) << "\n";
    const int64_t space = dest.GetFreeSpace();
    out << "space=" << (space > 1000000 && space <= 1048576) << "\n";
    settings.SetTag(L"uniqueid", L"42");
    out << "other=" << W::N(dest.LocateDevice(settings, nullptr)) << "\n";
    settings.SetTag(L"uniqueid", kId);
    if (::mount(nullptr, stick.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return out.str() + "remount failed: " + std::strerror(errno);
    out << "readOnly=" << W::N(dest.LocateDevice(settings, nullptr)) << "\n";
    out << "paths=" << dest.GetRemovableVolumePaths().Count() << "\n";
    return out.str();
  });
  if (report.rfind("SKIP:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "before=\nfound=1\nappeared=1\nspace=1\nother=\nreadOnly=\npaths=1\n");
}

// The free space of the file system a destination lies on, as its statistics give it:
// what a stick of 1 MiB holding a little has, 0 once it is full, and unknown (negative,
// never 0) where the file system reports no blocks at all (a tmpfs without a size limit,
// as a FAT image through FUSE), so that a run does not take such a destination for full.
TEST(FileSystemMounts, FreeSpaceIsUnknownWhereTheFileSystemReportsNoBlocks) {
  ScratchFolder scratch;
  const std::string stick = scratch.Path() + "/media/kim/STICK";
  fs::create_directories(stick);
  std::string report = RunInMountNamespace([&]() -> std::string {
    const struct {
      const char* what;
      const char* options;
      bool fill;
    } cases[] = {{"1 MiB", "size=1m", false}, {"1 MiB, full", "size=1m", true}, {"no blocks", "size=0", false}};
    std::ostringstream out;
    for (const auto& c : cases) {
      if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, c.options) != 0)
        return std::string("mount failed: ") + std::strerror(errno);
      W::WriteText(stick + "/a.mp3", std::string(100000, 'a'));
      if (c.fill) {
        // Written until the file system refuses more.
        FILE* file = std::fopen((stick + "/fill").c_str(), "wb");
        const std::string block(4096, 'f');
        while (file && std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
        }
        if (file) std::fclose(file);
      }
      FakeVolumeSource none;
      clFileAccessFileSystem dest(&none);
      dest.Root = W::W(stick);
      const int64_t space = dest.GetFreeSpace();
      out << c.what << ": "
          << (space < 0 ? "unknown" : space == 0 ? "0" : space > 800000 && space < 1048576 ? "most" : std::to_string(space))
          << "\n";
      if (::umount(stick.c_str()) != 0) return out.str() + "umount failed: " + std::strerror(errno);
    }
    return out.str();
  });
  if (report.rfind("SKIP:", 0) == 0) {
    if (MaySkipWithoutMounts()) GTEST_SKIP() << report;
    FAIL() << report;
  }
  EXPECT_EQ(report, "1 MiB: most\n1 MiB, full: 0\nno blocks: unknown\n");
}

// A stick unmounted in the middle of a run leaves its empty mount point behind, on the
// disk that holds it: the stores fail as unreachable, end the storing, and put nothing
// there.
TEST(FileSystemMounts, AStickThatGoesAwayTakesNoFilesIntoItsMountPoint) {
  ScratchFolder scratch;
  const std::string stick = scratch.Path() + "/media/kim/STICK";
  const std::string source = scratch.Path() + "/song.mp3";
  fs::create_directories(stick);
  W::WriteText(source, std::string(70000, 's'));

  std::string report = RunInMountNamespace([&]() -> std::string {
    if (::mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("mount failed: ") + std::strerror(errno);
    NTag settings;
    settings.SetTag(L"uniqueid", kId);
    settings.SetTag(L"Removeable_Drive", W::W(stick).p);
    if (!clDeviceMarker::Write(W::W(stick).p, settings)) return "no marker";
    FakeVolumeSource none;
    clFileAccessFileSystem dest(&none);
    std::ostringstream out;
    // As Open finds and examines it (the file list, which lies in the profile, aside).
    dest.Root = dest.LocateDevice(settings, nullptr);
    dest.ExamineRoot(true);
    out << "found=" << (W::N(dest.Root) == stick) << " tested=" << dest.TestDestination() << "\n";
    STCopyFileShared transfer;
    out << "before=" << dest.CopyFileThrottled(W::W(source), dest.MakeFullPath(L"Mara/Tide.mp3"), transfer) << "\n";
    if (::umount(stick.c_str()) != 0) return out.str() + "umount failed: " + std::strerror(errno);
    NTag values;
    values.SetTag(L"artist", L"Mara");
    values.SetTag(L"title", L"Gull");
    int64_t added = 0;
    bool stop = false;
    out << "stored=" << dest.StoreFile(0, W::W(source).p, values, L"[artist]/[title]", 7, 1, transfer, &added, &stop)
        << " stop=" << stop << " cause=" << W::N(dest.LastFailureText()) << "\n";
    out << "tested=" << dest.TestDestination() << "\n";
    std::error_code error;
    out << "entries=" << std::distance(fs::directory_iterator(stick, error), fs::directory_iterator()) << "\n";
    return out.str();
  });
  if (report.rfind("SKIP:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report,
            "found=1 tested=1\nbefore=1\nstored=0 stop=1 cause=the destination cannot be reached\ntested=0\n"
            "entries=0\n");
}
