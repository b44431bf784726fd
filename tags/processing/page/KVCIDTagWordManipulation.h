#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tags/processing/page/KVCIDTagWordManipulationItem.h"

// The word-replacement editor sheet of the ID Tag Processing page: a table of
// find/replace pairs with an add row after the last item. The sheet's window comes with
// the user interface; this is what it shows and edits.
class KVCIDTagWordManipulation {
public:
  // The code the sheet ends with when the user confirms.
  static constexpr int ReturnOK = 1;

  void setItems(const std::vector<KVCIDTagWordManipulationItem>& list) { mItems = list; }
  const std::vector<KVCIDTagWordManipulationItem>& items() const { return mItems; }

  // Items + 1: the last row holds the add button.
  int64_t numberOfRowsInTableView() const { return static_cast<int64_t>(mItems.size()) + 1; }
  // The add row shows the add button (cellAddNew) instead of the column's cell.
  bool isAddNewRow(int64_t row) const { return row == static_cast<int64_t>(mItems.size()); }
  // "toReplace" or "replaceWith" of an item row; nothing for "remove", the add row or
  // an unknown column.
  std::optional<XStr> objectValueForTableColumn(const wchar_t* column, int64_t row) const;
  // No column on the add row: appends an item with "[type here]" in both texts. The
  // column "remove" deletes the item row; "toReplace" and "replaceWith" set its text.
  void setObjectValue(const wchar_t* value, const wchar_t* column, int64_t row);
  bool shouldSelectRow(int64_t row) const { return row >= 0 && row < static_cast<int64_t>(mItems.size()); }

  // Ends editing and ends the sheet with ReturnOK.
  int onOK();
  // The code the sheet ended with; nothing while it is open.
  std::optional<int> endCode() const { return mEndCode; }

private:
  std::vector<KVCIDTagWordManipulationItem> mItems;
  std::optional<int> mEndCode;
};
