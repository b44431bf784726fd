/*
 * Checks the conversions between wide text and bytes in UTF-8, Windows-1252 and little-endian
 * UTF-16, mostly through tables of exact bytes and the characters they must give. Two small
 * helpers run the strict and the replacing UTF-8 decoder on raw byte lists and return just the
 * characters counted. The encoder tests feed strict output back into the strict decoder, so the
 * two directions check each other. Conversions that write a whole text are called first without an
 * output to learn the size, then again with a buffer of that size. Single characters above 0xFFFF
 * appear throughout, so the tests rely on a 32-bit wchar_t.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"
#include "foundation/text/XStrConv.h"

namespace {

std::wstring DecodeBytes(const std::vector<unsigned char>& bytes) {
  // Decoded without a terminating zero in the input, so ASan sees any read past it.
  std::vector<char> input(bytes.begin(), bytes.end());
  // A character takes at least one input byte, so one slot per byte is enough, with one more to
  // spare for a terminator.
  std::vector<wchar_t> out(input.size() + 1);
  const size_t n = XStrConv::Decode(input.data(), input.size(), out.data());
  // The result is cut by the returned count, not at a zero, so a wrong count fails the comparison
  // even when the characters are right.
  return std::wstring(out.data(), n);
}

// Everything before the first bad sequence is kept and nothing after it: 41 80 42 gives only "A",
// although 42 is a valid letter. This strict decoder still accepts the old five- and six-byte
// forms, surrogates and values past Unicode, so its output isn't limited to valid code points.
TEST(XStrConv, Utf8DecodingStopsAtTheFirstBadSequence) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::wstring expected;
  };
  // A lead byte gives its low bits and each continuation byte six more: C3 A9 is (3 << 6) | 0x29 =
  // 0xE9. A form is overlong when its value would fit a shorter one: E0 9F BF is 0x7FF, which two
  // bytes can hold, so it is refused, while E0 A0 80 is 0x800 and passes as the smallest
  // three-byte value.
  const Case cases[] = {
      {"two-byte", {0x41, 0xC3, 0xA9, 0x42}, L"A\u00E9B"},
      {"three-byte", {0xE2, 0x82, 0xAC}, L"\u20AC"},
      {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, L"\U0001F600"},
      {"five-byte", {0xF8, 0x88, 0x80, 0x80, 0x80}, std::wstring(1, wchar_t(0x200000))},
      {"six-byte", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, std::wstring(1, wchar_t(0x7FFFFFFF))},
      {"surrogates are not checked", {0xED, 0xA0, 0x80}, std::wstring(1, wchar_t(0xD800))},
      {"beyond U+10FFFF is not checked", {0xF4, 0x90, 0x80, 0x80}, std::wstring(1, wchar_t(0x110000))},
      {"overlong C0 80", {0x41, 0xC0, 0x80, 0x42}, L"A"},
      {"overlong C1 BF", {0x41, 0xC1, 0xBF}, L"A"},
      {"lone continuation", {0x41, 0x80, 0x42}, L"A"},
      {"FE", {0x41, 0xFE, 0x42}, L"A"},
      {"FF", {0x41, 0xFF}, L"A"},
      {"bad continuation", {0x41, 0xC3, 0x41}, L"A"},
      {"cut at the end", {0x41, 0xE2, 0x82}, L"A"},
      {"lead byte last", {0x41, 0xF0}, L"A"},
      {"zero byte ends the text", {0x41, 0x00, 0x42}, L"A"},
      // Overlong forms of '/' must never decode to '/'.
      {"overlong 3-byte slash", {0x41, 0xE0, 0x80, 0xAF}, L"A"},
      {"overlong 3-byte below U+0800", {0x41, 0xE0, 0x9F, 0xBF}, L"A"},
      {"overlong 4-byte", {0x41, 0xF0, 0x8F, 0xBF, 0xBF}, L"A"},
      {"overlong 5-byte", {0x41, 0xF8, 0x87, 0xBF, 0xBF, 0xBF}, L"A"},
      {"overlong 6-byte", {0x41, 0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}, L"A"},
      {"smallest 3-byte", {0xE0, 0xA0, 0x80}, L"\u0800"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeBytes(c.bytes), c.expected) << c.what;
}

// Runs of ASCII are decoded eight bytes at a time: a character of several bytes, a zero
// byte or damage at any place before, in or after such a run is found where it is.
TEST(XStrConv, Utf8DecodingFindsEveryBreakInLongAsciiRuns) {
  // One thing to place inside a run of letters, with what it adds to the output and whether
  // decoding stops there.
  struct Break {
    const char* what;
    std::vector<unsigned char> bytes;
    std::wstring decoded;  // what it decodes to
    bool ends;             // the text ends there
  };
  // 7F and 80 sit on either side of the ASCII limit: the first must pass as an ordinary character,
  // the second must end the text.
  const Break breaks[] = {{"two-byte", {0xC3, 0xA9}, L"\u00E9", false},
                          {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, L"\U0001F600", false},
                          {"zero byte", {0x00}, L"", true},
                          {"lone continuation", {0x80}, L"", true},
                          {"overlong slash", {0xC0, 0xAF}, L"", true},
                          {"DEL, the last ASCII", {0x7F}, L"\x7F", false}};
  // Up to 19 letters in front put the break at every offset of the first two groups of eight and
  // into a third. The lengths behind it are nothing, less than a group, exactly one group, and a
  // group plus five.
  for (const Break& b : breaks)
    for (size_t before = 0; before <= 19; ++before)
      for (size_t after : {size_t{0}, size_t{1}, size_t{8}, size_t{13}}) {
        std::vector<unsigned char> bytes;
        std::wstring expected;
        for (size_t i = 0; i < before; ++i) {
          // Neighbouring letters differ, so a dropped, doubled or shifted character changes the
          // text and is caught.
          bytes.push_back(static_cast<unsigned char>('a' + i % 26));
          expected.push_back(static_cast<wchar_t>('a' + i % 26));
        }
        bytes.insert(bytes.end(), b.bytes.begin(), b.bytes.end());
        expected += b.decoded;
        for (size_t i = 0; i < after; ++i) {
          bytes.push_back(static_cast<unsigned char>('A' + i % 26));
          // The letters behind an ending break are still in the input but not in the expected
          // text, so decoding on past the break fails here.
          if (!b.ends) expected.push_back(static_cast<wchar_t>('A' + i % 26));
        }
        EXPECT_EQ(DecodeBytes(bytes), expected) << b.what << " behind " << before << ", " << after << " after";
      }
}

// Uses the same buffer size as the strict helper. It is enough here too, because in the worst case
// each damaged byte becomes one U+FFFD.
std::wstring DecodeReplacingBytes(const std::vector<unsigned char>& bytes) {
  std::vector<char> input(bytes.begin(), bytes.end());
  std::vector<wchar_t> out(input.size() + 1);
  const size_t n = XStrConv::DecodeReplacing(input.data(), input.size(), out.data());
  return std::wstring(out.data(), n);
}

// Damage reads as U+FFFD, one per maximal ill-formed piece, and the text goes on after it.
TEST(XStrConv, Utf8DecodingWithReplacementKeepsGoing) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    std::wstring expected;
  };
  // A piece is as long as its bytes could still begin a valid character. E2 82 is a good start, so
  // with 42 behind it the two bytes give one U+FFFD and 42 is read afresh as "B". F4 90 can't
  // begin anything valid, so F4 stands alone and each of the three continuation bytes is its own
  // piece, four in total. Unlike the strict decoder, this one refuses surrogates and values past
  // U+10FFFF, and a zero byte is replaced instead of ending the text.
  const Case cases[] = {
      {"plain", {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, L"A\u00E9\u20AC\U0001F600"},
      {"Windows-1252 byte", {0x63, 0x61, 0x66, 0xE9, 0x21}, L"caf\uFFFD!"},
      {"lone continuation", {0x41, 0x80, 0x42}, L"A\uFFFDB"},
      {"FE FF", {0x41, 0xFE, 0xFF, 0x42}, L"A\uFFFD\uFFFDB"},
      {"bad continuation", {0x41, 0xC3, 0x41}, L"A\uFFFDA"},
      {"cut-off piece is one character", {0x41, 0xE2, 0x82, 0x42}, L"A\uFFFDB"},
      {"cut at the end", {0x41, 0xF0, 0x9F, 0x98}, L"A\uFFFD"},
      {"zero byte", {0x41, 0x00, 0x42}, L"A\uFFFDB"},
      {"overlong slash", {0xC0, 0xAF}, L"\uFFFD\uFFFD"},
      {"overlong 3-byte", {0xE0, 0x80, 0xAF}, L"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", {0xED, 0xA0, 0x80}, L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"largest", {0xF4, 0x8F, 0xBF, 0xBF}, std::wstring(1, wchar_t(0x10FFFF))},
      {"last before surrogates", {0xED, 0x9F, 0xBF}, L"\uD7FF"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeReplacingBytes(c.bytes), c.expected) << c.what;
}

TEST(XStrConv, Utf8EncodingUsesTheStandardLayoutAndSkipsTopBitValues) {
  // One value for each sequence length, then one with the top bit set, which adds no bytes, then a
  // surrogate, which is encoded like any other three-byte value.
  const wchar_t text[] = {L'A', 0x7FF, 0xFFFF, 0x10FFFF, 0x3FFFFFF, 0x7FFFFFFF,
                          static_cast<wchar_t>(0x80000000u), 0xD800, 0};
  std::string expected = "A\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xFB\xBF\xBF\xBF\xBF"
                         "\xFD\xBF\xBF\xBF\xBF\xBF\xED\xA0\x80";
  // With a null output the call only measures. The lengths 1+2+3+4+5+6+3 make 24 bytes, and the
  // terminating zero makes 25.
  const size_t measured = XStrConv::Encode(text, nullptr);
  EXPECT_EQ(measured, expected.size() + 1);
  std::vector<char> out(measured);
  EXPECT_EQ(XStrConv::Encode(text, out.data()), measured);
  // Built without a length, so this also proves that the zero was written at the end.
  EXPECT_EQ(std::string(out.data()), expected);
  EXPECT_EQ(XStrConv::Encode(L"", nullptr), 1u);
}

// The one UTF-8 encoder at every edge of every sequence length, in both forms: strict
// output is always well-formed (checked against the strict decoder), the generalised form
// keeps surrogates and values past U+10FFFF in the old layout.
TEST(XStrConv, OneCharacterEncodesAtEveryRangeEdgeInBothForms) {
  using Form = XStrConv::Utf8Form;
  // The strict and generalised columns are equal up to 0x10FFFF except for the surrogates, where
  // strict output becomes EF BF BD, the encoding of U+FFFD.
  struct Case {
    uint32_t c;
    const char* strict;
    const char* generalised;
  };
  // Rows come in pairs around each limit, because an off-by-one in a range test shows only there.
  // 0x7FF still fits two bytes as DF BF, while 0x800 needs three: E0, then 80 | 0x20 = A0, then
  // 80.
  const Case cases[] = {
      {0x00, "\x00", "\x00"},
      {0x7F, "\x7F", "\x7F"},
      {0x80, "\xC2\x80", "\xC2\x80"},
      {0x7FF, "\xDF\xBF", "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD", "\xED\xA0\x80"},  // first surrogate
      {0xDBFF, "\xEF\xBF\xBD", "\xED\xAF\xBF"},
      {0xDC00, "\xEF\xBF\xBD", "\xED\xB0\x80"},
      {0xDFFF, "\xEF\xBF\xBD", "\xED\xBF\xBF"},  // last surrogate
      {0xE000, "\xEE\x80\x80", "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD", "\xF4\x90\x80\x80"},  // past Unicode
      {0x1FFFFF, "\xEF\xBF\xBD", "\xF7\xBF\xBF\xBF"},
      {0x200000, "\xEF\xBF\xBD", "\xF8\x88\x80\x80\x80"},
      {0x3FFFFFF, "\xEF\xBF\xBD", "\xFB\xBF\xBF\xBF\xBF"},
      {0x4000000, "\xEF\xBF\xBD", "\xFC\x84\x80\x80\x80\x80"},
      {0x7FFFFFFF, "\xEF\xBF\xBD", "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // An expected text of one zero byte is the NUL character itself.
    const std::string strict = c.c == 0 ? std::string(1, '\0') : std::string(c.strict);
    const std::string generalised = c.c == 0 ? std::string(1, '\0') : std::string(c.generalised);
    std::string out;
    // No form is passed, which pins the default to strict.
    XStrConv::AppendUTF8(out, c.c);
    EXPECT_EQ(out, strict) << std::hex << c.c;
    // Emptied so that the second form is compared on its own.
    out.clear();
    XStrConv::AppendUTF8(out, c.c, Form::Generalised);
    EXPECT_EQ(out, generalised) << std::hex << c.c;

    // The fixed-size variant writes into a caller's array and returns the number of bytes. The
    // text is rebuilt from that number, so no terminator is expected.
    char bytes[XStrConv::kMaxUTF8Bytes];
    EXPECT_EQ(XStrConv::EncodeUTF8(c.c, bytes, Form::Strict), strict.size()) << std::hex << c.c;
    EXPECT_EQ(std::string(bytes, strict.size()), strict) << std::hex << c.c;
    // Zero is left out because the strict decoder takes a zero byte as the end of the text and
    // would return no characters.
    if (c.c != 0) {
      std::vector<unsigned char> raw(strict.begin(), strict.end());
      EXPECT_EQ(DecodeBytes(raw).size(), 1u) << "strict output is well-formed: " << std::hex << c.c;
    }
  }
}

TEST(XStrConv, Utf8RoundTripsEveryValueUpTo31Bits) {
  // The last value of each sequence length is followed by the first of the next, such as 0x7F and
  // 0x80. Zero can't be a sample, since it would end the text.
  const wchar_t samples[] = {0x01, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000,
                             0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
  for (wchar_t c : samples) {
    const wchar_t text[] = {c, 0};
    XStr s(text);
    const XStr back = XStr::FromUTF8(s.GetUTF8());
    // NumChars counts the terminating zero, so one character gives 2.
    EXPECT_EQ(back.NumChars, 2) << std::hex << static_cast<int>(c);
    EXPECT_EQ(back.p[0], c) << std::hex << static_cast<int>(c);
  }
}

TEST(XStrConv, Windows1252FollowsTheCodePage) {
  EXPECT_EQ(XStrConv::AnsiToWide(0x80), 0x20AC);
  EXPECT_EQ(XStrConv::AnsiToWide(0x9F), 0x0178);
  EXPECT_EQ(XStrConv::AnsiToWide(0xA0), 0xA0);
  EXPECT_EQ(XStrConv::AnsiToWide(0x41), 0x41);
  // The five bytes to which the code page gives no character; they read as an underscore.
  for (unsigned char unassigned : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(XStrConv::AnsiToWide(unassigned), L'_') << int(unassigned);

  // The cast is needed where char is signed: 0x80 would otherwise compare as -128.
  EXPECT_EQ(static_cast<unsigned char>(XStrConv::WideToAnsi(0x20AC)), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(XStrConv::WideToAnsi(0x0178)), 0x9F);
  EXPECT_EQ(static_cast<unsigned char>(XStrConv::WideToAnsi(0xFF)), 0xFF);
  // 0x0080 and 0x009F look like valid bytes, but the code page uses those bytes for other
  // characters, so the value must not be passed through as it is.
  for (wchar_t unheld : {0x0100, 0x0080, 0x0081, 0x009F, 0x1F600, -5})
    EXPECT_EQ(XStrConv::WideToAnsi(unheld), '_') << std::hex << static_cast<int>(unheld);

  // Every byte the code page assigns comes back unchanged.
  for (int b = 1; b < 256; ++b) {
    const wchar_t w = XStrConv::AnsiToWide(static_cast<unsigned char>(b));
    // An underscore usually means an unassigned byte, which can't come back. The second condition
    // keeps the real underscore in the check.
    if (w != L'_' || b == '_') {
      EXPECT_EQ(static_cast<unsigned char>(XStrConv::WideToAnsi(w)), b) << b;
    }
  }
}

TEST(XStrConv, AnsiConversionsMeasureFirstAndCountTheZero) {
  // Three characters and the zero make 4, which is exactly the size of the arrays below.
  EXPECT_EQ(XStrConv::DecodeAnsi("ab\x80", nullptr), 4u);
  wchar_t wide[4];
  EXPECT_EQ(XStrConv::DecodeAnsi("ab\x80", wide), 4u);
  EXPECT_EQ(std::wstring(wide), L"ab\u20AC");
  EXPECT_EQ(XStrConv::EncodeAnsi(L"ab\u20AC", nullptr), 4u);
  char narrow[4];
  XStrConv::EncodeAnsi(L"ab\u20AC", narrow);
  EXPECT_STREQ(narrow, "ab\x80");
  // A null text is measured like an empty one: just the zero.
  EXPECT_EQ(XStrConv::DecodeAnsi(nullptr, nullptr), 1u);
}

}  // namespace

// UTF-16 little-endian, as the logs and the tag script's exchange file hold it: pairs
// join, a surrogate without its partner (at the end, before another character, or a low
// one alone) reads as U+FFFD, and every character moves past exactly its own units.
TEST(XStrConv, Utf16LittleEndianJoinsPairsAndReplacesLoneSurrogates) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> characters;
  };
  // A pair joins as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): D83D DE00 is 0x10000 +
  // 0xF400 + 0x200 = 0x1F600. In the row with two high surrogates, only the first is lone; the
  // second must remain available for its partner.
  const Case cases[] = {
      {{0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20}, {0x41, 0xE9, 0x20AC}},
      {{0x3D, 0xD8, 0x00, 0xDE}, {0x1F600}},
      {{0xFF, 0xDB, 0xFF, 0xDF}, {0x10FFFF}},
      {{0x3D, 0xD8}, {0xFFFD}},
      {{0x3D, 0xD8, 0x41, 0x00}, {0xFFFD, 0x41}},
      {{0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}, {0xFFFD, 0x1F600}},
      {{0x00, 0xDE, 0x41, 0x00}, {0xFFFD, 0x41}},
      {{0x41, 0x00, 0x42}, {0x41}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> read;
    // The reader moves the position itself, by one unit or two, so the loop has no step of its
    // own. Testing at + 1 leaves an odd last byte unread and also holds for empty input, where
    // subtracting from the size would wrap around.
    for (size_t at = 0; at + 1 < c.bytes.size();) read.push_back(XStrConv::ReadUTF16LE(c.bytes.data(), c.bytes.size(), at));
    EXPECT_EQ(read, c.characters) << ::testing::PrintToString(c.bytes);
  }
}
