#include "rq/charEncodings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rq/wideText.h"

namespace {

std::string encode8(uint32_t c) {
  char out[6];
  return std::string(out, RQ::utf8Encode(c, out));
}

struct decoded {
  size_t used;
  uint32_t codePoint;
};

decoded decode8(const std::string& bytes) {
  decoded d{};
  d.used = RQ::utf8Decode(bytes.data(), d.codePoint, bytes.size());
  return d;
}

std::vector<uint8_t> bytesOf(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(RQCharEncodings, Utf8EncodeUpToSixBytes) {
  EXPECT_EQ(encode8(0x41), "A");
  EXPECT_EQ(encode8(0xE9), "\xC3\xA9");
  EXPECT_EQ(encode8(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(encode8(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(encode8(0xD800), "\xED\xA0\x80");
  EXPECT_EQ(encode8(0x7FFFFFFF), "\xFD\xBF\xBF\xBF\xBF\xBF");
  EXPECT_EQ(RQ::utf8Encode(0x80000000, nullptr), 0u);
  EXPECT_EQ(RQ::utf8Encode(0x200000, nullptr), 5u);
}

TEST(RQCharEncodings, Utf8DecodeTable) {
  const struct {
    std::string bytes;
    size_t used;
    uint32_t codePoint;
  } cases[] = {
      {"A", 1, 0x41},
      {std::string("\0A", 2), 0, 0},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\xA0\x80", 3, 0xD800},      // surrogates decode
      {"\xF4\x90\x80\x80", 4, 0x110000},  // so do values above U+10FFFF
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
      {"\xC0\x80", 0, 0},          // overlong zero
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x80\x8F", 0, 0},      // overlong
      {"\xE0\x80\x90", 0, 0},      // overlong U+0010
      {"\xE0\x80\xAF", 0, 0},      // overlong "/"
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
      {"\xE2\x82", 0, 0},          // cut short
      {"\x80", 0, 0},              // a lone continuation byte
      {"\xFE", 0, 0},
      {"\xFF", 0, 0},
      {"\xC3\x28", 0, 0},  // a continuation byte missing
  };
  for (const auto& c : cases) {
    const decoded d = decode8(c.bytes);
    EXPECT_EQ(d.used, c.used) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
  }
  uint32_t c = 1;
  EXPECT_EQ(RQ::utf8Decode("\xE2\x82\xAC", c, 2), 0u);
  EXPECT_EQ(RQ::utf8Decode("A", c, 0), 0u);
  EXPECT_EQ(RQ::utf8DecodeZ("\xE2\x82", c), 0u);  // the terminator is no continuation byte
  EXPECT_EQ(RQ::utf8DecodeZ("\xE2\x82\xAC", c), 3u);
  EXPECT_EQ(c, 0x20ACu);

  // Every value round-trips through the encoder and both decoders.
  for (uint32_t v : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x1FFFFFu, 0x200000u, 0x3FFFFFFu, 0x4000000u}) {
    const std::string bytes = encode8(v);
    EXPECT_EQ(decode8(bytes).codePoint, v);
    EXPECT_EQ(RQ::utf8DecodeZ(bytes.c_str(), c), bytes.size());
  }
}

TEST(RQCharEncodings, DecodeNextAndValidation) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xFF" "b";
  size_t pos = 0;
  EXPECT_EQ(RQ::utf8DecodeNext(text.data(), pos, text.size()), 0x61u);
  EXPECT_EQ(RQ::utf8DecodeNext(text.data(), pos, text.size()), 0xE9u);
  EXPECT_EQ(RQ::utf8DecodeNext(text.data(), pos, text.size()), 0x20ACu);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(RQ::utf8DecodeNext(text.data(), pos, text.size()), 0u);
  EXPECT_EQ(pos, 6u);  // stays on the invalid byte
  EXPECT_TRUE(RQ::isValidUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_TRUE(RQ::isValidUtf8(""));
  EXPECT_FALSE(RQ::isValidUtf8("caf\xE9"));  // Windows-1252 bytes are no UTF-8
  EXPECT_FALSE(RQ::isValidUtf8("\xC0\xAF"));
}

// Each byte that begins no sequence that decodes becomes U+FFFD; the rest stays as it is.
TEST(RQCharEncodings, RepairedUtf8ReplacesEachStrayByte) {
  const std::string zeroInside("a\0b", 3);
  const struct {
    std::string bytes;
    std::string repaired;
  } cases[] = {
      {"", ""},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},
      {"\xFF\xFE" "ab", "\xEF\xBF\xBD\xEF\xBF\xBD" "ab"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80" "\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC"},
      {zeroInside, zeroInside},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RQ::utf8Repaired(c.bytes), c.repaired) << c.bytes;
    EXPECT_TRUE(RQ::isValidUtf8(RQ::utf8Repaired(c.bytes).c_str())) << c.bytes;
  }
}

TEST(RQCharEncodings, Utf16Table) {
  uint16_t units[2];
  EXPECT_EQ(RQ::utf16Encode(0x1F600, units), 2u);
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
  EXPECT_EQ(RQ::utf16Encode(0x10FFFF, units), 2u);
  EXPECT_EQ(units[0], 0xDBFF);
  EXPECT_EQ(units[1], 0xDFFF);
  EXPECT_EQ(RQ::utf16Encode(0x110000, units), 1u);
  EXPECT_EQ(units[0], 0x3F);
  EXPECT_EQ(RQ::utf16Encode(0xDC00, units), 1u);
  EXPECT_EQ(units[0], 0xDC00);

  uint32_t c;
  const uint16_t lone[] = {0xD83D, 0x0041};
  EXPECT_EQ(RQ::utf16Decode(lone, c, 2), 1u);
  EXPECT_EQ(c, 0xD83Du);
  const uint16_t pair[] = {0xD83D, 0xDE00};
  EXPECT_EQ(RQ::utf16Decode(pair, c, 2), 2u);
  EXPECT_EQ(c, 0x1F600u);
  EXPECT_EQ(RQ::utf16Decode(pair, c, 1), 1u);  // one unit available: the unit itself
  EXPECT_EQ(c, 0xD83Du);
  EXPECT_EQ(RQ::utf16Decode(pair, c, 0), 0u);
  const uint16_t zero[] = {0, 0x41};
  EXPECT_EQ(RQ::utf16Decode(zero, c, 2), 0u);

  const uint16_t text[] = {0x41, 0xE9, 0xD83D, 0xDE00, 0, 0x42};
  EXPECT_EQ(RQ::utf16ToUtf8(text, 6), "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(RQ::utf16ToUtf8(text, 3), "A\xC3\xA9\xED\xA0\xBD");  // a cut pair keeps its high half
  size_t pos = 0;
  EXPECT_EQ(RQ::utf16DecodeNext(text, pos, 6), 0x41u);
  EXPECT_EQ(RQ::utf16DecodeNext(text, pos, 6), 0xE9u);
  EXPECT_EQ(RQ::utf16DecodeNext(text, pos, 6), 0x1F600u);
  EXPECT_EQ(pos, 4u);
}

TEST(RQCharEncodings, Windows1252Table) {
  uint32_t c;
  uint8_t b;
  EXPECT_TRUE(RQ::unicodeToCp1252(b, 0x20AC));
  EXPECT_EQ(b, 0x80);
  EXPECT_TRUE(RQ::unicodeToCp1252(b, 0x178));
  EXPECT_EQ(b, 0x9F);
  EXPECT_FALSE(RQ::unicodeToCp1252(b, 0x81));
  EXPECT_FALSE(RQ::unicodeToCp1252(b, 0));
  EXPECT_FALSE(RQ::unicodeToCp1252(b, 0x4E2D));
  EXPECT_FALSE(RQ::cp1252ToUnicode(c, 0x9D));
  EXPECT_FALSE(RQ::cp1252ToUnicode(c, 0));
  EXPECT_TRUE(RQ::cp1252ToUnicode(c, 0x9F));
  EXPECT_EQ(c, 0x178u);
  EXPECT_TRUE(RQ::cp1252ToUnicode(c, 0xE9));
  EXPECT_EQ(c, 0xE9u);
  // The five empty places, and a round trip of every other byte.
  int empty = 0;
  for (int byte = 1; byte < 256; ++byte) {
    if (!RQ::cp1252ToUnicode(c, static_cast<uint8_t>(byte))) {
      ++empty;
      continue;
    }
    ASSERT_TRUE(RQ::unicodeToCp1252(b, c));
    EXPECT_EQ(b, byte);
  }
  EXPECT_EQ(empty, 5);

  EXPECT_EQ(RQ::utf8ToCp1252("\xE4\xB8\xAD", 3), "?");
  EXPECT_EQ(RQ::utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC", 9), "caf\xE9 \x80");
  EXPECT_EQ(RQ::utf8ToCp1252("ab\xFF" "cd", 5), "ab");  // stops at an invalid sequence
  EXPECT_EQ(RQ::utf8ToCp1252("a\0b", 3), "a");
}

TEST(RQCharEncodings, ByteOrderMarksBecomeUtf8) {
  auto normalized = [](std::vector<uint8_t> bytes, bool expectMark) {
    EXPECT_EQ(RQ::normalizeToUtf8(bytes), expectMark);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(normalized(bytesOf({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}), true), "AB");
  EXPECT_EQ(normalized(bytesOf({0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE}), true),
            "A\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(normalized(bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x42}), true), "A");  // odd byte ignored
  EXPECT_EQ(normalized(bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00}), true), "A");
  EXPECT_EQ(normalized(bytesOf({0xEF, 0xBB, 0xBF, 0x41}), true), "A");
  EXPECT_EQ(normalized(bytesOf({0x41, 0x42}), false), "AB");
  EXPECT_EQ(normalized(bytesOf({0xFE}), false), "\xFE");
  // Text without a mark is left alone, even when it is UTF-16 in fact.
  EXPECT_EQ(normalized(bytesOf({0x41, 0x00}), false), std::string("A\0", 2));
}

TEST(RQCharEncodings, WideTextStopsAtZeroAndReplacesNonScalars) {
  const wchar_t text[] = {L'a', 0xE9, 0x1F600, 0xD800, 0x110000, 0, L'b'};
  EXPECT_EQ(RQ::wideToUTF8(text, 7), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(RQ::wideToUTF8(text), RQ::wideToUTF8(text, 7));
  EXPECT_EQ(RQ::wideToUTF8(text, 2), "a\xC3\xA9");
}

}  // namespace
