/*
 * Checks a list that packs its texts, each with a closing zero, into one growing block of wide
 * characters. The file tests write raw characters into a private folder and read them back with
 * LoadFile, which replaces whatever the list held, even when it fails.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include "foundation/text/XNativePath.h"
#include "foundation/containers/XPackedStrList.h"
#include "foundation/text/XStr.h"

namespace {

// A private folder per test, removed with its files afterwards.
class XPackedStrListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so it needs a writable string.
    std::string pattern = ::testing::TempDir() + "packedXXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files have to go first.
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(folder_.c_str());
  }
  std::string Write(const std::string& name, const std::u32string& chars) {
    const std::string path = folder_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // Bare four-byte characters with no header or length; the zeros inside the text are the only
    // structure.
    std::fwrite(chars.data(), sizeof(char32_t), chars.size(), f);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }
  std::string folder_;
  std::vector<std::string> files_;
};

}  // namespace

TEST(XPackedStrList, AddPacksTextsAndGrowsFrom1024Characters) {
  XPackedStrList list;
  ASSERT_TRUE(list.Add(L"abc"));
  EXPECT_EQ(list.Capacity, 1024);
  // Three letters and the closing zero.
  EXPECT_EQ(list.Used, 4);
  ASSERT_TRUE(list.Add(nullptr));
  const std::wstring long_text(3000, L'x');
  ASSERT_TRUE(list.Add(long_text.c_str()));
  // The long text takes 3001 characters with its zero, too many for 2048, so the capacity becomes
  // 4096.
  EXPECT_EQ(list.Capacity, 4096);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(std::wstring(list.GetAt(0)), L"abc");
  EXPECT_EQ(std::wstring(list.GetAt(1)), L"");
  EXPECT_EQ(std::wstring(list.GetAt(2)), long_text);
  EXPECT_EQ(list.GetAt(3), nullptr);
  list.Shrink();
  EXPECT_EQ(list.Capacity, list.Used);
  EXPECT_EQ(std::wstring(list.GetAt(2)), long_text);
  ASSERT_TRUE(list.Reserve(10000));
  // Reserve gives exactly what was asked, without rounding up to a power of two.
  EXPECT_EQ(list.Capacity, 10000);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Used, 0);
}

TEST_F(XPackedStrListFile, LoadsOneTextPerZeroTerminatedRun) {
  // The length is explicit because the constructor would otherwise stop at the first zero. The 14
  // characters end with the last letter of "three", so a final text without its zero must load as
  // well, and the two zeros in a row make an empty text.
  const std::string path = Write("names", std::u32string(U"one\0two\0\0three", 14));
  XPackedStrList list;
  list.Add(L"stale");
  ASSERT_TRUE(list.LoadFile(XStr(path.c_str(), true).p));
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(std::wstring(list.GetAt(0)), L"one");
  EXPECT_EQ(std::wstring(list.GetAt(1)), L"two");
  EXPECT_EQ(std::wstring(list.GetAt(2)), L"");
  EXPECT_EQ(std::wstring(list.GetAt(3)), L"three");
}

TEST_F(XPackedStrListFile, LoadsAFileWhoseNameIsNotUtf8) {
  // The byte 0xFF never occurs in UTF-8, so the path goes through XNativePath::Decode and must
  // lead back to the same bytes.
  const std::string path = Write("list\xff", U"one");
  XPackedStrList list;
  ASSERT_TRUE(list.LoadFile(XNativePath::Decode(path).p));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(std::wstring(list.GetAt(0)), L"one");
}

TEST_F(XPackedStrListFile, MissingFileLeavesTheListEmpty) {
  XPackedStrList list;
  list.Add(L"stale");
  EXPECT_FALSE(list.LoadFile(XStr((folder_ + "/missing").c_str(), true).p));
  // errno must still hold the reason for the failure after LoadFile has cleaned up.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.LoadFile(nullptr));
  const std::string empty = Write("empty", U"");
  // An empty file is a success with no texts, unlike a missing one.
  ASSERT_TRUE(list.LoadFile(XStr(empty.c_str(), true).p));
  EXPECT_EQ(list.Count(), 0);
}
