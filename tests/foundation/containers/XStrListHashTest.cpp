/*
 * Checks that a list which stores a hash beside each text keeps the two in step and searches by
 * both. ExpectParallel is the shared check: it compares the counts first, then recomputes the hash
 * of each text. The edit test calls it after groups of changes to one list, so each step starts
 * from what the last one left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/containers/XStrListHash.h"

namespace {

// Every item's stored hash must be the hash of its text, index by index.
void ExpectParallel(const XStrListHash& list) {
  ASSERT_EQ(list.Hashes.Count(), list.Count());
  for (int64_t i = 0; i < list.Count(); ++i) EXPECT_EQ(list.HashAt(i), XStrListHash::Hash(list.GetText(i))) << i;
}

}  // namespace

TEST(XStrListHash, HashIsTheCrc32OfTheUpperCaseUtf32Text) {
  EXPECT_EQ(XStrListHash::Hash(L""), 0u);
  EXPECT_EQ(XStrListHash::Hash(nullptr), 0u);
  EXPECT_EQ(XStrListHash::Hash(L"ABC"), 0x320A0FB3u);
  EXPECT_EQ(XStrListHash::Hash(L"abc"), 0x320A0FB3u);
  EXPECT_EQ(XStrListHash::Hash(L"a_z"), 0xF8A5335Cu);
  EXPECT_NE(XStrListHash::Hash(L"\u00e9"), XStrListHash::Hash(L"\u00c9"));  // ASCII folding only
}

TEST(XStrListHash, FindComparesHashesThenTexts) {
  XStrListHash list;
  list.Add(L"Alpha");
  list.Add(L"beta", 5);
  list.Add(L"alpha");
  int64_t index = -1;
  EXPECT_TRUE(list.Find(L"alpha", false, &index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(list.Find(L"ALPHA", true, &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(list.Find(L"ALPHA", false));
  EXPECT_FALSE(list.Find(L"gamma", true));
  EXPECT_EQ(list.GetValue(1), 5u);
}

TEST(XStrListHash, FindGivesFalseWhenTheListsAreNotParallel) {
  XStrListHash list;
  list.Add(L"x");
  // The hash list now has two entries for one item, so Find refuses although "x" is there.
  list.Hashes.AddInt(0);
  EXPECT_FALSE(list.Find(L"x"));
}

TEST(XStrListHash, EditsKeepTheHashListParallel) {
  XStrListHash list;
  list.Split(L"d,b,c,a,b", L",");
  ExpectParallel(list);
  list.Insert(0, L"first");
  list.Insert(99, L"last");
  ExpectParallel(list);
  list.Delete(1);
  list.Delete(42);
  ExpectParallel(list);
  // The slots hold first, b, c, a, b, last; freeing 0 and 2 and compacting leaves b, a, b, last.
  list.FreeItem(0);
  list.FreeItem(2);
  list.Compact();
  ExpectParallel(list);
  list.DeleteAll(L"B", true);
  ExpectParallel(list);
  list.Sort(false);
  ExpectParallel(list);
  std::vector<std::wstring> texts;
  for (int64_t i = 0; i < list.Count(); ++i) texts.emplace_back(list.GetText(i));
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"a", L"last"}));

  // "A" matches the "a" already held when case is ignored, so only "new" is added: 2 + 1 = 3.
  list.AddList(XStrList{L"A", L"new"}, false, true);
  ExpectParallel(list);
  EXPECT_EQ(list.Count(), 3);

  XStrListHash copy(list);
  ExpectParallel(copy);
  EXPECT_TRUE(copy.Find(L"new"));
  XStrListHash assigned;
  assigned = list;
  ExpectParallel(assigned);

  const wchar_t multi[] = L"p\0q\0";
  list.FromMultiString(multi, sizeof multi, 1, 0, false);
  ExpectParallel(list);
  EXPECT_EQ(list.Count(), 2);
  list.RemoveAll();
  ExpectParallel(list);
  EXPECT_FALSE(list.Find(L"p"));
}
