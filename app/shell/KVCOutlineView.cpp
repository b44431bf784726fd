/*
 * Shows a tree as the flat rows of a table. The outline is its own table delegate: when the table
 * asks for the number of rows, the tree is walked through the outline delegate into rows_, and the
 * later questions about cells, levels and selection are answered from that list. expanded_ holds
 * the open items by pointer; changing it calls reloadData so that the rows can be made anew.
 */
#include "app/shell/KVCOutlineView.h"

using ob::kit::KeyEvent;

namespace {

// A tree deeper than this is taken as a loop in the delegate's items.
constexpr int kMaxLevels = 64;

}  // namespace

KVCOutlineView::KVCOutlineView() { setDelegate(this); }

// Detached first, because rows_ and expanded_ are destroyed before the base class, whose
// destructor must not call back into them.
KVCOutlineView::~KVCOutlineView() { setDelegate(nullptr); }

void KVCOutlineView::setOutlineDelegate(KVCOutlineViewDelegate* delegate) {
  outlineDelegate_ = delegate;
  // The pointers in the set are the old delegate's items and mean nothing to the new one.
  expanded_.clear();
  reloadData();
}

void KVCOutlineView::expandItem(const void* item) {
  if (!outlineDelegate_ || !item || !outlineDelegate_->isItemExpandable(*this, item)) return;
  // insert tells whether the item was new, so expanding an open item causes no reload.
  if (expanded_.insert(item).second) reloadData();
}

void KVCOutlineView::collapseItem(const void* item) {
  // Only this item is removed. Open items below it stay in the set and show open again when it is
  // expanded.
  if (expanded_.erase(item)) reloadData();
}

bool KVCOutlineView::isItemExpanded(const void* item) const { return expanded_.count(item) != 0; }

const void* KVCOutlineView::itemAtRow(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].item : nullptr;
}

int KVCOutlineView::rowForItem(const void* item) const {
  // An item under a collapsed parent has no row and gives -1.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].item == item) return static_cast<int>(i);
  return -1;
}

int KVCOutlineView::levelForRow(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row].level : -1;
}

std::vector<const void*> KVCOutlineView::selectedItems() const {
  std::vector<const void*> items;
  for (int row : selectedRows())
    if (const void* item = itemAtRow(row)) items.push_back(item);
  return items;
}

bool KVCOutlineView::handleKey(const KeyEvent& event) {
  if (!event.isKeyDown() || !outlineDelegate_) return false;
  const uint32_t mods = event.modifierFlagsDI();
  if (mods == 0 && event.key == KeyEvent::Space) {
    const std::vector<const void*> items = selectedItems();
    if (!items.empty() && outlineDelegate_->toggleItemCheckboxes(*this, items)) return true;
    return false;
  }
  if (mods == 0 && (event.key == KeyEvent::Right || event.key == KeyEvent::Left)) {
    const void* item = itemAtRow(selectedRow());
    // Acts only when the key would change something: Right on a closed item compares false with
    // true and expands it; Right on an open one compares true with true and is left unhandled.
    if (item && outlineDelegate_->isItemExpandable(*this, item) &&
        isItemExpanded(item) != (event.key == KeyEvent::Right)) {
      if (event.key == KeyEvent::Right) expandItem(item);
      else collapseItem(item);
      // The selection is set again by item, since row numbers belong to one flattening only.
      selectRow(rowForItem(item));
      return true;
    }
    return false;
  }
  if ((mods & KeyEvent::Control) && !event.isModifierKey()) return outlineDelegate_->performKeyEquivalent(event, *this);
  return false;
}

// Parents come before their children: an open A with child B, followed by C, gives A at 0, B at 1
// and C at 0. The level limit ends the recursion if an item contains itself.
void KVCOutlineView::flatten(const void* item, int level) {
  if (level >= kMaxLevels) return;
  const int count = outlineDelegate_->numberOfChildrenOfItem(*this, item);
  for (int i = 0; i < count; ++i) {
    const void* child = outlineDelegate_->childOfItem(*this, i, item);
    rows_.push_back({child, level});
    if (child && expanded_.count(child)) flatten(child, level + 1);
  }
}

int KVCOutlineView::numberOfRows(ob::kit::TableView&) {
  rows_.clear();
  if (outlineDelegate_) flatten(nullptr, 0);
  return static_cast<int>(rows_.size());
}

ob::kit::CellSpec KVCOutlineView::cellFor(ob::kit::TableView&, const std::string& column, int row) {
  const void* item = itemAtRow(row);
  // The range is checked here as well as in itemAtRow, because a valid row may hold a null item
  // and rows_ is indexed below.
  if (!outlineDelegate_ || row < 0 || row >= static_cast<int>(rows_.size())) return {};
  ob::kit::CellSpec cell = outlineDelegate_->cellForItem(*this, column, item);
  // Indent and mark belong to the first column only. An editable cell gets no mark, which would
  // otherwise become part of the text being edited.
  if (!columnIdentifiers().empty() && column == columnIdentifiers().front()) {
    cell.indent = rows_[row].level;
    // The disclosure mark of an item that has children.
    if (!cell.editable && outlineDelegate_->isItemExpandable(*this, item))
      cell.text = (isItemExpanded(item) ? "\u25BE " : "\u25B8 ") + cell.text;
  }
  return cell;
}

void KVCOutlineView::selectionDidChange(ob::kit::TableView&) {
  if (outlineDelegate_) outlineDelegate_->selectionDidChange(*this);
}

void KVCOutlineView::checkBoxToggled(ob::kit::TableView&, const std::string& column, int row, bool checked) {
  if (outlineDelegate_) outlineDelegate_->checkBoxToggled(*this, column, itemAtRow(row), checked);
}

void KVCOutlineView::doubleClicked(ob::kit::TableView&, int row) {
  const void* item = itemAtRow(row);
  if (!item || !outlineDelegate_ || !outlineDelegate_->isItemExpandable(*this, item)) return;
  if (isItemExpanded(item)) collapseItem(item);
  else expandItem(item);
}
