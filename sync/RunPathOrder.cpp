#include "sync/RunPathOrder.h"

#include <algorithm>
#include <cstring>

#include "foundation/containers/RadixSort.h"
#include "rq/charEncodings.h"

void RunPathOrder::Reserve(size_t files, size_t characters) {
  items_.reserve(files);
  paths_.reserve(characters + files);
}

void RunPathOrder::AppendOrderedBytes(std::vector<unsigned char>& out, uint32_t c) {
  // UTF-8's lead byte ranges grow with the form's length, and within a length the value's
  // bits follow big-endian: longer forms stand for larger values throughout. Values from
  // 2^31 up (which the extended forms end below) take a seven-byte form led by 0xFE.
  char bytes[7];
  size_t count = RQ::utf8Encode(c, bytes);
  if (count == 0) {
    const uint64_t value = c;
    bytes[0] = static_cast<char>(0xFE);
    for (int i = 5; i >= 0; --i) bytes[6 - i] = static_cast<char>(0x80 | ((value >> (6 * i)) & 0x3F));
    count = 7;
  }
  out.insert(out.end(), bytes, bytes + count);
}

void RunPathOrder::Add(const wchar_t* path, int64_t hash) {
  items_.push_back({{0, 0}, paths_.size(), hash});
  for (const wchar_t* c = path; c && *c != 0; ++c) {
    if (*c >= L'A' && *c <= L'Z')
      paths_.push_back(static_cast<unsigned char>(*c + 32));
    else if (*c > 0 && *c < 0x80)
      paths_.push_back(static_cast<unsigned char>(*c));
    else
      AppendOrderedBytes(paths_, static_cast<uint32_t>(*c));
  }
  paths_.push_back(0);
}

std::vector<int64_t> RunPathOrder::TakeSorted() {
  const unsigned char* const text = paths_.data();
  // The start every folded path shares (a library folder's path, mostly): comparisons
  // begin behind it. It ends at the end of the shortest path at the latest.
  size_t common = 0;
  if (!items_.empty()) {
    const unsigned char* first = text + items_.front().PathAt;
    common = strlen(reinterpret_cast<const char*>(first));
    for (const Item& item : items_) {
      const unsigned char* other = text + item.PathAt;
      size_t same = 0;
      while (same < common && other[same] == first[same]) ++same;
      common = same;
    }
  }
  // Keys that differ order their paths as the paths do: a path's end counts as 0, below
  // every byte of a character.
  for (Item& item : items_) {
    const unsigned char* c = text + item.PathAt + common;
    bool ended = false;
    for (uint64_t& key : item.Key)
      for (int i = 0; i < 8; ++i) {
        if (*c == 0) ended = true;
        key = key << 8 | (ended ? 0 : *c++);
      }
  }
  // By the keys, the second first, both stably; then each run of items with equal keys
  // by their paths. Together, a stable sort by (keys, path).
  RadixSortStable(items_, [](const Item& item) { return item.Key[1]; });
  RadixSortStable(items_, [](const Item& item) { return item.Key[0]; });
  const auto pathLess = [&](const Item& a, const Item& b) {
    const unsigned char* x = text + a.PathAt + common;
    const unsigned char* y = text + b.PathAt + common;
    while (*x != 0 && *x == *y) {
      ++x;
      ++y;
    }
    return *x < *y;
  };
  for (auto run = items_.begin(); run != items_.end();) {
    auto end = run + 1;
    while (end != items_.end() && end->Key[0] == run->Key[0] && end->Key[1] == run->Key[1]) ++end;
    if (end - run > 1) std::stable_sort(run, end, pathLess);
    run = end;
  }
  std::vector<int64_t> hashes;
  hashes.reserve(items_.size());
  for (const Item& item : items_) hashes.push_back(item.Hash);
  items_ = {};
  paths_ = {};
  return hashes;
}
