#pragma once

#include <cstdint>

#include "foundation/containers/XList.h"

// Many short texts packed back to back, with their terminating zeros, in one array of
// 32-bit characters: one allocation for the lot instead of one per text. Offsets
// holds the start of every text.
class XPackedStrList {
 public:
  static constexpr int64_t kMinCapacity = 1024;

  XPackedStrList();
  XPackedStrList(const XPackedStrList&) = delete;
  XPackedStrList& operator=(const XPackedStrList&) = delete;
  ~XPackedStrList();

  int64_t Count() const { return Offsets.Count(); }
  // The text at index, or null when the index is out of range.
  const wchar_t* GetAt(int64_t index) const;

  // Appends a copy of text (null counts as empty); false when memory ran out.
  bool Add(const wchar_t* text);
  // Makes room for at least chars characters in all; false when memory ran out.
  bool Reserve(int64_t chars);
  // Cuts the capacity down to the characters in use.
  void Shrink();
  void Clear();
  // Replaces the contents by the file's 32-bit characters, one text per
  // zero-terminated run (a final unterminated run counts too). A file that cannot be
  // read whole leaves the list empty and gives false.
  bool LoadFile(const wchar_t* path);

  XList Offsets;
  wchar_t* Chars;
  int64_t Capacity;
  int64_t Used;

 private:
  bool Reallocate(int64_t capacity);
};
