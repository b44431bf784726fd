/*
 * Checks number formatting and parsing: integers, hex, decimals with a chosen number of places,
 * booleans and exponents. Formatting is compared as exact text, including the limits of each
 * integer type. Parsing does not report errors except in HexStrToByteArray; the other functions
 * return what they could read, or zero, so the tests pin down where reading stops. Values too
 * large wrap around for integers and become infinity for doubles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/text/XStr2Number.h"

namespace {

std::wstring W(const XStr& s) {
  return std::wstring(s.p);
}

TEST(XStr2Number, IntegersAsDecimalText) {
  EXPECT_EQ(W(XStr2Number::Int_Str(0)), L"0");
  EXPECT_EQ(W(XStr2Number::Int_Str(1)), L"1");
  EXPECT_EQ(W(XStr2Number::Int_Str(-1)), L"-1");
  EXPECT_EQ(W(XStr2Number::Int_Str(1000)), L"1000");
  EXPECT_EQ(W(XStr2Number::Int_Str(-1000)), L"-1000");
  // The lowest values matter because their magnitude has no positive counterpart in the same
  // signed type.
  EXPECT_EQ(W(XStr2Number::Int_Str(INT32_MIN)), L"-2147483648");
  EXPECT_EQ(W(XStr2Number::Int64_Str(10000000000)), L"10000000000");
  EXPECT_EQ(W(XStr2Number::Int64_Str(-10000000000)), L"-10000000000");
  EXPECT_EQ(W(XStr2Number::Int64_Str(INT64_MIN)), L"-9223372036854775808");
  EXPECT_EQ(W(XStr2Number::UInt64_Str(10000000000)), L"10000000000");
  EXPECT_EQ(W(XStr2Number::UInt64_Str(UINT64_MAX)), L"18446744073709551615");
  EXPECT_EQ(W(XStr2Number::UInt_Str(UINT32_MAX)), L"4294967295");
}

// NumToHexStr drops leading zeros, and DWORD_HexStr pads to eight digits. The fixed form keeps the
// lowest digits when the width is too small, so 0x1234 in 2 gives 34, and pads with zeros even
// past the 16 digits of a 64-bit value.
TEST(XStr2Number, HexText) {
  EXPECT_EQ(W(XStr2Number::NumToHexStr(0xAFAFAFAFAull)), L"AFAFAFAFA");
  EXPECT_EQ(W(XStr2Number::NumToHexStr(0)), L"0");
  EXPECT_EQ(W(XStr2Number::NumToHexStr(UINT64_MAX)), L"FFFFFFFFFFFFFFFF");
  EXPECT_EQ(W(XStr2Number::DWORD_HexStr(0xF00)), L"00000F00");
  EXPECT_EQ(W(XStr2Number::NumToHexStrFixed(0x1234, 2)), L"34");
  EXPECT_EQ(W(XStr2Number::NumToHexStrFixed(0xAB, 18)), L"0000000000000000AB");
  EXPECT_EQ(W(XStr2Number::NumToHexStrFixed(0xAB, 0)), L"");
}

TEST(XStr2Number, DoubleStrRoundsByAdding049) {
  struct Case {
    double value;
    int decimals;
    bool keep;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {-12.3046, 2, false, L"-12.3"},
      {-12.3046, 2, true, L"-12.30"},
      {12, 2, false, L"12"},
      {12, 2, true, L"12.00"},
      {0.000046, 4, true, L"0.0000"},
      {1001.000146, 4, false, L"1001.0001"},
      {0.3046, 2, false, L"0.3"},
      {0.125, 2, false, L"0.12"},  // an exact .5 is cut off
      {0.999, 2, true, L"1.00"},   // below 1, rounding carries to the unit
      {-0.001, 2, false, L"-0"},
      {100, 2, false, L"100"},
      {100, 0, false, L"100"},
      {12.7, 0, true, L"13."},
      {4.0, 1, false, L"4"},
      {3.5, 1, false, L"3.5"},
      {0.7, 0, false, L"1"},
      {5, -3, false, L"5"},
      {0, 3, false, L"0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(W(XStr2Number::Double_Str(c.value, c.decimals, c.keep)), c.expected)
        << c.value << " with " << c.decimals << " decimals";
  }
}

TEST(XStr2Number, DoubleStrBeyondTheIntegerRangeStillPrintsTheNumber) {
  EXPECT_EQ(W(XStr2Number::Double_Str(1e19, 0, false)), L"10000000000000000000");
  // 2^70 is held exactly; its digits come out in full.
  EXPECT_EQ(W(XStr2Number::Double_Str(-std::ldexp(1.0, 70), 2, false)), L"-1180591620717411303424");
  // The number itself fits in 64 bits, but scaled by 10^7 it would be about 1.2 * 10^20 and no
  // longer fit.
  EXPECT_EQ(W(XStr2Number::Double_Str(12345678901234.0, 7, true)), L"12345678901234.0000000");
  EXPECT_EQ(W(XStr2Number::Double_Str(0.5, 19, false)), L"0.5");
  EXPECT_EQ(W(XStr2Number::Double_Str(2.5, 400, false)), L"2.5");
  EXPECT_EQ(W(XStr2Number::Double_Str(std::numeric_limits<double>::max(), 1, false)).size(), 309u);
  // A count of places no double can fill gives the same number, not a hang or a broken text.
  EXPECT_EQ(W(XStr2Number::Double_Str(0.5, std::numeric_limits<int>::max(), false)), L"0.5");
  // Only the start and the zeros after it are checked, so the number of places actually written is
  // left open.
  const std::wstring kept = W(XStr2Number::Double_Str(-0.25, std::numeric_limits<int>::max(), true));
  EXPECT_EQ(kept.substr(0, 5), L"-0.25");
  EXPECT_EQ(kept.find_first_not_of(L'0', 5), std::wstring::npos);
}

// These values skip the rounding and the decimals, so inf gets no .00 even when trailing zeros are
// to be kept.
TEST(XStr2Number, DoubleStrNamesValuesThatHaveNoDigits) {
  EXPECT_EQ(W(XStr2Number::Double_Str(std::nan(""), 2, false)), L"nan");
  EXPECT_EQ(W(XStr2Number::Double_Str(INFINITY, 2, true)), L"inf");
  EXPECT_EQ(W(XStr2Number::Double_Str(-INFINITY, 0, false)), L"-inf");
}

// Leading blanks and one sign are accepted, then digits up to the first other character. In "- 5"
// the blank after the sign already ends the number, which gives 0.
TEST(XStr2Number, DecimalTextToIntegers) {
  EXPECT_EQ(XStr2Number::Str_Int64(L"  -42abc"), -42);
  EXPECT_EQ(XStr2Number::Str_Int64(L"- 5"), 0);
  EXPECT_EQ(XStr2Number::Str_Int64(L"+17"), 17);
  EXPECT_EQ(XStr2Number::Str_Int64(L"abc"), 0);
  EXPECT_EQ(XStr2Number::Str_Int64(L""), 0);
  EXPECT_EQ(XStr2Number::Str_Int64(static_cast<const wchar_t*>(nullptr)), 0);
  EXPECT_EQ(XStr2Number::Str_Int64(XStr(L"-9223372036854775808")), INT64_MIN);
  // No overflow check: the value wraps modulo 2^64.
  EXPECT_EQ(XStr2Number::Str_Int64(L"18446744073709551617"), 1);
  EXPECT_EQ(XStr2Number::Str_Int64(L"9223372036854775808"), INT64_MIN);
  // The unsigned form accepts a plus sign but stops at a minus, so nothing is read.
  EXPECT_EQ(XStr2Number::Str_UInt64(L"-5"), 0u);
  EXPECT_EQ(XStr2Number::Str_UInt64(L" +18446744073709551615"), UINT64_MAX);
}

TEST(XStr2Number, BooleanText) {
  // Besides the word in any case, a number counts as true when its low 32 bits are not zero:
  // 4294967297 is 2^32 + 1 and leaves 1, while 4294967296 leaves 0. The word must match whole, so
  // a trailing blank makes it false.
  for (const wchar_t* yes : {L"TRUE", L"true", L"tRuE", L"1", L"-1", L"4294967297"})
    EXPECT_TRUE(XStr2Number::Str_Bool(yes)) << yes;
  for (const wchar_t* no : {L"yes", L"0", L"", L"true ", L"4294967296"})
    EXPECT_FALSE(XStr2Number::Str_Bool(no)) << no;
}

TEST(XStr2Number, HexTextToNumbers) {
  EXPECT_EQ(XStr2Number::HexStr_UInt64(L"AFAFAFAFA"), 0xAFAFAFAFAull);
  EXPECT_EQ(XStr2Number::HexStr_DWORD(L"FAFAFAFA"), 0xFAFAFAFAu);
  // No prefix is understood: the 0 is read and the x ends the number.
  EXPECT_EQ(XStr2Number::HexStr_UInt64(L"0x1F"), 0u);
  EXPECT_EQ(XStr2Number::HexStr_UInt64(L"1fz"), 0x1Fu);
  EXPECT_EQ(XStr2Number::HexStr_UInt64(L" 1F"), 0u);
  // Each digit shifts the value by four bits, so with 17 digits the first one falls out at the
  // top. The 32-bit form keeps the last eight in the same way.
  EXPECT_EQ(XStr2Number::HexStr_UInt64(L"123456789ABCDEF01"), 0x23456789ABCDEF01ull);
  EXPECT_EQ(XStr2Number::HexStr_DWORD(L"123456789"), 0x23456789u);
}

TEST(XStr2Number, HexTextToBytesNeedsTheExactLength) {
  unsigned char bytes[3] = {0x11, 0x22, 0x33};
  EXPECT_TRUE(XStr2Number::HexStrToByteArray(L"0AFF", bytes, 2));
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x33);

  unsigned char untouched[3] = {0x11, 0x22, 0x33};
  // Four digits do not fill three bytes. The length is checked before anything is written, so the
  // array keeps its contents.
  EXPECT_FALSE(XStr2Number::HexStrToByteArray(L"0AFF", untouched, 3));
  EXPECT_EQ(untouched[0], 0x11);
  EXPECT_EQ(untouched[1], 0x22);

  unsigned char odd[2];
  EXPECT_TRUE(XStr2Number::HexStrToByteArray(L"1G2x", odd, 2));
  EXPECT_EQ(odd[0], 0x1);  // a pair that is not hex gives its hex prefix
  EXPECT_EQ(odd[1], 0x2);
}

// Exponents are not read here, so 12e3 gives 12. A fraction followed by a blank counts, but one
// followed directly by a letter is dropped: "1.5 s" gives 1.5 and "1.5x" gives 1.
TEST(XStr2Number, DecimalTextToDouble) {
  struct Case {
    const wchar_t* text;
    double expected;
  };
  const Case cases[] = {
      {L"1", 1},          {L"1.5", 1.5},     {L"0", 0},          {L"-1", -1},
      {L"-1000", -1000},  {L"1000", 1000},   {L"1000.5", 1000.5}, {L"  1.5 s", 1.5},
      {L"+-2", -2},       {L"1.5x", 1},      {L"1.2.3", 1.3},    {L"abc", 0},
      {L".25", 0.25},     {L"", 0},          {L"12e3", 12},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(XStr2Number::Str_Double(c.text), c.expected) << c.text;
  // 400 nines exceed the largest double, about 1.8 * 10^308.
  EXPECT_TRUE(std::isinf(XStr2Number::Str_Double(std::wstring(400, L'9').c_str())));
}

// The part before the e is multiplied by ten to the power after it, and that power may have a
// fraction: 4e0.5 is 4 times the square root of 10. Zero stays 0 for a huge exponent, where 0
// times infinity would give NaN.
TEST(XStr2Number, DecimalTextWithExponent) {
  struct Case {
    const wchar_t* text;
    double expected;
  };
  const Case cases[] = {
      {L"1000.5", 1000.5},   {L"-1000.5", -1000.5}, {L"1.0E+66", 1e66},
      {L"1.0e+66", 1e66},    {L"1.0E-66", 1e-66},   {L"-1.0E+66", -1e66},
      {L"-1.0E-66", -1e-66}, {L"1337E+10", 1.337e13}, {L"4e0.5", 4 * std::sqrt(10.0)},
      {L"0e999", 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(XStr2Number::Str_Double_Exp(c.text), c.expected) << c.text;
  EXPECT_TRUE(std::isinf(XStr2Number::Str_Double_Exp(L"1e999")));
}

}  // namespace
