#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/kit/TableView.h"

class KVCTableView;

// What a KVCTableView asks its delegate besides the kit table's questions. Every method
// is optional: the defaults answer "not handled" or "no answer" (none), and the table
// then behaves as the plain table does.
class KVCTableViewDelegate : public ob::kit::TableViewDelegate {
 public:
  // The identifier of the check-box column that Space toggles; none or empty: no column.
  virtual std::optional<std::string> checkboxColumnIdentifier(KVCTableView& table) { return std::nullopt; }
  // Space with selected rows when the delegate toggles them itself; false: not handled.
  virtual bool toggleRowCheckboxes(KVCTableView& table, const std::vector<int>& rows) { return false; }
  // Tab (+1) or Shift+Tab (-1) after an edit when the delegate moves the editor itself;
  // false: not handled.
  virtual bool editNextFieldColumn(KVCTableView& table, int column, int row, int direction) { return false; }
  // The rows and columns the Tab walk may enter; none: no limit from the delegate.
  virtual std::optional<std::vector<int>> editableRows(KVCTableView& table) { return std::nullopt; }
  virtual std::optional<std::vector<int>> editableColumns(KVCTableView& table) { return std::nullopt; }
  // Return after an edit; false: not handled.
  virtual bool editHandleEnterKey(KVCTableView& table, int column, int row) { return false; }
  // Return after an edit edits the same column of the next row.
  virtual bool editEnterToNextRow(KVCTableView& table) { return false; }
  // Whether Up and Down move the editor in that column; none: the arrows never move it.
  virtual std::optional<bool> editCycleRowsByArrows(KVCTableView& table, int column) { return std::nullopt; }
  // Whether Left and Right move the editor across columns.
  virtual bool editCycleColumnsByArrows(KVCTableView& table) { return false; }
  // A key equivalent (Ctrl with a key) the table did not take; true when handled.
  virtual bool performKeyEquivalent(const ob::kit::KeyEvent& event, ob::kit::View& view) { return false; }
};

// A table with spreadsheet-like keyboard editing: Return, Tab and Shift+Tab after an edit
// and the arrow keys while editing move the cell editor; Space toggles the check boxes of
// the selected rows; Delete, Ctrl+N and Ctrl+D reach the delegate. Its delegate is a
// KVCTableViewDelegate (a plain kit delegate gets the plain table's behaviour).
class KVCTableView : public ob::kit::TableView {
 public:
  KVCTableView() = default;

  // The delegate as a KVCTableViewDelegate, or null.
  KVCTableViewDelegate* kvcDelegate() const;

  bool handleKey(const ob::kit::KeyEvent& event) override;
  bool editorKeyDown(const ob::kit::KeyEvent& event) override;
  void editingEnded(const std::string& column, int row, ob::kit::TextMovement movement) override;

  bool handleNew();
  bool handleDuplicate();
  bool handleEnterKey();
  bool handleDeleteKey();
  // Toggles the check boxes of the selected rows; true when it did.
  bool handleSpaceKey();
  // Where the editor goes after the edit of that cell ended with that movement.
  void handleTextDidEndEditing(int column, int row, ob::kit::TextMovement movement);
  // Moves the editor with an arrow key (the key's code); true when it moved.
  bool handleCursor(int key);
  // Selects exactly that row and edits the cell with its text selected.
  bool beginEditRow(int row, int column);
  using ob::kit::TableView::beginEditRow;
};
