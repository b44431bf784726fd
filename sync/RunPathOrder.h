#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The order a run takes library files in: by path, the case of ASCII letters ignored
// (XStr::CompareStatic's order), files whose paths compare the same in the order they
// were added. The paths are kept one after another in one text, their ASCII letters in
// lower case: a text object per file would cost more than the sort, and comparisons then
// compare the folded texts as they are.
class RunPathOrder {
public:
  void Reserve(size_t files, size_t characters);
  void Add(const wchar_t* path, int64_t hash);
  size_t Count() const { return items_.size(); }
  // The hashes of the files added, in the order; the paths are let go.
  std::vector<int64_t> TakeSorted();

private:
  struct Item {
    // The first folded characters behind the start all paths share, 16 bits each (those
    // above stand for all above): compared before the paths themselves.
    uint64_t Key[2];
    size_t PathAt;
    int64_t Hash;
  };
  std::vector<Item> items_;
  std::vector<wchar_t> paths_;
};
