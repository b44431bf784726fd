/*
 * Checks an array that keeps its records side by side in one byte buffer. Growing may move that
 * buffer, so the pointer from AddNew is used at once and records are read again through GetAt.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/containers/XObjSimpleArray.h"

TEST(XObjSimpleArray, FilledWithOneTwoThreeReadsBackInOrder) {
  XObjSimpleArray<int> array;
  for (int v : {1, 2, 3}) *array.AddNew(true) = v;
  ASSERT_EQ(array.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*array.GetAt(i), i + 1);
  EXPECT_EQ(*array.ActiveObj, 3);
  EXPECT_EQ(array.GetAt(3), nullptr);
  EXPECT_EQ(array.GetAt(-1), nullptr);
}

TEST(XObjSimpleArray, StartsWithSixtyFourBytesThenDoublesKeepingTheRecords) {
  XObjSimpleArray<int64_t> array;
  *array.AddNew() = 0;
  EXPECT_EQ(array.Buffer.size, 64u);
  // Eight records of 8 bytes fill the first 64; the ninth needs 72, so the buffer doubles to 128.
  for (int64_t v = 1; v < 9; ++v) *array.AddNew() = v;
  EXPECT_EQ(array.Buffer.size, 128u);
  EXPECT_EQ(array.Count(), 9);
  for (int64_t v = 0; v < 9; ++v) EXPECT_EQ(*array.GetAt(v), v);
}

TEST(XObjSimpleArray, RecordsLargerThanTheFirstBlockStillFit) {
  struct Big {
    unsigned char bytes[100];
  };
  XObjSimpleArray<Big> array;
  for (int i = 0; i < 5; ++i) {
    Big* b = array.AddNew(true);
    ASSERT_NE(b, nullptr);
    // One record outgrows the 64-byte first block, so its last byte shows whether the room and the
    // zeroing cover all 100.
    EXPECT_EQ(b->bytes[99], 0);
    b->bytes[0] = static_cast<unsigned char>(i);
    b->bytes[99] = static_cast<unsigned char>(i);
  }
  ASSERT_EQ(array.Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(array.GetAt(i)->bytes[99], i);
  array.DeleteAll();
  EXPECT_EQ(array.Count(), 0);
  EXPECT_EQ(array.ActiveObj, nullptr);
}
