/*
 * Exercises a list that leaves its elements in insertion order and sorts a separate array of
 * indices, SortedArray. AddNew hands out the element before it has a value, so Sort and PlaceLast
 * must come after the value is written. Searches take the address of a key and answer with a
 * sorted position, not an element index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/containers/NativeTypeSortClass.h"

TEST(XBinarySortList, SortsTheIndexAndFindsByBisection) {
  NativeTypeSortClass<long long> list;
  std::vector<long long*> addresses;
  for (long long v : {50, 10, 40, 20, 30}) {
    long long* element = list.AddNew();
    *element = v;
    addresses.push_back(element);
  }
  list.Sort();
  ASSERT_EQ(list.SortedArray.Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*list.GetSorted(i), 10 * (i + 1));
  // Sorting moves indices only: the elements stay where they were.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetAt(i), addresses[i]);

  long long key = 40;
  // 40 was added third (element index 2) but is fourth in order, hence 3.
  EXPECT_EQ(list.FindSorted(&key), 3);
  EXPECT_EQ(*list.ActiveObj(), 40);
  key = 35;
  EXPECT_EQ(list.FindSorted(&key), -1);
  EXPECT_EQ(list.GetSorted(5), nullptr);
  EXPECT_EQ(list.GetSorted(-1), nullptr);
}

TEST(XBinarySortList, EmptyListFindsNothing) {
  NativeTypeSortClass<long long> list;
  long long key = 1;
  list.Sort();
  EXPECT_EQ(list.FindSorted(&key), -1);
  EXPECT_EQ(list.UpperBound(&key), 0);
  // Neither call has anything to work on here; they must simply return.
  list.RemoveSortedAt(0);
  list.PlaceLast();
}

TEST(XBinarySortList, PlaceLastPutsANewElementBehindItsEquals) {
  NativeTypeSortClass<long long> list;
  for (long long v : {30, 10, 20, 20}) *list.AddNew() = v;
  list.Sort();
  long long* added = list.AddNew();
  *added = 20;
  list.PlaceLast();
  // Sorted: 10, 20, 20, 20(new), 30.
  EXPECT_EQ(list.GetSorted(3), added);
  EXPECT_EQ(*list.GetSorted(4), 30);
  long long key = 20;
  // The result is the first sorted position holding a greater value: 30 sits at 4. A key above
  // everything gives the count.
  EXPECT_EQ(list.UpperBound(&key), 4);
  key = 5;
  EXPECT_EQ(list.UpperBound(&key), 0);
  key = 99;
  EXPECT_EQ(list.UpperBound(&key), 5);
}

TEST(XBinarySortList, RemoveSortedAtRenumbersTheHigherIndices) {
  NativeTypeSortClass<long long> list;
  for (long long v : {30, 10, 20, 40}) *list.AddNew() = v;
  list.Sort();
  list.RemoveSortedAt(1);  // 20, element index 2
  list.RemoveSortedAt(9);
  ASSERT_EQ(list.Count(), 3);
  ASSERT_EQ(list.SortedArray.Count(), 3);
  // The index array was 1, 2, 0, 3. With element 2 gone, 40 moves from element 3 to 2, so its
  // stored index must drop as well.
  EXPECT_EQ(*list.GetSorted(0), 10);
  EXPECT_EQ(*list.GetSorted(1), 30);
  EXPECT_EQ(*list.GetSorted(2), 40);
  long long key = 40;
  EXPECT_EQ(list.FindSorted(&key), 2);
}
