#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DestinationTestEnv.h"
#include "fixtures/FileListModel.h"
#include "foundation/containers/XList.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "rq/aborter.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "tags/NTag.h"

namespace {

// A destination that keeps its "files" in a map, so the file list's own behaviour can be
// watched: which names it asks to delete and what it finds on the device.
class MapDestination : public clFileAccessCommon {
public:
  std::map<std::wstring, int64_t> Files;
  std::vector<std::wstring> Deleted;
  bool RefuseDeletes = false;

  int32_t GetCapabilities() override { return 0; }
  bool StoreFile(int32_t, const wchar_t*, NTag&, const wchar_t*, int64_t, int64_t, STCopyFileShared&, int64_t*,
                 bool*) override {
    return false;
  }
  int64_t GetFreeSpace() override { return -1; }
  bool PollDevice(int32_t, int32_t, NTag&) override { return false; }
  bool IsAccessible(NTag&) override { return true; }
  bool GetFileInfo(const wchar_t* name, int64_t* size) override {
    auto it = Files.find(name);
    if (it == Files.end()) return false;
    if (size) *size = it->second;
    return true;
  }
  bool DeleteFile(const wchar_t* name) override {
    if (RefuseDeletes) return false;
    Deleted.push_back(name);
    Files.erase(name);
    return true;
  }
};

STFileOnDevice Rec(int64_t source, int64_t nameHash, int64_t size, int64_t modified, int32_t folder) {
  STFileOnDevice r{};
  r.SourceHash = source;
  r.DeviceNameHash = nameHash;
  r.Size = size;
  r.SourceModified = modified;
  r.FolderIndex = folder;
  return r;
}

std::vector<uint8_t> Bytes(const std::vector<STFileOnDevice>& records) {
  std::vector<uint8_t> out(records.size() * sizeof(STFileOnDevice));
  if (!records.empty()) memcpy(out.data(), records.data(), out.size());
  return out;
}

std::vector<STFileOnDevice> Records(const std::vector<uint8_t>& bytes) {
  std::vector<STFileOnDevice> out(bytes.size() / sizeof(STFileOnDevice));
  if (!out.empty()) memcpy(out.data(), bytes.data(), out.size() * sizeof(STFileOnDevice));
  return out;
}

// Descriptors of this process open on a path (a replaced file shows as "<path> (deleted)").
int OpenDescriptorsOn(const std::string& path) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && (target == path || target == path + " (deleted)")) ++n;
  }
  return n;
}

class FileListTest : public ::testing::Test {
protected:
  FileListTest() {
    settings.SetTag(L"uniqueid", L"4242");
    settings.SetTag(L"Type", L"2");
  }
  std::string ListPath() const { return env.Profile("FileList-4242.fl"); }
  void WriteList(const std::vector<STFileOnDevice>& records) { SyncTestEnv::WriteBytes(ListPath(), Bytes(records)); }
  std::vector<STFileOnDevice> ReadList() const { return Records(SyncTestEnv::ReadBytes(ListPath())); }
  int64_t Hash(const wchar_t* name) { return env.Engine().DeviceFileNameHash(name); }

  DestinationTestEnv env;
  NTag settings;
  MapDestination dest;
};

TEST_F(FileListTest, AMissingListIsCreatedEmptyInTheProfileFolder) {
  // The profile folder is the one _APPDATA_OVERRIDE names, not a fixed folder in the home.
  EXPECT_EQ(DestinationTestEnv::N(dest.GetFileListPath(settings)), ListPath());
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(DestinationTestEnv::FileSize(ListPath()), 0u);
  EXPECT_EQ(dest.FolderListCount(), 0);
  EXPECT_EQ(dest.GetStoredBytes(), 0);
}

TEST_F(FileListTest, AnIdThatIsNoNumberNamesNoFile) {
  for (const wchar_t* id : {L"../../escape", L"", L"12/34"}) {
    settings.SetTag(L"uniqueid", id);
    EXPECT_TRUE(dest.GetFileListPath(settings).IsEmpty());
    EXPECT_FALSE(dest.Open(settings, env.Log()));
  }
  EXPECT_NE(env.LogText().find("Unable to open FileList-../../escape.fl.\n"), std::string::npos);
}

TEST_F(FileListTest, AListLockedElsewhereIsNotOpened) {
  WriteList({});
  const int fd = ::open(ListPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(dest.Open(settings, env.Log()));
  EXPECT_NE(env.LogText().find("Unable to open " + ListPath() + ".\n"), std::string::npos);
  ::close(fd);
  EXPECT_TRUE(dest.Open(settings, env.Log()));
}

TEST_F(FileListTest, LoadingKeepsTheLastRecordOfASourceAndCountsWhatItSupersedes) {
  WriteList({Rec(7, 70, 100, 1, 0), Rec(7, 71, 200, 2, 0), Rec(7, 72, 300, 3, 0),  // add, update, update
             Rec(9, 90, 0, 0, 0),                                                    // removal of nothing loaded
             Rec(-5, 50, 10, 1, 2), Rec(-5, 50, 0, 0, 2),                            // added, then removed
             Rec(3, 30, 40, 1, 2), Rec(-8, 80, 50, 1, 2)});
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(dest.SupersededCount(), 3);
  ASSERT_EQ(dest.FolderListCount(), 3);
  SortFileOnDevice* main = dest.FolderList(0);
  ASSERT_EQ(main->Count(), 1);
  EXPECT_EQ(int64_t{main->GetSorted(0)->DeviceNameHash}, 72);
  EXPECT_EQ(int64_t{main->GetSorted(0)->Size}, 300);
  EXPECT_EQ(int64_t{main->GetSorted(0)->SourceModified}, 3);
  EXPECT_EQ(dest.FolderList(1)->Count(), 0);
  // Sorted by SourceHash as signed values.
  SortFileOnDevice* two = dest.FolderList(2);
  ASSERT_EQ(two->Count(), 2);
  EXPECT_EQ(int64_t{two->GetSorted(0)->SourceHash}, -8);
  EXPECT_EQ(int64_t{two->GetSorted(1)->SourceHash}, 3);
  EXPECT_EQ(dest.GetStoredBytes(), 390);
}

TEST_F(FileListTest, AFolderIndexOutOfRangeEndsTheLoadingButNotTheOpen) {
  struct Case {
    int32_t badFolder;
  };
  for (const Case& c : {Case{1001}, Case{-1}, Case{INT32_MIN}}) {
    WriteList({Rec(1, 10, 5, 1, 0), Rec(2, 20, 6, 1, c.badFolder), Rec(3, 30, 7, 1, 0)});
    ASSERT_TRUE(dest.Open(settings, env.Log())) << c.badFolder;
    ASSERT_EQ(dest.FolderListCount(), 1);
    EXPECT_EQ(dest.FolderList(0)->Count(), 1) << c.badFolder;
    EXPECT_EQ(dest.GetStoredBytes(), 5);
  }
  // Folder 1000 is still a folder; a record cut short at the end is not read.
  std::vector<uint8_t> bytes = Bytes({Rec(1, 10, 5, 1, 1000), Rec(2, 20, 6, 1, 0)});
  bytes.resize(bytes.size() - 1);
  SyncTestEnv::WriteBytes(ListPath(), bytes);
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(dest.FolderListCount(), 1001);
  EXPECT_EQ(dest.GetStoredBytes(), 5);
}

// What Open could not read is said (the run writes it to both logs); a list with damaged
// records is kept aside as it was before the next record goes where the damage begins.
TEST_F(FileListTest, WhatAListCouldNotReadIsSaidAndADamagedListIsKept) {
  const std::vector<uint8_t> sound = Bytes({Rec(1, 10, 5, 1, 0), Rec(2, 20, 6, 1, 0), Rec(3, 30, 7, 1, 0)});
  std::vector<uint8_t> noisy = Bytes({Rec(1, 10, 5, 1, 0)});
  for (int i = 0; i < 88; ++i) noisy.push_back(static_cast<uint8_t>(0xA5 ^ (i * 37)));
  std::vector<uint8_t> cut = sound;
  cut.resize(cut.size() - 20);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    const char* Notice;  // empty: none
    bool Kept;
  } cases[] = {
      {"sound", sound, "", false},
      {"noise after the first record", noisy, "could not be read whole: its records from number 2 on are damaged",
       true},
      {"the last record cut short", cut, "The last record of the file list " , true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(env.Profile("")))
      if (entry.path().filename().string().rfind("FileList-4242-damaged-", 0) == 0) std::filesystem::remove(entry.path());
    SyncTestEnv::WriteBytes(ListPath(), c.Bytes);
    ASSERT_TRUE(dest.Open(settings, env.Log()));
    const std::string notice = DestinationTestEnv::N(dest.OpenNotice());
    std::string kept;
    for (const auto& entry : std::filesystem::directory_iterator(env.Profile("")))
      if (entry.path().filename().string().rfind("FileList-4242-damaged-", 0) == 0) kept = entry.path().string();
    if (*c.Notice == 0) {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_NE(notice.find(c.Notice), std::string::npos) << notice;
      EXPECT_NE(notice.find(ListPath()), std::string::npos) << notice;
    }
    EXPECT_EQ(!kept.empty(), c.Kept);
    if (c.Kept) {
      EXPECT_EQ(SyncTestEnv::ReadBytes(kept), c.Bytes);
      EXPECT_NE(notice.find("the damaged list was kept as " + kept), std::string::npos) << notice;
      EXPECT_NE(notice.find("Files those records named are not deleted"), std::string::npos) << notice;
    }
    // What was read stays usable: the next record goes behind it.
    int64_t delta = 0;
    ASSERT_TRUE(dest.RecordStoredFile(0, 9, 1, 4, L"Nine.mp3", &delta));
    dest.EndRun(true);
    ASSERT_TRUE(dest.Open(settings, env.Log()));
    EXPECT_EQ(DestinationTestEnv::N(dest.OpenNotice()), "") << "the list reads sound after the run";
    dest.EndRun(true);
  }
}

// A list whose last record was cut short (a write that never finished): what the next run
// records goes in its place, so the run after that reads every record back.
TEST_F(FileListTest, RecordsStoredAfterACutShortRecordAreReadBack) {
  std::vector<uint8_t> bytes = Bytes({Rec(1, 10, 5, 1, 0), Rec(2, 20, 6, 1, 0)});
  bytes.resize(bytes.size() - 5);
  SyncTestEnv::WriteBytes(ListPath(), bytes);
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  ASSERT_EQ(dest.FolderList(0)->Count(), 1);
  ASSERT_TRUE(dest.RecordStoredFile(0, 3, 1, 70, L"c.mp3", nullptr));
  ASSERT_TRUE(dest.RecordStoredFile(0, 4, 1, 80, L"d.mp3", nullptr));
  dest.EndRun(false);
  EXPECT_EQ(ReadList().size(), 3u);
  EXPECT_EQ(SyncTestEnv::ReadBytes(ListPath()).size(), 3 * sizeof(STFileOnDevice));

  MapDestination again;
  ASSERT_TRUE(again.Open(settings, env.Log()));
  ASSERT_EQ(again.FolderList(0)->Count(), 3);
  EXPECT_EQ(again.GetStoredBytes(), 5 + 70 + 80);
}

TEST_F(FileListTest, RecordingAppendsOneRecordAndARenameDeletesTheOldFile) {
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  dest.Files[L"a/old.mp3"] = 1000;
  int64_t delta = -1;
  ASSERT_TRUE(dest.RecordStoredFile(1, 77, 555, 1000, L"a/old.mp3", &delta));
  EXPECT_EQ(delta, 1000);
  std::vector<STFileOnDevice> onDisk = ReadList();
  ASSERT_EQ(onDisk.size(), 1u);
  EXPECT_EQ(int64_t{onDisk[0].SourceHash}, 77);
  EXPECT_EQ(int64_t{onDisk[0].DeviceNameHash}, Hash(L"a/old.mp3"));
  EXPECT_EQ(int64_t{onDisk[0].Size}, 1000);
  EXPECT_EQ(int64_t{onDisk[0].SourceModified}, 555);
  EXPECT_EQ(int64_t{onDisk[0].FolderIndex}, 1);
  EXPECT_EQ(int64_t{onDisk[0].Reserved}, 0);
  EXPECT_EQ(dest.FolderListCount(), 2);

  // The same source under a new name: the old file goes, the delta is the difference.
  ASSERT_TRUE(dest.RecordStoredFile(1, 77, 556, 600, L"a/new.mp3", &delta));
  EXPECT_EQ(delta, -400);
  ASSERT_EQ(dest.Deleted.size(), 1u);
  EXPECT_EQ(dest.Deleted[0], L"a/old.mp3");
  EXPECT_EQ(ReadList().size(), 2u);
  EXPECT_EQ(dest.SupersededCount(), 0);

  // The same name again deletes nothing.
  ASSERT_TRUE(dest.RecordStoredFile(1, 77, 557, 650, L"a/new.mp3", &delta));
  EXPECT_EQ(delta, 50);
  EXPECT_EQ(dest.Deleted.size(), 1u);

  // What was recorded comes back at the next open.
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(dest.SupersededCount(), 2);
  ASSERT_EQ(dest.FolderList(1)->Count(), 1);
  EXPECT_EQ(int64_t{dest.FolderList(1)->GetSorted(0)->Size}, 650);
  EXPECT_TRUE(dest.IsNameTakenByOther(78, L"a/new.mp3"));
  EXPECT_FALSE(dest.IsNameTakenByOther(77, L"a/new.mp3"));
  EXPECT_FALSE(dest.IsNameTakenByOther(78, L"a/other.mp3"));
}

TEST_F(FileListTest, ThousandAndOneSupersededRecordsAreCompactedAtTheNextRecord) {
  std::vector<STFileOnDevice> records;
  const int64_t name = Hash(L"x.mp3");
  records.push_back(Rec(1, name, 10, 1, 0));
  for (int i = 0; i < 1001; ++i) records.push_back(Rec(1, name, 11 + i, 2 + i, 0));
  records.push_back(Rec(2, Hash(L"y.mp3"), 20, 1, 3));
  WriteList(records);
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  ASSERT_EQ(dest.SupersededCount(), 1001);
  int64_t delta = 0;
  ASSERT_TRUE(dest.RecordStoredFile(0, 5, 9, 30, L"z.mp3", &delta));
  EXPECT_EQ(dest.SupersededCount(), 0);
  std::vector<STFileOnDevice> onDisk = ReadList();
  ASSERT_EQ(onDisk.size(), 3u);  // 44 bytes per live entry, folders in order, sorted within
  EXPECT_EQ(int64_t{onDisk[0].SourceHash}, 1);
  EXPECT_EQ(int64_t{onDisk[0].Size}, 1011);
  EXPECT_EQ(int64_t{onDisk[1].SourceHash}, 5);
  EXPECT_EQ(int64_t{onDisk[2].SourceHash}, 2);
  EXPECT_EQ(int64_t{onDisk[2].FolderIndex}, 3);
  // The compacted list stays open for appending.
  ASSERT_TRUE(dest.RecordStoredFile(0, 6, 9, 31, L"w.mp3", &delta));
  EXPECT_EQ(ReadList().size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(ListPath() + ".new"));
  // The replaced file is let go; the new one is closed at the end of the run.
  EXPECT_EQ(OpenDescriptorsOn(ListPath()), 1);
  dest.EndRun(true);
  EXPECT_EQ(OpenDescriptorsOn(ListPath()), 0);
}

TEST_F(FileListTest, DeleteMissingFilesRemovesWhatIsNotKept) {
  dest.Files = {{L"A/1.mp3", 1}, {L"A/2.mp3", 2}, {L"B/3.mp3", 3}};
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  dest.SetLog(env.Log());
  int64_t delta = 0;
  ASSERT_TRUE(dest.RecordStoredFile(0, 1, 1, 1, L"A/1.mp3", &delta));
  ASSERT_TRUE(dest.RecordStoredFile(0, 2, 1, 2, L"A/2.mp3", &delta));
  ASSERT_TRUE(dest.RecordStoredFile(1, 3, 1, 3, L"B/3.mp3", &delta));
  XObjSimpleArray<int64_t> keep;
  *keep.AddNew() = 2;

  // The main folder only when asked; a folder without a list is nothing to do.
  EXPECT_TRUE(dest.DeleteMissingFiles(0, keep, false));
  EXPECT_TRUE(dest.DeleteMissingFiles(7, keep, true));
  EXPECT_TRUE(dest.Deleted.empty());

  EXPECT_TRUE(dest.DeleteMissingFiles(0, keep, true));
  ASSERT_EQ(dest.Deleted.size(), 1u);
  EXPECT_EQ(dest.Deleted[0], L"A/1.mp3");
  EXPECT_EQ(dest.FolderList(0)->Count(), 1);
  EXPECT_NE(env.LogText().find(" Deleting: A/1.mp3\n"), std::string::npos);
  std::vector<STFileOnDevice> onDisk = ReadList();
  ASSERT_EQ(onDisk.size(), 4u);
  EXPECT_TRUE(onDisk[3].IsRemoval());
  EXPECT_EQ(int64_t{onDisk[3].SourceHash}, 1);
  EXPECT_EQ(int64_t{onDisk[3].DeviceNameHash}, Hash(L"A/1.mp3"));

  // A file that cannot be deleted writes no removal record, so it is tried again later.
  dest.RefuseDeletes = true;
  EXPECT_FALSE(dest.DeleteMissingFiles(1, keep, true));
  EXPECT_EQ(dest.FolderList(1)->Count(), 0);
  EXPECT_NE(env.LogText().find(" Unable to delete file.\n"), std::string::npos);
  EXPECT_EQ(ReadList().size(), 4u);
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(dest.FolderList(1)->Count(), 1);
  EXPECT_EQ(dest.FolderList(0)->Count(), 1);
  EXPECT_EQ(dest.SupersededCount(), 1);
}

// Which records hold a name follows every record stored and removed, also through many
// records: the answers match those found by going through every record's name.
TEST_F(FileListTest, NameHoldersFollowEveryRecordAndRemoval) {
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  std::vector<std::wstring> names;
  for (int i = 0; i < 40; ++i) names.push_back(L"Mara/n" + std::to_wstring(i) + L".mp3");
  // A leading "/" names the same file.
  names.push_back(L"/Mara/n3.mp3");
  const auto heldByOther = [&](const std::wstring& name, int32_t folder, int64_t source, bool sourceOnly) {
    const int64_t key = dest.NameKey(name.c_str());
    for (int64_t f = 0; f < dest.FolderListCount(); ++f)
      for (int64_t i = 0; i < dest.FolderList(f)->Count(); ++i) {
        const STFileOnDevice e = *dest.FolderList(f)->GetSorted(i);
        const XStr held = env.Engine().DeviceFileNameFromHash(e.DeviceNameHash);
        if (dest.NameKey(held.p) != key) continue;
        if (sourceOnly ? e.SourceHash != source : (f != folder || e.SourceHash != source)) return true;
      }
    return false;
  };
  uint32_t seed = 7;
  const auto next = [&](uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  for (int step = 1; step <= 3000; ++step) {
    const int32_t folder = static_cast<int32_t>(next(3));
    if (next(4) > 0) {
      const int64_t source = static_cast<int64_t>(next(61)) - 30;
      const std::wstring& name = names[next(static_cast<uint32_t>(names.size()))];
      ASSERT_TRUE(dest.RecordStoredFile(folder, source, step, 1, name.c_str(), nullptr));
    } else if (folder < dest.FolderListCount() && dest.FolderList(folder)->Count() > 0) {
      SortFileOnDevice* list = dest.FolderList(folder);
      const int64_t gone = next(static_cast<uint32_t>(list->Count()));
      XObjSimpleArray<int64_t> keep;
      for (int64_t i = 0; i < list->Count(); ++i)
        if (i != gone) *keep.AddNew() = list->GetSorted(i)->SourceHash;
      dest.DeleteMissingFiles(folder, keep, true);
    }
    if (step % 250 != 0) continue;
    for (const std::wstring& name : names)
      for (int64_t source = -30; source <= 30; source += 7) {
        const int32_t f = static_cast<int32_t>(next(3));
        ASSERT_EQ(dest.IsNameTakenByOther(source, name.c_str()), heldByOther(name, f, source, true))
            << "step " << step << " source " << source;
        ASSERT_EQ(dest.NameKeyHeldByOtherRecord(dest.NameKey(name.c_str()), f, source),
                  heldByOther(name, f, source, false))
            << "step " << step << " source " << source << " folder " << f;
      }
  }
}

TEST_F(FileListTest, ACancelledRunStopsDeletingAndChecking) {
  dest.Files = {{L"1.mp3", 1}, {L"2.mp3", 2}};
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  int64_t delta = 0;
  ASSERT_TRUE(dest.RecordStoredFile(0, 1, 1, 1, L"1.mp3", &delta));
  ASSERT_TRUE(dest.RecordStoredFile(0, 2, 1, 2, L"2.mp3", &delta));
  RQ::aborter stop;
  stop.setOnce();
  RQ::aborter* before = RQ::setCurrentAborter(&stop);
  XObjSimpleArray<int64_t> keepNothing;
  const bool deleted = dest.DeleteMissingFiles(0, keepNothing, true);
  STFileCheck item;
  item.SourceHash = 99;
  XList items;
  items.Add(&item);
  const bool checked = dest.CheckFiles(items);
  RQ::setCurrentAborter(before);
  EXPECT_FALSE(deleted);
  EXPECT_TRUE(dest.Deleted.empty());
  EXPECT_EQ(dest.FolderList(0)->Count(), 2);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(item.NeedsSync);  // left as it was
}

// A recorded file whose name another source's record holds too is stored again; one whose
// name only its own records hold is not. The same answers come from a check that finds
// the names' holders anew and from one that asks the index of names a store made.
TEST_F(FileListTest, TheCheckStoresAgainWhatSharesANameWithAnotherSource) {
  struct Record {
    int32_t folder;
    int64_t source;
    const wchar_t* name;
  };
  const Record records[] = {{0, 1, L"A/shared.mp3"}, {2, 2, L"A/shared.mp3"},   // two sources, one name
                            {0, 3, L"A/own.mp3"},    {1, 3, L"A/own.mp3"},      // one source in two folders
                            {0, 4, L"B/lead.mp3"},   {0, 5, L"/B/lead.mp3"},    // one file with and without "/"
                            {0, 6, L"C/alone.mp3"},  {0, 7, L"/C/slash.mp3"}};  // alone, with and without "/"
  struct Case {
    int32_t folder;
    int64_t source;
    bool needs;
  };
  const Case cases[] = {{0, 1, true},  {2, 2, true},  {0, 3, false}, {1, 3, false},
                        {0, 4, true},  {0, 5, true},  {0, 6, false}, {0, 7, false}};
  for (const bool indexFirst : {false, true}) {
    SCOPED_TRACE(indexFirst ? "with the index of names" : "holders found anew");
    MapDestination check;
    ASSERT_TRUE(check.Open(settings, env.Log()));
    for (const Record& r : records) ASSERT_TRUE(check.RecordStoredFile(r.folder, r.source, 100, 1, r.name, nullptr));
    check.EndRun(true);
    ASSERT_TRUE(check.Open(settings, env.Log()));
    if (indexFirst) EXPECT_TRUE(check.IsNameTakenByOther(99, L"A/shared.mp3"));
    std::vector<STFileCheck> items(std::size(cases));
    XList list;
    for (size_t i = 0; i < std::size(cases); ++i) {
      items[i].FolderIndex = cases[i].folder;
      items[i].SourceHash = cases[i].source;
      items[i].SourceModified = 100;
      list.Add(&items[i]);
    }
    ASSERT_TRUE(check.CheckFiles(list));
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(items[i].NeedsSync, cases[i].needs) << "folder " << cases[i].folder << " source " << cases[i].source;
    check.EndRun(true);
    std::filesystem::remove(ListPath());
  }
}

TEST_F(FileListTest, CheckFilesDecidesWhatNeedsStoring) {
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  int64_t delta = 0;
  ASSERT_TRUE(dest.RecordStoredFile(0, 10, 500, 1234, L"Art/Alb/01.flac", &delta));
  dest.Files = {{L"Art/Alb/01.flac", 1234}, {L"Art/Alb/01.cue", 10}};
  struct Case {
    const char* what;
    int32_t folder;
    int64_t source;
    int64_t modified;
    bool verifyOnDevice;
    bool verifySize;
    int64_t sizeOnDevice;  // -1: the file is gone
    const wchar_t* companion;
    bool needs;
  };
  const Case cases[] = {
      {"unknown source", 0, 11, 500, false, false, 1234, nullptr, true},
      {"other folder", 1, 10, 500, false, false, 1234, nullptr, true},
      {"source changed", 0, 10, 501, false, false, 1234, nullptr, true},
      {"recorded, not verified", 0, 10, 500, false, false, -1, nullptr, false},
      {"present", 0, 10, 500, true, false, 99, nullptr, false},
      {"gone", 0, 10, 500, true, false, -1, nullptr, true},
      {"size agrees", 0, 10, 500, false, true, 1234, nullptr, false},
      {"size differs", 0, 10, 500, false, true, 1000, nullptr, true},
      {"companion present", 0, 10, 500, true, false, 1234, L"/lib/Alb/01.cue", false},
      {"companion missing", 0, 10, 500, true, false, 1234, L"/lib/Alb/01.log", true},
      {"companion unchecked without verification", 0, 10, 500, false, false, 1234, L"/lib/x.log", false},
  };
  for (const Case& c : cases) {
    if (c.sizeOnDevice < 0)
      dest.Files.erase(L"Art/Alb/01.flac");
    else
      dest.Files[L"Art/Alb/01.flac"] = c.sizeOnDevice;
    STFileCheck item;
    item.FolderIndex = c.folder;
    item.SourceHash = c.source;
    item.SourceModified = c.modified;
    item.VerifyOnDevice = c.verifyOnDevice;
    item.VerifySize = c.verifySize;
    if (c.companion) item.AdditionalFiles.Add(c.companion);
    XList items;
    items.Add(&item);
    EXPECT_TRUE(dest.CheckFiles(items));
    EXPECT_EQ(item.NeedsSync, c.needs) << c.what;
  }
}

TEST_F(FileListTest, TheCapabilitiesOfATypeAreStoredInTheSettings) {
  struct Case {
    const wchar_t* type;
    const char* stored;
  };
  for (const Case& c : {Case{L"1", "63"}, Case{L"2", "57"}, Case{L"5", "17"}, Case{L"3", "49"}, Case{L"9", "0"}, Case{L"", "0"}, Case{L"-2", "0"}}) {
    NTag sync;
    sync.SetTag(L"Type", c.type);
    sync.SetTag(L"SyncSupports", L"12");
    clFileAccessCommon::StoreSyncSupports(sync);
    EXPECT_EQ(DestinationTestEnv::N(sync.GetTag(L"SyncSupports")), c.stored);
  }
}

// Sizes from a damaged list: negative ones count as nothing, and totals stop at the
// largest count instead of wrapping into small or negative numbers.
TEST_F(FileListTest, DamagedSizesNeitherWrapTheTotalNorTheGrowth) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t total;
  };
  const Case cases[] = {{{INT64_MAX, 1}, INT64_MAX},
                        {{-5, 10}, 10},
                        {{INT64_MAX / 2 + 1, INT64_MAX / 2 + 1, -1}, INT64_MAX},
                        {{INT64_MIN, 3}, 3}};
  for (const Case& c : cases) {
    std::vector<STFileOnDevice> records;
    for (size_t i = 0; i < c.sizes.size(); ++i) records.push_back(Rec(static_cast<int64_t>(i) + 1, 1, c.sizes[i], 1, 0));
    WriteList(records);
    ASSERT_TRUE(dest.Open(settings, env.Log()));
    EXPECT_EQ(dest.GetStoredBytes(), c.total);
  }
  // The file the fuzzer found.
  const std::vector<uint8_t> found = SyncTestEnv::ReadBytes(
      ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/file_list-sizes-whose-sum-passes-the-largest-count.bin");
  ASSERT_FALSE(found.empty());
  SyncTestEnv::WriteBytes(ListPath(), found);
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  EXPECT_EQ(dest.GetStoredBytes(), INT64_MAX);

  WriteList({Rec(1, Hash(L"a.mp3"), INT64_MIN, 1, 0)});
  ASSERT_TRUE(dest.Open(settings, env.Log()));
  int64_t delta = 0;
  ASSERT_TRUE(dest.RecordStoredFile(0, 1, 2, 10, L"a.mp3", &delta));
  EXPECT_EQ(delta, INT64_MAX);
}

TEST(FileListReader, BytesOfAnySizeAreRead) {
  MapDestination dest;
  std::vector<STFileOnDevice> records = {Rec(4, 1, 2, 3, 5), Rec(4, 1, 0, 0, 5), Rec(-1, 1, 2, 3, 0)};
  std::vector<uint8_t> bytes = Bytes(records);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    dest.ClearLists();
    EXPECT_TRUE(dest.LoadFileListBytes(bytes.data(), n));
  }
  EXPECT_EQ(dest.FolderListCount(), 6);
  EXPECT_EQ(dest.FolderList(5)->Count(), 0);
  EXPECT_EQ(dest.FolderList(0)->Count(), 1);
}

}  // namespace

namespace {

// False when a record's folder index ended the loading.
bool ModelLoad(FileListModel& model, const std::vector<STFileOnDevice>& records) {
  for (const STFileOnDevice& r : records)
    if (!model.Apply(r)) return false;
  return true;
}

bool SameRecord(const STFileOnDevice& a, const STFileOnDevice& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The loaded lists against the model: every folder's entries in the order made and in
// the order of their sources, and the superseded count.
void ExpectModel(MapDestination& dest, const FileListModel& model, const std::string& name) {
  ASSERT_EQ(dest.FolderListCount(), static_cast<int64_t>(model.Folders.size())) << name;
  EXPECT_EQ(dest.SupersededCount(), model.Superseded) << name;
  for (size_t f = 0; f < model.Folders.size(); ++f) {
    SortFileOnDevice* list = dest.FolderList(static_cast<int64_t>(f));
    std::vector<STFileOnDevice> made = model.Folders[f];
    ASSERT_EQ(list->Count(), static_cast<int64_t>(made.size())) << name << " folder " << f;
    ASSERT_EQ(list->SortedArray.Count(), static_cast<int64_t>(made.size())) << name << " folder " << f;
    for (size_t i = 0; i < made.size(); ++i)
      EXPECT_TRUE(SameRecord(*list->GetAt(static_cast<int64_t>(i)), made[i])) << name << " folder " << f << " made " << i;
    std::sort(made.begin(), made.end(),
              [](const STFileOnDevice& a, const STFileOnDevice& b) { return a.SourceHash < b.SourceHash; });
    for (size_t i = 0; i < made.size(); ++i)
      EXPECT_TRUE(SameRecord(*list->GetSorted(static_cast<int64_t>(i)), made[i])) << name << " folder " << f << " sorted " << i;
  }
}

// Records of few sources in few folders, removals among them, from a fixed seed.
std::vector<STFileOnDevice> MixedRecords(uint32_t seed, size_t count) {
  std::vector<STFileOnDevice> out;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const int64_t source = static_cast<int64_t>(seed >> 24) % 40 - 20;
    const int32_t folder = static_cast<int32_t>((seed >> 8) % 3);
    const bool removal = (seed >> 12) % 4 == 0;
    out.push_back(Rec(source, static_cast<int64_t>(i) + 1, removal ? 0 : static_cast<int64_t>(i) + 1,
                      removal ? 0 : static_cast<int64_t>(seed >> 16), folder));
  }
  return out;
}

}  // namespace

// Records applied together give what they give applied one by one: which record of a
// source wins, the order entries were made in, and what was superseded; also onto lists
// that already hold entries (records loaded in several parts).
TEST(FileListReader, RecordsLoadedTogetherGiveWhatEachRecordInTurnGives) {
  struct Case {
    std::string name;
    std::vector<std::vector<STFileOnDevice>> parts;
  };
  const int64_t top = INT64_MAX;
  const int64_t bottom = INT64_MIN;
  const std::vector<Case> cases = {
      {"replaced twice, removed, made again behind the others",
       {{Rec(7, 1, 10, 1, 0), Rec(3, 2, 10, 1, 0), Rec(7, 3, 20, 2, 0), Rec(7, 4, 30, 3, 0), Rec(7, 5, 0, 0, 0),
         Rec(5, 6, 10, 1, 0), Rec(7, 7, 40, 4, 0)}}},
      {"the removal of a source never made", {{Rec(9, 1, 0, 0, 0), Rec(9, 2, 0, 0, 0), Rec(8, 3, 5, 1, 0)}}},
      {"made in one order, sorted in another",
       {{Rec(top, 1, 1, 1, 0), Rec(bottom, 2, 1, 1, 0), Rec(0, 3, 1, 1, 0), Rec(-1, 4, 1, 1, 0)}}},
      {"one source in several folders",
       {{Rec(4, 1, 1, 1, 2), Rec(4, 2, 1, 1, 0), Rec(4, 3, 0, 0, 2), Rec(4, 4, 2, 2, 0), Rec(4, 5, 3, 3, 1000)}}},
      {"a folder index out of range ends the loading",
       {{Rec(1, 1, 1, 1, 0), Rec(1, 2, 2, 2, 0), Rec(2, 3, 1, 1, 1001), Rec(1, 4, 0, 0, 0)}}},
      {"parts: held entries replaced, removed and made again",
       {{Rec(1, 1, 1, 1, 0), Rec(2, 2, 1, 1, 0), Rec(3, 3, 1, 1, 0), Rec(4, 4, 1, 1, 1)},
        {Rec(2, 5, 0, 0, 0), Rec(9, 6, 1, 1, 0), Rec(1, 7, 2, 2, 0), Rec(2, 8, 3, 3, 0), Rec(4, 9, 0, 0, 1),
         Rec(4, 10, 1, 1, 1), Rec(3, 11, 0, 0, 0)},
        {Rec(3, 12, 5, 5, 0), Rec(-3, 13, 0, 0, 3)}}},
      {"parts: every held entry removed", {{Rec(1, 1, 1, 1, 0), Rec(2, 2, 1, 1, 0)}, {Rec(1, 3, 0, 0, 0), Rec(2, 4, 0, 0, 0)}}},
      {"mixed records in two parts", {MixedRecords(1, 1500), MixedRecords(2, 700)}},
      {"mixed records in one part", {MixedRecords(3, 3000)}},
  };
  for (const Case& c : cases) {
    MapDestination dest;
    FileListModel model;
    for (const auto& part : c.parts) {
      const std::vector<uint8_t> bytes = Bytes(part);
      EXPECT_EQ(dest.LoadFileListBytes(bytes.data(), bytes.size()), ModelLoad(model, part)) << c.name;
    }
    ExpectModel(dest, model, c.name);
  }
}

// A candidate's companion list: empty without a list made, one made on the first name,
// texts out of range empty as XStrList's, copies that own their names.
TEST(FileCheckCompanions, CountsTextsAndCopies) {
  struct Case {
    const char* what;
    std::vector<const wchar_t*> added;
    bool listAsked;  // List() called before anything is added
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"the list asked for, nothing added", {}, true},
      {"one", {L"/lib/a.cue"}, false},
      {"three, one twice", {L"/lib/a.cue", L"/lib/a.log", L"/lib/a.cue"}, true},
  };
  for (const Case& c : cases) {
    STFileCheck check;
    if (c.listAsked) EXPECT_EQ(check.AdditionalFiles.List().Count(), 0) << c.what;
    for (const wchar_t* name : c.added) check.AdditionalFiles.Add(name);
    ASSERT_EQ(check.AdditionalFiles.Count(), static_cast<int64_t>(c.added.size())) << c.what;
    for (size_t i = 0; i < c.added.size(); ++i)
      EXPECT_STREQ(check.AdditionalFiles.GetText(static_cast<int64_t>(i)), c.added[i]) << c.what;
    // Out of range: an empty text, with or without a list made.
    EXPECT_STREQ(check.AdditionalFiles.GetText(static_cast<int64_t>(c.added.size())), L"") << c.what;
    EXPECT_STREQ(check.AdditionalFiles.GetText(-1), L"") << c.what;

    // A copy keeps the names when the original changes; a moved list goes whole.
    STFileCheck copy = check;
    check.AdditionalFiles.Add(L"/lib/later.pdf");
    EXPECT_EQ(copy.AdditionalFiles.Count(), static_cast<int64_t>(c.added.size())) << c.what;
    STFileCheck assigned;
    assigned.AdditionalFiles.Add(L"/lib/old.txt");
    assigned = copy;
    EXPECT_EQ(assigned.AdditionalFiles.Count(), static_cast<int64_t>(c.added.size())) << c.what;
    if (!c.added.empty()) EXPECT_STREQ(assigned.AdditionalFiles.GetText(0), c.added[0]) << c.what;
    STFileCheck moved = std::move(check);
    EXPECT_EQ(moved.AdditionalFiles.Count(), static_cast<int64_t>(c.added.size()) + 1) << c.what;
    EXPECT_STREQ(moved.AdditionalFiles.GetText(static_cast<int64_t>(c.added.size())), L"/lib/later.pdf") << c.what;
  }
}

// A check of many files at once decides for each what a check of that file alone decides:
// files of several folders in any order, some twice, with changed sources, of sources no
// record holds, of folders out of range or without records.
TEST_F(FileListTest, ACheckOfManyFilesDecidesAsChecksOfEachAlone) {
  MapDestination check;
  ASSERT_TRUE(check.Open(settings, env.Log()));
  for (int32_t folder : {0, 1, 3})
    for (int64_t n = 0; n < 150; ++n) {
      const int64_t source = (n * 7919 + folder) * (n % 2 ? -1 : 1) * 1000003;
      const std::wstring name = L"F" + std::to_wstring(folder) + L"/" + std::to_wstring(n) + L".mp3";
      ASSERT_TRUE(check.RecordStoredFile(folder, source, 100, 1, name.c_str(), nullptr));  // one time for all
    }
  check.EndRun(true);
  ASSERT_TRUE(check.Open(settings, env.Log()));
  struct Wanted {
    int32_t folder;
    int64_t source;
    int64_t modified;
    bool upToDate;  // recorded in its folder, with this source's time
  };
  std::vector<Wanted> wanted;
  for (int64_t k = 0; k < 600; ++k) {
    const int64_t n = (k * 37) % 170;  // beyond 150: sources no record holds
    const int32_t folder = static_cast<int32_t>(k % 5);  // 2 and 4 hold nothing
    const int64_t source = (n * 7919 + folder) * (n % 2 ? -1 : 1) * 1000003;
    const bool recorded = n < 150 && folder != 2 && folder != 4;
    wanted.push_back({folder, source, k % 11 == 0 ? 101 : 100, recorded && k % 11 != 0});  // some changed
    if (k % 13 == 0) wanted.push_back({folder, source + 1, 100, false});
    if (k % 50 == 0) wanted.push_back({k % 100 == 0 ? -1 : 1001, source, 100, false});
  }
  std::vector<STFileCheck> items(wanted.size());
  XList list;
  for (size_t i = 0; i < wanted.size(); ++i) {
    items[i].FolderIndex = wanted[i].folder;
    items[i].SourceHash = wanted[i].source;
    items[i].SourceModified = wanted[i].modified;
    list.Add(&items[i]);
  }
  list.Add(&items[7]);  // one item twice
  ASSERT_TRUE(check.CheckFiles(list));
  size_t upToDate = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    STFileCheck alone;
    alone.FolderIndex = wanted[i].folder;
    alone.SourceHash = wanted[i].source;
    alone.SourceModified = wanted[i].modified;
    XList one;
    one.Add(&alone);
    ASSERT_TRUE(check.CheckFiles(one));
    EXPECT_EQ(items[i].NeedsSync, alone.NeedsSync)
        << "folder " << wanted[i].folder << " source " << wanted[i].source << " at " << i;
    EXPECT_EQ(items[i].NeedsSync, !wanted[i].upToDate)
        << "folder " << wanted[i].folder << " source " << wanted[i].source << " at " << i;
    if (!alone.NeedsSync) ++upToDate;
  }
  EXPECT_GT(upToDate, 200u);
  EXPECT_LT(upToDate, wanted.size() - 100);
  check.EndRun(true);
}
