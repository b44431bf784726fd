/*
 * Runs the text helpers of KVUtil over small tables of inputs and exact results. NormalizeSpaces
 * and TagMultiLine change the text they are given, so each case builds a fresh one, while
 * SplitWords returns its result.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/text/KVUtil.h"
#include "foundation/text/XStr.h"

namespace {

std::wstring W(const XStr& s) { return std::wstring(s.p); }

TEST(KVUtil, NormalizeSpacesTurnsEveryUnicodeSpaceIntoABlank) {
  const wchar_t spaces[] = {0x00A0, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                            0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000};
  // The space sits between two letters, so trimming at the ends cannot hide one that was not
  // converted.
  for (wchar_t space : spaces) {
    XStr text(L"a");
    text.AppendChar(space);
    text.Append(L"b");
    KVUtil::NormalizeSpaces(text);
    EXPECT_EQ(W(text), L"a b") << std::hex << static_cast<unsigned>(space);
  }
}

TEST(KVUtil, NormalizeSpacesTrimsAndLeavesOtherCharacters) {
  XStr onlyIdeographic(L"\u3000\u3000\u3000");
  KVUtil::NormalizeSpaces(onlyIdeographic);
  EXPECT_EQ(W(onlyIdeographic), L"");

  // Converting alone would leave blanks at both ends; they have to be trimmed as well.
  XStr padded(L"\u00a0 Title\u2009\u00a0");
  KVUtil::NormalizeSpaces(padded);
  EXPECT_EQ(W(padded), L"Title");

  // Tabs, the zero-width space (U+200B) and U+2001 are not among the spaces.
  XStr others(L"a\tb\u200bc\u2001d");
  KVUtil::NormalizeSpaces(others);
  EXPECT_EQ(W(others), L"a\tb\u200bc\u2001d");
}

TEST(KVUtil, TagMultiLine) {
  // With flatten, the listed field names turn CR and LF into {CR} and {LF}, but only if escape is
  // set. Other names turn CR into "; " and leave LF alone, so "a\r\nb" becomes "a; \nb". Without
  // flatten the listed names get their breaks back whatever escape says.
  const struct {
    const wchar_t* field;
    const wchar_t* before;
    bool flatten;
    bool escape;
    const wchar_t* after;
  } cases[] = {
      {L"LYRICS", L"a\r\nb", true, true, L"a{CR}{LF}b"},
      {L"lyrics", L"a{CR}{LF}b", false, false, L"a\r\nb"},
      {L"Comment", L"a{CR}{LF}b", false, true, L"a\r\nb"},
      {L"title", L"a\r\nb", true, false, L"a\r\nb"},
      {L"Album", L"one\ntwo", true, true, L"one{LF}two"},
      {L"contact", L"x", true, true, L"x"},
      {L"copyright", L"1\r2", true, true, L"1{CR}2"},
      {L"description", L"a; b", false, false, L"a; b"},  // "; " is only undone for one-line fields
      {L"artist", L"a\rb", true, false, L"a; b"},
      {L"artist", L"a\r\nb", true, true, L"a; \nb"},
      {L"artist", L"a; b; c", false, false, L"a\rb\rc"},
      {L"genre", L"{CR}", false, false, L"{CR}"},
      {L"titles", L"a\rb", true, true, L"a; b"},  // the whole name must match
      {nullptr, L"a\rb", true, true, L"a; b"},
  };
  for (const auto& c : cases) {
    XStr value(c.before);
    KVUtil::TagMultiLine(c.field, value, c.flatten, c.escape);
    EXPECT_EQ(W(value), c.after) << (c.field ? c.field : L"(null)") << L" " << c.before;
  }
}

// A blank goes in where letters and digits meet and before a capital that starts a word. In
// HTTPServer the S is followed by a small letter, so the run of capitals ends before it.
TEST(KVUtil, SplitWords) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"MyTrack2Mix", L"My Track 2 Mix"},
      {L"ABC", L"ABC"},
      {L"abc123def", L"abc 123 def"},
      {L"HTTPServer", L"HTTP Server"},
      {L"2Pac", L"2 Pac"},
      {L"Track 1", L"Track  1"},  // existing spaces are not looked at
      {L"Side1 A", L"Side 1  A"},
      {L"", L""},
      {L"x", L"x"},
      {L"a1", L"a 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(W(KVUtil::SplitWords(c.in)), c.out) << c.in;
  EXPECT_EQ(W(KVUtil::SplitWords(nullptr)), L"");
}

}  // namespace
