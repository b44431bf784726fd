#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tags/NTag.h"

class KVMediaFileInfo;

// The column values of one audio file in a file list, built once from what was read of
// the file: every tag, the audio property texts, the track and disc as padded number
// pairs, the compilation flag as "Yes" or "No", and two combined texts that sort a list
// by album. The names of the values are the identifiers of the list's columns. Length,
// channels and bit rate also keep a number to sort by, since their texts ("3:05",
// "Stereo", "320 kbps") do not sort as the values do.
class KVFileInfoColumns {
 public:
  explicit KVFileInfoColumns(const KVMediaFileInfo& info);

  // With forSort and a sort number stored for the column, that number in 20 decimal
  // digits (so that texts compare as numbers);
  // otherwise the column's text (empty when absent), with the line breaks of a field that
  // holds several values shown as "; ".
  std::string getValue(const std::string& column, bool forSort = false) const;
  // The sort number of the column, if it has one.
  const uint64_t* sortNumber(const std::string& column) const;
  uint64_t lengthMS() const { return mLengthMS; }
  const NTag& tags() const { return mTag; }

 private:
  mutable NTag mTag;
  std::map<std::string, uint64_t> mTagSort;
  uint64_t mLengthMS = 0;
};
