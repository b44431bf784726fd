/*
 * Checks an owning list whose objects carry names, kept in a second list, lstObjNames, under the
 * same indices. Inserting and deleting must change both lists at the same place, or names would
 * drift to other objects. AddNew and Find also move ActiveObj, which must become null when a
 * search fails or its object is deleted.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/containers/XObj.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

// Elements that own heap memory: the sanitizer's leak check shows any element the
// list fails to destroy.
struct Entry {
  std::string text;
  XStrList names;
  XStr label;
};

}  // namespace

TEST(XObj, FilledWithOneTwoThreeReadsBackInOrder) {
  XObj<int> list;
  for (int v : {1, 2, 3}) *list.AddNew(nullptr, true, -1) = v;
  ASSERT_EQ(list.Count(), 3);
  ASSERT_EQ(list.lstObjNames.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(*list.GetAt(i), i + 1);
    // A null name is stored as an empty one, so the name list still gets its entry.
    EXPECT_EQ(std::wstring(list.GetName(i)), L"");
  }
  EXPECT_EQ(*list.ActiveObj, 3);
}

TEST(XObj, NamesStayParallelWhenInsertingAtAnIndex) {
  XObj<int> list;
  *list.AddNew(L"b") = 2;
  *list.AddNew(L"c") = 3;
  *list.AddNew(L"a", true, 0) = 1;
  *list.AddNew(L"z", true, 77) = 26;
  // "a" went in at 0 and pushed the others up; index 77 lies beyond the end, so "z" was appended.
  const wchar_t* names[] = {L"a", L"b", L"c", L"z"};
  const int values[] = {1, 2, 3, 26};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::wstring(list.GetName(i)), names[i]);
    EXPECT_EQ(*list.GetAt(i), values[i]);
  }
}

TEST(XObj, NameLookupIsCaseSensitiveAndSetsActiveObj) {
  XObj<int> list;
  *list.AddNew(L"Key") = 1;
  *list.AddNew(L"key") = 2;
  *list.AddNew(L"Key") = 3;
  EXPECT_EQ(*list.Find(L"key"), 2);
  EXPECT_EQ(*list.ActiveObj, 2);
  // Of two equal names the first wins: 1, not 3.
  EXPECT_EQ(*list.Find(L"Key"), 1);
  EXPECT_EQ(list.Find(L"KEY"), nullptr);
  EXPECT_EQ(list.ActiveObj, nullptr);
  // With the flag set case is ignored, and the first match is again index 0.
  EXPECT_EQ(*list.Find(L"KEY", true), 1);
  EXPECT_EQ(list.IndexOf(L"missing"), -1);
}

TEST(XObj, DeleteRemovesObjectAndNameAndIgnoresBadIndices) {
  XObj<Entry> list;
  for (const wchar_t* name : {L"one", L"two", L"three"}) {
    Entry* e = list.AddNew(name);
    e->text.assign(100, 'x');
    e->names.Add(name);
    e->label = name;
  }
  list.Delete(3);
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 3);
  list.Delete(2);  // the active object
  EXPECT_EQ(list.ActiveObj, nullptr);
  // Index 2 is already gone, so removing 0 leaves just "two".
  list.Delete(0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(std::wstring(list.GetName(0)), L"two");
  EXPECT_EQ(std::wstring(list.GetAt(0)->label.p), L"two");
  list.DeleteAll();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.lstObjNames.Count(), 0);
  // Deliberately not deleted, so that the destructor has an element to free.
  list.AddNew(L"left for the destructor")->text.assign(64, 'y');
}
