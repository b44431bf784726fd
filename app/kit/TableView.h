#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/DragData.h"
#include "app/kit/Image.h"
#include "app/kit/KeyEvent.h"
#include "app/kit/View.h"

namespace ob::kit {

class Menu;
class TableView;

// A cell its owner draws (a rating, a meter), kept with the cell while it is shown.
class CellDrawing {
 public:
  virtual ~CellDrawing() = default;
  // Draws into the cell; bounds is the cell's rectangle in its own coordinates.
  virtual void draw(Painter& painter, const Rect& bounds) = 0;
  // A press of the left mouse button at the point (cell coordinates) of a cell of that
  // size; true when the cell changed (it is drawn again).
  virtual bool mouseDown(const Point& at, const Size& size) { return false; }
};

// What one cell shows. A text cell may carry an image before its text; a grayed cell
// draws its text in the disabled colour (a disabled row of a list). A button cell shows a
// push button titled with the text (or showing the image); a combo cell a pop-up button
// with the items, the selected one shown; a custom cell is drawn by its drawing.
struct CellSpec {
  enum class Kind { Text, Image, CheckBox, Button, Combo, Custom };
  Kind kind = Kind::Text;
  std::string text;
  Image image;
  bool grayed = false;
  bool checked = false;
  bool editable = false;
  std::vector<std::string> items;  // Combo
  int selectedItem = -1;           // Combo; -1 for none
  int indent = 0;                  // levels of an outline; the content moves right by them
  std::shared_ptr<CellDrawing> drawing;  // Custom
};

// A row that is not made of cells: a group title over the full width (Header, 40 high by
// default), a plain text over the full width (Plain), or a button at its left (Button,
// the "+ add new" row at the end of an editable list).
struct RowSpec {
  enum class Kind { Cells, Header, Plain, Button };
  Kind kind = Kind::Cells;
  std::string title;
  int height = 0;  // 0: the table's row height (a Header: 40)
};

struct TableColumn {
  std::string identifier;
  std::string title;
  int width = 120;
  int minWidth = 10;
  int maxWidth = 100000;
  TextAlignment alignment = TextAlignment::Left;
};

// How an edit of a cell ended: with Return, Tab, Shift+Tab, or otherwise (the editor lost
// the focus, Escape).
enum class TextMovement { Other, Return, Tab, Backtab };

// Where a drag is dropped: in the gap above the row (the row count: below the last row),
// or on the row itself.
enum class DropPosition { Above, On };

// The table's questions and notices; rows and cells always come from here, the table
// keeps only the cells it has shown (its live cells).
class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual int numberOfRows(TableView& table) = 0;
  virtual CellSpec cellFor(TableView& table, const std::string& column, int row) = 0;
  // A row not made of cells (see RowSpec); the default is a row of cells.
  virtual RowSpec rowFor(TableView& table, int row) { return {}; }
  virtual void selectionDidChange(TableView& table) {}
  virtual void doubleClicked(TableView& table, int row) {}
  // Whether the user (or selectRow) may select the row.
  virtual bool shouldSelectRow(TableView& table, int row) { return true; }
  // Whether the cell may be edited; none when the delegate does not decide (the cell's
  // editable flag alone does).
  virtual std::optional<bool> shouldEditCell(TableView& table, const std::string& column, int row) {
    return std::nullopt;
  }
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
  // The button of a button cell, or of a Button row, was clicked.
  virtual void buttonClicked(TableView& table, const std::string& column, int row) {}
  virtual void rowButtonClicked(TableView& table, int row) {}
  // The user picked an item of a combo cell.
  virtual void comboSelected(TableView& table, const std::string& column, int row, int index) {}
  // A custom cell changed under a click.
  virtual void customCellChanged(TableView& table, const std::string& column, int row) {}
  // The user resized a column.
  virtual void columnResized(TableView& table, const std::string& column, int width) {}

  // Drag and drop (with registerForDraggedTypes). A drag of rows starts when writeRows
  // puts data under the table's types; a drop is offered while validateDrop answers
  // true and done when acceptDrop does. Drops copy: nothing is removed from the source
  // by the table itself.
  virtual bool writeRows(TableView& table, const std::vector<int>& rows, DragData& data) { return false; }
  virtual bool validateDrop(TableView& table, const DragData& data, int row, DropPosition position) { return false; }
  virtual bool acceptDrop(TableView& table, const DragData& data, int row, DropPosition position) { return false; }
};

// A table of rows and named columns over a delegate, with single (or multiple)
// selection, keyboard commands, cell editing, a context menu for the clicked row, a
// menu on the header, drag and drop, and animated row insertion and removal.
class TableView : public View {
 public:
  TableView();
  ~TableView() override;

  // --- columns --------------------------------------------------------------------------
  void addColumn(const TableColumn& column);
  int columnCount() const;
  // Identifiers in the table's order.
  std::vector<std::string> columnIdentifiers() const;
  // The column's index, -1 when there is none.
  int columnIndex(const std::string& identifier) const;
  bool hasColumnWithIdentifier(const std::string& identifier) const;
  // The column (its width as shown now), or none.
  std::optional<TableColumn> columnWithIdentifier(const std::string& identifier) const;
  // True when a column was removed.
  bool removeColumnWithIdentifier(const std::string& identifier);
  // Removes every column, last first.
  void removeAllColumns();
  // 0 to columnCount() - 1.
  std::vector<int> allColumnIndexes() const;
  int columnWidth(const std::string& identifier) const;
  void setColumnWidth(const std::string& identifier, int width);
  // The width that fits the column's content in the rows shown now and 50 rows either
  // side: at least the column's minimum, at most its maximum.
  int sizeToFitWidthOfColumn(int index);
  // The column that takes the width the others leave (default: the last one); the others
  // keep their widths.
  void setStretchColumn(const std::string& identifier);
  void setHeaderVisible(bool visible);
  void setRowHeight(int height);
  void setDelegate(TableViewDelegate* delegate);
  TableViewDelegate* delegate() const;

  // --- rows -------------------------------------------------------------------------------
  // Forgets the live cells and asks the delegate again.
  void reloadData();
  void reloadDataForRow(int row);
  void reloadDataForRows(const std::vector<int>& rows);
  void reloadDataForCell(const std::string& column, int row);
  void insertSingleRow(int row);
  void removeSingleRow(int row);
  // Rows of the list before the change; removed in one update.
  void removeRows(const std::vector<int>& rows);
  int numberOfRows() const;

  // --- selection --------------------------------------------------------------------------
  // Shift and Ctrl extend the selection when allowed (off by default).
  void setAllowsMultipleSelection(bool allows);
  // The selected row (the first), -1 for none.
  int selectedRow() const;
  // All selected rows in ascending order.
  std::vector<int> selectedRows() const;
  // Selects exactly that row (none for -1, or when the delegate refuses it).
  void selectRow(int row);
  // Selects exactly those rows (those the delegate allows).
  void selectRows(const std::vector<int>& rows);
  // The delegate's shouldSelectRow (true without a delegate).
  bool canSelectRow(int row);
  // The row the last click or context menu was on, -1 for none.
  int clickedRow() const;
  // The rows a context-menu command applies to: the selection, but only the clicked row
  // when that row is valid, not selected and selectable.
  std::vector<int> rowsForContextMenu();

  // --- cells ------------------------------------------------------------------------------
  // The cell as shown now, or null when the table has no live cell there (a row not yet
  // shown, or reloaded since): updating a cell without making it.
  const CellSpec* liveCell(const std::string& column, int row) const;
  // Replaces a live cell's text; false when there is no live cell.
  bool setLiveCellText(const std::string& column, int row, const std::string& text);
  // What the table displays at that cell (made from the delegate when not live yet).
  CellSpec displayedCell(const std::string& column, int row);
  RowSpec rowSpec(int row);
  // The cell's rectangle in the table's coordinates (a full-width row: the whole row);
  // empty when it is not laid out.
  Rect cellRect(const std::string& column, int row) const;

  // --- editing ----------------------------------------------------------------------------
  // Selects exactly that row and edits the cell with all of its text selected; false when
  // the cell cannot be edited.
  bool beginEditRow(int row, const std::string& column);
  bool isEditing() const;
  int editedRow() const;
  std::string editedColumn() const;
  // The cell editor's text and selection (while editing).
  std::string editorText() const;
  // True when the editor has all of its text selected (also for an empty text).
  bool editorSelectsAllText() const;
  void setEditorSelection(int start, int length);

  // --- menus ------------------------------------------------------------------------------
  // The menu for a right click on a row; kept by the table.
  void setMenu(std::unique_ptr<Menu> menu);
  Menu* menu() const;
  // The menu for a right click on the header (choosing columns); kept by the table.
  void setHeaderMenu(std::unique_ptr<Menu> menu);
  Menu* headerMenu() const;

  // --- drag and drop ----------------------------------------------------------------------
  // The types the table drags and takes; rows can be dragged and dropped once some are set.
  void registerForDraggedTypes(const std::vector<std::string>& types);
  const std::vector<std::string>& registeredDraggedTypes() const;
  // What a drag of those rows carries (none when the delegate does not start one).
  std::optional<DragData> dragRows(const std::vector<int>& rows);
  // The data dropped at the row: asked of validateDrop and, when offered, acceptDrop.
  bool dropData(const DragData& data, int row, DropPosition position);

  // --- the user's actions, also for tests -------------------------------------------------
  void doubleClickRow(int row);
  // The row's context menu, opened at the point (the table's coordinates) where the row
  // was clicked; without one (the menu key) at the middle of the row's first cell.
  void rightClickRow(int row, std::optional<Point> at = std::nullopt);
  // The header's menu, at the point (the table's coordinates), else below the header's
  // left end.
  void rightClickHeader(std::optional<Point> at = std::nullopt);
  // A click of the right button in the cell as the mouse makes it: at the point (cell
  // coordinates), or at the middle of the cell.
  void rightClickCell(const std::string& column, int row, std::optional<Point> at = std::nullopt);
  // A click of the left button in the cell: at the point (cell coordinates), or at the
  // middle of its control (button, pop-up) or of the cell when none is given.
  void clickCell(const std::string& column, int row, std::optional<Point> at = std::nullopt);
  // A key press on the table (not in a cell editor); true when taken.
  virtual bool handleKey(const KeyEvent& event);

  // --- for the layers above ---------------------------------------------------------------
  // A key press in a cell editor before the editor sees it; true when taken.
  virtual bool editorKeyDown(const KeyEvent& event) { return false; }
  // After an edit ended (its text committed), from the event loop, so that the end of
  // editing is complete: where the editor goes next is decided here.
  virtual void editingEnded(const std::string& column, int row, TextMovement movement) {}

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
