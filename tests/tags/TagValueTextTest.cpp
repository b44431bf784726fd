// Tag values read as UTF-8 that may hold bytes of a code page: each byte that begins no
// well-formed sequence becomes one character, nothing is cut, and the caller learns of it.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tags/TagValueText.h"

namespace {

// Bytes is a std::string so that a case can hold a zero byte with something after it; What also
// becomes the test's name.
struct Case {
  const char* What;
  std::string Bytes;
  std::wstring Text;
  bool Mended;
};

class TagValueTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(TagValueTextTest, ReadsEveryByte) {
  const Case& c = GetParam();
  // Starts as false, so a case that expects true shows that the reader set it.
  bool mended = false;
  const XStr text = TagValueText::FromUTF8(c.Bytes.data(), c.Bytes.size(), mended);
  EXPECT_EQ(std::wstring(text.p), c.Text);
  EXPECT_EQ(mended, c.Mended);
}

// The malformed cases show that a broken sequence is read byte by byte, not replaced as a whole.
// The cut one holds E2 82: E2 becomes U+00E2 and 82 becomes U+201A, as in Windows-1252. The
// surrogate ED A0 80 likewise gives three characters. In the last case the F6 lies behind the zero
// byte, so it is neither read nor counted as mended.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagValueTextTest,
    ::testing::Values(
        Case{"empty", "", L"", false},
        Case{"ASCII", "Abba", L"Abba", false},
        Case{"UTF-8 of two, three and four bytes", "Bj\xC3\xB6rk \xE2\x82\xAC \xF0\x9F\x8E\xB5",
             L"Bj\u00F6rk \u20AC \U0001F3B5", false},
        Case{"Latin-1 inside", "Bj\xF6rk", L"Bj\u00F6rk", true},
        Case{"bad from the first byte", "\xE9t\xE9", L"\u00E9t\u00E9", true},
        Case{"Windows-1252 punctuation", "\x93quoted\x94 \x80", L"\u201Cquoted\u201D \u20AC", true},
        Case{"a byte Windows-1252 leaves unassigned", "a\x81z", L"a\u0081z", true},
        Case{"UTF-8 and Latin-1 in one value", "\xC3\xA9t\xE9", L"\u00E9t\u00E9", true},
        Case{"a sequence cut by the end", "ab\xE2\x82", L"ab\u00E2\u201A", true},
        Case{"an overlong slash", "a\xC0\xAF", L"a\u00C0\u00AF", true},
        Case{"a surrogate", "\xED\xA0\x80", L"\u00ED\u00A0\u20AC", true},
        Case{"past U+10FFFF", "\xF4\x90\x80\x80", L"\u00F4\u0090\u20AC\u20AC", true},
        Case{"a zero byte ends the value", std::string("ab\0\xF6", 4), L"ab", false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      // GoogleTest accepts letters, digits and underscores in these names and wants them unique,
      // so two What texts must not become equal here: "a surrogate" becomes "a_surrogate". The
      // cast keeps isalnum defined for negative char values.
      for (const char* p = info.param.What; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(TagValueTextWarningTest, OneLineCountsTheValues) {
  // One value is checked word for word in the singular; three need the plural in both noun and
  // verb.
  EXPECT_EQ(std::wstring(TagValueText::MendedWarning(1).p),
            L"Warning: 1 tag value holds bytes that are not UTF-8; those bytes were read as Windows-1252 and nothing "
            L"was cut.");
  EXPECT_NE(std::wstring(TagValueText::MendedWarning(3).p).find(L"3 tag values hold"), std::wstring::npos);
}

}  // namespace
