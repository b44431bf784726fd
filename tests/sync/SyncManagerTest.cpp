#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/AppLog.h"
#include "sync/clsSyncManager.h"
#include "FileModesBind.h"
#include "SyncTestEnv.h"
#include "tags/NTag.h"

namespace {

std::vector<uint8_t> Record(NTag& tag) {
  XMemBuffer blob;
  EXPECT_TRUE(tag.ToRawData(blob));
  const uint32_t n = static_cast<uint32_t>(blob.used);
  std::vector<uint8_t> out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 24)};
  out.insert(out.end(), blob.data, blob.data + blob.used);
  return out;
}

NTag Sync(const wchar_t* id, const wchar_t* type = L"1") {
  NTag tag;
  tag.SetTag(L"uniqueid", id);
  tag.SetTag(L"Type", type);
  tag.SetTag(L"LibPaths", L"");
  return tag;
}

std::string N(const XStr& text) {
  XStr copy(text.p);
  return copy.GetUTF8();
}

std::string IdAt(clsSyncManager& engine, size_t i) {
  XStr id = engine.Syncs[i]->GetSetting(L"uniqueid");
  return id.GetUTF8();
}

class SyncManagerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  SyncTestEnv env;
};

TEST_F(SyncManagerTest, TwoRecordsLoadAndARemovedSyncIsGoneAfterARestart) {
  NTag a = Sync(L"-4611686018427387904");
  NTag b = Sync(L"1234567890123");
  std::vector<uint8_t> file = Record(a);
  const std::vector<uint8_t> second = Record(b);
  file.insert(file.end(), second.begin(), second.end());
  SyncTestEnv::WriteBytes(env.Profile("Syncs.bin"), file);
  {
    clsSyncManager engine;
    ASSERT_EQ(engine.GetSyncCount(), 2);
    EXPECT_EQ(IdAt(engine, 0), "-4611686018427387904");
    EXPECT_EQ(IdAt(engine, 1), "1234567890123");
    EXPECT_TRUE(engine.SyncExists(L"1234567890123"));
    NTag remove;
    remove.SetTag(L"uniqueid", L"-4611686018427387904");
    EXPECT_EQ(engine.RemoveSync(remove), 0);
    EXPECT_EQ(engine.GetSyncCount(), 1);
  }
  struct stat st {};
  ASSERT_EQ(stat(env.Profile("Syncs.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  clsSyncManager engine;
  ASSERT_EQ(engine.GetSyncCount(), 1);
  EXPECT_EQ(IdAt(engine, 0), "1234567890123");
  EXPECT_EQ(engine.Syncs[0]->Settings.Count(), b.Count());
}

TEST_F(SyncManagerTest, DamagedFilesLoadWhatIsSound) {
  NTag a = Sync(L"1");
  NTag b = Sync(L"2");
  const std::vector<uint8_t> ra = Record(a), rb = Record(b);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int Syncs;
  };
  std::vector<Case> cases;
  cases.push_back({"three bytes", {1, 2, 3}, 0});
  // A count far larger than the file is never used to allocate or read.
  std::vector<uint8_t> huge = ra;
  huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
  cases.push_back({"length past the end", huge, 1});
  // Cut in its last item: its "uniqueid" and "Type" were read, so it stays (switched off).
  std::vector<uint8_t> cut = ra;
  cut.insert(cut.end(), rb.begin(), rb.end() - 5);
  cases.push_back({"cut last record", cut, 2});
  std::vector<uint8_t> small = {4, 0, 0, 0, 9, 9, 9, 9};
  small.insert(small.end(), rb.begin(), rb.end());
  cases.push_back({"four-byte record then a sound one", small, 1});
  std::vector<uint8_t> garbage = {40, 0, 0, 0};
  for (int i = 0; i < 40; ++i) garbage.push_back(static_cast<uint8_t>(0xFF - i));
  cases.push_back({"record of noise", garbage, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SyncTestEnv::WriteBytes(env.Profile("Syncs.bin"), c.Bytes);
    clsSyncManager engine;
    EXPECT_EQ(engine.GetSyncCount(), c.Syncs);
  }
  SyncTestEnv::WriteBytes(env.Profile("Syncs.bin"), cut);
  {
    clsSyncManager engine;
    EXPECT_TRUE(engine.SaveSyncs());
  }
  const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env.Profile("Syncs.bin"));
  ASSERT_GE(saved.size(), ra.size());
  EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(ra.size())), ra);
  clsSyncManager::SyncsReading reading;
  const auto records = clsSyncManager::ParseSyncRecords(saved.data(), saved.size(), &reading);
  EXPECT_TRUE(reading.Whole());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(N(records[1]->GetTag(L"uniqueid")), "2");
  EXPECT_EQ(N(records[1]->GetTag(L"Disabled")), "1");
}

// Records cut at and just around their ends, each file in a buffer of exactly its size (the
// sanitizer sees a read past it): the whole records before the cut are read, a record cut
// after its uniqueid and Type is kept as read in part, and a cut anywhere but at a record's
// end is told.
TEST_F(SyncManagerTest, RecordsCutAtAndAroundTheirEndsAreReadWithinTheirBytes) {
  NTag a = Sync(L"1"), b = Sync(L"2", L"01"), c = Sync(L"3");
  b.SetTag(L"ShownName", L"Kitchen");
  std::vector<uint8_t> file;
  std::vector<size_t> ends;
  for (NTag* tag : {&a, &b, &c}) {
    const std::vector<uint8_t> record = Record(*tag);
    file.insert(file.end(), record.begin(), record.end());
    ends.push_back(file.size());
  }
  std::vector<size_t> cuts;
  for (const size_t end : ends)
    for (int delta = -6; delta <= 6; ++delta) {
      const long at = static_cast<long>(end) + delta;
      if (at > 0 && at <= static_cast<long>(file.size())) cuts.push_back(static_cast<size_t>(at));
    }
  for (const size_t cut : cuts) {
    SCOPED_TRACE("the first " + std::to_string(cut) + " of " + std::to_string(file.size()) + " bytes");
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[cut]);
    memcpy(bytes.get(), file.data(), cut);
    clsSyncManager::SyncsReading reading;
    const auto records = clsSyncManager::ParseSyncRecords(bytes.get(), cut, &reading);
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    // A record cut after its uniqueid and Type is kept as well, as read in part.
    ASSERT_TRUE(records.size() == whole || records.size() == whole + 1) << records.size();
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(std::string(records[i]->GetTag(L"uniqueid").GetUTF8()), std::to_string(i + 1));
    ASSERT_EQ(reading.Partial.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(reading.Partial[i], i == whole) << i;
    EXPECT_EQ(reading.Whole(), whole > 0 && ends[whole - 1] == cut);
  }
}

// A "Syncs.bin" that could not be read at the start holds syncs the list does not: no
// change of the list is saved over it, at a save asked for or at the end.
TEST_F(SyncManagerTest, AFileThatCouldNotBeReadAtTheStartIsNeverSavedOver) {
  NTag a = Sync(L"1");
  const std::vector<uint8_t> before = Record(a);
  const std::string path = env.Profile("Syncs.bin");
  SyncTestEnv::WriteBytes(path, before);
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  {
    FileModesBind bind;
    ASSERT_TRUE(bind.Bound()) << strerror(errno);
    const int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) close(probe);
    ASSERT_LT(probe, 0) << "a file of mode 000 could be read";
    clsSyncManager engine;
    EXPECT_EQ(engine.GetSyncCount(), 0);
    NTag b = Sync(L"2");
    EXPECT_EQ(engine.AddSync(b), 0);
    engine.Syncs[0]->SetSetting(L"ShownName", L"changed");
    EXPECT_FALSE(engine.SaveSyncs());
    clsSyncManager::SyncsChanged = true;
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(SyncTestEnv::ReadBytes(path), before);
  // Readable again, the file gives back the syncs it held.
  clsSyncManager engine;
  ASSERT_EQ(engine.GetSyncCount(), 1);
  EXPECT_EQ(IdAt(engine, 0), "1");
}

TEST_F(SyncManagerTest, AddUpdateAndRemove) {
  clsSyncManager engine;
  EXPECT_EQ(engine.GetSyncCount(), 0);
  NTag a = Sync(L"10");
  EXPECT_EQ(engine.AddSync(a), 0);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("Syncs.bin")), Record(a));
  EXPECT_EQ(engine.AddSync(a), -1);
  NTag b = Sync(L"20", L"01");
  EXPECT_EQ(engine.AddSync(b), 1);
  EXPECT_TRUE(engine.HasSyncOfType(1));
  engine.Syncs[0]->SetSetting(L"Type", L"5");
  EXPECT_FALSE(engine.HasSyncOfType(1));  // "01" is not "1"

  NTag unknown = Sync(L"99");
  EXPECT_EQ(engine.UpdateSync(unknown), -1);

  // A changed "AdditionalExt" asks the next run to re-check every file, unless an option is set.
  NTag changed = Sync(L"20");
  changed.SetTag(L"AdditionalExt", L".jpg");
  EXPECT_EQ(engine.UpdateSync(changed), 1);
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"20"), 4);
  clsSyncManager::SetNextSyncOption(L"20", 8);
  changed.SetTag(L"AdditionalExt", L".png");
  engine.UpdateSync(changed);
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"20"), 8);
  changed.SetTag(L"disabled", L"1");
  changed.SetTag(L"AdditionalExt", L".gif");
  clsSyncManager::SetNextSyncOption(L"20", 0);
  engine.UpdateSync(changed);
  EXPECT_EQ(clsSyncManager::GetNextSyncOption(L"20"), 0);

  // Requests reach only enabled syncs.
  engine.Syncs[1]->SetSetting(L"Disabled", L"1");
  EXPECT_FALSE(engine.RequestSyncByID(L"20"));
  NTag marker;
  marker.SetTag(L"uniqueid", L"10");
  engine.OnDeviceMount(marker);
  EXPECT_TRUE(engine.Syncs[0]->TakeSyncRequest());

  NTag noId;
  EXPECT_EQ(engine.RemoveSync(noId), -1);

  // "remove_this_sync" leaves the sync running but out of the file.
  engine.Syncs[0]->SetSetting(L"remove_this_sync", L"1");
  EXPECT_TRUE(engine.SaveSyncs());
  EXPECT_EQ(engine.GetSyncCount(), 2);
  NTag saved;
  {
    std::lock_guard<std::recursive_mutex> guard(engine.Syncs[1]->Lock);
    saved.CopyFrom(engine.Syncs[1]->Settings);
  }
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("Syncs.bin")), Record(saved));
}

// An editor's copy writes back only what it changed: a setting the engine set after the
// copy was taken stays, a changed one is taken, a removed one goes, a changed one the
// engine also set is the editor's; an unknown sync is no update.
TEST_F(SyncManagerTest, AnEditorsChangesLeaveWhatTheEngineSetMeanwhile) {
  clsSyncManager engine;
  NTag settings = Sync(L"10");
  settings.SetTag(L"ShownName", L"Kitchen");
  settings.SetTag(L"Naming", L"[title]");
  settings.SetTag(L"Marker", L"old");
  ASSERT_EQ(engine.AddSync(settings), 0);
  NTag original;
  original.CopyFrom(settings);
  NTag edited;
  edited.CopyFrom(settings);
  edited.SetTag(L"ShownName", L"Hall");
  edited.DeleteTag(L"Naming");
  edited.SetTag(L"Marker", L"mine");
  edited.SetTag(L"ReSync", L"24");
  // Meanwhile the engine learns and marks.
  ASSERT_TRUE(engine.SetSyncSetting(L"10", L"ShareLocationMount", L"tmpfs 0:9"));
  ASSERT_TRUE(engine.SetSyncSetting(L"10", L"dariva2000_UnpairRequested", L"1"));
  ASSERT_TRUE(engine.SetSyncSetting(L"10", L"Marker", L"engine"));
  EXPECT_EQ(engine.UpdateSyncChanges(original, edited), 0);
  NTag now;
  {
    std::lock_guard<std::recursive_mutex> guard(engine.Syncs[0]->Lock);
    now.CopyFrom(engine.Syncs[0]->Settings);
  }
  EXPECT_EQ(N(now.GetTag(L"ShownName")), "Hall");
  EXPECT_EQ(now.FindTag(L"Naming"), nullptr);
  EXPECT_EQ(N(now.GetTag(L"Marker")), "mine");
  EXPECT_EQ(N(now.GetTag(L"ReSync")), "24");
  EXPECT_EQ(N(now.GetTag(L"ShareLocationMount")), "tmpfs 0:9");
  EXPECT_EQ(N(now.GetTag(L"dariva2000_UnpairRequested")), "1");
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("Syncs.bin")), Record(now));
  // Nothing changed: the engine's settings stay as they are.
  NTag same;
  same.CopyFrom(now);
  ASSERT_TRUE(engine.SetSyncSetting(L"10", L"LastSyncIncomplete", L"1"));
  EXPECT_EQ(engine.UpdateSyncChanges(now, same), 0);
  EXPECT_EQ(N(engine.Syncs[0]->GetSetting(L"LastSyncIncomplete")), "1");
  NTag unknown = Sync(L"99");
  EXPECT_EQ(engine.UpdateSyncChanges(unknown, unknown), -1);
}

TEST_F(SyncManagerTest, ParseDateFilter) {
  struct Case {
    const wchar_t* Text;
    int First, Second;
  } cases[] = {{L"7,30", 7, 30}, {L"7", 0, 0}, {L"7,30,1", 0, 0}, {L"", 0, 0}, {L"2,7 Days (1 week)", 2, 7}};
  for (const Case& c : cases) {
    int a = -1, b = -1;
    clsSyncManager::ParseDateFilter(c.Text, a, b);
    EXPECT_EQ(a, c.First);
    EXPECT_EQ(b, c.Second);
  }
}

TEST_F(SyncManagerTest, TheChangedFlagSavesAndDestructionSavesOnceMore) {
  {
    clsSyncManager engine;
    NTag a = Sync(L"5");
    engine.AddSync(a);
    engine.Syncs[0]->SetSetting(L"DateLastSync", L"133000000000000000");
    clsSyncManager::SyncsChanged = true;
  }
  clsSyncManager engine;
  ASSERT_EQ(engine.GetSyncCount(), 1);
  EXPECT_EQ(std::string(engine.Syncs[0]->GetSetting(L"DateLastSync").GetUTF8()), "133000000000000000");
}

// A save of the settings the file holds leaves it; a change, or a file another hand
// replaced or removed, is written again.
TEST_F(SyncManagerTest, ASaveOfUnchangedSettingsLeavesTheFile) {
  clsSyncManager engine;
  NTag a = Sync(L"5");
  ASSERT_EQ(engine.AddSync(a), 0);
  const std::string path = env.Profile("Syncs.bin");
  struct stat first {};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  ASSERT_TRUE(engine.SaveSyncs());
  struct stat again {};
  ASSERT_EQ(stat(path.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, first.st_ino) << "an unchanged save replaced the file";

  engine.Syncs[0]->SetSetting(L"DateLastSync", L"133000000000000000");
  ASSERT_TRUE(engine.SaveSyncs());
  const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(path);
  ASSERT_EQ(stat(path.c_str(), &again), 0);
  EXPECT_NE(again.st_ino, first.st_ino);

  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(engine.SaveSyncs());
  EXPECT_EQ(SyncTestEnv::ReadBytes(path), saved);

  // Replaced by another writer with other bytes of the same length.
  std::vector<uint8_t> other = saved;
  other.back() ^= 1;
  const std::string aside = path + ".other";
  {
    FILE* f = fopen(aside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(other.data(), 1, other.size(), f), other.size());
    fclose(f);
  }
  ASSERT_EQ(rename(aside.c_str(), path.c_str()), 0);
  ASSERT_TRUE(engine.SaveSyncs());
  EXPECT_EQ(SyncTestEnv::ReadBytes(path), saved);
}

// A save that cannot be written whole (the disk full) keeps the file that was there.
TEST_F(SyncManagerTest, AFailedSaveKeepsTheOldFile) {
  {
    clsSyncManager engine;
    NTag a = Sync(L"5");
    ASSERT_EQ(engine.AddSync(a), 0);
  }
  const std::vector<uint8_t> before = SyncTestEnv::ReadBytes(env.Profile("Syncs.bin"));
  ASSERT_FALSE(before.empty());
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = before.size() + 64;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool failed;
    {
      clsSyncManager engine;
      NTag big = Sync(L"6");
      big.SetTag(L"ShownName", std::wstring(20000, L'x').c_str());
      engine.Syncs[0]->SetSetting(L"ShownName", L"changed");
      failed = engine.AddSync(big) == 1 && !engine.SaveSyncs();
    }
    _exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("Syncs.bin")), before);
}

}  // namespace

namespace {

std::vector<std::string> DamagedCopies(const SyncTestEnv& env) {
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(env.Profile("")))
    if (entry.path().filename().string().rfind("Syncs-damaged-", 0) == 0) copies.push_back(entry.path().string());
  return copies;
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A damaged "Syncs.bin" is never saved over: its bytes are kept in a dated file beside
// it, the syncs that could be read become the new file, the application log and a
// one-time notice say so, and a sync read only in part is switched off.
TEST_F(SyncManagerTest, ADamagedFileIsKeptAsideAndWhatCouldBeReadIsSaved) {
  NTag a = Sync(L"1"), b = Sync(L"2"), c = Sync(L"3");
  const std::vector<uint8_t> ra = Record(a), rb = Record(b), rc = Record(c);
  const auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The second sync's record with the size of its second item beyond its blob: its
  // reading stops after "uniqueid".
  std::vector<uint8_t> damagedB = rb;
  const size_t secondItem = 4 + 4 + static_cast<size_t>(b.GetItemRawSize(0));
  for (size_t i = 0; i < 4; ++i) damagedB[secondItem + i] = i == 3 ? 0x7F : 0xFF;
  // Cut inside its "Type" item, and inside the item after it.
  const size_t typeStart = 4 + 4 + static_cast<size_t>(b.GetItemRawSize(0));
  const size_t typeEnd = typeStart + static_cast<size_t>(b.GetItemRawSize(1));
  std::mt19937 noise(83);
  std::vector<uint8_t> random(1626);
  for (uint8_t& byte : random) byte = static_cast<uint8_t>(noise());
  random[3] = 0xF0;  // a first length far beyond the file, as nearly every such file has

  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Ids;  // the syncs read, in order
    std::vector<bool> Disabled;
  } cases[] = {
      {"cut in the second record before its Type was read",
       join({ra, std::vector<uint8_t>(rb.begin(), rb.begin() + static_cast<std::ptrdiff_t>(typeEnd - 2))}), {"1"},
       {false}},
      // Named and of a known kind: the sync stays, switched off, as one read in part.
      {"cut in the second record after its uniqueid and Type",
       join({ra, std::vector<uint8_t>(rb.begin(), rb.begin() + static_cast<std::ptrdiff_t>(typeEnd + 2))}),
       {"1", "2"},
       {false, true}},
      {"random bytes", random, {}, {}},
      {"a damaged record between sound ones", join({ra, damagedB, rc}), {"1", "2", "3"}, {false, true, false}},
      {"two bytes after the last record", join({ra, {7, 7}}), {"1"}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SyncTestEnv fresh;
    const std::string path = fresh.Profile("Syncs.bin");
    SyncTestEnv::WriteBytes(path, c.Bytes);
    {
      clsSyncManager engine;
      ASSERT_EQ(engine.GetSyncCount(), static_cast<int>(c.Ids.size()));
      for (size_t i = 0; i < c.Ids.size(); ++i) {
        EXPECT_EQ(IdAt(engine, i), c.Ids[i]);
        EXPECT_EQ(!engine.Syncs[i]->IsEnabled(), c.Disabled[i]);
      }
      const std::vector<std::string> copies = DamagedCopies(fresh);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(SyncTestEnv::ReadBytes(copies[0]), c.Bytes) << "the damaged file was not kept byte for byte";
      EXPECT_TRUE(std::regex_match(std::filesystem::path(copies[0]).filename().string(),
                                   std::regex(R"(Syncs-damaged-\d{4}-\d\d-\d\d-\d{6}\.bin)")))
          << copies[0];
      const std::string notice =
          "Orbisync could not read all of its syncs; the damaged settings file was kept as " + copies[0];
      EXPECT_EQ(std::string(engine.TakeSyncsDamageNotice().GetUTF8()), notice);
      EXPECT_TRUE(engine.TakeSyncsDamageNotice().IsEmpty()) << "the notice is given once";
      EXPECT_NE(ReadText(N(AppLog::GetPath())).find(notice), std::string::npos) << "no line in the application log";
      // What could be read is the new file already, whole.
      const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(path);
      clsSyncManager::SyncsReading reading;
      const auto records = clsSyncManager::ParseSyncRecords(saved.data(), saved.size(), &reading);
      EXPECT_TRUE(reading.Whole());
      EXPECT_EQ(records.size(), c.Ids.size());
    }
    // The next start finds a sound file: no notice, no new copy, the same syncs.
    clsSyncManager again;
    EXPECT_TRUE(again.TakeSyncsDamageNotice().IsEmpty());
    EXPECT_EQ(again.GetSyncCount(), static_cast<int>(c.Ids.size()));
    EXPECT_EQ(DamagedCopies(fresh).size(), 1u);
  }

  // A sound file is neither copied nor rewritten.
  SyncTestEnv sound;
  SyncTestEnv::WriteBytes(sound.Profile("Syncs.bin"), join({ra, rb}));
  struct stat before {};
  ASSERT_EQ(stat(sound.Profile("Syncs.bin").c_str(), &before), 0);
  clsSyncManager engine;
  EXPECT_EQ(engine.GetSyncCount(), 2);
  EXPECT_TRUE(engine.TakeSyncsDamageNotice().IsEmpty());
  EXPECT_TRUE(DamagedCopies(sound).empty());
  struct stat after {};
  ASSERT_EQ(stat(sound.Profile("Syncs.bin").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// An empty "Syncs.bin" says "no syncs"; beside the file lists or logs of syncs it is a
// file that lost its bytes: kept aside with the notice, like any damaged one. A profile
// without other syncs' files (a fresh one, or one whose syncs were all removed) takes it
// as it is.
TEST_F(SyncManagerTest, AnEmptyFileBesideOtherSyncsFilesIsDamaged) {
  struct Case {
    const char* Name;
    std::vector<std::string> Files;    // made in the profile
    std::vector<std::string> Folders;  // made empty in the profile
    int Others;                        // syncs with files; 0: not damaged
  } cases[] = {
      {"file lists and logs of three syncs",
       {"FileList-11.fl", "FileList-12.fl", "Logs-12/SyncLog.txt", "Logs--13/DetailedLog-2026-12-01.txt"},
       {},
       3},
      {"the log of one sync", {"Logs-5/SyncLog.txt"}, {}, 1},
      {"a fresh profile", {}, {}, 0},
      {"only an empty log folder and names of no sync",
       {"FileList-x1.fl", "FileList-.fl", "Logs-abc/SyncLog.txt", "UserDefaults.json"},
       {"Logs-6", "FileList-7.fl"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SyncTestEnv fresh;
    const std::string path = fresh.Profile("Syncs.bin");
    SyncTestEnv::WriteBytes(path, {});
    for (const std::string& file : c.Files) {
      std::filesystem::create_directories(std::filesystem::path(fresh.Profile(file)).parent_path());
      SyncTestEnv::WriteBytes(fresh.Profile(file), {1, 2, 3});
    }
    for (const std::string& folder : c.Folders) std::filesystem::create_directories(fresh.Profile(folder));
    clsSyncManager engine;
    EXPECT_EQ(engine.GetSyncCount(), 0);
    const std::vector<std::string> copies = DamagedCopies(fresh);
    const std::string notice = N(engine.TakeSyncsDamageNotice());
    if (c.Others == 0) {
      EXPECT_TRUE(copies.empty());
      EXPECT_EQ(notice, "");
      continue;
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(SyncTestEnv::ReadBytes(copies[0]).empty());
    const std::string damaged =
        "Orbisync could not read all of its syncs; the damaged settings file was kept as " + copies[0];
    EXPECT_EQ(notice.rfind(damaged + "; the file lists and logs of the syncs it lost were set aside as ", 0), 0u)
        << notice;
    const std::string why = " (the file is empty, while the profile holds the file lists or logs of " +
                            std::to_string(c.Others) + (c.Others == 1 ? " sync)" : " syncs)");
    EXPECT_NE(ReadText(N(AppLog::GetPath())).find(damaged + why), std::string::npos) << ReadText(N(AppLog::GetPath()));
    // The lost syncs' files are set aside under names no sync has, each named in the notice,
    // with what they held.
    for (const std::string& file : c.Files) {
      const std::string top = file.substr(0, file.find('/'));
      const bool ofASync = top != "FileList-x1.fl" && top != "FileList-.fl" && top != "Logs-abc";
      EXPECT_EQ(std::filesystem::exists(fresh.Profile(file)), !ofASync) << file;
    }
    size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fresh.Profile(""))) {
      const std::string name = entry.path().filename().string();
      if (name.find("-aside-") == std::string::npos) continue;
      ++aside;
      EXPECT_NE(notice.find(entry.path().string()), std::string::npos) << name << " is not named in " << notice;
    }
    EXPECT_EQ(aside, c.Files.size());
    // The next start finds an empty list and nothing of a sync beside it: no notice, no copy.
    clsSyncManager again;
    EXPECT_EQ(N(again.TakeSyncsDamageNotice()), "");
    EXPECT_EQ(DamagedCopies(fresh).size(), 1u);
  }
}

// The files of a sync the list no longer holds (lost with a damaged list, or left by a
// removal that could not delete them) are set aside once, with a notice that names them;
// the syncs of the list keep theirs. Removing the last sync afterwards is no damage.
TEST_F(SyncManagerTest, TheFilesOfSyncsTheListNoLongerHoldsAreSetAsideOnce) {
  NTag kept = Sync(L"21");
  SyncTestEnv::WriteBytes(env.Profile("Syncs.bin"), Record(kept));
  for (const std::string& file : {"FileList-21.fl", "FileList-22.fl", "Logs-23/SyncLog.txt"}) {
    std::filesystem::create_directories(std::filesystem::path(env.Profile(file)).parent_path());
    SyncTestEnv::WriteBytes(env.Profile(file), {7, 7, 7});
  }
  std::string notice;
  {
    clsSyncManager engine;
    EXPECT_EQ(engine.GetSyncCount(), 1);
    notice = N(engine.TakeSyncsDamageNotice());
  }
  EXPECT_EQ(notice.rfind("Orbisync set aside the file lists and logs of syncs it no longer has, as ", 0), 0u) << notice;
  EXPECT_TRUE(std::filesystem::exists(env.Profile("FileList-21.fl")));
  EXPECT_FALSE(std::filesystem::exists(env.Profile("FileList-22.fl")));
  EXPECT_FALSE(std::filesystem::exists(env.Profile("Logs-23")));
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(env.Profile("")))
    if (entry.path().filename().string().find("-aside-") != std::string::npos) aside.push_back(entry.path().string());
  ASSERT_EQ(aside.size(), 2u);
  for (const std::string& path : aside) EXPECT_NE(notice.find(path), std::string::npos) << notice;
  EXPECT_NE(ReadText(N(AppLog::GetPath())).find(notice), std::string::npos);
  {
    // Not again; then the user removes the last sync.
    clsSyncManager engine;
    EXPECT_EQ(N(engine.TakeSyncsDamageNotice()), "");
    EXPECT_EQ(engine.RemoveSync(kept), 0);
  }
  EXPECT_TRUE(SyncTestEnv::ReadBytes(env.Profile("Syncs.bin")).empty());
  clsSyncManager engine;
  EXPECT_EQ(engine.GetSyncCount(), 0);
  EXPECT_EQ(N(engine.TakeSyncsDamageNotice()), "");
  EXPECT_TRUE(DamagedCopies(env).empty());
}

// Syncs another process saved in "Syncs.bin" after this one read it join the list before
// this one saves: a save never drops them. A sync this process removed stays removed.
TEST_F(SyncManagerTest, ASaveKeepsTheSyncsAnotherProcessAdded) {
  {
    clsSyncManager engine;
    NTag a = Sync(L"1"), gone = Sync(L"9");
    ASSERT_EQ(engine.AddSync(a), 0);
    ASSERT_EQ(engine.AddSync(gone), 1);
  }
  clsSyncManager engine;
  ASSERT_EQ(engine.GetSyncCount(), 2);
  NTag removal;
  removal.SetTag(L"uniqueid", L"9");
  ASSERT_EQ(engine.RemoveSync(removal), 1);
  // Another process, on the same profile, adds a sync of its own (and still holds the one
  // removed here, read before the removal).
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NTag other = Sync(L"2"), stale = Sync(L"9");
    std::vector<uint8_t> file = Record(other);
    const std::vector<uint8_t> second = Record(stale);
    file.insert(file.end(), second.begin(), second.end());
    const std::string temp = env.Profile("Syncs.bin.other");
    SyncTestEnv::WriteBytes(temp, file);
    _exit(rename(temp.c_str(), env.Profile("Syncs.bin").c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  engine.Syncs[0]->SetSetting(L"DateLastSync", L"133000000000000000");
  ASSERT_TRUE(engine.SaveSyncs());
  ASSERT_EQ(engine.GetSyncCount(), 2);
  EXPECT_EQ(IdAt(engine, 0), "1");
  EXPECT_EQ(IdAt(engine, 1), "2");
  const std::vector<uint8_t> saved = SyncTestEnv::ReadBytes(env.Profile("Syncs.bin"));
  const auto records = clsSyncManager::ParseSyncRecords(saved.data(), saved.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::string(records[0]->GetTag(L"DateLastSync").GetUTF8()), "133000000000000000");
  EXPECT_EQ(std::string(records[1]->GetTag(L"uniqueid").GetUTF8()), "2");
}

}  // namespace
