/*
 * Checks the conversion between hex text and raw bytes or wide characters, in both directions.
 * Bytes take two digits and characters four, and a text whose length does not divide into whole
 * groups gives an empty result. Digits that are not hex do not make a conversion fail; they only
 * cut short the group they stand in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace {

std::vector<unsigned char> Bytes(const XMemBuffer& buffer) {
  return std::vector<unsigned char>(buffer.data, buffer.data + buffer.size);
}

}  // namespace

// NumChars includes the terminating zero, so an empty result has 1 and 200 bytes give 2 * 200 + 1
// = 401. A null pointer gives an empty text even with a length of 3.
TEST(XStr2NumberHex, BytesToHexStrWritesTwoUpperCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0A, 0x1B, 0xFF};
  EXPECT_EQ(std::wstring(XStr2Number::BytesToHexStr(bytes, 4).p), L"000A1BFF");
  EXPECT_EQ(XStr2Number::BytesToHexStr(bytes, 0).NumChars, 1);
  EXPECT_EQ(XStr2Number::BytesToHexStr(nullptr, 3).NumChars, 1);
  const std::vector<unsigned char> many(200, 0xAB);
  const XStr long_hex = XStr2Number::BytesToHexStr(many.data(), many.size());
  EXPECT_EQ(long_hex.NumChars, 401);
  std::wstring expected;
  for (int i = 0; i < 200; ++i) expected += L"AB";
  EXPECT_EQ(std::wstring(long_hex.p), expected);
}

TEST(XStr2NumberHex, HexStrToBytesReadsPairsInEitherCase) {
  struct Case {
    const wchar_t* text;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {L"0a1B", {0x0A, 0x1B}},
      {L"0a1", {}},
      {L"", {}},
      {L"1zz1", {0x01, 0x00}},  // a pair is read up to its first non-hex character
      {L"ffFF00", {0xFF, 0xFF, 0x00}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    const XMemBuffer buffer = XStr2Number::HexStrToBytes(c.text);
    EXPECT_EQ(Bytes(buffer), c.bytes);
    // The buffer's used count must agree with its size, which Bytes relies on.
    EXPECT_EQ(buffer.used, c.bytes.size());
  }
}

TEST(XStr2NumberHex, WideTextsUseFourDigitsPerCharacter) {
  EXPECT_EQ(std::wstring(XStr2Number::WideToHexStr(L"A\u00e9").p), L"004100E9");
  // Only the low 16 bits of a character above U+FFFF are written.
  EXPECT_EQ(std::wstring(XStr2Number::WideToHexStr(L"\U0001F600").p), L"F600");
  EXPECT_EQ(XStr2Number::WideToHexStr(L"").NumChars, 1);

  EXPECT_EQ(std::wstring(XStr2Number::HexStrToWide(L"004100e9").p), L"A\u00e9");
  // The groups 0041, 0000, 0042, 0000 give AB: zero characters are skipped and do not end the
  // text.
  EXPECT_EQ(std::wstring(XStr2Number::HexStrToWide(L"0041000000420000").p), L"AB");
  EXPECT_EQ(XStr2Number::HexStrToWide(L"00410").NumChars, 1);
  // A single group of four, read up to the first z, gives 0x41.
  EXPECT_EQ(std::wstring(XStr2Number::HexStrToWide(L"41zz").p), L"A");
  EXPECT_EQ(XStr2Number::HexStrToWide(nullptr).NumChars, 1);
}
