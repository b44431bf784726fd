/*
 * Checks the string class's own printf-style formatter, whose rules differ from those of C.
 * Arguments arrive as typed values, so a wrong or absent one gives zero or nothing. The same
 * formats can be used to return a new string, to rewrite an existing one, or with an explicit
 * argument list. A broken format empties the whole result, and very large widths are held to a
 * limit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/text/XStr.h"

namespace {

// Reads up to the terminating zero, so only the visible text is compared, not the stored length.
std::wstring W(const XStr& s) { return std::wstring(s.p); }

TEST(XStrFormat, SignedIntegers) {
  EXPECT_EQ(W(XStr::PrintFStatic(L"int: %i", 234)), L"int: 234");
  EXPECT_EQ(W(XStr::PrintFStatic(L"int: %i", -234)), L"int: -234");
  EXPECT_EQ(W(XStr::PrintFStatic(L"int: %d", 0)), L"int: 0");
  // The lowest value has no positive counterpart in 32 bits, so negating it as an int to get its
  // digits would overflow.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d", INT32_MIN)), L"-2147483648");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%03d", 7)), L"007");
  // The sign counts towards the width; zeros go behind it, spaces before it.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%05d", -42)), L"-0042");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%5d", -42)), L"  -42");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+d", 5)), L"+5");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+d", 0)), L"+0");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+05d", 5)), L"+0005");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+d", -5)), L"-5");
  // A width of two or more digits, and a number longer than its width is not cut.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%10d", 5)), L"         5");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%2d", 12345)), L"12345");
}

TEST(XStrFormat, UnsignedAndHex) {
  EXPECT_EQ(W(XStr::PrintFStatic(L"uint: %u", 2147483648u)), L"uint: 2147483648");
  EXPECT_EQ(W(XStr::PrintFStatic(L"uint: %05u", 234)), L"uint: 00234");
  // The values on both sides of 0x80000000 show that hex output treats the top bit as part of the
  // number and not as a sign.
  const struct {
    uint32_t value;
    const wchar_t* expected;
  } hex[] = {{0, L"hex: 0"},
             {0xF00, L"hex: f00"},
             {0xFFFFFFFF, L"hex: ffffffff"},
             {0x7FFFFFFF, L"hex: 7fffffff"},
             {0x80000000, L"hex: 80000000"},
             {0x80000001, L"hex: 80000001"}};
  for (const auto& c : hex) EXPECT_EQ(W(XStr::PrintFStatic(L"hex: %x", c.value)), c.expected) << c.value;
  EXPECT_EQ(W(XStr::PrintFStatic(L"hex: %X", 0xF00)), L"hex: F00");
  EXPECT_EQ(W(XStr::PrintFStatic(L"hex: %08x", 0xF00)), L"hex: 00000f00");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%02X", 0xAB)), L"AB");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%02X", 5)), L"05");
}

TEST(XStrFormat, IntegersTravelAsThirtyTwoBits) {
  // Length letters don't widen anything: 0x100000005 keeps its low 32 bits and prints 5. The
  // conversion letter then decides how those bits are read, so 0xFFFFFFFF is -1 with %d.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%lld", 0x100000005LL)), L"5");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%u", uint64_t{0x1FFFFFFFF})), L"4294967295");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d", 0xFFFFFFFFu)), L"-1");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%x", -1)), L"ffffffff");
}

TEST(XStrFormat, TextsAndCharacters) {
  EXPECT_EQ(W(XStr::PrintFStatic(L"string: %s", L"asdf")), L"string: asdf");
  const XStr owned(L"owned");
  // A string object can be passed directly, without taking its pointer.
  EXPECT_EQ(W(XStr::PrintFStatic(L"[%s]", owned)), L"[owned]");
  const wchar_t* none = nullptr;
  // A null text prints as nothing, not as a placeholder word.
  EXPECT_EQ(W(XStr::PrintFStatic(L"[%s]", none)), L"[]");
  // Width and pad do not apply to texts and characters; length modifiers are skipped.
  EXPECT_EQ(W(XStr::PrintFStatic(L"[%10s]", L"ab")), L"[ab]");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%ls/%lu", L"wide", 7u)), L"wide/7");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%c%5c", L'x', static_cast<wchar_t>(0xE9))), L"x\u00e9");
  // A format that is itself a text with '%' in it is only safe as an argument.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%s", L"100% %s %d")), L"100% %s %d");
}

TEST(XStrFormat, FloatingPoint) {
  // The precision is an upper limit. Trailing zeros are dropped, and so is a bare point: 2.5 with
  // three places stays 2.5, and -14.0 prints as -14.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%f", 0.1)), L"0.1");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%.3f", 2.5)), L"2.5");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%.2f", -14.0)), L"-14");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%.2f", 1.2345)), L"1.23");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+.1f", 1.5)), L"+1.5");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+.1f", -1.5)), L"-1.5");
  // A floating-point zero gets no plus sign, whereas the integer zero above prints +0.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%+.1f", 0.0)), L"0");
  // The width has no effect on floating-point values: 3.25 would otherwise be padded to eight
  // places.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%8.2f|", 3.25f)), L"3.25|");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%.0f", 7.0)), L"7");
}

TEST(XStrFormat, PercentAndSkippedLetters) {
  EXPECT_EQ(W(XStr::PrintFStatic(L"100%% done")), L"100% done");
  // Read from the left as a percent sign, the number, and a percent sign.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%%%d%%", 5)), L"%5%");
  // '-' and '#' are not flags here: they are passed over.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%-5d|%#x", 3, 255)), L"    3|ff");
}

TEST(XStrFormat, MalformedSpecificationEmptiesTheWholeResult) {
  const wchar_t* formats[] = {L"%", L"lone %", L"%5", L"%l", L"%.", L"%1.2.3f", L"ok %d then %..2f"};
  // Both arguments fit usable specifications, so the empty result comes from the format alone. In
  // the last format even the valid part in front is dropped: the result isn't "ok 1 then".
  for (const wchar_t* f : formats) EXPECT_EQ(W(XStr::PrintFStatic(f, 1, 2.0)), L"") << f;
}

TEST(XStrFormat, MissingOrMismatchedArgumentsAreHarmless) {
  // Each specification without an argument prints its neutral value: zero for numbers, nothing for
  // text.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d|%s|%f|%x")), L"0||0|0");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d %s", 7)), L"7 ");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d", L"text")), L"0");
  // The number is not taken for a pointer to text.
  EXPECT_EQ(W(XStr::PrintFStatic(L"[%s]", 42)), L"[]");
  // The fraction is cut off, not rounded. NaN needs a case of its own, because converting it to an
  // integer is undefined in C++.
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d", 3.7)), L"3");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%d", std::nan(""))), L"0");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%.1f", 5)), L"5");
  EXPECT_EQ(W(XStr::PrintFStatic(nullptr, 5)), L"");
}

TEST(XStrFormat, HugeWidthAndPrecisionStayBounded) {
  // This width is too large even for 64 bits, so its digits can't simply be added up in an
  // integer.
  const XStr wide = XStr::PrintFStatic(L"%99999999999999999999d", 1);
  EXPECT_GT(wide.Length(), 1);
  EXPECT_LE(wide.Length(), 100000);
  // The padding goes in front, so the number must survive as the last character even when the
  // width is limited.
  EXPECT_EQ(wide.p[wide.Length() - 1], L'1');
  const XStr precise = XStr::PrintFStatic(L"%.99999999999999999999f", 1.0);
  EXPECT_FALSE(precise.IsEmpty());
}

TEST(XStrFormat, PrintFReplacesTheTextAndKeepsUserData) {
  XStr s(L"old text");
  s.UserData = 77;
  s.PrintF(L"%s-%d", L"new", 3);
  EXPECT_EQ(W(s), L"new-3");
  EXPECT_EQ(s.UserData, 77u);
  // The string may appear among its own arguments.
  s.PrintF(L"[%s]", s);
  EXPECT_EQ(W(s), L"[new-3]");

  XStr target;
  const XFormatArg args[] = {XFormatArg(L"list"), XFormatArg(2)};
  XStr::PrintFV(target, L"%s %u", XFormatArgList{args, 2});
  EXPECT_EQ(W(target), L"list 2");
  // The count bounds the list: with 1, the second entry of the array isn't read and %u prints 0.
  EXPECT_EQ(W(XStr::PrintFStaticV(L"%s %u", XFormatArgList{args, 1})), L"list 0");
}

// One thousand and then two thousand characters, with the string's own buffer holding 128, so the
// output has to grow while it is written.
TEST(XStrFormat, LongResultsLeaveTheInlineBuffer) {
  std::wstring expected;
  for (int i = 0; i < 100; i++) expected += L"0123456789";
  XStr hundred;
  for (int i = 0; i < 100; i++) hundred.Append(L"0123456789");
  EXPECT_EQ(W(XStr::PrintFStatic(L"%s", hundred)), expected);
  EXPECT_EQ(W(XStr::PrintFStatic(L"%s%s", hundred, hundred)), expected + expected);
}

}  // namespace
