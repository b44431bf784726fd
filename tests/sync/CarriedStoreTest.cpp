// The store of what the index passes read for the pool: each finding comes back once,
// byte for byte, whether it still lay in the memory buffer or had gone to the file; a
// finding kept again for the same file replaces the older; the file empties once every
// finding was taken, and the findings no one took make room again within the bound.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sync/clsCarriedStore.h"

namespace {

STCarriedSource Finding(int n, size_t tagBytes) {
  STCarriedSource found;
  found.Size = 1000u + static_cast<uint64_t>(n);
  found.Modified = 133000000000000000ull + static_cast<uint64_t>(n);
  found.AudioInfo.WFXEx.Format.nChannels = static_cast<uint16_t>(1 + n % 2);
  found.AudioInfo.WFXEx.Format.nSamplesPerSec = 44100u + static_cast<uint32_t>(n);
  found.AudioInfo.bps = 128000 + n;
  found.Lossless = n % 3 == 0;
  for (size_t i = 0; i < tagBytes; ++i) found.Tags.push_back(static_cast<char>((n * 31 + static_cast<int>(i)) & 0xff));
  return found;
}

void ExpectSame(const std::shared_ptr<const STCarriedSource>& taken, const STCarriedSource& want) {
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->Size, want.Size);
  EXPECT_EQ(taken->Modified, want.Modified);
  EXPECT_EQ(taken->AudioInfo.WFXEx.Format.nChannels, want.AudioInfo.WFXEx.Format.nChannels);
  EXPECT_EQ(taken->AudioInfo.WFXEx.Format.nSamplesPerSec, want.AudioInfo.WFXEx.Format.nSamplesPerSec);
  EXPECT_EQ(taken->AudioInfo.bps, want.AudioInfo.bps);
  EXPECT_EQ(taken->Lossless, want.Lossless);
  EXPECT_EQ(taken->Tags, want.Tags);
}

struct StoreCase {
  const char* Name;
  size_t BufferBytes;
  int Findings;
  size_t TagBytes;
  bool UsesFile;  // the findings outgrow the buffer
};

class CarriedStoreTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(CarriedStoreTest, EachFindingComesBackOnceAsWritten) {
  const StoreCase& c = GetParam();
  clsCarriedStore store(c.BufferBytes);
  std::vector<STCarriedSource> findings;
  for (int n = 0; n < c.Findings; ++n) {
    findings.push_back(Finding(n, c.TagBytes + static_cast<size_t>(n % 7)));
    clsCarriedStore::Place place;
    ASSERT_TRUE(store.Write(findings.back(), place));
    store.Keep(7000 + n, place);
  }
  EXPECT_EQ(store.Count(), static_cast<size_t>(c.Findings));
  EXPECT_EQ(store.FileBytes() > 0, c.UsesFile);
  // Taken in another order than written: from the middle outwards.
  for (int k = 0; k < c.Findings; ++k) {
    const int n = (k * 7 + c.Findings / 2) % c.Findings;
    ExpectSame(store.Take(7000 + n), findings[static_cast<size_t>(n)]);
    EXPECT_EQ(store.Take(7000 + n), nullptr) << "taken twice";
  }
  EXPECT_EQ(store.Count(), 0u);
  // Emptied: the file starts over.
  EXPECT_EQ(store.FileBytes(), 0u);
  EXPECT_EQ(store.Take(42), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CarriedStoreTest,
                         ::testing::Values(StoreCase{"InMemory", 64u << 10, 20, 200, false},
                                           StoreCase{"InTheFile", 1024, 200, 300, true},
                                           StoreCase{"LargerThanTheBuffer", 256, 12, 2000, true},
                                           StoreCase{"NoTags", 512, 100, 0, true}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.Name); });

// A file read again by a later pass: its newer finding is the one taken; a file read but
// not kept (Drop) or whose finding is forgotten leaves nothing behind.
TEST(CarriedStoreRules, NewerFindingReplacesOlderAndForgottenOnesGo) {
  clsCarriedStore store(512);
  clsCarriedStore::Place place;
  const STCarriedSource older = Finding(1, 300), newer = Finding(2, 100), dropped = Finding(3, 50);
  ASSERT_TRUE(store.Write(older, place));
  store.Keep(11, place);
  ASSERT_TRUE(store.Write(newer, place));
  store.Keep(11, place);
  ASSERT_TRUE(store.Write(dropped, place));
  store.Drop(place);
  ASSERT_TRUE(store.Write(Finding(4, 100), place));
  store.Keep(12, place);
  EXPECT_EQ(store.Count(), 2u);
  store.Forget(12);
  store.Forget(99);
  EXPECT_EQ(store.Count(), 1u);
  ExpectSame(store.Take(11), newer);
  EXPECT_EQ(store.Take(12), nullptr);
  EXPECT_EQ(store.FileBytes(), 0u);

  store.Clear();
  ASSERT_TRUE(store.Write(older, place));
  store.Keep(13, place);
  store.Clear();
  EXPECT_EQ(store.Take(13), nullptr);
  EXPECT_EQ(store.Count(), 0u);
}

// The file's bound: a finding past it is refused (the pool then opens the file itself),
// and so is one larger than the largest kept; once most of what the file holds was
// taken, the rest moves into a new file and new findings fit again.
TEST(CarriedStoreRules, BoundsRefuseFindingsAndTakenOnesMakeRoom) {
  constexpr uint64_t kFile = 8u << 10;
  clsCarriedStore store(1024, kFile);
  std::vector<STCarriedSource> findings;
  clsCarriedStore::Place place;
  int n = 0;
  for (;; ++n) {
    findings.push_back(Finding(n, 400));
    if (!store.HasRoom(400)) break;
    ASSERT_TRUE(store.Write(findings.back(), place));
    store.Keep(500 + n, place);
  }
  ASSERT_GT(n, 4);
  EXPECT_FALSE(store.Write(findings.back(), place));
  EXPECT_FALSE(store.Write(Finding(0, clsCarriedStore::kLargestFinding + 1), place));
  EXPECT_FALSE(store.HasRoom(clsCarriedStore::kLargestFinding + 1));
  // All but the last two taken: a new finding fits again, and the two are still there.
  for (int k = 0; k < n - 2; ++k) ExpectSame(store.Take(500 + k), findings[static_cast<size_t>(k)]);
  const STCarriedSource later = Finding(900, 400);
  ASSERT_TRUE(store.Write(later, place));
  store.Keep(900, place);
  EXPECT_LE(store.FileBytes(), kFile);
  ExpectSame(store.Take(500 + n - 2), findings[static_cast<size_t>(n - 2)]);
  ExpectSame(store.Take(500 + n - 1), findings[static_cast<size_t>(n - 1)]);
  ExpectSame(store.Take(900), later);
  EXPECT_EQ(store.Count(), 0u);
}

}  // namespace
