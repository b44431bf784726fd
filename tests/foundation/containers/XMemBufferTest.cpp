/*
 * Pins the bookkeeping of a growable byte buffer, and the pointer rounding of an aligned one. In
 * XMemBuffer, allocated is the real block, size the part asked for, and used and position are
 * offsets that Alloc pulls back when size falls below them. A failed Alloc or Set drops the old
 * contents and leaves all fields zero, so a caller cannot fall back on the earlier data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/containers/XAlignedBuffer.h"
#include "foundation/containers/XMemBuffer.h"

namespace {

void ExpectEmpty(const XMemBuffer& b) {
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.allocated, 0u);
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(b.position, 0u);
}

TEST(XMemBuffer, AllocOfZeroStillGivesABlock) {
  XMemBuffer b;
  ExpectEmpty(b);
  EXPECT_TRUE(b.Alloc(0));
  EXPECT_NE(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  // One byte is allocated for a request of none, so data is non-null after success.
  EXPECT_EQ(b.allocated, 1u);
}

TEST(XMemBuffer, GrowingKeepsTheBytesOnlyWhenAsked) {
  XMemBuffer b;
  ASSERT_TRUE(b.Set("abcd", 4));
  ASSERT_TRUE(b.Alloc(1000, true));
  EXPECT_EQ(b.size, 1000u);
  EXPECT_EQ(std::memcmp(b.data, "abcd", 4), 0);
  EXPECT_EQ(b.used, 4u);

  // Now the bytes are not kept but zeroed, so the old "abcd" at the front must be gone too.
  ASSERT_TRUE(b.Alloc(2000, false, true));
  EXPECT_EQ(b.size, 2000u);
  for (uint64_t i = 0; i < b.size; ++i)
    ASSERT_EQ(b.data[i], 0) << i;
}

TEST(XMemBuffer, ExtraIsHeadroomAndReallocationHappensOnlyWhenNeeded) {
  XMemBuffer b;
  ASSERT_TRUE(b.Alloc(100, false, false, 50));
  // The extra 50 counts towards size as well as allocated.
  EXPECT_EQ(b.size, 150u);
  EXPECT_EQ(b.allocated, 150u);
  const uint8_t* block = b.data;

  ASSERT_TRUE(b.Alloc(140));  // fits: same block, size as asked
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 140u);
  EXPECT_EQ(b.allocated, 150u);
}

TEST(XMemBuffer, ShrinkingWithoutTheFlagKeepsTheBlockAndClamps) {
  XMemBuffer b;
  ASSERT_TRUE(b.Alloc(100));
  b.used = 80;
  b.position = 90;
  const uint8_t* block = b.data;
  ASSERT_TRUE(b.Alloc(50));
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, 50u);
  EXPECT_EQ(b.allocated, 100u);
  EXPECT_EQ(b.used, 50u);
  EXPECT_EQ(b.position, 50u);

  // The last argument lets the block itself shrink; the ten bytes left also limit used.
  ASSERT_TRUE(b.Alloc(10, true, false, 0, true));
  EXPECT_EQ(b.allocated, 10u);
  EXPECT_EQ(b.size, 10u);
  EXPECT_EQ(b.used, 10u);
}

TEST(XMemBuffer, ImpossibleSizesFailAndLeaveTheBufferEmpty) {
  XMemBuffer b;
  ASSERT_TRUE(b.Set("abc", 3));
  EXPECT_FALSE(b.Alloc(UINT64_MAX));
  ExpectEmpty(b);
  ASSERT_TRUE(b.Alloc(8));
  // 16 + (2^64 - 9) wraps to 7, which would seem to fit the 8-byte block, so the sum has to be
  // checked before use.
  EXPECT_FALSE(b.Alloc(16, true, false, UINT64_MAX - 8));  // n + extra would wrap
  ExpectEmpty(b);
  EXPECT_FALSE(b.Set("abc", 3, UINT64_MAX));
  ExpectEmpty(b);
  EXPECT_FALSE(b.WriteAt(INT64_MAX, "x", 1));
  // Only -1 means append; other negative offsets are refused.
  EXPECT_FALSE(b.WriteAt(-2, "x", 1));
}

TEST(XMemBuffer, SetCopiesAndZeroesTheSpareBytesWhenAsked) {
  XMemBuffer b;
  ASSERT_TRUE(b.Set("hello", 5, 3, true));
  EXPECT_EQ(b.size, 8u);
  EXPECT_EQ(b.used, 5u);
  EXPECT_EQ(std::memcmp(b.data, "hello\0\0\0", 8), 0);

  ASSERT_TRUE(b.Set(nullptr, 4));  // room without contents
  EXPECT_EQ(b.size, 4u);
  EXPECT_EQ(b.used, 4u);

  // A piece of its own contents, also when the new size forces a new block.
  ASSERT_TRUE(b.Set("0123456789", 10));
  // The source lies inside the block being replaced: 5 + 1000 bytes do not fit the old one, so the
  // five bytes must be copied out before it is freed.
  ASSERT_TRUE(b.Set(b.data + 2, 5, 1000));
  EXPECT_EQ(std::memcmp(b.data, "23456", 5), 0);
  EXPECT_EQ(b.used, 5u);
}

TEST(XMemBuffer, CopyAndEquality) {
  XMemBuffer a;
  ASSERT_TRUE(a.Set("abcdef", 6));
  XMemBuffer b;
  ASSERT_TRUE(b.Copy(a));
  EXPECT_TRUE(b.IsEqual("abcdef", 6));
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b.used, 6u);
  EXPECT_FALSE(b.IsEqual("abcdeX", 6));
  EXPECT_FALSE(b.IsEqual("abcdef", 5));
  EXPECT_TRUE(XMemBuffer().IsEqual(nullptr, 0));

  a.used = 3;
  a.position = 2;
  const XMemBuffer copy(a);
  // Equality goes by size, not used: all six bytes still match although used is 3.
  EXPECT_TRUE(copy.IsEqual("abcdef", 6));
  EXPECT_EQ(copy.used, 3u);
  EXPECT_EQ(copy.position, 2u);
  ExpectEmpty(XMemBuffer(XMemBuffer()));

  XMemBuffer moved(std::move(a));
  EXPECT_TRUE(moved.IsEqual("abcdef", 6));
  // The source of a move is reset to the empty state, so reading it here is well defined.
  ExpectEmpty(a);
  b = std::move(moved);
  EXPECT_EQ(b.used, 3u);
  b = XMemBuffer();
  ExpectEmpty(b);
}

TEST(XMemBuffer, WriteAtAppendsOrPatchesAndZeroesGaps) {
  XMemBuffer b;
  ASSERT_TRUE(b.WriteAt(-1, "abc", 3));
  ASSERT_TRUE(b.WriteAt(-1, "def", 3, 10));
  EXPECT_EQ(b.used, 6u);
  EXPECT_GE(b.size, 6u);
  EXPECT_EQ(std::memcmp(b.data, "abcdef", 6), 0);

  ASSERT_TRUE(b.WriteAt(1, "XY", 2));
  EXPECT_EQ(std::memcmp(b.data, "aXYdef", 6), 0);
  EXPECT_EQ(b.used, 6u);

  // The content ended at 6, so offsets 6 to 39 become a gap that must read as zero, and used
  // becomes 40 + 1.
  ASSERT_TRUE(b.WriteAt(40, "!", 1));
  EXPECT_EQ(b.used, 41u);
  for (int i = 6; i < 40; ++i)
    ASSERT_EQ(b.data[i], 0) << i;
  EXPECT_EQ(b.data[40], '!');

  // The source is the buffer's own block, which may move while growing from 41 to 82 bytes; the
  // bytes must be taken from the old block before it goes.
  ASSERT_TRUE(b.WriteAt(-1, b.data, 41));  // its own bytes, across a reallocation
  EXPECT_EQ(b.used, 82u);
  EXPECT_EQ(std::memcmp(b.data + 41, "aXYdef", 6), 0);
}

TEST(XMemBuffer, FreeEmptiesEverything) {
  XMemBuffer b;
  ASSERT_TRUE(b.Set("abc", 3));
  b.position = 1;
  b.Free();
  ExpectEmpty(b);
  b.Free();
  ExpectEmpty(b);
}

TEST(XAlignedBuffer, DataPointerIsAligned) {
  XAlignedBuffer b;
  for (uint64_t alignment : {1u, 16u, 64u, 4096u}) {
    ASSERT_TRUE(b.Alloc(100, alignment, true));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % alignment, 0u);
    EXPECT_GE(b.data, b.block);
    EXPECT_EQ(b.size, 100u);
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(b.data[i], 0);
    b.data[99] = 1;  // the whole size is writable behind the rounding
  }
  // 24 is not a power of two. The refusal also drops the block held from the last round, while an
  // alignment of 0 is accepted below.
  EXPECT_FALSE(b.Alloc(100, 24, false));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_FALSE(b.Alloc(UINT64_MAX, 16, false));
  EXPECT_TRUE(b.Alloc(8, 0, false));
}

}  // namespace
