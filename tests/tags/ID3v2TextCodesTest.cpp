// The text conversions between frame encodings and UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tags/id3v2/ID3v2Parser.h"
#include "tags/id3v2/ID3v2TextCodes.h"

using namespace id3parser;

namespace {

std::string Cp(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> b(bytes);
  return cp1252ToUtf8(b.data(), b.size());
}

bool Valid(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> b(bytes);
  return isValidUtf8(b.data(), b.size());
}

}  // namespace

TEST(ID3v2TextCodesTest, WindowsCodePageBothWays) {
  EXPECT_EQ(Cp({0x80}), "\xE2\x82\xAC");
  // 0x81 is unassigned in the code page, so it turns into a question mark, as does a character the
  // code page lacks on the way back.
  EXPECT_EQ(Cp({0x81}), "?");
  EXPECT_EQ(Cp({0x9F}), "\xC5\xB8");
  // A zero byte ends the text, even when the given length goes further.
  EXPECT_EQ(Cp({'a', 0xE9, 0, 'b'}), "a\xC3\xA9");
  EXPECT_EQ(utf8ToCp1252("\xE2\x82\xAC", 3), "\x80");
  EXPECT_EQ(utf8ToCp1252("\xE4\xB8\xAD", 3), "?");
}

TEST(ID3v2TextCodesTest, LatinOneHasNoCodePageCharacters) {
  const uint8_t b80[] = {0x80};
  EXPECT_EQ(latin1ToUtf8(b80, 1), "?");
  EXPECT_EQ(utf8ToLatin1("\xC3\xA9", 2), "\xE9");
  EXPECT_EQ(utf8ToLatin1("\xE2\x82\xAC", 3), "?");
}

TEST(ID3v2TextCodesTest, Utf8Validity) {
  EXPECT_FALSE(Valid({0xC3, 0x28}));
  // C0 AF and E0 80 AF are overlong forms of the slash, which has to be one byte.
  EXPECT_FALSE(Valid({0xC0, 0xAF}));
  EXPECT_FALSE(Valid({0xE0, 0x80, 0xAF}));
  EXPECT_FALSE(Valid({0xF4, 0x8F, 0xBF, 0xBF}));  // U+10FFFF lies above the 20-bit range
  EXPECT_TRUE(Valid({0xC3, 0xA9}));
  EXPECT_TRUE(Valid({0xF0, 0x9F, 0x8E, 0xB5}));  // U+1F3B5
  EXPECT_TRUE(Valid({}));
  EXPECT_TRUE(isValidUtf8(nullptr, 0));
}

TEST(ID3v2TextCodesTest, DamagedUtf8FallsBackToTheCodePageUnlessStrict) {
  const uint8_t e9[] = {0xE9};
  // Without strict, a failed check means the whole text is taken as code page bytes.
  EXPECT_EQ(utf8OrCp1252ToUtf8(e9, 1, false), "\xC3\xA9");
  EXPECT_THROW(utf8OrCp1252ToUtf8(e9, 1, true), parseError);
  const uint8_t ok[] = {'o', 'k'};
  EXPECT_EQ(utf8OrCp1252ToUtf8(ok, 2, true), "ok");
}

TEST(ID3v2TextCodesTest, Utf16) {
  // On a little-endian machine 0x4100 lies in memory as 00 41, the big-endian form of 'A'.
  const char16_t be[] = {0x4100, 0x4200};
  EXPECT_EQ(utf16BeToUtf8(be, 2), "AB");
  const char16_t lone[] = {0xD800};
  // A lone surrogate is not replaced but written as a three-byte sequence, which is not valid
  // UTF-8.
  EXPECT_EQ(utf16ToUtf8(lone, 1), "\xED\xA0\x80");
  const char16_t pair[] = {0xD83C, 0xDFB5, 0, 'x'};
  // The zero unit ends the text, so the 'x' behind it is left out.
  EXPECT_EQ(utf16ToUtf8(pair, 4), "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x8E\xB5", 4), std::u16string(u"\xD83C\xDFB5"));
  // A stray continuation byte ends the text.
  EXPECT_EQ(utf8ToUtf16("ab\x80\x63", 4), std::u16string(u"ab"));
}
