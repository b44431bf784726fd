/*
 * Checks the numbers XRandom gives when it is built from an explicit seed, from nothing, or from a
 * file path. Next(0) returns a whole 32-bit word, while Next(n) yields a value below n. The seeded
 * tests compare against known words or replay a sequence. The file tests create their input with
 * WriteFile in the temporary folder of googletest and remove it at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/os/XRandom.h"
#include "foundation/text/XStr.h"

namespace {

TEST(XRandomGenerator, Seed5489GivesThePublishedSequence) {
  XRandom random(5489u);
  const uint32_t kFirst[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
  for (uint32_t expected : kFirst)
    EXPECT_EQ(random.Next(0), expected);
  XRandom again(5489u);
  uint32_t last = 0;
  for (int i = 0; i < 10000; ++i)
    last = again.NextMT();
  EXPECT_EQ(last, 4123659995u);  // the 10000th output of the reference generator
}

TEST(XRandomGenerator, SameSeedSameSequenceAfterReseed) {
  XRandom a(20240611u);
  std::vector<uint32_t> first;
  for (int i = 0; i < 1500; ++i)
    first.push_back(a.Next(1000));
  a.Seed(20240611u);
  for (int i = 0; i < 1500; ++i)
    ASSERT_EQ(a.Next(1000), first[i]) << i;
}

TEST(XRandomGenerator, BoundedDrawsStayBelowTheBound) {
  XRandom random(7u);
  for (int i = 0; i < 2000; ++i)
    EXPECT_EQ(random.Next(1), 0u);
  std::vector<int> seen(6, 0);
  for (int i = 0; i < 6000; ++i) {
    const uint32_t v = random.Next(6);
    ASSERT_LT(v, 6u);
    ++seen[v];
  }
  // With 6000 draws over six values, about 1000 land on each; 800 is nearly seven standard
  // deviations lower. The fixed seed makes the counts repeat on every run.
  for (int count : seen)
    EXPECT_GT(count, 800);
  for (int i = 0; i < 2000; ++i)
    ASSERT_LT(random.Next(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(XRandomGenerator, TimeSeededInstancesDiffer) {
  XRandom a;
  XRandom b;
  bool differ = false;
  for (int i = 0; i < 4 && !differ; ++i)
    differ = a.Next(0) != b.Next(0);
  EXPECT_TRUE(differ);
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = testing::TempDir() + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!bytes.empty())
    std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return path;
}

TEST(XRandomGenerator, FileModeReadsTheFileBytesAsLittleEndianWords) {
  // Every 4-byte group at any offset of a file of one repeated byte is the same word.
  const std::string path = WriteFile("xrandom_file.bin", std::vector<uint8_t>(1000, 0x5A));
  XRandom random(XStr(path.c_str(), true).p);
  for (int i = 0; i < 600; ++i)  // more than the file: wraps to its start
    ASSERT_EQ(random.Next(0), 0x5A5A5A5Au) << i;
  // A bound scales the word rather than taking a remainder: 0x10000 * 0x5A5A5A5A shifted right by
  // 32 leaves the upper half, 0x5A5A.
  EXPECT_EQ(random.Next(0x10000), static_cast<uint32_t>((0x10000ull * 0x5A5A5A5Au) >> 32));
  std::remove(path.c_str());
}

TEST(XRandomGenerator, TinyFileFallsBackToTheGenerator) {
  const std::string path = WriteFile("xrandom_tiny.bin", {1, 2, 3});
  XRandom random(XStr(path.c_str(), true).p);
  // Three bytes cannot fill one 4-byte word. Seeding after construction makes the generator's
  // output predictable.
  random.Seed(5489u);
  EXPECT_EQ(random.Next(0), 3499211612u);
  EXPECT_EQ(random.Next(0), 581869302u);
  std::remove(path.c_str());
}

}  // namespace
