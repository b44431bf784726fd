// Letters and digits by Unicode, whatever locale the process runs in.

#include <gtest/gtest.h>

#include <clocale>

#include "foundation/text/XCharClass.h"

namespace {

TEST(XCharClass, LettersAndDigitsOfEveryScriptAndNothingElse) {
  // The program runs in the C locale unless told otherwise; the classes must not follow it.
  std::setlocale(LC_ALL, "C");
  const struct {
    wchar_t c;
    bool want;
  } cases[] = {
      {L'a', true},     {L'Z', true},      {L'0', true},     {L'9', true},
      {L'\u00E9', true},  // é
      {L'\u00DF', true},  // ß
      {L'\u0416', true},  // Ж
      {L'\u05D0', true},  // א
      {L'\u0628', true},  // ب
      {L'\u0663', true},  // Arabic-Indic three
      {L'\u0967', true},  // Devanagari one
      {L'\u0E01', true},  // Thai ko kai
      {L'\u3042', true},  // Hiragana a
      {L'\u6771', true},  // 東
      {L'\uAC00', true},  // Hangul ga
      {L'\u2160', true},  // Roman numeral one
      {L'!', false},    {L'.', false},     {L' ', false},    {L'_', false},    {L'-', false},
      {L'\t', false},   {L'\x7F', false},  {L'/', false},    {L'?', false},
      {L'\u00A0', false},  // no-break space
      {L'\u00BF', false},  // ¿
      {L'\u2014', false},  // em dash
      {L'\u2026', false},  // horizontal ellipsis
      {L'\u3000', false},  // ideographic space
      {L'\u3002', false},  // ideographic full stop
      {L'\u0301', false},  // combining acute accent
      {L'\u266A', false},  // eighth note
      {static_cast<wchar_t>(0x1F3B5), false},  // musical note emoji
  };
  for (const auto& c : cases)
    EXPECT_EQ(XCharClass::IsLetterOrDigit(c.c), c.want) << std::hex << static_cast<unsigned>(c.c);
}

TEST(XCharClass, ATextHoldsOneWhenAnyOfItsCharactersIsOne) {
  EXPECT_TRUE(XCharClass::HoldsLetterOrDigit(L"Tide"));
  EXPECT_TRUE(XCharClass::HoldsLetterOrDigit(L"...1"));
  EXPECT_TRUE(XCharClass::HoldsLetterOrDigit(L"\u2014\u6771\u2014"));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L"..."));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L". ."));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L"   "));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L"!!!"));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L"\u2014"));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L"_"));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(L""));
  EXPECT_FALSE(XCharClass::HoldsLetterOrDigit(nullptr));
}

}  // namespace
