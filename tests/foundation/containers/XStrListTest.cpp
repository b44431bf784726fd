/*
 * Exercises the string list from filling and searching to sorting, joining, splitting and the
 * zero-separated multi-string format. Most tests build a small list, change it, and compare the
 * texts that Items reads out with a literal vector, so order and duplicates count as well as
 * content. The multi-string tests also write a list to a byte buffer and read it back, with byte
 * lengths that are too long, exact or zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

std::vector<std::wstring> Items(const XStrList& list) {
  std::vector<std::wstring> out;
  for (int64_t i = 0; i < list.Count(); ++i) out.emplace_back(list.GetText(i));
  return out;
}

using W = std::vector<std::wstring>;

}  // namespace

TEST(XStrList, TenFormattedItemsReadBackInOrderAndDeleteAllRemovesOne) {
  XStrList list;
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(list.Add(XStr::PrintFStatic(L"val-%u", i), i), static_cast<int64_t>(i));
  ASSERT_EQ(list.Count(), 10);
  for (unsigned i = 0; i < 10; ++i) {
    EXPECT_EQ(std::wstring(list.GetText(i)), L"val-" + std::to_wstring(i));
    EXPECT_EQ(list.GetValue(i), i);
  }
  list.DeleteAll(L"val-5");
  EXPECT_EQ(list.Count(), 9);
  EXPECT_FALSE(list.Find(L"val-5"));
  // Deletion closes the gap: the item that was at index 6 is now at 5.
  EXPECT_EQ(std::wstring(list.GetText(5)), L"val-6");
}

TEST(XStrList, SortWithoutArgumentsUsesNaturalOrder) {
  XStrList list{L"foo bar 2000", L"foo bar 200", L"foo bar 20", L"foo bar 2", L"foo bar 1",
                L"asdf",         L"ASDF",        L"asDF",       L"qwerty"};
  list.Sort();
  EXPECT_EQ(Items(list), (W{L"ASDF", L"asDF", L"asdf", L"foo bar 1", L"foo bar 2", L"foo bar 20",
                            L"foo bar 200", L"foo bar 2000", L"qwerty"}));
}

TEST(XStrList, SortWithACaseRuleUsesCodePointOrder) {
  XStrList list{L"b", L"C", L"_", L"a", L"file10", L"file9"};
  list.Sort(false);
  // Code points decide: C is 0x43, _ is 0x5F and a is 0x61. Digits get no special treatment, so
  // file10 precedes file9 because 1 sorts before 9.
  EXPECT_EQ(Items(list), (W{L"C", L"_", L"a", L"b", L"file10", L"file9"}));
  list.Sort(true);
  // Ignoring case compares as lower case: _ (0x5F) comes before every letter, whereas upper-case
  // folding would put it after C (0x43).
  EXPECT_EQ(Items(list), (W{L"_", L"a", L"b", L"C", L"file10", L"file9"}));
}

TEST(XStrList, CopyingItemByItemClearingAndCopyingAgainGivesTheSameItems) {
  XStrList source{L"one", L"two", L"three"};
  XStrList copy;
  for (int64_t i = 0; i < source.Count(); ++i) copy.Add(source.GetText(i), source.GetValue(i));
  EXPECT_EQ(Items(copy), Items(source));
  copy.RemoveAll();
  EXPECT_EQ(copy.Count(), 0);
  copy.Copy(source);
  EXPECT_EQ(Items(copy), Items(source));
}

TEST(XStrList, CopiesKeepValuesAndDuplicates) {
  XStrList source;
  source.Add(L"x", 7);
  source.Add(L"x", 8);
  XStrList copy(source);
  EXPECT_EQ(Items(copy), (W{L"x", L"x"}));
  EXPECT_EQ(copy.GetValue(1), 8u);
  XStrList assigned{L"old"};
  assigned = source;
  EXPECT_EQ(Items(assigned), (W{L"x", L"x"}));
  // Assigning a list to itself must keep its items; clearing the target before reading the source
  // would lose them.
  assigned = assigned;
  EXPECT_EQ(Items(assigned), (W{L"x", L"x"}));
}

TEST(XStrList, AddListSkipsItemsAlreadyPresentUnlessDuplicatesAreAllowed) {
  XStrList base{L"Alpha", L"beta"};
  const XStrList more{L"alpha", L"beta", L"gamma"};
  XStrList exact(base);
  // The second argument allows duplicates and the third ignores case. Here "alpha" differs from
  // "Alpha" and is added, while "beta" is an exact match and is skipped.
  exact.AddList(more, false, false);
  EXPECT_EQ(Items(exact), (W{L"Alpha", L"beta", L"alpha", L"gamma"}));
  XStrList folded(base);
  folded.AddList(more, false, true);
  EXPECT_EQ(Items(folded), (W{L"Alpha", L"beta", L"gamma"}));
  XStrList all(base);
  all.AddList(more, true);
  EXPECT_EQ(all.Count(), 5);
  // The source grows while it is being read, so the number of items to take must be fixed
  // beforehand: 5 become 10.
  all.AddList(all, true);
  EXPECT_EQ(all.Count(), 10);
}

TEST(XStrList, FindInsertAndOutOfRangeIndices) {
  XStrList list{L"a", L"B"};
  int64_t index = -1;
  EXPECT_FALSE(list.Find(L"b", false, &index));
  EXPECT_TRUE(list.Find(L"b", true, &index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(list.IndexOf(L"zz"), -1);
  EXPECT_EQ(list.Insert(0, L"first"), 0);
  // An index past the end appends, and the return value is the index really used, 3, not the 99
  // asked for.
  EXPECT_EQ(list.Insert(99, L"last"), 3);
  EXPECT_EQ(Items(list), (W{L"first", L"a", L"B", L"last"}));

  // With four items the valid indices are 0 to 3; deleting or freeing outside them changes
  // nothing.
  list.Delete(-1);
  list.Delete(4);
  list.FreeItem(4);
  EXPECT_EQ(list.Count(), 4);
  // Out of range, GetAt gives null but GetText gives an empty string, so only GetAt tells a
  // missing item from an empty one.
  EXPECT_EQ(list.GetAt(4), nullptr);
  EXPECT_EQ(std::wstring(list.GetText(-3)), L"");
  EXPECT_EQ(list.GetValue(9), 0u);
  EXPECT_FALSE(list.SetValue(9, 1));
}

TEST(XStrList, FreedItemsLeaveNullSlotsUntilCompacted) {
  XStrList list{L"a", L"b", L"c", L"d"};
  list.FreeItem(1);
  list.FreeItem(3);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetAt(1), nullptr);
  // Lists with holes still sort, join and search without touching the holes.
  EXPECT_FALSE(list.Find(L""));
  list.Sort();
  list.Sort(true);
  // Each hole joins as an empty text and still gets its separators: 2 letters and 3 separators
  // between 4 slots make 5.
  EXPECT_EQ(list.Join(L"+").Length(), 5);
  list.Compact();
  EXPECT_EQ(Items(list), (W{L"a", L"c"}));
}

TEST(XStrList, JoinPutsTheSeparatorBetweenItems) {
  XStrList list{L"a", L"", L"c"};
  EXPECT_EQ(std::wstring(list.Join(L", ").p), L"a, , c");
  EXPECT_EQ(std::wstring(list.Join(L"").p), L"ac");
  // A null separator gives the same result as joining an empty list, unlike the empty separator
  // above, which runs the items together.
  EXPECT_EQ(list.Join(nullptr).NumChars, 1);
  EXPECT_EQ(XStrList().Join(L",").NumChars, 1);
}

TEST(XStrList, SplitKeepsEmptyPieces) {
  struct Case {
    const wchar_t* text;
    const wchar_t* separator;
    W items;
  };
  // Matches are taken from the left without overlap, so "b:::c" splits at the first two colons and
  // leaves ":c". A lone separator gives two empty pieces but an empty text gives none. A null or
  // empty separator gives no items rather than the whole text, and case must match.
  const Case cases[] = {
      {L"a,,b,", L",", {L"a", L"", L"b", L""}},
      {L"", L",", {}},
      {L"abc", L",", {L"abc"}},
      {L",", L",", {L"", L""}},
      {L"a::b:::c", L"::", {L"a", L"b", L":c"}},
      {L"aXb", L"x", {L"aXb"}},
      {L"a,b", L"", {}},
      {nullptr, L",", {}},
      {L"a,b", nullptr, {}},
  };
  for (const Case& c : cases) {
    // The old item shows that splitting replaces the contents, even when the result is empty.
    XStrList list{L"stale"};
    list.Split(c.text, c.separator);
    EXPECT_EQ(Items(list), c.items) << (c.text ? c.text : L"(null)");
  }
  EXPECT_EQ(Items(XStrList(L"1, 2", L", ")), (W{L"1", L"2"}));
}

TEST(XStrList, SplitLinesEndsLinesAtCarriageReturns) {
  struct Case {
    const wchar_t* text;
    W items;
  };
  // Line feeds right after a carriage return are dropped, however many, while one elsewhere stays
  // in the text. A final carriage return ends its line without opening an empty one, unlike a
  // trailing separator in Split.
  const Case cases[] = {
      {L"a\r\n\nb\r", {L"a", L"b"}},
      {L"a\nb", {L"a\nb"}},
      {L"a\r\rb", {L"a", L"", L"b"}},
      {L"\r", {L""}},
      {L"", {}},
      {L"x\r\n", {L"x"}},
  };
  for (const Case& c : cases) {
    XStrList list{L"stale"};
    list.SplitLines(c.text);
    EXPECT_EQ(Items(list), c.items);
  }
}

TEST(XStrList, MultiStringInUtf32MarksEmptyItemsAndReadsBack) {
  XStrList list{L"a", L""};
  XMemBuffer buffer;
  ASSERT_TRUE(list.ToMultiString(buffer, 1));
  // Each item ends with a zero and one more zero ends the list. An empty item would look like that
  // end, so it is written as the marker [Empty]; 11 units of 4 bytes make 44.
  const std::vector<int32_t> expected = {'a', 0, '[', 'E', 'm', 'p', 't', 'y', ']', 0, 0};
  ASSERT_EQ(buffer.size, expected.size() * 4);
  std::vector<int32_t> units(expected.size());
  std::memcpy(units.data(), buffer.data, buffer.size);
  EXPECT_EQ(units, expected);

  XStrList back;
  // The length is only an upper limit: reading must stop at the closing empty item, long before
  // two billion bytes.
  back.FromMultiString(buffer.data, 2000000000, 1, 0, false);
  EXPECT_EQ(Items(back), (W{L"a", L""}));
}

TEST(XStrList, MultiStringOfAnEmptyListIsTwoZeroUnits) {
  XMemBuffer buffer;
  XStrList empty;
  ASSERT_TRUE(empty.ToMultiString(buffer, 0));
  EXPECT_EQ(buffer.size, 8u);
  // The same buffer is written again and must shrink from two 4-byte units to two single bytes.
  ASSERT_TRUE(empty.ToMultiString(buffer, 2));
  ASSERT_EQ(buffer.size, 2u);
  EXPECT_EQ(buffer.data[0], 0);
  EXPECT_EQ(buffer.data[1], 0);
}

TEST(XStrList, MultiStringInWindows1252RoundTrips) {
  XStrList list{L"caf\u00e9", L"\u20ac5", L""};
  XMemBuffer buffer;
  ASSERT_TRUE(list.ToMultiString(buffer, 2));
  // In Windows-1252 the accented e is the single byte 0xE9 and the euro sign is 0x80.
  const unsigned char expected[] = {'c', 'a', 'f', 0xE9, 0, 0x80, '5', 0, '[', 'E', 'm', 'p', 't', 'y', ']', 0, 0};
  ASSERT_EQ(buffer.size, sizeof expected);
  EXPECT_EQ(std::memcmp(buffer.data, expected, sizeof expected), 0);
  XStrList back;
  back.FromMultiString(buffer.data, buffer.size, 2, 0, false);
  EXPECT_EQ(Items(back), Items(list));
}

TEST(XStrList, MultiStringReadingNeverPassesTheByteLength) {
  // Exactly sized heap copies: the sanitizer reports any read beyond them.
  const std::vector<char> bytes = {'a', 'b', 0, 'c', 'd'};
  XStrList list;
  // No zero follows "cd", so the length alone ends the last item. The vector is a temporary that
  // dies with this statement, so the list must hold its own copies by the next line.
  list.FromMultiString(std::vector<char>(bytes).data(), bytes.size(), 2, 0, false);
  EXPECT_EQ(Items(list), (W{L"ab", L"cd"}));

  const std::vector<int32_t> units = {'x', 'y'};
  list.FromMultiString(units.data(), units.size() * 4, 0, 0, false);
  EXPECT_EQ(Items(list), (W{L"xy"}));
  // A trailing partial unit is ignored.
  const std::vector<unsigned char> odd = {'q', 0, 0, 0, 'r', 0};
  list.FromMultiString(odd.data(), odd.size(), 1, 0, false);
  EXPECT_EQ(Items(list), (W{L"q"}));
  // The list still holds "q" here, so a null source must clear it and not merely return.
  list.FromMultiString(nullptr, 100, 1, 0, false);
  EXPECT_EQ(list.Count(), 0);
  list.FromMultiString(units.data(), 0, 1, 0, false);
  EXPECT_EQ(list.Count(), 0);
}

TEST(XStrList, MultiStringSeparatorsAndSkippedEmptyRuns) {
  const char text[] = "a,b,,c\0d,e\0\0f";
  const size_t length = sizeof text - 1;  // without the literal's own zero
  XStrList list;
  // Without skipping, the first empty piece ends the reading: the one between the two commas stops
  // it after a and b.
  list.FromMultiString(text, length, 2, L',', false);
  EXPECT_EQ(Items(list), (W{L"a", L"b"}));
  list.FromMultiString(text, length, 2, L',', true);
  // Separators count only up to the first zero: "d,e" stays one item.
  EXPECT_EQ(Items(list), (W{L"a", L"b", L"c", L"d,e", L"f"}));
  // With no separator given, commas are ordinary text and only zeros divide the items.
  list.FromMultiString(text, length, 2, 0, true);
  EXPECT_EQ(Items(list), (W{L"a,b,,c", L"d,e", L"f"}));
  const char leading[] = "\0\0x";
  list.FromMultiString(leading, 3, 2, 0, false);
  EXPECT_EQ(list.Count(), 0);
  list.FromMultiString(leading, 3, 2, 0, true);
  EXPECT_EQ(Items(list), (W{L"x"}));
}

TEST(XStrList, RemoveAllLeavesTheClearedStateAndTheListStaysUsable) {
  XStrList list;
  for (int i = 0; i < 40; ++i) list.Add(L"item");
  list.RemoveAll();
  EXPECT_EQ(list.Count(), 0);
  // Index 0 shows that counting starts afresh after the clearing.
  EXPECT_EQ(list.Add(L"again"), 0);
  EXPECT_EQ(Items(list), (W{L"again"}));
}
