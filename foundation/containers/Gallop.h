#pragma once

#include <algorithm>
#include <cstddef>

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
