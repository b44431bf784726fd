#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/Image.h"
#include "app/kit/KeyEvent.h"
#include "app/kit/View.h"

namespace ob::kit {

class Menu;
class TableView;

// What one cell shows. A text cell may carry an image before its text; a grayed cell
// draws its text in the disabled colour (a disabled row of a list).
struct CellSpec {
  enum class Kind { Text, Image, CheckBox };
  Kind kind = Kind::Text;
  std::string text;
  Image image;
  bool grayed = false;
  bool checked = false;
  bool editable = false;
};

struct TableColumn {
  std::string identifier;
  std::string title;
  int width = 120;
};

// The table's questions and notices; rows and cells always come from here, the table
// keeps only the cells it has shown (its live cells).
class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual int numberOfRows(TableView& table) = 0;
  virtual CellSpec cellFor(TableView& table, const std::string& column, int row) = 0;
  virtual void selectionDidChange(TableView& table) {}
  virtual void doubleClicked(TableView& table, int row) {}
  // Return or Enter on the selection; true when the delegate took it.
  virtual bool startEditingByEnterKey(TableView& table) { return false; }
  // Delete or Backspace; true when taken.
  virtual bool handleDeleteKey(TableView& table) { return false; }
  // Ctrl+N and Ctrl+D (new and duplicate); true when taken.
  virtual bool handleNewCommand(TableView& table) { return false; }
  virtual bool handleDuplicateCommand(TableView& table) { return false; }
  // A check box cell was clicked, or an editable text committed.
  virtual void checkBoxToggled(TableView& table, const std::string& column, int row, bool checked) {}
  virtual void textCommitted(TableView& table, const std::string& column, int row, const std::string& text) {}
};

// A table of rows and named columns over a delegate, with single selection, keyboard
// commands, a context menu for the clicked row and animated row insertion and removal.
class TableView : public View {
 public:
  TableView();
  ~TableView() override;

  void addColumn(const TableColumn& column);
  int columnCount() const;
  void setHeaderVisible(bool visible);
  void setRowHeight(int height);
  void setDelegate(TableViewDelegate* delegate);

  // Forgets the live cells and asks the delegate again.
  void reloadData();
  void reloadDataForRow(int row);
  void insertSingleRow(int row);
  void removeSingleRow(int row);
  // Rows of the list before the change; removed in one update.
  void removeRows(const std::vector<int>& rows);
  int numberOfRows() const;

  // The selected row, -1 for none.
  int selectedRow() const;
  void selectRow(int row);
  // The row the last click or context menu was on, -1 for none.
  int clickedRow() const;

  // The cell as shown now, or null when the table has no live cell there (a row not yet
  // shown, or reloaded since): updating a cell without making it.
  const CellSpec* liveCell(const std::string& column, int row) const;
  // Replaces a live cell's text; false when there is no live cell.
  bool setLiveCellText(const std::string& column, int row, const std::string& text);
  // What the table displays at that cell (made from the delegate when not live yet).
  CellSpec displayedCell(const std::string& column, int row);

  // The menu for a right click on a row; kept by the table.
  void setMenu(std::unique_ptr<Menu> menu);
  Menu* menu() const;

  // The user's actions, also for tests: a double click, a right click, a key press.
  void doubleClickRow(int row);
  void rightClickRow(int row);
  bool handleKey(const KeyEvent& event);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
