#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/containers/RadixSort.h"

// The first place at or above `from`, below `size`, whose item is not below the value
// sought (size when there is none), where below(i) tells whether item i is below it and
// the items are sorted. Nothing before `from` may be at or above the value: a walk that
// looks up sorted values one after another starts each search where the last one ended.
// Galloping: places from+1, from+3, from+7... are tried until one is not below, then the
// range last doubled is searched by halves; a step or two where the values sought are
// dense, about two searches' worth where they are sparse.
template <class Below>
size_t GallopLowerBound(size_t from, size_t size, const Below& below) {
  size_t low = from, step = 1;
  while (low + step <= size && below(low + step - 1)) {
    low += step;
    step *= 2;
  }
  size_t high = std::min(size, low + step - 1);
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (below(mid))
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Looks up many keys in a sorted array in one walk: `wanted` holds (key, index) pairs and
// is sorted here by key (stably); each key is sought from where the one before it was
// found, and found(index, place) is called for each key the array holds, with the first
// place holding it. keyAt(place) gives the array's key at a place; size is its length.
template <class KeyAt, class Found>
void FindSortedInOneWalk(std::vector<std::pair<int64_t, size_t>>& wanted, size_t size, const KeyAt& keyAt,
                         const Found& found) {
  RadixSortStable(wanted, [](const std::pair<int64_t, size_t>& w) { return SignedKey(w.first); });
  size_t from = 0;
  for (const std::pair<int64_t, size_t>& w : wanted) {
    const int64_t key = w.first;
    from = GallopLowerBound(from, size, [&](size_t k) { return keyAt(k) < key; });
    if (from < size && keyAt(from) == key) found(w.second, from);
  }
}
