/*
 * Pins down a list of pointer-sized slots: where it stores them, how it grows, and how it edits,
 * copies and sorts. A new list uses sixteen slots inside the object itself; growth moves it to the
 * heap, adding XListAllocAmount slots and then raising that step. The tests store plain integers
 * cast to slots, so they can compare contents as numbers and own no memory behind them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/containers/XList.h"

namespace {

XList::Slot S(intptr_t v) { return reinterpret_cast<XList::Slot>(v); }

std::vector<int64_t> Contents(const XList& list) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < list.Count(); ++i) out.push_back(list.GetIntAt(i));
  return out;
}

// Strictly less, so equal values compare false both ways. The third argument is not needed for
// plain integers.
bool LessInt(XList::Slot a, XList::Slot b, void*) {
  return reinterpret_cast<intptr_t>(a) < reinterpret_cast<intptr_t>(b);
}

}  // namespace

TEST(XList, StartsWithSixteenInlineSlotsAndMovesToTheHeapOnThe17thAppend) {
  XList list;
  EXPECT_EQ(list.Items, list.FirstArray);
  EXPECT_EQ(list.NumAlloced, 16);
  EXPECT_EQ(list.XListAllocAmount, 32);
  for (int i = 0; i < 16; ++i) list.AddInt(i);
  EXPECT_EQ(list.Items, list.FirstArray);
  list.AddInt(16);
  EXPECT_NE(list.Items, list.FirstArray);
  // 16 slots plus the step of 32 makes 48, and the step then doubles for the next growth.
  EXPECT_EQ(list.NumAlloced, 48);
  EXPECT_EQ(list.XListAllocAmount, 64);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(list.GetIntAt(i), i);
}

TEST(XList, GrowthStepDoublesUpTo262144ThenStaysAtHalfAMillion) {
  XList list;
  std::vector<int64_t> capacities;
  for (int step = 0; step < 16; ++step) {
    ASSERT_TRUE(list.Grow());
    capacities.push_back(list.NumAlloced);
  }
  // Each entry adds the current step to the one before: 16 + 32 = 48, 48 + 64 = 112, up to 262128
  // + 262144 = 524272. From there the step is 500000, giving 1024272 and 1524272.
  const std::vector<int64_t> expected = {48,     112,    240,    496,    1008,   2032,    4080,    8176,
                                         16368,  32752,  65520,  131056, 262128, 524272, 1024272, 1524272};
  EXPECT_EQ(capacities, expected);
  EXPECT_EQ(list.XListAllocAmount, 500000);
}

TEST(XList, InsertAtAppendsForMinusOneOrAnIndexBeyondTheEnd) {
  XList list;
  for (int i = 1; i <= 3; ++i) list.AddInt(i);
  // The return value is the position really used, so asking for 100 in a list of three answers 3.
  EXPECT_EQ(list.InsertAt(100, S(9)), 3);
  EXPECT_EQ(list.InsertAt(-1, S(8)), 4);
  EXPECT_EQ(list.InsertAt(0, S(7)), 0);
  EXPECT_EQ(list.InsertAt(2, S(6)), 2);
  EXPECT_EQ(Contents(list), (std::vector<int64_t>{7, 1, 6, 2, 3, 9, 8}));
}

TEST(XList, RemoveAtOutsideTheListChangesNothing) {
  XList list;
  for (int i = 0; i < 4; ++i) list.AddInt(i);
  list.RemoveAt(-1);
  list.RemoveAt(4);
  EXPECT_EQ(Contents(list), (std::vector<int64_t>{0, 1, 2, 3}));
  list.RemoveAt(1);
  // The first removal closed the gap and left 0, 2, 3, so index 2 now means the value 3.
  list.RemoveAt(2);
  EXPECT_EQ(Contents(list), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  EXPECT_FALSE(list.SetAt(2, S(5)));
}

TEST(XList, RemoveAllOfKeepsTheOrderOfTheRestAndFindGivesTheFirstIndex) {
  XList list;
  for (int v : {5, 1, 5, 2, 5, 3}) list.AddInt(v);
  int64_t index = -1;
  EXPECT_TRUE(list.Find(S(5), &index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(list.RemoveAllOf(S(5)), 3);
  EXPECT_EQ(Contents(list), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(list.Find(S(5), &index));
}

TEST(XList, ClearedListHasNoStorageAndGrowsAgainFromNothing) {
  XList list;
  for (int i = 0; i < 20; ++i) list.AddInt(i);
  list.RemoveAll();
  EXPECT_EQ(list.Items, nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.NumAlloced, 0);
  EXPECT_EQ(list.XListAllocAmount, 32);
  EXPECT_EQ(list.GetAt(0), nullptr);
  // Items is null at this point, so both calls must cope with a list that has no storage at all.
  list.RemoveAt(0);
  list.Sort(LessInt);
  EXPECT_EQ(list.AddInt(42), 0);
  // The inline slots are not taken up again: capacity goes from 0 to the step of 32, not back to
  // 16.
  EXPECT_EQ(list.NumAlloced, 32);
  EXPECT_EQ(list.GetIntAt(0), 42);
}

TEST(XList, CopiesStayInlineUpToSixteenSlotsAndAssignUsesTheHeap) {
  XList small;
  for (int i = 0; i < 16; ++i) small.AddInt(i);
  XList copy(small);
  EXPECT_EQ(copy.Items, copy.FirstArray);
  EXPECT_EQ(Contents(copy), Contents(small));

  XList big;
  for (int i = 0; i < 17; ++i) big.AddInt(i);
  XList bigCopy(big);
  // Seventeen slots do not fit inline, so the copy allocates its count plus 32 spare.
  EXPECT_EQ(bigCopy.NumAlloced, 17 + 32);
  EXPECT_EQ(Contents(bigCopy), Contents(big));

  XList assigned;
  assigned.AddInt(99);
  assigned = small;
  // Unlike the copy constructor, assignment goes to the heap even for sixteen slots that would fit
  // inline.
  EXPECT_NE(assigned.Items, assigned.FirstArray);
  EXPECT_EQ(assigned.NumAlloced, 16 + 32);
  EXPECT_EQ(Contents(assigned), Contents(small));
  // Self-assignment must not release the slots before they have been read.
  assigned = assigned;
  EXPECT_EQ(Contents(assigned), Contents(small));

  XList empty;
  assigned = empty;
  EXPECT_EQ(assigned.Count(), 0);
  EXPECT_EQ(assigned.Items, nullptr);
}

TEST(XList, SetAllocAmountGrowsOnceToTheAskedCapacity) {
  XList list;
  list.SetAllocAmount(0);
  EXPECT_EQ(list.XListAllocAmount, 32);
  list.SetAllocAmount(8);
  // Eight is below the present capacity, so nothing shrinks; only the step changes.
  EXPECT_EQ(list.NumAlloced, 16);
  EXPECT_EQ(list.XListAllocAmount, 8);
  list.SetAllocAmount(100);
  EXPECT_EQ(list.NumAlloced, 100);
  // Reaching 100 from 16 took 84 slots, and the step ends at twice that, 168.
  EXPECT_EQ(list.XListAllocAmount, 168);
}

TEST(XList, SortOrdersWholeListsAndSubRanges) {
  XList list;
  const std::vector<int64_t> values = {9, 3, 7, 3, 1, 8, 2, 2, 6, 0, 5, 4, 9, 1};
  for (int64_t v : values) list.AddInt(v);
  list.Sort(LessInt);
  EXPECT_EQ(Contents(list), (std::vector<int64_t>{0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 9}));

  XList part;
  for (int64_t v : {5, 4, 3, 2, 1, 0}) part.AddInt(v);
  // Both bounds are inclusive: positions 1 to 4 are sorted, while 5 and 0 at the ends stay put. In
  // this list of six the last valid bound is 5.
  part.Sort(LessInt, nullptr, 1, 4);
  EXPECT_EQ(Contents(part), (std::vector<int64_t>{5, 1, 2, 3, 4, 0}));
  // Bounds outside the list leave it alone.
  part.Sort(LessInt, nullptr, 2, 6);
  part.Sort(LessInt, nullptr, 3, 1);
  EXPECT_EQ(Contents(part), (std::vector<int64_t>{5, 1, 2, 3, 4, 0}));
}

TEST(XList, SortStaysInBoundsWithAComparisonThatAlwaysSaysLess) {
  XList list;
  for (int i = 0; i < 50; ++i) list.AddInt(i % 7);
  // Such a comparison breaks the ordering rules std::sort relies on, where it could run past the
  // ends. No order is right here, so only the count is checked.
  list.Sort([](XList::Slot, XList::Slot, void*) { return true; });
  EXPECT_EQ(list.Count(), 50);
}

TEST(XList, SortOfALargeListMatchesTheStandardOrder) {
  XList list;
  std::vector<int64_t> values;
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run. The low bits of such a
    // generator repeat quickly, hence the shift; 20000 values below 1000 guarantee many
    // duplicates.
    seed = seed * 1103515245u + 12345u;
    values.push_back(static_cast<int64_t>((seed >> 8) % 1000));
    list.AddInt(values.back());
  }
  list.Sort(LessInt);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(Contents(list), values);
}
