#pragma once

#include <cstdint>
#include <vector>

#include "foundation/text/XStr.h"

// The tag names a name combo box proposes: the standard fields and a dozen technical
// names, sorted as a file browser sorts, then "[Album Artwork]" (the pseudo name that
// deletion rules use for every picture) as the last entry.
class KVCTagNameList {
public:
  static constexpr const wchar_t* AlbumArtworkName = L"[Album Artwork]";

  // A null locale takes the process's own.
  explicit KVCTagNameList(const char* locale = nullptr);

  // The data source of a combo box or a combo-box cell.
  int64_t numberOfItemsInComboBox() const { return static_cast<int64_t>(mTagNames.size()); }
  int64_t numberOfItemsInComboBoxCell() const { return numberOfItemsInComboBox(); }
  // The empty text for an index out of range.
  XStr objectValueForItemAtIndex(int64_t index) const;

  const std::vector<XStr>& tagNames() const { return mTagNames; }

private:
  std::vector<XStr> mTagNames;
};
