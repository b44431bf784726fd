#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/BreakWrites.h"
#include "app/modules/BuiltinModules.h"
#include "sync/STMetaInDB.h"
#include "sync/SyncDB.h"
#include "sync/clsDeviceFileNames.h"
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
TEST_F(DeviceFileNamesTest, RecordsPointingOutsideTheTextsReadEmpty) {
  SyncTestEnv::WriteBytes(env.Profile("DeviceFileName.bin"), {'a', 'b', 'c', 'd'});
  std::vector<uint8_t> records = RecordBytes(1, 0xFFFFFFF0u, 0x20u);
  for (auto& r : {RecordBytes(2, 2, 3), RecordBytes(3, 4, 0), RecordBytes(4, 1, 2)})
    records.insert(records.end(), r.begin(), r.end());
  SyncTestEnv::WriteBytes(env.Profile("DeviceFileNameHash.bin"), records);
  clsDeviceFileNames store;
  EXPECT_EQ(Narrow(store.FromHash(1)), "");
  EXPECT_EQ(Narrow(store.FromHash(2)), "");
  EXPECT_EQ(Narrow(store.FromHash(3)), "");
  EXPECT_EQ(Narrow(store.FromHash(4)), "bc");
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

}  // namespace
