#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The order a run takes library files in: by path, the case of ASCII letters ignored
// (XStr::CompareStatic's order), files whose paths compare the same in the order they
// were added. The paths are kept one after another in one byte text, their ASCII letters
// in lower case, each character in the bytes of its UTF-8 form (longer forms for values
// beyond Unicode): bytes compared as unsigned numbers order texts as their characters
// do, and a library's paths take a quarter of the memory their wide texts would. A text
// object per file would cost more than the sort.
class RunPathOrder {
public:
  void Reserve(size_t files, size_t characters);
  void Add(const wchar_t* path, int64_t hash);
  size_t Count() const { return items_.size(); }
  // The hashes of the files added, in the order; the paths are let go.
  std::vector<int64_t> TakeSorted();

  // Appends the bytes of one character (not 0) that order as the characters do: UTF-8's
  // forms of up to 6 bytes for values up to 0x7FFFFFFF, a 7-byte form (0xFE first) above
  // (a wide character taken as unsigned). Public for its tests.
  static void AppendOrderedBytes(std::vector<unsigned char>& out, uint32_t c);

private:
  struct Item {
    // The first bytes behind the start all paths share, 8 in each (0 behind the end),
    // compared before the paths themselves.
    uint64_t Key[2];
    size_t PathAt;
    int64_t Hash;
  };
  std::vector<Item> items_;
  std::vector<unsigned char> paths_;
};
