/*
 * Serves and edits the rows of the word-replacement table on the sheet's own copy of the items.
 * The caller passes them in with setItems and reads them back with items once the sheet has ended.
 */
#include "tags/processing/page/KVCIDTagWordManipulation.h"

namespace {
bool Is(const wchar_t* column, const wchar_t* name) {
  return column && XStr::CompareStatic(column, name) == 0;
}
}  // namespace

std::optional<XStr> KVCIDTagWordManipulation::objectValueForTableColumn(const wchar_t* column, int64_t row) const {
  if (!shouldSelectRow(row)) return std::nullopt;
  const KVCIDTagWordManipulationItem& item = mItems[static_cast<size_t>(row)];
  if (Is(column, L"toReplace")) return item.toReplace;
  if (Is(column, L"replaceWith")) return item.replaceWith;
  return std::nullopt;
}

void KVCIDTagWordManipulation::setObjectValue(const wchar_t* value, const wchar_t* column, int64_t row) {
  // A null column means the add button, so it is handled before the item-row check, which would
  // reject the add row.
  if (!column) {
    if (isAddNewRow(row)) {
      KVCIDTagWordManipulationItem item;
      item.toReplace = KVCIDTagWordManipulationItem::placeholder();
      item.replaceWith = KVCIDTagWordManipulationItem::placeholder();
      mItems.push_back(item);
    }
    return;
  }
  if (!shouldSelectRow(row)) return;
  if (Is(column, L"remove")) {
    // Returns right after the erase, since row now names the next item or none.
    mItems.erase(mItems.begin() + row);
    return;
  }
  KVCIDTagWordManipulationItem& item = mItems[static_cast<size_t>(row)];
  if (Is(column, L"toReplace")) item.toReplace = value ? value : L"";
  if (Is(column, L"replaceWith")) item.replaceWith = value ? value : L"";
}

int KVCIDTagWordManipulation::onOK() {
  mEndCode = ReturnOK;
  return ReturnOK;
}
