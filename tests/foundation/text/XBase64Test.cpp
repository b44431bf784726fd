/*
 * Checks Base64 encoding and decoding, from the raw calls that fill a caller's memory up to the
 * helpers that work on whole texts. Raw calls take the available room through a size pointer and
 * report the length through the same pointer, so callers can ask for the size first and then
 * decode. The small helpers below wrap this for most round trips, while the tests on room, null
 * pointers and buffers call the functions directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text/XBase64.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

namespace {

// NumChars includes the terminator, hence the 1 taken off; an empty text has NumChars 1 and gives
// an empty string. Narrowing loses nothing, as Base64 text is plain ASCII.
std::string Narrow(const XStr& s) {
  std::string out;
  for (int i = 0; i < s.NumChars - 1; ++i) out.push_back(static_cast<char>(s.p[i]));
  return out;
}

std::string Encode(const std::string& bytes, int flags) {
  return Narrow(XBase64::EncodeToStr(bytes.data(), bytes.size(), flags));
}

// The first call has no output and serves only to learn the size; its false result is expected and
// ignored. The second call must succeed with exactly that much room.
std::string Decode(const std::string& text) {
  size_t size = 0;
  XBase64::Decode(text.data(), text.size(), nullptr, &size);
  std::string out(size, '\0');
  EXPECT_TRUE(XBase64::Decode(text.data(), text.size(), out.data(), &size));
  out.resize(size);
  return out;
}

}  // namespace

TEST(XBase64, EncodesThePublishedTestVectors) {
  struct Case {
    const char* bytes;
    const char* padded;
    const char* unpadded;
  };
  // One byte fills two characters and two bytes fill three; padding brings each up to four.
  // Decoding must accept both forms.
  const Case cases[] = {
      {"Man", "TWFu", "TWFu"},       {"M", "TQ==", "TQ"},         {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},         {"foo", "Zm9v", "Zm9v"},     {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encode(c.bytes, XBase64::NoLineBreaks), c.padded);
    EXPECT_EQ(Encode(c.bytes, XBase64::NoLineBreaks | XBase64::NoPadding), c.unpadded);
    EXPECT_EQ(Decode(c.padded), c.bytes);
    EXPECT_EQ(Decode(c.unpadded), c.bytes);
  }
}

TEST(XBase64, BreaksLinesAfterSeventySixCharactersButNotAfterTheLast) {
  std::string bytes;
  // 57 bytes are 19 groups of three and give 19 * 4 = 76 characters, exactly one full line. The
  // 58th byte starts the second line, as OQ==.
  for (int i = 0; i < 58; ++i) bytes.push_back(static_cast<char>(i));
  const std::string one = Encode(bytes.substr(0, 57), 0);
  EXPECT_EQ(one.size(), 76u);
  EXPECT_EQ(one.find('\r'), std::string::npos);
  const std::string two = Encode(bytes, 0);
  EXPECT_EQ(two,
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\nOQ==");
  EXPECT_EQ(Encode(bytes, XBase64::NoLineBreaks).find('\r'), std::string::npos);
  EXPECT_EQ(Decode(two), bytes);
}

TEST(XBase64, EncodedLengthCoversTheTextAndItsLineBreaks) {
  EXPECT_EQ(XBase64::EncodedLength(0, XBase64::NoLineBreaks), 0u);
  EXPECT_EQ(XBase64::EncodedLength(1, XBase64::NoLineBreaks), 4u);
  EXPECT_EQ(XBase64::EncodedLength(3, XBase64::NoLineBreaks), 4u);
  // An upper bound and not the exact length: the text of 57 bytes has 76 characters and no line
  // break, yet four more are reserved.
  EXPECT_EQ(XBase64::EncodedLength(57, 0), 76u + 2 + 2);
  EXPECT_EQ(XBase64::EncodedLength(58, 0), 80u + 2 + 2);
  // A size too large to compute stays at the maximum instead of wrapping round to a small number,
  // which would pass for enough room.
  EXPECT_EQ(XBase64::EncodedLength(SIZE_MAX, 0), SIZE_MAX);
}

TEST(XBase64, EncodeRefusesNullPointersAndTooLittleRoom) {
  const char bytes[] = "abcd";
  char out[16];
  size_t length = sizeof out;
  EXPECT_FALSE(XBase64::Encode(nullptr, 4, out, &length, 2, false));
  EXPECT_FALSE(XBase64::Encode(bytes, 4, nullptr, &length, 2, false));
  EXPECT_FALSE(XBase64::Encode(bytes, 4, out, nullptr, 2, false));
  // Four bytes need two groups, so 8 characters; 7 is one too few.
  length = 7;
  EXPECT_FALSE(XBase64::Encode(bytes, 4, out, &length, 2, false));
  length = 8;
  EXPECT_TRUE(XBase64::Encode(bytes, 4, out, &length, 2, false));
  // On success the variable changes its meaning from available room to characters written.
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::string(out, 8), "YWJjZA==");
  // A terminator needs one byte more than the one-line text itself.
  length = 8;
  EXPECT_FALSE(XBase64::Encode(bytes, 4, out, &length, 2, true));
  length = 9;
  EXPECT_TRUE(XBase64::Encode(bytes, 4, out, &length, 2, true));
  EXPECT_STREQ(out, "YWJjZA==");
}

TEST(XBase64, DecodingSkipsEverythingOutsideTheAlphabet) {
  EXPECT_EQ(Decode("TW\r\nFu"), "Man");
  EXPECT_EQ(Decode(" T W F u "), "Man");
  // Padding in the middle does not end the text; it is skipped like any other foreign character.
  EXPECT_EQ(Decode("TW=F=u"), "Man");
  EXPECT_EQ(Decode("TQ==TWFu"), Decode("TQTWFu"));
  // The literal is split because the hex escape would otherwise take the F that follows as another
  // digit.
  EXPECT_EQ(Decode("T-W\xff" "F\x80u"), "Man");
  // A fifth character alone carries only six bits.
  EXPECT_EQ(Decode("TWFuT"), "Man");
  // A zero byte, unlike other foreign characters, ends the text. TW alone carries 12 bits, enough
  // for the one byte M.
  EXPECT_EQ(Decode(std::string("TW\0Fu", 5)), "M");
}

TEST(XBase64, DecodeWithoutRoomReportsTheFullSize) {
  size_t size = 0;
  EXPECT_FALSE(XBase64::Decode("Zm9vYmFy", 8, nullptr, &size));
  EXPECT_EQ(size, 6u);
  unsigned char out[6] = {0};
  size = 5;
  EXPECT_FALSE(XBase64::Decode("Zm9vYmFy", 8, out, &size));
  // Even on failure the size is set to what the whole text needs, so the caller can allocate and
  // try again.
  EXPECT_EQ(size, 6u);
  // Groups that fit are written before the failure, so the output is not untouched after a false
  // result.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "foo");
  EXPECT_EQ(out[3], 0);  // the second group did not fit and was not written

  size = 4;
  EXPECT_TRUE(XBase64::Decode("", 0, out, &size));
  EXPECT_EQ(size, 0u);
  // A null output counts as a size query and returns false even when there is nothing to write.
  EXPECT_FALSE(XBase64::Decode("", 0, nullptr, &size));
  EXPECT_FALSE(XBase64::Decode(nullptr, 4, out, &size));
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(XBase64::Decode("TWFu", 4, out, nullptr));
}

TEST(XBase64, DecodeToBufferHoldsExactlyTheBytesAndZerosBehind) {
  XMemBuffer buffer;
  ASSERT_TRUE(XBase64::DecodeToBuffer("TWFuTWFu", buffer, true));
  ASSERT_EQ(buffer.size, 6u);
  EXPECT_EQ(std::memcmp(buffer.data, "ManMan", 6), 0);
  // Eight zero bytes can be read behind the content, although size does not count them.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer.data[6 + i], 0);

  // The same buffer is reused for a shorter, wide text; its size must shrink from 6 to 1.
  ASSERT_TRUE(XBase64::DecodeToBuffer(L"TQ==", buffer, false));
  ASSERT_EQ(buffer.size, 1u);
  EXPECT_EQ(buffer.data[0], 'M');

  ASSERT_TRUE(XBase64::DecodeToBuffer("", buffer, true));
  EXPECT_EQ(buffer.size, 0u);
  EXPECT_FALSE(XBase64::DecodeToBuffer(static_cast<const char*>(nullptr), buffer, true));
}

TEST(XBase64, WideTextsTravelAsSixteenBitUnits) {
  // Each character travels as two bytes, low byte first: 48 00 E9 00.
  EXPECT_EQ(Narrow(XBase64::EncodeStr(L"H\u00e9", 2)), "SADpAA==");
  EXPECT_EQ(std::wstring(XBase64::DecodeStr("SADpAA==", 0).p), L"H\u00e9");
  // Characters above U+FFFF keep only their low 16 bits.
  EXPECT_EQ(std::wstring(XBase64::DecodeStr(XBase64::EncodeStr(L"\U0001F600", 2).p, 0).p), L"\uF600");
  // An empty or null text gives just the terminator.
  EXPECT_EQ(XBase64::EncodeStr(L"", 2).NumChars, 1);
  EXPECT_EQ(XBase64::EncodeStr(nullptr, 2).NumChars, 1);
  // An odd trailing byte is not a unit.
  EXPECT_EQ(std::wstring(XBase64::DecodeStr("QUI=", 0).p), L"\u4241");
  EXPECT_EQ(std::wstring(XBase64::DecodeStr("QQ==", 0).p), L"");
}

TEST(XBase64, DecodeStrReadsUtf8OrWindows1252ByMode) {
  // The bytes are 48 C3 A9 E2 82 AC. Mode 2 joins them into three characters, while mode 1 turns
  // each byte into one of its own, so 82 becomes U+201A.
  EXPECT_EQ(std::wstring(XBase64::DecodeStr("SMOp4oKs", 2).p), L"H\u00e9\u20ac");
  EXPECT_EQ(std::wstring(XBase64::DecodeStr("SMOp4oKs", 1).p), L"H\u00c3\u00a9\u00e2\u201a\u00ac");
  EXPECT_EQ(std::wstring(XBase64::DecodeStr(L"gA==", 3).p), L"\u20ac");
  EXPECT_EQ(Narrow(XBase64::EncodeCString("Man", 2)), "TWFu");
  EXPECT_EQ(XBase64::DecodeStr(static_cast<const char*>(nullptr), 2).NumChars, 1);
}

TEST(XBase64, FileSafeFormsSwapSlashAndDash) {
  // Chosen to produce both special characters: FF FF FF gives four slashes, and FB FF gives +/8
  // with padding. It has no zero byte, so it can be passed on as a C string.
  const std::string bytes = "\xff\xff\xff\xfb\xff";
  EXPECT_EQ(Encode(bytes, 2), "////+/8=");
  const XStr safe = XBase64::EncodeCStringFileSafe(bytes.c_str(), 2);
  EXPECT_EQ(Narrow(safe), "----+-8=");
  XStr text = safe;
  XBase64::UndoFileSafe(text);
  EXPECT_EQ(Narrow(text), "////+/8=");
  XBase64::MakeFileSafe(text);
  EXPECT_EQ(Narrow(text), "----+-8=");

  const XStr wide = XBase64::EncodeStrFileSafe(L"\uffff\uffff", 2);
  // Two units of FFFF are four bytes: one full group of four dashes, then a single byte that gives
  // -w and two padding signs.
  EXPECT_EQ(Narrow(wide), "-----w==");
  EXPECT_EQ(std::wstring(XBase64::DecodeStrFileSafe(wide.p, 0).p), L"\uffff\uffff");
}

TEST(XBase64, CharValueMapsTheAlphabetAndRejectsTheRest) {
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) EXPECT_EQ(XBase64::CharValue(alphabet[i]), i);
  // 0x141 has the low byte of the letter A, so it would be accepted if the value were cut to eight
  // bits before the lookup.
  for (int c : {int{'='}, int{'-'}, int{' '}, int{'\r'}, 0, 0x80, 0xFF, -1, 0x141}) EXPECT_EQ(XBase64::CharValue(c), -1);
}

TEST(XBase64, ArbitraryBytesRoundTripInEveryFlagCombination) {
  std::string bytes;
  // A fixed seed makes the bytes the same in every run, so a failure can be repeated.
  uint32_t seed = 99;
  for (int n = 0; n < 300; ++n) {
    seed = seed * 1664525u + 1013904223u;
    bytes.push_back(static_cast<char>(seed >> 24));
    // The input grows by one byte per round, so lengths 1 to 300 cover every remainder of three
    // and texts of several lines. Flags 0 to 3 are the combinations of the two option bits.
    for (int flags = 0; flags < 4; ++flags) ASSERT_EQ(Decode(Encode(bytes, flags)), bytes) << n << " " << flags;
  }
}

TEST(XBase64, HostileTextNeverWritesBeyondTheGivenRoom) {
  uint32_t seed = 7;
  for (int n = 0; n < 200; ++n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      text.push_back(static_cast<char>(seed >> 24));
    }
    size_t full = 0;
    XBase64::Decode(text.data(), text.size(), nullptr, &full);
    // Tries the exact room, half of it and none. The vector has one byte more, which also keeps
    // the output pointer from being null when the room is 0.
    for (size_t room : {full, full / 2, size_t{0}}) {
      std::vector<unsigned char> out(room + 1);
      // The byte behind the given room must stay untouched.
      out[room] = 0xA5;
      size_t size = room;
      const bool ok = XBase64::Decode(text.data(), text.size(), out.data(), &size);
      // The reported size does not depend on the room given.
      EXPECT_EQ(size, full);
      EXPECT_EQ(out[room], 0xA5);
      // Compares with full instead of expecting failure for the smaller rooms, because all three
      // are equal when the text decodes to nothing.
      EXPECT_EQ(ok, room == full);
    }
  }
}
