#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "foundation/containers/XMemBuffer.h"
#include "sync/clsSyncManager.h"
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
  std::vector<uint8_t> cut = ra;
  cut.insert(cut.end(), rb.begin(), rb.end() - 5);
  cases.push_back({"cut last record", cut, 1});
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
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("Syncs.bin")), ra);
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
