/*
 * Runs a radix sort next to std::stable_sort on the same keys and expects identical lists. Each
 * key travels with its starting position, so comparing whole pairs reveals equal keys that changed
 * places as well as keys in the wrong order. SignedKey, which the sort uses to turn signed numbers
 * into sortable keys, also gets a test of its own.
 */
#include "foundation/containers/RadixSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Item = std::pair<int64_t, size_t>;  // a signed key and the item's place before sorting

std::vector<Item> Numbered(const std::vector<int64_t>& keys) {
  std::vector<Item> items;
  for (size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], i});
  return items;
}

// Keys from a fixed seed: spread over all bits, or over `distinct` values only (many equal
// keys), or differing in one byte alone.
std::vector<int64_t> Keys(size_t count, uint64_t distinct, int onlyByte = -1) {
  std::vector<int64_t> keys;
  uint64_t x = 0x243F6A8885A308D3ull;
  for (size_t i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The remainder is taken first, then multiplied modulo 2^64. The multiplier is odd, so
    // different remainders stay different keys: distinct = 7 gives remainders 0 to 6 and at most
    // seven keys.
    uint64_t k = distinct ? x % distinct * 0x9E3779B97F4A7C15ull : x;
    // This replaces the value above, so distinct has no effect here. With onlyByte = 7 the shift
    // is 56 and the sign bit varies too, which mixes negative and positive keys.
    if (onlyByte >= 0) k = 0x0123456789ABCDEFull ^ ((x & 255) << (8 * onlyByte));
    keys.push_back(static_cast<int64_t>(k));
  }
  return keys;
}

TEST(RadixSort, SortsStablyAsAComparisonSortDoes) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string name;
    std::vector<int64_t> keys;
  };
  std::vector<int64_t> extremes;
  for (int i = 0; i < 300; ++i) extremes.push_back(i % 5 == 0 ? kMin : i % 5 == 1 ? kMax : i % 5 == 2 ? -1 : i % 5 == 3 ? 0 : 1);
  std::vector<int64_t> descending;
  // Runs from 500 down to -499.
  for (int i = 0; i < 1000; ++i) descending.push_back(1000 - i - 500);
  const std::vector<Case> cases = {
      {"none", {}},
      {"one", {7}},
      {"a few, by comparisons", {3, -1, 3, kMin, kMax, 0, -1}},
      {"spread keys", Keys(5000, 0)},
      {"many equal keys", Keys(5000, 7)},
      {"all equal", std::vector<int64_t>(600, -42)},
      {"the lowest byte alone differs", Keys(3000, 0, 0)},
      {"the highest byte alone differs", Keys(3000, 0, 7)},
      {"a middle byte alone differs", Keys(3000, 0, 3)},
      {"the extremes, over and over", extremes},
      {"descending, both signs", descending},
      {"just above the comparison bound", Keys(256, 0)},
  };
  for (const Case& c : cases) {
    std::vector<Item> expected = Numbered(c.keys);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item& a, const Item& b) { return a.first < b.first; });
    std::vector<Item> items = Numbered(c.keys);
    RadixSortStable(items, [](const Item& item) { return SignedKey(item.first); });
    EXPECT_EQ(items, expected) << c.name;
  }
}

TEST(RadixSort, SignedKeysOrderAsTheNumbers) {
  const int64_t values[] = {std::numeric_limits<int64_t>::min(), -2, -1, 0, 1, 2, std::numeric_limits<int64_t>::max()};
  for (size_t i = 0; i + 1 < std::size(values); ++i) EXPECT_LT(SignedKey(values[i]), SignedKey(values[i + 1])) << i;
}

}  // namespace
