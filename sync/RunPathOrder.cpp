#include "sync/RunPathOrder.h"

#include <algorithm>
#include <cwchar>

void RunPathOrder::Reserve(size_t files, size_t characters) {
  items_.reserve(files);
  paths_.reserve(characters + files);
}

void RunPathOrder::Add(const wchar_t* path, int64_t hash) {
  items_.push_back({{0, 0}, paths_.size(), hash});
  for (const wchar_t* c = path; c && *c != 0; ++c)
    paths_.push_back(*c >= L'A' && *c <= L'Z' ? static_cast<wchar_t>(*c + 32) : *c);
  paths_.push_back(0);
}

std::vector<int64_t> RunPathOrder::TakeSorted() {
  // The start every folded path shares (a library folder's path, mostly): comparisons
  // begin behind it. It ends at the end of the shortest path at the latest.
  size_t common = 0;
  if (!items_.empty()) {
    const wchar_t* first = paths_.data() + items_.front().PathAt;
    common = wcslen(first);
    for (const Item& item : items_) {
      const wchar_t* other = paths_.data() + item.PathAt;
      size_t same = 0;
      while (same < common && other[same] == first[same]) ++same;
      common = same;
    }
  }
  // Keys that differ order their paths as the paths do: a path's end counts as 0, below
  // every character, and a character's unit grows with it (texts decoded from UTF-8 hold
  // no negative ones). The unit 0xFFFF stands for every character from U+FFFF on: the key
  // ends there (0 behind it), so that two such characters leave the order to the paths.
  for (Item& item : items_) {
    const wchar_t* c = paths_.data() + item.PathAt + common;
    bool ended = false;
    for (uint64_t& key : item.Key)
      for (int i = 0; i < 4; ++i) {
        if (*c == 0) ended = true;
        const uint64_t unit = ended ? 0 : std::min<uint64_t>(static_cast<uint64_t>(*c++), 0xFFFF);
        if (unit == 0xFFFF) ended = true;
        key = key << 16 | unit;
      }
  }
  std::stable_sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
    if (a.Key[0] != b.Key[0]) return a.Key[0] < b.Key[0];
    if (a.Key[1] != b.Key[1]) return a.Key[1] < b.Key[1];
    const wchar_t* x = paths_.data() + a.PathAt + common;
    const wchar_t* y = paths_.data() + b.PathAt + common;
    while (*x != 0 && *x == *y) {
      ++x;
      ++y;
    }
    return *x == 0 ? *y != 0 : *y > *x;
  });
  std::vector<int64_t> hashes;
  hashes.reserve(items_.size());
  for (const Item& item : items_) hashes.push_back(item.Hash);
  items_ = {};
  paths_ = {};
  return hashes;
}
