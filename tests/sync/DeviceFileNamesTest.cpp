#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures/BreakWrites.h"
#include "app/modules/BuiltinModules.h"
#include "sync/STMetaInDB.h"
#include "sync/SyncDB.h"
#include "sync/clsDeviceFileNames.h"
#include "sync/clsStringFile.h"
#include "sync/clsSyncManager.h"
#include "SyncTestEnv.h"

namespace {

std::string Narrow(const XStr& text) {
  XStr copy(text.p);
  return copy.GetUTF8();
}

std::vector<uint8_t> RecordBytes(int64_t hash, uint32_t offset, uint32_t length) {
  STMetaInDB r{hash, offset, length, 0};
  std::vector<uint8_t> out(sizeof r);
  memcpy(out.data(), &r, sizeof r);
  return out;
}

class DeviceFileNamesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  SyncTestEnv env;
};

TEST_F(DeviceFileNamesTest, NamesResolveAgainAfterARestart) {
  int64_t music, empty, accents;
  {
    clsSyncManager engine;
    EXPECT_EQ(engine.DeviceFileNameHash(L"abc"), -6738535533507303081LL);
    music = engine.DeviceFileNameHash(L"Music/Mara/Harbour/01 Tide.mp3");
    EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin")).size(), 40u);
    // The same name again writes nothing.
    EXPECT_EQ(engine.DeviceFileNameHash(L"Music/Mara/Harbour/01 Tide.mp3"), music);
    EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin")).size(), 40u);
    empty = engine.DeviceFileNameHash(L"");
    accents = engine.DeviceFileNameHash(L"Bj\u00f6rk/J\u00f3ga.flac");
    EXPECT_EQ(engine.DeviceFileNameHash(nullptr), 0);
  }
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin")).size(), 80u);
  const std::vector<uint8_t> names = SyncTestEnv::ReadBytes(env.Profile("DeviceFileName.bin"));
  EXPECT_EQ(std::string(names.begin(), names.end()), "abcMusic/Mara/Harbour/01 Tide.mp3Bj\xc3\xb6rk/J\xc3\xb3ga.flac");
  clsSyncManager engine;
  EXPECT_EQ(Narrow(engine.DeviceFileNameFromHash(music)), "Music/Mara/Harbour/01 Tide.mp3");
  EXPECT_EQ(Narrow(engine.DeviceFileNameFromHash(accents)), "Bj\xc3\xb6rk/J\xc3\xb3ga.flac");
  EXPECT_EQ(Narrow(engine.DeviceFileNameFromHash(empty)), "");
  EXPECT_EQ(Narrow(engine.DeviceFileNameFromHash(-6738535533507303081LL)), "abc");
  EXPECT_EQ(Narrow(engine.DeviceFileNameFromHash(12345)), "");
}

// A record whose offset plus length passes 4 GiB must not wrap around to a small sum.
// (Each record carries the hash of the text it names, as the store writes them.)
TEST_F(DeviceFileNamesTest, RecordsPointingOutsideTheTextsReadEmpty) {
  SyncTestEnv::WriteBytes(env.Profile("DeviceFileName.bin"), {'a', 'b', 'c', 'd'});
  const int64_t wrapped = SyncDB::HashString(L"abcd"), past = SyncDB::HashString(L"cd"),
                empty = SyncDB::HashString(L""), bc = SyncDB::HashString(L"bc");
  std::vector<uint8_t> records = RecordBytes(wrapped, 0xFFFFFFF0u, 0x20u);
  for (auto& r : {RecordBytes(past, 2, 3), RecordBytes(empty, 4, 0), RecordBytes(bc, 1, 2)})
    records.insert(records.end(), r.begin(), r.end());
  SyncTestEnv::WriteBytes(env.Profile("DeviceFileNameHash.bin"), records);
  clsDeviceFileNames store;
  EXPECT_EQ(Narrow(store.FromHash(wrapped)), "");
  EXPECT_EQ(Narrow(store.FromHash(past)), "");
  EXPECT_EQ(Narrow(store.FromHash(empty)), "");
  EXPECT_EQ(Narrow(store.FromHash(bc)), "bc");
}

// A damaged store (its texts cut short or overwritten, its records overwritten) never
// gives a name for a record it cannot vouch for: such records are left out and counted,
// a look-up of a name the store lacks is "not known" (so no file is deleted or renamed on
// its account), the files as they were are kept aside, and the hash file is rewritten
// with the sound records, so that the next process reads a sound store.
TEST_F(DeviceFileNamesTest, ADamagedStoreGivesNoWrongNames) {
  const std::vector<std::wstring> names = {L"Mara/Harbour/01 Tide.mp3", L"Mara/Harbour/02 Gull.mp3",
                                           L"Oskar/Trains/Sleeper Car.flac", L"Jon/Solo/Long Way Home.mp3"};
  struct Case {
    const char* Name;
    const char* File;                     // the file damaged
    std::function<void(std::vector<uint8_t>&)> Damage;
    std::vector<bool> Kept;               // which names still resolve
  };
  std::mt19937 noise(83);
  const std::vector<Case> cases = {
      {"texts cut to half", "DeviceFileName.bin", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); },
       {true, true, false, false}},
      {"texts overwritten with noise", "DeviceFileName.bin",
       [&](std::vector<uint8_t>& b) {
         for (size_t i = 30; i < b.size(); ++i) b[i] = static_cast<uint8_t>(noise());
       },
       {true, false, false, false}},
      {"records overwritten with noise", "DeviceFileNameHash.bin",
       [&](std::vector<uint8_t>& b) {
         for (size_t i = 20; i < b.size(); ++i) b[i] = static_cast<uint8_t>(noise());
       },
       {true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SyncTestEnv fresh;
    {
      clsDeviceFileNames store;
      for (const std::wstring& name : names) store.Hash(name.c_str());
    }
    const std::string damagedPath = fresh.Profile(c.File);
    std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(damagedPath);
    c.Damage(bytes);
    SyncTestEnv::WriteBytes(damagedPath, bytes);

    {
      clsDeviceFileNames store;
      const std::string notice = Narrow(store.DamageNotice());
      int lost = 0;
      for (size_t i = 0; i < names.size(); ++i) {
        XStr name;
        const bool known = store.LookUp(SyncDB::HashString(names[i].c_str()), name);
        if (c.Kept[i]) {
          EXPECT_TRUE(known);
          EXPECT_EQ(Narrow(name), Narrow(XStr(names[i].c_str())));
        } else {
          ++lost;
          EXPECT_FALSE(known) << "a name the damaged store lacks must not count as none";
          EXPECT_EQ(Narrow(name), "");
        }
      }
      EXPECT_EQ(store.DamagedRecords(), lost);
      EXPECT_NE(notice.find(std::to_string(lost) + " names are damaged"), std::string::npos) << notice;
      // The damaged file as it was, beside it.
      std::string kept;
      for (const auto& entry : std::filesystem::directory_iterator(fresh.Profile("")))
        if (entry.path().filename().string().rfind(std::filesystem::path(c.File).stem().string() + "-damaged-", 0) == 0)
          kept = entry.path().string();
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(SyncTestEnv::ReadBytes(kept), bytes);
      EXPECT_NE(notice.find(kept), std::string::npos) << notice;
    }
    // The next process finds a sound store, which knows the lost names for none.
    clsDeviceFileNames store;
    EXPECT_TRUE(store.DamageNotice().IsEmpty());
    EXPECT_EQ(store.DamagedRecords(), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      XStr name;
      EXPECT_TRUE(store.LookUp(SyncDB::HashString(names[i].c_str()), name));
      EXPECT_EQ(Narrow(name), c.Kept[i] ? Narrow(XStr(names[i].c_str())) : std::string());
    }
  }
}

// A record cut short by a failed write is cut off before the next one is appended, so
// every record starts on a 20-byte boundary.
TEST_F(DeviceFileNamesTest, AShortTailIsCutBeforeANewRecord) {
  {
    clsDeviceFileNames store;
    store.Hash(L"first");
  }
  std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin"));
  ASSERT_EQ(bytes.size(), 20u);
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7});
  SyncTestEnv::WriteBytes(env.Profile("DeviceFileNameHash.bin"), bytes);
  int64_t second;
  {
    clsDeviceFileNames store;
    second = store.Hash(L"second");
  }
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin")).size(), 40u);
  clsDeviceFileNames store;
  EXPECT_EQ(Narrow(store.FromHash(second)), "second");
  EXPECT_EQ(Narrow(store.FromHash(SyncDB::HashString(L"first"))), "first");
}

// A name whose text could not be written gets no record in the file: in the next process
// a record at that offset would name whatever text is written there next.
TEST_F(DeviceFileNamesTest, ANameNotWrittenLeavesNoRecordBehind) {
  const int64_t lost = SyncDB::HashString(L"Oskar/Trains/Sleeper Car.mp3");
  {
    clsDeviceFileNames store;
    store.Hash(L"Mara/Harbour/Tide.mp3");
    BreakWritesTo(env.Profile("DeviceFileName.bin"));
    EXPECT_EQ(store.Hash(L"Oskar/Trains/Sleeper Car.mp3"), lost);
    // This process still resolves it.
    EXPECT_EQ(Narrow(store.FromHash(lost)), "Oskar/Trains/Sleeper Car.mp3");
  }
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin")).size(), 20u);
  clsDeviceFileNames store;
  store.Hash(L"Jon/Solo/A much longer name.mp3");
  EXPECT_EQ(Narrow(store.FromHash(lost)), "");
  EXPECT_EQ(Narrow(store.FromHash(SyncDB::HashString(L"Mara/Harbour/Tide.mp3"))), "Mara/Harbour/Tide.mp3");
}

// A look-up tells a name known to give its record's hash only for records of the files,
// checked against their texts when the store loaded: never for a name added since, nor
// for one held only in memory.
TEST_F(DeviceFileNamesTest, OnlyNamesCheckedAtTheLoadAreToldHashChecked) {
  const std::wstring stored = L"Mara/Harbour/01 Tide.mp3", added = L"Jon/Solo/Long Way Home.mp3",
                     unwritten = L"Oskar/Trains/Sleeper Car.flac";
  {
    clsDeviceFileNames store;
    store.Hash(stored.c_str());
  }
  clsDeviceFileNames store;
  store.Hash(added.c_str());
  BreakWritesTo(env.Profile("DeviceFileName.bin"));
  store.Hash(unwritten.c_str());
  struct Case {
    const std::wstring* Name;
    bool Checked;
  };
  for (const Case& c : {Case{&stored, true}, Case{&added, false}, Case{&unwritten, false}}) {
    SCOPED_TRACE(Narrow(XStr(c.Name->c_str())));
    XStr name;
    bool checked = !c.Checked;
    EXPECT_TRUE(store.LookUp(SyncDB::HashString(c.Name->c_str()), name, &checked));
    EXPECT_EQ(Narrow(name), Narrow(XStr(c.Name->c_str())));
    EXPECT_EQ(checked, c.Checked);
  }
  XStr name;
  bool checked = true;
  EXPECT_TRUE(store.LookUp(12345, name, &checked));
  EXPECT_FALSE(checked) << "a hash the store lacks names nothing";
  // After Close the records are read and checked again.
  store.Close();
  EXPECT_TRUE(store.LookUp(SyncDB::HashString(added.c_str()), name, &checked));
  EXPECT_TRUE(checked);
}

// The names that key by their own hash, told without making their texts: exactly those a
// look-up tells hash-checked, not empty and without a leading "/".
TEST_F(DeviceFileNamesTest, NamesKeyedByTheirHashAreTheCheckedOnesWithoutALeadingSlash) {
  const std::wstring plain = L"Mara/Harbour/01 Tide.mp3", slash = L"/Mara/Harbour/02 Reef.mp3", empty = L"",
                     added = L"Jon/Solo/Long Way Home.mp3";
  {
    clsDeviceFileNames store;
    for (const std::wstring* name : {&plain, &slash, &empty}) store.Hash(name->c_str());
  }
  clsDeviceFileNames store;
  store.Hash(added.c_str());
  struct Case {
    int64_t Hash;
    bool Keyed;
  };
  const Case cases[] = {{SyncDB::HashString(plain.c_str()), true},
                        {SyncDB::HashString(slash.c_str()), false},
                        {SyncDB::HashString(empty.c_str()), false},
                        {SyncDB::HashString(added.c_str()), false},
                        {12345, false}};
  std::vector<int64_t> hashes;
  for (const Case& c : cases) hashes.push_back(c.Hash);
  std::unique_ptr<bool[]> keyed(new bool[hashes.size()]);
  store.NamesKeyedByHash(hashes.data(), hashes.size(), keyed.get());
  for (size_t i = 0; i < hashes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keyed[i], cases[i].Keyed);
    XStr name;
    bool checked = false;
    const bool known = store.LookUp(hashes[i], name, &checked);
    EXPECT_EQ(keyed[i], known && checked && name.Length() > 0 && name.p[0] != L'/');
  }
}

// Many names in one process, hundreds more than the store keeps apart as recently added,
// each added once: every one resolves, is told hash-checked only when it came from the
// files, adds one record only, and all resolve again after a restart.
TEST_F(DeviceFileNamesTest, EveryNameOfALargeStoreResolvesOnceAdded) {
  auto nameOf = [](int i) { return std::wstring(L"Artist ") + std::to_wstring(i % 37) + L"/Track " + std::to_wstring(i) + L".mp3"; };
  constexpr int kLoaded = 300, kAdded = 1000;
  {
    clsDeviceFileNames store;
    for (int i = 0; i < kLoaded; ++i) store.Hash(nameOf(i).c_str());
  }
  clsDeviceFileNames store;
  // Names of this process, in an order unlike their hashes', with names of the files and
  // of this process asked for again between them.
  std::vector<int> order(kAdded);
  for (int i = 0; i < kAdded; ++i) order[static_cast<size_t>(i)] = kLoaded + i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (size_t k = 0; k < order.size(); ++k) {
    const std::wstring name = nameOf(order[k]);
    EXPECT_EQ(store.Hash(name.c_str()), SyncDB::HashString(name.c_str()));
    if (k % 3 == 0) store.Hash(nameOf(static_cast<int>(k) % kLoaded).c_str());
    if (k % 5 == 0) store.Hash(nameOf(order[k / 2]).c_str());
  }
  EXPECT_EQ(store.RecordCount(), kLoaded + kAdded);
  EXPECT_EQ(SyncTestEnv::ReadBytes(env.Profile("DeviceFileNameHash.bin")).size(),
            static_cast<size_t>(kLoaded + kAdded) * sizeof(STMetaInDB));
  struct Case {
    int First, Last;
    bool Checked;
  };
  const Case cases[] = {{0, kLoaded - 1, true}, {kLoaded, kLoaded + kAdded - 1, false}};
  for (const Case& c : cases) {
    std::vector<int64_t> hashes;
    for (int i = c.First; i <= c.Last; ++i) {
      SCOPED_TRACE(i);
      const std::wstring expected = nameOf(i);
      const int64_t hash = SyncDB::HashString(expected.c_str());
      hashes.push_back(hash);
      XStr name;
      bool checked = !c.Checked;
      EXPECT_TRUE(store.LookUp(hash, name, &checked));
      EXPECT_EQ(Narrow(name), Narrow(XStr(expected.c_str())));
      EXPECT_EQ(checked, c.Checked);
    }
    std::unique_ptr<bool[]> keyed(new bool[hashes.size()]);
    store.NamesKeyedByHash(hashes.data(), hashes.size(), keyed.get());
    for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(keyed[i], c.Checked) << c.First + static_cast<int>(i);
  }
  XStr none;
  EXPECT_TRUE(store.LookUp(12345, none));
  EXPECT_TRUE(none.IsEmpty());
  store.Close();
  for (int i = 0; i < kLoaded + kAdded; ++i) {
    const std::wstring expected = nameOf(i);
    XStr name;
    bool checked = false;
    EXPECT_TRUE(store.LookUp(SyncDB::HashString(expected.c_str()), name, &checked)) << i;
    EXPECT_EQ(Narrow(name), Narrow(XStr(expected.c_str()))) << i;
    EXPECT_TRUE(checked) << i;
  }
  EXPECT_EQ(store.RecordCount(), kLoaded + kAdded);
}

// Many hashes at once, in any order, some twice, some of no name: each keyed exactly as a
// look-up of it alone tells.
TEST_F(DeviceFileNamesTest, ManyHashesAtOnceAreKeyedAsTheirLookUpsTell) {
  std::vector<std::wstring> names;
  for (int i = 0; i < 400; ++i)
    names.push_back((i % 9 == 0 ? L"/" : L"") + std::wstring(L"Folder ") + std::to_wstring(i % 23) + L"/Track " +
                    std::to_wstring(i) + L".mp3");
  {
    clsDeviceFileNames store;
    for (size_t i = 0; i < names.size(); i += 2) store.Hash(names[i].c_str());
  }
  clsDeviceFileNames store;
  for (size_t i = 1; i < names.size(); i += 2) store.Hash(names[i].c_str());  // added after the load
  std::vector<int64_t> hashes;
  for (size_t i = 0; i < names.size(); ++i) {
    hashes.push_back(SyncDB::HashString(names[(i * 151) % names.size()].c_str()));
    if (i % 4 == 0) hashes.push_back(SyncDB::HashString(names[i].c_str()) + 1);  // no name's, beside one
    if (i % 6 == 0) hashes.push_back(SyncDB::HashString(names[i].c_str()));      // twice
  }
  for (size_t count : {hashes.size(), size_t{3}, size_t{0}}) {
    std::unique_ptr<bool[]> keyed(new bool[count + 1]);
    store.NamesKeyedByHash(hashes.data(), count, keyed.get());
    size_t keyedCount = 0;
    for (size_t i = 0; i < count; ++i) {
      XStr name;
      bool checked = false;
      const bool known = store.LookUp(hashes[i], name, &checked);
      EXPECT_EQ(keyed[i], known && checked && name.Length() > 0 && name.p[0] != L'/') << count << " " << i;
      keyedCount += keyed[i] ? 1 : 0;
    }
    if (count == hashes.size()) EXPECT_GT(keyedCount, 100u);
  }
}

}  // namespace

namespace {

// Texts appended with hold reach the file only together, in their order: at WriteHeld, or
// before the next text appended without hold. One whose write failed leaves the store not
// durable, so that no record pointing at it is saved.
TEST_F(DeviceFileNamesTest, HeldTextsReachTheFileTogetherAndInOrder) {
  const std::string path = env.Profile("Held.bin");
  clsStringFile store;
  ASSERT_TRUE(store.Open(XStr::FromUTF8(path.c_str())));
  uint32_t length = 0;
  bool stored = false;
  EXPECT_EQ(store.Append(XStr(L"Mara/"), &length, &stored, true), 0u);
  EXPECT_TRUE(stored);
  EXPECT_EQ(store.Append(XStr(L"Tide"), &length, &stored, true), 5u);
  EXPECT_EQ(SyncTestEnv::ReadBytes(path).size(), 0u);
  EXPECT_EQ(Narrow(store.Read(5, 4)), "Tide");
  EXPECT_EQ(store.WriteHeld(), 9u);
  EXPECT_EQ(store.WriteHeld(), 9u);
  // A text without hold goes after the held ones.
  store.Append(XStr(L"Shore"), &length, &stored, true);
  store.Append(XStr(L"Gull"), &length, &stored);
  EXPECT_TRUE(stored);
  const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "Mara/TideShoreGull");
  EXPECT_TRUE(store.Durable());
  store.Append(XStr(L"Lost"), &length, &stored, true);
  BreakWritesTo(path);
  EXPECT_EQ(store.WriteHeld(), 18u);
  EXPECT_FALSE(store.Durable());
}

}  // namespace
