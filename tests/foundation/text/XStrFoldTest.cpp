/*
 * Checks how text is simplified and ordered for people: accents folded to base letters, names
 * sorted with their numbers by value, and items quoted for a command line. Folding one character
 * is tested with a caller's fallback, then for whole texts, where an underscore fills in, and for
 * comparison, where the character stays. Natural order is tested first on pairs in both directions
 * and then as the predicate of a real sort. Quoted text is split again to prove that it reads back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

// Copies the text up to its zero so it can be compared and printed. A temporary argument lives
// until the end of the full expression, long enough for the copy.
std::wstring W(const XStr& s) { return std::wstring(s.p); }

// The question mark is only the fallback handed in, so seeing it means no letter was found. Case
// partners may differ: 0x0178 folds to Y, but 0x00FF falls back. The last value has the low bits
// of "A" and must still fall back, so a lookup may not cut the value down first.
TEST(XStrFold, FoldAccentUsesTheTableOrTheFallback) {
  const struct {
    wchar_t c;
    wchar_t expected;
  } cases[] = {
      {L'A', L'A'},     {L'~', L'~'},     {0x00C0, L'A'},   {0x00C5, L'A'},   {0x0104, L'A'},   {0x00C7, L'C'},
      {0x0110, L'D'},   {0x011A, L'E'},   {0x0130, L'I'},   {0x0131, L'i'},   {0x0141, L'L'},   {0x014A, L'N'},
      {0x0149, L'n'},   {0x00D8, L'O'},   {0x00F0, L'o'},   {0x00F8, L'o'},   {0x0172, L'U'},   {0x0178, L'Y'},
      {0x00FD, L'y'},   {0x0177, L'y'},   {0x017E, L'z'},   {0x00E9, L'e'},
      // No base letter: ligatures, sharp s, thorn, eth, y with diaeresis, outside Latin.
      {0x00C6, L'?'},   {0x00E6, L'?'},   {0x0152, L'?'},   {0x0153, L'?'},   {0x00DF, L'?'},   {0x00DE, L'?'},
      {0x00FE, L'?'},   {0x00D0, L'?'},   {0x00FF, L'?'},   {0x00A0, L'?'},   {0x0180, L'?'},   {0x4E00, L'?'},
      {0x1F600, L'?'},  {static_cast<wchar_t>(0x80000041), L'?'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XStr::FoldAccent(c.c, L'?'), c.expected) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(XStrFold, MakeASCIIFolded) {
  // One character in gives one character out: the ligature becomes a single underscore, not two
  // letters, so lengths and positions stay the same.
  EXPECT_EQ(W(XStr::MakeASCIIFolded(L"\u00c6r\u00f8")), L"_ro");
  EXPECT_EQ(W(XStr::MakeASCIIFolded(L"Cr\u00e8me Br\u00fbl\u00e9e")), L"Creme Brulee");
  EXPECT_EQ(W(XStr::MakeASCIIFolded(L"\u0141\u00f3d\u017a \u6771\u4eac")), L"Lodz __");
  EXPECT_EQ(W(XStr::MakeASCIIFolded(L"")), L"");
  EXPECT_EQ(W(XStr::MakeASCIIFolded(nullptr)), L"");
}

TEST(XStrFold, FoldCharForCompareFoldsAccentsThenCase) {
  // Two steps: the accented capital becomes E, then lower case e.
  EXPECT_EQ(XStr::FoldCharForCompare(0x00C9), L'e');
  EXPECT_EQ(XStr::FoldCharForCompare(0x00E9), L'e');
  EXPECT_EQ(XStr::FoldCharForCompare(L'Q'), L'q');
  EXPECT_EQ(XStr::FoldCharForCompare(L'_'), L'_');
  // Characters outside the table stay as they are (no '_' as in MakeASCIIFolded).
  EXPECT_EQ(XStr::FoldCharForCompare(0x00C6), static_cast<wchar_t>(0x00C6));
  EXPECT_EQ(XStr::FoldCharForCompare(0x4E00), static_cast<wchar_t>(0x4E00));
}

// Runs of digits compare by value, so file9 comes before file10. Case and accents decide between
// otherwise similar letters: both E and e come before the accented e, which still comes before f.
// The last row has more digits than a 64-bit integer can hold, so the numbers can't be compared by
// converting them.
TEST(XStrFold, NaturalOrderPairs) {
  // Each pair is strictly ordered: first < second, and the reverse gives 1.
  const struct {
    const wchar_t* a;
    const wchar_t* b;
  } ordered[] = {
      {L"foo bar 2", L"foo bar 20"},
      {L"foo bar 20", L"foo bar 200"},
      {L"foo bar 200", L"foo bar 2000"},
      {L"ASDF", L"asDF"},
      {L"asDF", L"asdf"},
      {L"file9", L"file10"},
      {L"file9.mp3", L"file10.mp3"},
      {L"E", L"\u00e9"},
      {L"e", L"\u00e9"},
      {L"\u00e9", L"f"},
      {L"Track 2 b", L"Track 02 c"},  // equal numbers: the text behind them decides
      {L"", L"a"},
      {L"a", L"a1"},
      {L"a1", L"ab"},  // a digit against a letter compares as characters
      {L"x99999999999999999999999", L"x100000000000000000000000"},
  };
  // Both directions are checked for the exact values -1 and 1, because a sort needs the two
  // answers to agree.
  for (const auto& c : ordered) {
    EXPECT_EQ(XStr::CompareNatural(c.a, c.b), -1) << c.a << L" < " << c.b;
    EXPECT_EQ(XStr::CompareNatural(c.b, c.a), 1) << c.b << L" > " << c.a;
  }
}

// A result of 0 doesn't mean identical text: leading zeros don't count, so a007b equals a7b. Code
// that needs identity must use another comparison.
TEST(XStrFold, NaturalOrderEqualities) {
  EXPECT_EQ(XStr::CompareNatural(L"same 12 text", L"same 12 text"), 0);
  EXPECT_EQ(XStr::CompareNatural(L"a007b", L"a7b"), 0);
  EXPECT_EQ(XStr::CompareNatural(L"", L""), 0);
  EXPECT_EQ(XStr::CompareNatural(nullptr, L""), 0);
  EXPECT_EQ(XStr::CompareNatural(nullptr, L"a"), -1);
}

TEST(XStrFold, NaturalSortOfAMixedList) {
  std::vector<std::wstring> items = {L"foo bar 2000", L"foo bar 200", L"foo bar 20", L"foo bar 2", L"foo bar 1",
                                     L"asdf",         L"ASDF",        L"asDF",       L"qwerty"};
  // std::sort requires a predicate that is false for equal items, hence the strict test below
  // zero. It also isn't stable, so the list holds no two items that compare equal.
  std::sort(items.begin(), items.end(), [](const std::wstring& a, const std::wstring& b) {
    return XStr::CompareNatural(a.c_str(), b.c_str()) < 0;
  });
  const std::vector<std::wstring> expected = {L"ASDF",       L"asDF",        L"asdf",
                                              L"foo bar 1",  L"foo bar 2",   L"foo bar 20",
                                              L"foo bar 200", L"foo bar 2000", L"qwerty"};
  EXPECT_EQ(items, expected);
}

// Letters, digits and a few plain signs pass unquoted, while a space, a quote, a backslash or an
// accented letter brings quotes. An empty item must become a pair of quotes, or it would vanish
// from the line.
TEST(XStrFold, QuoteForCommandLine) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"/Users/a/b.mp3", L"/Users/a/b.mp3"},
      {L"track+1-2_3.wav", L"track+1-2_3.wav"},
      {L"a b", L"\"a b\""},
      {L"", L"\"\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir", L"\"C:\\\\dir\""},  // backslashes are doubled so they read back
      {L"caf\u00e9", L"\"caf\u00e9\""},
      {L"$(rm -rf x)", L"\"$(rm -rf x)\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(W(XStr::QuoteForCommandLine(c.in)), c.out) << c.in;
    // Whatever was quoted reads back as the one original item.
    XStrList items;
    items.SplitCommandLine(XStr::QuoteForCommandLine(c.in).p);
    // Stops this test if the item was split or lost, before item 0 is read.
    ASSERT_EQ(items.Count(), 1) << c.in;
    EXPECT_EQ(std::wstring(items.GetText(0)), std::wstring(c.in));
  }
}

}  // namespace
