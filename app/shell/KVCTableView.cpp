/*
 * Turns keys and finished edits into delegate calls and moves of the cell editor. Arrow keys reach
 * handleCursor through either handleKey or editorKeyDown, and a finished edit passes from
 * editingEnded to handleTextDidEndEditing. Both choose a target cell by row and column index and
 * finish in beginEditRow, which maps the index to a column identifier. Nothing is stored here:
 * selection, edited cell and column order are read from the kit table when needed.
 */
#include "app/shell/KVCTableView.h"

#include <algorithm>

using ob::kit::KeyEvent;
using ob::kit::TextMovement;

namespace {

bool Contains(const std::vector<int>& values, int value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

// Null both without a delegate and with one that is only a kit delegate. New, Duplicate, Return
// and Delete use delegate() instead, so they work with either kind.
KVCTableViewDelegate* KVCTableView::kvcDelegate() const { return dynamic_cast<KVCTableViewDelegate*>(delegate()); }

bool KVCTableView::handleKey(const KeyEvent& event) {
  if (!event.isKeyDown()) return false;
  const uint32_t mods = event.modifierFlagsDI();
  bool handled = false;
  if (mods == 0 && (event.key == KeyEvent::Return || event.key == KeyEvent::Enter)) handled = handleEnterKey();
  else if (mods == 0 && event.key == KeyEvent::Space) handled = handleSpaceKey();
  else if (event.isCmdKeyDown() && (event.key == 'N' || event.key == 'n')) handled = handleNew();
  else if (event.isCmdKeyDown() && (event.key == 'D' || event.key == 'd')) handled = handleDuplicate();
  else if (mods == 0 && (event.key == KeyEvent::Delete || event.key == KeyEvent::Backspace)) handled = handleDeleteKey();
  else if (mods == 0 && (event.key == KeyEvent::Left || event.key == KeyEvent::Right || event.key == KeyEvent::Up ||
                         event.key == KeyEvent::Down))
    handled = handleCursor(event.key);
  // A handler that declines, such as handleNew answering false, does not end the matter: with
  // Control held the event still goes on to the delegate below.
  if (handled) return true;
  // A key equivalent the table has no use for goes to the delegate.
  if (KVCTableViewDelegate* d = kvcDelegate(); d && (mods & KeyEvent::Control) && !event.isModifierKey())
    return d->performKeyEquivalent(event, *this);
  return false;
}

bool KVCTableView::editorKeyDown(const KeyEvent& event) {
  // With a modifier held the arrow is left to the text editor.
  if (!event.isKeyDown() || event.modifierFlagsDI() != 0) return false;
  if (event.key == KeyEvent::Left || event.key == KeyEvent::Right || event.key == KeyEvent::Up ||
      event.key == KeyEvent::Down)
    return handleCursor(event.key);
  return false;
}

void KVCTableView::editingEnded(const std::string& column, int row, TextMovement movement) {
  const int index = columnIndex(column);
  // The edit is reported by column identifier; if the table has no such column there is no
  // position to move from, so the editor goes nowhere.
  if (index < 0) return;
  handleTextDidEndEditing(index, row, movement);
}

bool KVCTableView::handleNew() {
  ob::kit::TableViewDelegate* d = delegate();
  return d && d->handleNewCommand(*this);
}

bool KVCTableView::handleDuplicate() {
  ob::kit::TableViewDelegate* d = delegate();
  return d && d->handleDuplicateCommand(*this);
}

bool KVCTableView::handleEnterKey() {
  ob::kit::TableViewDelegate* d = delegate();
  return d && d->startEditingByEnterKey(*this);
}

bool KVCTableView::handleDeleteKey() {
  ob::kit::TableViewDelegate* d = delegate();
  return d && d->handleDeleteKey(*this);
}

bool KVCTableView::handleSpaceKey() {
  KVCTableViewDelegate* d = kvcDelegate();
  const std::vector<int> rows = selectedRows();
  if (!d || rows.empty()) return false;
  // The delegate's own toggling comes first; the check-box column is looked up only when it
  // declines.
  if (d->toggleRowCheckboxes(*this, rows)) return true;
  const std::optional<std::string> column = d->checkboxColumnIdentifier(*this);
  if (!column || column->empty() || !hasColumnWithIdentifier(*column)) return false;
  const ob::kit::CellSpec first = displayedCell(*column, rows.front());
  if (first.kind != ob::kit::CellSpec::Kind::CheckBox) return false;
  // The first selected row decides, so that a mixed selection becomes uniform.
  const bool checked = !first.checked;
  // With rows 2, 5 and 7 selected and row 2 checked, checked is false and all three end up
  // unchecked, whatever 5 and 7 showed.
  for (int row : rows) {
    d->checkBoxToggled(*this, *column, row, checked);
    reloadDataForCell(*column, row);
  }
  return true;
}

void KVCTableView::handleTextDidEndEditing(int column, int row, TextMovement movement) {
  KVCTableViewDelegate* d = kvcDelegate();
  const int rows = numberOfRows();
  const int columns = columnCount();
  if (!d || rows <= 0 || columns <= 0 || row < 0 || row >= rows || column < 0 || column >= columns) return;
  if (movement == TextMovement::Tab || movement == TextMovement::Backtab) {
    const int direction = movement == TextMovement::Tab ? 1 : -1;
    if (d->editNextFieldColumn(*this, column, row, direction)) return;
    // Both lists are fetched once, before the walk, and hold indexes in the table's current column
    // and row order.
    const std::optional<std::vector<int>> editableRows = d->editableRows(*this);
    const std::optional<std::vector<int>> editableColumns = d->editableColumns(*this);
    const std::vector<std::string> ids = columnIdentifiers();
    // Whether the delegate decides cell by cell (asked of the edited cell).
    const bool decidesCells = d->shouldEditCell(*this, ids[column], row).has_value();
    // Without a row list, a column list or an answer for the edited cell, nothing says which cells
    // are editable, so Tab moves nowhere.
    if (!editableRows && !editableColumns && !decidesCells) return;
    int c = column;
    int r = row;
    for (;;) {
      // Tab reads left to right, then down. With 3 columns, Tab from row 0, column 2 makes c 3,
      // which becomes row 1, column 0; Shift+Tab from there makes c -1 and returns to row 0,
      // column 2. Since r never turns back, the walk ends even if every cell is refused.
      c += direction;
      if (c >= columns) {
        c = 0;
        ++r;
      } else if (c < 0) {
        c = columns - 1;
        --r;
      }
      // No wrapping at either end of the table, and never round to the edited cell.
      if (r < 0 || r >= rows || (c == column && r == row)) return;
      if (editableRows && !Contains(*editableRows, r)) continue;
      if (editableColumns && !Contains(*editableColumns, c)) continue;
      // Only an explicit false skips the cell; no answer leaves it open to the attempt below.
      if (d->shouldEditCell(*this, ids[c], r) == std::optional<bool>(false)) continue;
      // A cell that refuses the editor does not stop the walk; the next one is tried.
      if (beginEditRow(r, c)) return;
    }
  }
  if (movement == TextMovement::Return) {
    if (d->editHandleEnterKey(*this, column, row)) return;
    // In the last row there is no next one, so the delegate is not asked and the editor does not
    // move.
    if (row + 1 < rows && d->editEnterToNextRow(*this)) beginEditRow(row + 1, column);
  }
}

bool KVCTableView::handleCursor(int key) {
  KVCTableViewDelegate* d = kvcDelegate();
  // Only while a cell of this table is being edited.
  if (!d || !isEditing()) return false;
  const int column = columnIndex(editedColumn());
  const int row = editedRow();
  // No answer turns off all four arrows in this column, while false turns off only Up and Down.
  const std::optional<bool> cycleRows = d->editCycleRowsByArrows(*this, column);
  if (!cycleRows || column < 0 || row < 0) return false;
  if (key == KeyEvent::Left || key == KeyEvent::Right) {
    // Left and Right leave the cell only while its whole text is selected; otherwise they must
    // stay with the editor to move the caret.
    if (!editorSelectsAllText() || !d->editCycleColumnsByArrows(*this)) return false;
    const int next = column + (key == KeyEvent::Left ? -1 : 1);
    if (next < 0 || next >= columnCount()) return false;
    return beginEditRow(row, next);
  }
  if (key == KeyEvent::Down || key == KeyEvent::Up) {
    if (!*cycleRows) return false;
    const int next = row + (key == KeyEvent::Up ? -1 : 1);
    // Unlike the Tab walk, an arrow tries just one neighbour: a row that cannot be selected blocks
    // the move instead of being skipped.
    if (next < 0 || next >= numberOfRows() || !canSelectRow(next)) return false;
    return beginEditRow(next, column);
  }
  return false;
}

bool KVCTableView::beginEditRow(int row, int column) {
  const std::vector<std::string> ids = columnIdentifiers();
  if (column < 0 || column >= static_cast<int>(ids.size())) return false;
  return ob::kit::TableView::beginEditRow(row, ids[column]);
}
