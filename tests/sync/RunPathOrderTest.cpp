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

}  // namespace
