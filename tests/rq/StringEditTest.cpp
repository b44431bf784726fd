#include "rq/stringEdit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using list = std::vector<std::string>;

TEST(RQStringEdit, TrimAndTrailingCharacters) {
  EXPECT_EQ(RQ::trim("\t x \n"), "x");
  EXPECT_EQ(RQ::trim(" \x01\x1f "), "");
  EXPECT_EQ(RQ::trim("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(RQ::trimmed(std::string_view("\0 a b \0", 7)), "a b");
  EXPECT_EQ(RQ::withTrailingChar("a/b", '/'), "a/b/");
  EXPECT_EQ(RQ::withTrailingChar("a/b/", '/'), "a/b/");
  EXPECT_EQ(RQ::withTrailingChar("", '/'), "/");
  EXPECT_EQ(RQ::withoutTrailingChar("a///", '/'), "a");
  EXPECT_EQ(RQ::withoutTrailingChar("///", '/'), "");
}

TEST(RQStringEdit, AsciiCaseQuotesAndWiping) {
  EXPECT_EQ(RQ::asciiUpper("abz\xC3\xA9{"), "ABZ\xC3\xA9{");
  EXPECT_EQ(RQ::asciiLower("AZ@["), "az@[");
  EXPECT_EQ(RQ::asciiLower(L"\u00C9A"), L"\u00C9a");
  EXPECT_EQ(RQ::asciiUpper(L"\u00E9a"), L"\u00E9A");

  const char* text = "a=\"x;y\";b";
  EXPECT_EQ(RQ::findUnquoted(text, ';'), text + 7);
  EXPECT_EQ(RQ::findUnquoted(text, '"'), text + 2);
  EXPECT_EQ(RQ::findUnquoted("\"a\"", 'a'), nullptr);
  EXPECT_EQ(RQ::removeQuotes("\"a\" \"b"), "a b");

  unsigned char block[5] = {1, 2, 3, 4, 5};
  RQ::zeroBytes(block, 4);
  EXPECT_EQ(std::vector<int>(block, block + 5), (std::vector<int>{0, 0, 0, 0, 5}));
}

TEST(RQStringEdit, Splitting) {
  list out;
  RQ::splitToList(out, "a,,b", ",");
  EXPECT_EQ(out, (list{"a", "", "b"}));
  out.clear();
  RQ::splitToList(out, "", ",");
  EXPECT_EQ(out, (list{""}));
  out = {"kept"};
  RQ::splitToList(out, "a<>b<>", "<>");
  EXPECT_EQ(out, (list{"kept", "a", "b", ""}));
  out.clear();
  RQ::splitToList(out, "abc", "");
  EXPECT_EQ(out, (list{"abc"}));
  EXPECT_EQ(RQ::splitPath("/a//b/"), (list{"a", "b"}));
  EXPECT_EQ(RQ::splitNonEmpty(",,", ','), list{});
  EXPECT_EQ(RQ::splitTrimmed(" a ; ;b;", ";"), (list{"a", "b"}));
  EXPECT_EQ(RQ::splitTrimmed("x", ", "), (list{"x"}));
  EXPECT_EQ(RQ::splitTrimmed("a, b,,c", ","), (list{"a", "b", "c"}));
}

}  // namespace

// Wiping: exactly the bytes asked for, of any length and alignment.
TEST(RQStringEdit, ZeroBytesWipesTheRangeOnly) {
  struct Case {
    size_t offset;
    size_t size;
  };
  const Case cases[] = {{0, 0}, {3, 0}, {0, 1}, {1, 7}, {5, 64}, {0, 88}, {7, 93}};
  for (const Case& c : cases) {
    std::vector<unsigned char> block(128);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i + 1);
    RQ::zeroBytes(block.data() + c.offset, c.size);
    for (size_t i = 0; i < block.size(); ++i) {
      const bool wiped = i >= c.offset && i < c.offset + c.size;
      EXPECT_EQ(block[i], wiped ? 0 : static_cast<unsigned char>(i + 1)) << c.offset << "+" << c.size << " at " << i;
    }
  }
}
