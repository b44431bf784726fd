#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Sorts items by a 64-bit unsigned key, stably: items whose keys are equal keep the
// order they had. Lowest byte first, in counting passes through one scratch array (a pass
// whose byte is the same in every key is left out); all eight bytes' counts are taken in
// one read of the items. For the lists of a run (hashes of thousands of files) this is a
// fraction of a comparison sort's time; short lists are sorted by comparisons.
// keyOf(item) gives an item's key; a signed number keys by its bits with the sign bit
// flipped, which orders the numbers as they compare.
template <class T, class KeyOf>
void RadixSortStable(std::vector<T>& items, KeyOf keyOf) {
  const size_t n = items.size();
  if (n < 2) return;
  constexpr size_t kByComparison = 256;
  if (n < kByComparison) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return keyOf(a) < keyOf(b); });
    return;
  }
  std::array<std::array<size_t, 256>, 8> counts{};
  for (const T& item : items) {
    const uint64_t key = keyOf(item);
    for (int d = 0; d < 8; ++d) ++counts[static_cast<size_t>(d)][(key >> (8 * d)) & 255];
  }
  std::vector<T> scratch(n);
  T* from = items.data();
  T* to = scratch.data();
  for (int d = 0; d < 8; ++d) {
    std::array<size_t, 256>& count = counts[static_cast<size_t>(d)];
    const int shift = 8 * d;
    if (count[(keyOf(from[0]) >> shift) & 255] == n) continue;
    size_t sum = 0;
    for (size_t& c : count) {
      const size_t here = c;
      c = sum;
      sum += here;
    }
    for (size_t i = 0; i < n; ++i) to[count[(keyOf(from[i]) >> shift) & 255]++] = from[i];
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

// The key of a signed number: its bits with the sign bit flipped.
inline uint64_t SignedKey(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }
