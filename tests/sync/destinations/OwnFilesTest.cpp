// A destination changes only the files its sync stored, on evidence it checks: a file
// that is not the one the record holds (another size, another time) is never deleted or
// replaced, a file no record holds is never stored over (the track gets a numbered name,
// or adopts the file when it holds the very bytes), and two syncs writing one folder keep
// each other's files. Each case on a folder, a removable volume and an FTP server.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DestinationFixture.h"
#include "DestinationTestEnv.h"
#include "fixtures/FakeVolumeSource.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "rq/FtpTestServers.h"
#include "sync/destinations/clDeviceMarker.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;

namespace {

enum class Kind { kFolder, kVolume, kFtp };

const wchar_t* TypeOf(Kind kind) {
  switch (kind) {
    case Kind::kFolder: return L"2";
    case Kind::kVolume: return L"1";
    case Kind::kFtp: return L"5";
  }
  return L"";
}

const Track kTide{"a.flac", "Mara", "Harbour", "Tide", 11, 5000};
const Track kShore{"b.flac", "Mara", "Harbour", "Shore", 12, 7000};
constexpr const wchar_t* kNaming = L"[artist]/[title]";

class OwnFilesTest : public DestinationFixture, public ::testing::WithParamInterface<Kind> {
protected:
  OwnFilesTest() : DestinationFixture(L"777", TypeOf(GetParam())) {
    switch (GetParam()) {
      case Kind::kFolder:
        root = env.Root() + "/share";
        fs::create_directories(root);
        settings.SetTag(L"ShareLocation", DestinationTestEnv::W(root).p);
        break;
      case Kind::kVolume: {
        root = env.Root() + "/media/STICK";
        fs::create_directories(root);
        NTag marker;
        marker.SetTag(L"uniqueid", L"777");
        marker.SetTag(L"Type", L"1");
        EXPECT_TRUE(clDeviceMarker::Write(DestinationTestEnv::W(root).p, marker));
        volumes.Set({FakeVolumeSource::Make(root, "STICK")});
        settings.SetTag(L"Removeable_Drive", DestinationTestEnv::W(root).p);
        break;
      }
      case Kind::kFtp:
        server = std::make_unique<ftptest::PyFtpServer>();
        settings.SetTag(L"FTP_Host", L"127.0.0.1");
        settings.SetTag(L"FTP_User", L"u");
        settings.SetTag(L"FTP_Password", L"p");
        settings.SetTag(L"FTP_Path", L"/music");
        settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server->PortText()).p);
        root = server->Root() + "/music";
        break;
    }
    MakeSource(kTide);
    MakeSource(kShore);
  }

  // The destination as a run opens it; null when it does not open.
  std::unique_ptr<clFileAccessCommon> Open(NTag& with) {
    std::unique_ptr<clFileAccessCommon> dest;
    if (GetParam() == Kind::kVolume)
      dest = std::make_unique<clFileAccessFileSystem>(&volumes);
    else
      dest.reset(clFileAccessFactory::Create(GetParam() == Kind::kFolder ? 2 : 5));
    dest->IsAccessible(with);
    dest->SetLog(env.Log());
    if (!dest->Open(with, env.Log()) || !dest->TestDestination()) return nullptr;
    return dest;
  }
  std::unique_ptr<clFileAccessCommon> Open() { return Open(settings); }

  bool Store(clFileAccessCommon& dest, const Track& t, const wchar_t* naming = kNaming) {
    STCopyFileShared transfer;
    int64_t added = 0;
    bool stop = false;
    return StoreAndComplete(dest, t, naming, 0, transfer, &added, &stop);
  }

  // The deletions of a run whose library holds the kept tracks (DelMissingFiles: main).
  static bool DeleteAllBut(clFileAccessCommon& dest, const std::vector<Track>& kept, bool main) {
    XObjSimpleArray<int64_t> keep;
    for (const Track& t : kept)
      if (int64_t* slot = keep.AddNew()) *slot = t.hash;
    return dest.DeleteMissingFiles(0, keep, main);
  }

  std::string File(const std::string& relative) const { return root + "/" + relative; }
  std::string Read(const std::string& relative) const { return DestinationTestEnv::ReadText(File(relative)); }
  std::string Source(const Track& t) const { return DestinationTestEnv::ReadText(library + "/" + t.file); }
  // Replaces a stored file with a user's own: another size, or the same size and another
  // time (100 s on: no time-zone shift, beyond any file system's steps).
  void PutUsersFile(const std::string& relative, bool sameSize) {
    const std::string before = Read(relative);
    const std::string mine = sameSize ? Pattern(before.size(), 'u') : "the user's own notes";
    const auto time = fs::last_write_time(File(relative));
    DestinationTestEnv::WriteText(File(relative), mine);
    fs::last_write_time(File(relative), time + std::chrono::seconds(100));
  }
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The files below the destination, hidden ones and the volume's marker left out.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(root, ignored)) {
      const std::string name = item.path().filename().string();
      if (item.is_regular_file() && name[0] != '.' && name != "Orbisync")
        files.push_back(fs::relative(item.path(), root).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string root;
  FakeVolumeSource volumes;
  std::unique_ptr<ftptest::PyFtpServer> server;
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kFolder: return "Folder";
    case Kind::kVolume: return "Volume";
    case Kind::kFtp: return "Ftp";
  }
  return "";
}

}  // namespace

// The user put a file of their own in place of a copy; its source then left the library.
// A run that deletes missing files, and a delete-all run, leave the user's file and say
// so; without "DelMissingFiles" the main folder keeps it anyway. The sync's own copy, as
// stored, goes; the log names it without a leading "/" on every kind.
TEST_P(OwnFilesTest, AUsersFileInPlaceOfACopySurvivesItsSourcesDeletion) {
  struct Case {
    const char* What;
    bool Replace;   // the user's file in place of the copy
    bool SameSize;  // ... of the copy's size, with another time
    bool Main;      // DelMissingFiles (a delete-all run deletes as 1 does)
    bool Deleted;
  };
  const Case cases[] = {
      {"another size, DelMissingFiles 1", true, false, true, false},
      {"the same size, another time, DelMissingFiles 1", true, true, true, false},
      {"another size, DelMissingFiles 0", true, false, false, false},
      {"the sync's own copy, DelMissingFiles 1", false, false, true, true},
      {"the sync's own copy, DelMissingFiles 0", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(env.Profile("FileList-777.fl"));
    fs::remove_all(File("Mara"));
    {
      auto dest = Open();
      ASSERT_TRUE(dest);
      ASSERT_TRUE(Store(*dest, kTide));
      dest->EndRun(true);
    }
    ASSERT_EQ(Read("Mara/Tide.flac"), Source(kTide));
    if (c.Replace) PutUsersFile("Mara/Tide.flac", c.SameSize);
    const std::string there = Read("Mara/Tide.flac");
    const size_t logBefore = env.LogText().size();
    auto dest = Open();
    ASSERT_TRUE(dest);
    const bool ok = DeleteAllBut(*dest, {}, c.Main);
    const std::string log = env.LogText().substr(logBefore);
    EXPECT_EQ(ok, !c.Replace || !c.Main) << log;
    EXPECT_EQ(fs::exists(File("Mara/Tide.flac")), !c.Deleted) << log;
    if (!c.Deleted) {
      EXPECT_EQ(Read("Mara/Tide.flac"), there);
    }
    if (c.Replace && c.Main) {
      EXPECT_NE(log.find(" Not deleting Mara/Tide.flac: it is not the file this sync stored there"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("Deleting:"), std::string::npos) << log;
      // The file is no longer taken for the copy: the next run has nothing to delete.
      EXPECT_TRUE(DeleteAllBut(*dest, {}, true));
      EXPECT_EQ(Read("Mara/Tide.flac"), there);
    }
    if (c.Deleted) {
      EXPECT_NE(log.find(" Deleting: Mara/Tide.flac\n"), std::string::npos) << log;
    }
    dest->EndRun(ok);
  }
}

// A copy stored under a new name (the naming changed): its old file goes only while it is
// the file stored; a user's file in its place stays, and the run learns of it.
TEST_P(OwnFilesTest, AReplacedCopysOldFileIsDeletedOnlyWhileItIsTheStoredOne) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "a user's file in the old place" : "the old copy as stored");
    fs::remove(env.Profile("FileList-777.fl"));
    fs::remove_all(File("Mara"));
    fs::remove_all(File("Tide.flac"));
    {
      auto dest = Open();
      ASSERT_TRUE(dest);
      ASSERT_TRUE(Store(*dest, kTide));
      dest->EndRun(true);
    }
    if (replaced) PutUsersFile("Mara/Tide.flac", true);
    const std::string there = Read("Mara/Tide.flac");
    const size_t logBefore = env.LogText().size();
    auto dest = Open();
    ASSERT_TRUE(dest);
    dest->TakeRemovalFailure();
    ASSERT_TRUE(Store(*dest, kTide, L"[title]"));
    const std::string log = env.LogText().substr(logBefore);
    EXPECT_EQ(Read("Tide.flac"), Source(kTide));
    EXPECT_EQ(dest->TakeRemovalFailure(), replaced) << log;
    EXPECT_EQ(fs::exists(File("Mara/Tide.flac")), replaced) << log;
    if (replaced) {
      EXPECT_EQ(Read("Mara/Tide.flac"), there);
      EXPECT_NE(log.find(" Not deleting Mara/Tide.flac: it is not the file this sync stored there"), std::string::npos)
          << log;
    }
    dest->EndRun(true);
    // Nothing of the old name is left on record: a run that deletes everything takes the
    // new copy only.
    auto again = Open();
    ASSERT_TRUE(again);
    EXPECT_TRUE(DeleteAllBut(*again, {}, true));
    EXPECT_FALSE(fs::exists(File("Tide.flac")));
    EXPECT_EQ(fs::exists(File("Mara/Tide.flac")), replaced);
    again->EndRun(true);
  }
}

// A file the sync has no record of lies where a track goes. Other bytes (of another size
// or of the same) are never written over: the track is stored as "Name (2)". The very
// bytes the track would get are adopted: recorded as its copy, not written again.
TEST_P(OwnFilesTest, AForeignFileInTheWayIsNeverOverwritten) {
  struct Case {
    const char* What;
    std::string Bytes;
    bool Adopted;
  };
  const Case cases[] = {
      {"another size", "a user's own file", false},
      {"the same size, other bytes", Pattern(kTide.bytes, 'u'), false},
      {"the track's very bytes", Source(kTide), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(env.Profile("FileList-777.fl"));
    fs::remove_all(File("Mara"));
    DestinationTestEnv::WriteText(File("Mara/Tide.flac"), c.Bytes);
    const ino_t before = Inode(File("Mara/Tide.flac"));
    const size_t logBefore = env.LogText().size();
    auto dest = Open();
    ASSERT_TRUE(dest);
    ASSERT_TRUE(Store(*dest, kTide));
    const std::string log = env.LogText().substr(logBefore);
    EXPECT_EQ(Read("Mara/Tide.flac"), c.Bytes);
    if (c.Adopted) {
      EXPECT_EQ(Files(), std::vector<std::string>{"Mara/Tide.flac"});
      EXPECT_NE(log.find("Mara/Tide.flac holds this track's bytes already; it is kept as its copy"), std::string::npos)
          << log;
      EXPECT_EQ(log.find("Storing"), std::string::npos) << log;
      if (GetParam() != Kind::kFtp) {
        EXPECT_EQ(Inode(File("Mara/Tide.flac")), before);
      }
      EXPECT_EQ(dest->GetStoredBytes(), static_cast<int64_t>(kTide.bytes));
    } else {
      EXPECT_EQ(Files(), (std::vector<std::string>{"Mara/Tide (2).flac", "Mara/Tide.flac"}));
      EXPECT_EQ(Read("Mara/Tide (2).flac"), Source(kTide));
      EXPECT_NE(log.find("Mara/Tide.flac is not a file this sync stored; it is kept, and "), std::string::npos) << log;
    }
    dest->EndRun(true);
    // The track's source goes: only the sync's copy (the adopted file is that) goes with it.
    auto again = Open();
    ASSERT_TRUE(again);
    EXPECT_TRUE(DeleteAllBut(*again, {}, true));
    const std::vector<std::string> left =
        c.Adopted ? std::vector<std::string>{} : std::vector<std::string>{"Mara/Tide.flac"};
    EXPECT_EQ(Files(), left);
    again->EndRun(true);
  }
}

// The source of a copy changed after the user put a file of their own in the copy's
// place: the new copy goes beside it, under a numbered name.
TEST_P(OwnFilesTest, ACopyTheUserReplacedIsNotWrittenOverWhenItsSourceChanges) {
  {
    auto dest = Open();
    ASSERT_TRUE(dest);
    ASSERT_TRUE(Store(*dest, kTide));
    dest->EndRun(true);
  }
  PutUsersFile("Mara/Tide.flac", true);
  const std::string mine = Read("Mara/Tide.flac");
  DestinationTestEnv::WriteText(library + "/" + kTide.file, Pattern(kTide.bytes + 10, 'n'));
  auto dest = Open();
  ASSERT_TRUE(dest);
  ASSERT_TRUE(Store(*dest, kTide));
  EXPECT_EQ(Read("Mara/Tide.flac"), mine);
  EXPECT_EQ(Read("Mara/Tide (2).flac"), Source(kTide));
  dest->EndRun(true);
}

// Two syncs store into one folder with the same naming. The same bytes: the second adopts
// the file and makes it its own, so the first no longer deletes it when its source goes.
// Other bytes: each keeps its own file. Neither ever deletes or overwrites the other's.
TEST_P(OwnFilesTest, TwoSyncsWritingOneFolderKeepEachOthersFiles) {
  if (GetParam() == Kind::kVolume) GTEST_SKIP() << "a removable volume carries the marker of one sync";
  NTag second;
  second.CopyFrom(settings);
  second.SetTag(L"uniqueid", L"778");
  for (const bool sameBytes : {true, false}) {
    SCOPED_TRACE(sameBytes ? "the same bytes" : "other bytes");
    fs::remove(env.Profile("FileList-777.fl"));
    fs::remove(env.Profile("FileList-778.fl"));
    fs::remove_all(File("Mara"));
    MakeSource(kTide);
    {
      auto first = Open();
      ASSERT_TRUE(first);
      ASSERT_TRUE(Store(*first, kTide));
      first->EndRun(true);
    }
    const std::string firstBytes = Read("Mara/Tide.flac");
    if (!sameBytes) DestinationTestEnv::WriteText(library + "/" + kTide.file, Pattern(kTide.bytes, 'o'));
    const std::string secondBytes = Source(kTide);
    {
      auto other = Open(second);
      ASSERT_TRUE(other);
      ASSERT_TRUE(Store(*other, kTide));
      other->EndRun(true);
    }
    const std::vector<std::string> both =
        sameBytes ? std::vector<std::string>{"Mara/Tide.flac"}
                  : std::vector<std::string>{"Mara/Tide (2).flac", "Mara/Tide.flac"};
    EXPECT_EQ(Files(), both);
    // The first sync's source goes.
    {
      auto first = Open();
      ASSERT_TRUE(first);
      EXPECT_EQ(DeleteAllBut(*first, {}, true), !sameBytes);
      first->EndRun(true);
    }
    const std::string secondName = sameBytes ? "Mara/Tide.flac" : "Mara/Tide (2).flac";
    EXPECT_EQ(Read(secondName), secondBytes);
    EXPECT_EQ(Files(), std::vector<std::string>{secondName});
    // The second sync's own copy is still its own.
    auto other = Open(second);
    ASSERT_TRUE(other);
    EXPECT_TRUE(DeleteAllBut(*other, {}, true));
    EXPECT_TRUE(Files().empty());
    other->EndRun(true);
    (void)firstBytes;
  }
}

// A sync whose file list was lost (a new sync over an old destination): the copies it
// finds with the very bytes are taken back, nothing is stored twice, and they are its own
// again (its deletions reach them).
TEST_P(OwnFilesTest, ASyncWhoseRecordsWereLostTakesItsCopiesBackInsteadOfDoublingThem) {
  {
    auto dest = Open();
    ASSERT_TRUE(dest);
    ASSERT_TRUE(Store(*dest, kTide));
    ASSERT_TRUE(Store(*dest, kShore));
    dest->EndRun(true);
  }
  const std::vector<std::string> stored = Files();
  ASSERT_EQ(stored, (std::vector<std::string>{"Mara/Shore.flac", "Mara/Tide.flac"}));
  fs::remove(env.Profile("FileList-777.fl"));
  const size_t logBefore = env.LogText().size();
  auto dest = Open();
  ASSERT_TRUE(dest);
  ASSERT_TRUE(Store(*dest, kTide));
  ASSERT_TRUE(Store(*dest, kShore));
  const std::string log = env.LogText().substr(logBefore);
  EXPECT_EQ(Files(), stored);
  EXPECT_EQ(log.find("Storing"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "holds this track's bytes already"), 2u) << log;
  EXPECT_EQ(dest->GetStoredBytes(), static_cast<int64_t>(kTide.bytes + kShore.bytes));
  EXPECT_TRUE(DeleteAllBut(*dest, {kShore}, true));
  EXPECT_EQ(Files(), std::vector<std::string>{"Mara/Shore.flac"});
  dest->EndRun(true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnFilesTest, ::testing::Values(Kind::kFolder, Kind::kVolume, Kind::kFtp), KindName);
