// The order a run takes library files in: by path with the case of ASCII letters ignored,
// as XStr::CompareStatic compares, ties in the order added.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/RunPathOrder.h"

namespace {

std::vector<int64_t> ByCompareStatic(const std::vector<std::wstring>& paths) {
  std::vector<int64_t> order;
  for (size_t i = 0; i < paths.size(); ++i) order.push_back(static_cast<int64_t>(i));
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return XStr::CompareStatic(paths[static_cast<size_t>(a)].c_str(), paths[static_cast<size_t>(b)].c_str(), 0,
                               true) < 0;
  });
  return order;
}

// Paths over a few characters of every kind (both cases, above 16 bits, the separator),
// of many lengths behind one start, from a fixed seed.
std::vector<std::wstring> MixedPaths(size_t count) {
  const std::wstring alphabet = L"aAbB/.\uFFFE\uFFFF\U00010000\U0001F600";
  std::vector<std::wstring> paths;
  uint32_t seed = 11;
  for (size_t i = 0; i < count; ++i) {
    std::wstring path = L"/music/";
    seed = seed * 1664525u + 1013904223u;
    const size_t length = (seed >> 16) % 12;
    for (size_t k = 0; k < length; ++k) {
      seed = seed * 1664525u + 1013904223u;
      path += alphabet[(seed >> 16) % alphabet.size()];
    }
    paths.push_back(path);
  }
  return paths;
}

TEST(RunPathOrder, OrdersAsCaseBlindComparisonsOfWholePaths) {
  struct Case {
    std::string name;
    std::vector<std::wstring> paths;
  };
  const std::vector<Case> cases = {
      {"differences within and beyond the first eight characters behind the shared start",
       {L"/m/f001/t002.mp3", L"/m/f001/t001.mp3", L"/m/f002/t001.mp3", L"/m/f001/t0010.mp3", L"/m/a.mp3"}},
      {"one path the start of another, and paths ending within the first characters",
       {L"/m/ab", L"/m/a", L"/m/abc/d", L"/m/ab/c", L"/m/", L"/m/a b"}},
      {"case: folded for ASCII only, ties in the order added",
       {L"/m/B.mp3", L"/m/b.mp3", L"/m/a.mp3", L"/m/\u00c4.mp3", L"/m/\u00e4.mp3", L"/m/A.mp3"}},
      {"characters above 16 bits, equal in the keys",
       {L"/m/\U0001F600", L"/m/\U00010000", L"/m/\uFFFF", L"/m/\U0001F600a", L"/m/\uFFFE", L"/m/\U00010000\uFFFF"}},
      {"no shared start", {L"b", L"a", L"", L"B", L"ab"}},
      {"many mixed paths", MixedPaths(400)},
      {"one path", {L"/only.mp3"}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    RunPathOrder order;
    order.Reserve(c.paths.size(), 64);
    for (size_t i = 0; i < c.paths.size(); ++i) order.Add(c.paths[i].c_str(), static_cast<int64_t>(i));
    EXPECT_EQ(order.Count(), c.paths.size()) << c.name;
    EXPECT_EQ(order.TakeSorted(), ByCompareStatic(c.paths)) << c.name;
  }
}

// Each character's bytes: UTF-8's own for Unicode, and for every pair of values, bytes
// that compare (unsigned, one after another) as the values do.
TEST(RunPathOrder, CharacterBytesOrderAsTheCharacters) {
  struct Case {
    uint32_t value;
    std::vector<unsigned char> bytes;
  };
  const std::vector<Case> cases = {
      {0x1, {0x01}},
      {0x7F, {0x7F}},
      {0x80, {0xC2, 0x80}},
      {0xE9, {0xC3, 0xA9}},
      {0x7FF, {0xDF, 0xBF}},
      {0x800, {0xE0, 0xA0, 0x80}},
      {0xDC80, {0xED, 0xB2, 0x80}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
      {0x10000, {0xF0, 0x90, 0x80, 0x80}},
      {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
      {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
      {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x80000000u, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {0xFFFFFFFFu, {0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<unsigned char> bytes;
    RunPathOrder::AppendOrderedBytes(bytes, cases[i].value);
    EXPECT_EQ(bytes, cases[i].bytes) << std::hex << cases[i].value;
    for (size_t k = 0; k < cases.size(); ++k) {
      std::vector<unsigned char> other;
      RunPathOrder::AppendOrderedBytes(other, cases[k].value);
      EXPECT_EQ(bytes < other, cases[i].value < cases[k].value) << std::hex << cases[i].value << " " << cases[k].value;
    }
  }
}

TEST(RunPathOrder, CharactersOfEveryByteLengthOrderAsWideTexts) {
  // Escaped bytes of names that are not UTF-8, and characters at the edges of each form.
  const std::vector<std::wstring> paths = {
      L"/m/\xDC80", L"/m/\x7F", L"/m/\x80", L"/m/\x7FF", L"/m/\x800", L"/m/\xFFFF", L"/m/\x10000",
      L"/m/\x10FFFF", L"/m/\xDCFF", L"/m/a\xDC80" L"b", L"/m/a\xDC80", L"/m/A\x7F", L"/m/\x01",
      L"/m/\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9" L"1", L"/m/\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9" L"0", L"/m/Z", L"/m/z"};
  RunPathOrder order;
  for (size_t i = 0; i < paths.size(); ++i) order.Add(paths[i].c_str(), static_cast<int64_t>(i));
  EXPECT_EQ(order.TakeSorted(), ByCompareStatic(paths));
}

// Many paths (sorted by their keys' bytes, then by path where the keys agree): runs of
// equal keys in every place of the list, of one item to hundreds, ties among them.
TEST(RunPathOrder, ManyPathsWithEqualKeysOrderByTheirWholePaths) {
  std::vector<std::wstring> paths;
  for (int i = 0; i < 700; ++i) {
    const int n = (i * 7919) % 350;
    std::wstring path = L"/lib/";
    if (n % 3 == 0) path += L"Same Folder Name Long/";  // 16 bytes and more alike
    path += std::to_wstring(n % 50);
    if (n % 5 == 0) path += L"\u00e9\U0001F600";
    paths.push_back(path);
  }
  RunPathOrder order;
  for (size_t i = 0; i < paths.size(); ++i) order.Add(paths[i].c_str(), static_cast<int64_t>(i));
  EXPECT_EQ(order.TakeSorted(), ByCompareStatic(paths));
}

}  // namespace
