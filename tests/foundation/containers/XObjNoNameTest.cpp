/*
 * Checks a list that creates its objects itself and destroys them on Delete, DeleteAll or its own
 * destruction. AddNew inserts at an index or at the end and leaves ActiveObj on the new object.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/containers/XObjNoName.h"

namespace {

// Counts constructions minus destructions: a leaked object leaves alive above zero, a double
// delete takes it below.
struct Tracked {
  static int alive;
  std::string text = "x";
  Tracked() { ++alive; }
  ~Tracked() { --alive; }
};
int Tracked::alive = 0;

}  // namespace

TEST(XObjNoName, FilledWithOneTwoThreeReadsBackInOrder) {
  XObjNoName<int> list;
  for (int v : {1, 2, 3}) *list.AddNew(true, -1) = v;
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(*list.GetAt(0), 1);
  EXPECT_EQ(*list.GetAt(1), 2);
  EXPECT_EQ(*list.GetAt(2), 3);
  EXPECT_EQ(*list.ActiveObj, 3);
  EXPECT_EQ(list.GetAt(3), nullptr);
}

TEST(XObjNoName, AddNewZeroFillsAndInsertsAtTheIndex) {
  XObjNoName<long long> list;
  *list.AddNew() = 10;
  *list.AddNew() = 30;
  long long* middle = list.AddNew(true, 1);
  // The new object must read zero before anything is assigned, and 30 moves up to index 2.
  EXPECT_EQ(*middle, 0);
  *middle = 20;
  EXPECT_EQ(*list.GetAt(1), 20);
  EXPECT_EQ(*list.GetAt(2), 30);
}

TEST(XObjNoName, DeleteDestroysTheObjectAndClearsActiveObj) {
  {
    XObjNoName<Tracked> list;
    list.AddNew();
    list.AddNew();
    EXPECT_EQ(Tracked::alive, 2);
    list.Delete(5);
    list.Delete(-1);
    EXPECT_EQ(list.Count(), 2);
    list.Delete(1);  // the active object
    EXPECT_EQ(Tracked::alive, 1);
    // ActiveObj pointed to the object just destroyed and would dangle if it were not cleared.
    EXPECT_EQ(list.ActiveObj, nullptr);
    list.AddNew();
    list.DeleteAll();
    EXPECT_EQ(Tracked::alive, 0);
    EXPECT_EQ(list.Count(), 0);
    list.AddNew();
  }
  EXPECT_EQ(Tracked::alive, 0);  // the destructor frees what is left
}
