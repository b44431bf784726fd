// The shared table layer, headless: keyboard editing of cells, the "+ add new" row and
// cell buttons and pop-ups, drag and drop by private types, the header menu, outlines,
// and the text fields that gray and gate their focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/kit/Menu.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/KVCOutlineView.h"
#include "app/shell/KVCTableCells.h"
#include "app/shell/KVCTableView.h"
#include "app/shell/KVTextField.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// A grid of texts with a check-box column "On" first; what each question answers is set
// by the test.
class Grid : public KVCTableViewDelegate {
 public:
  Grid(int rows, std::vector<std::string> columns) : columns(std::move(columns)) {
    for (int r = 0; r < rows; ++r) {
      std::map<std::string, std::string> row;
      for (const std::string& column : this->columns) row[column] = column + std::to_string(r);
      cells.push_back(row);
      checked.push_back(false);
    }
  }
  std::vector<std::string> columns;
  std::vector<std::map<std::string, std::string>> cells;
  std::vector<bool> checked;
  std::optional<std::vector<int>> rowsEditable;
  std::optional<std::vector<int>> columnsEditable;
  std::optional<bool> cycleRows;
  bool cycleColumns = false;
  bool enterToNextRow = false;
  std::vector<std::string> calls;

  int numberOfRows(kit::TableView&) override { return static_cast<int>(cells.size()); }
  kit::CellSpec cellFor(kit::TableView&, const std::string& column, int row) override {
    kit::CellSpec cell;
    if (column == "On") {
      cell.kind = kit::CellSpec::Kind::CheckBox;
      cell.checked = checked[row];
      return cell;
    }
    cell.text = cells[row][column];
    cell.editable = true;
    return cell;
  }
  void textCommitted(kit::TableView&, const std::string& column, int row, const std::string& text) override {
    cells[row][column] = text;
  }
  void checkBoxToggled(kit::TableView&, const std::string&, int row, bool on) override { checked[row] = on; }
  std::optional<std::string> checkboxColumnIdentifier(KVCTableView&) override { return std::string("On"); }
  std::optional<std::vector<int>> editableRows(KVCTableView&) override { return rowsEditable; }
  std::optional<std::vector<int>> editableColumns(KVCTableView&) override { return columnsEditable; }
  std::optional<bool> editCycleRowsByArrows(KVCTableView&, int) override { return cycleRows; }
  bool editCycleColumnsByArrows(KVCTableView&) override { return cycleColumns; }
  bool editEnterToNextRow(KVCTableView&) override { return enterToNextRow; }
  bool handleDeleteKey(kit::TableView& table) override {
    calls.push_back("delete " + std::to_string(table.selectedRow()));
    return true;
  }
  bool handleNewCommand(kit::TableView&) override {
    calls.push_back("new");
    return true;
  }
  bool handleDuplicateCommand(kit::TableView&) override {
    calls.push_back("duplicate");
    return true;
  }
  bool performKeyEquivalent(const kit::KeyEvent& event, kit::View&) override {
    calls.push_back("equivalent " + event.describe());
    return true;
  }
};

// A table of a grid in a shown window, so that keys reach the focused cell editor.
struct GridWindow {
  explicit GridWindow(Grid& grid) {
    table = window.contentView().add<KVCTableView>();
    for (const std::string& column : grid.columns) table->addColumn({column, column, 80});
    table->setAllowsMultipleSelection(true);
    table->setDelegate(&grid);
    window.setFrame({0, 0, 600, 300});
    window.makeKeyAndOrderFront();
    Driver::processEvents();
  }
  ~GridWindow() { window.close(); }
  // The cell being edited as "column row", or "none".
  std::string editing() const {
    Driver::processEvents();
    return table->isEditing() ? table->editedColumn() + " " + std::to_string(table->editedRow()) : "none";
  }
  kit::Window window;
  KVCTableView* table = nullptr;
};

TEST(TableLayer, TabReturnAndArrowsMoveTheCellEditor) {
  Grid grid(3, {"On", "A", "B", "C"});
  GridWindow shown(grid);
  KVCTableView& table = *shown.table;
  grid.columnsEditable = std::vector<int>{1, 3};

  // Tab with editable columns 1 and 3 skips column 2 and goes on to column 1 of the next
  // row; what was typed is committed on the way.
  ASSERT_TRUE(table.beginEditRow(0, 1));
  EXPECT_TRUE(table.editorSelectsAllText());
  Driver::pressKey(shown.window, "X");
  struct Step {
    const char* key;
    const char* then;
  };
  const Step walk[] = {
      {"Tab", "C 0"}, {"Tab", "A 1"}, {"Backtab", "C 0"}, {"Tab", "A 1"}, {"Tab", "C 1"},
      {"Tab", "A 2"}, {"Tab", "C 2"},
      // From the last editable cell of the last row: no wrap to the first row.
      {"Tab", "none"},
  };
  for (const Step& step : walk) {
    Driver::pressKey(shown.window, step.key);
    EXPECT_EQ(shown.editing(), step.then) << "after " << step.key;
  }
  EXPECT_EQ(grid.cells[0]["A"], "x");
  // Backtab from the first editable cell does not wrap to the end either.
  ASSERT_TRUE(table.beginEditRow(0, 1));
  Driver::pressKey(shown.window, "Backtab");
  EXPECT_EQ(shown.editing(), "none");

  // A delegate that limits nothing leaves Tab to end the edit.
  grid.columnsEditable.reset();
  ASSERT_TRUE(table.beginEditRow(1, 2));
  Driver::pressKey(shown.window, "Tab");
  EXPECT_EQ(shown.editing(), "none");

  // Return edits the same column of the next row when the delegate asks for it.
  grid.enterToNextRow = true;
  ASSERT_TRUE(table.beginEditRow(0, 2));
  Driver::pressKey(shown.window, "Return");
  EXPECT_EQ(shown.editing(), "B 1");
  Driver::pressKey(shown.window, "Escape");
  EXPECT_EQ(shown.editing(), "none");

  // Arrows: Up and Down move along the column, Left and Right across only while the whole
  // text is selected; a caret inside the text keeps the key in the editor.
  grid.cycleRows = true;
  grid.cycleColumns = true;
  ASSERT_TRUE(table.beginEditRow(0, 2));
  Driver::pressKey(shown.window, "Down");
  EXPECT_EQ(shown.editing(), "B 1");
  Driver::pressKey(shown.window, "Up");
  EXPECT_EQ(shown.editing(), "B 0");
  Driver::pressKey(shown.window, "Right");
  EXPECT_EQ(shown.editing(), "C 0");
  table.setEditorSelection(1, 0);
  Driver::pressKey(shown.window, "Right");
  EXPECT_EQ(shown.editing(), "C 0");
  // Up from the first row stays (at the start of the text).
  Driver::pressKey(shown.window, "Up");
  EXPECT_EQ(shown.editing(), "C 0");
  Driver::pressKey(shown.window, "Escape");
  // Without the row question the arrows never move the editor.
  grid.cycleRows.reset();
  ASSERT_TRUE(table.beginEditRow(0, 2));
  Driver::pressKey(shown.window, "Down");
  EXPECT_EQ(shown.editing(), "B 0");
  Driver::pressKey(shown.window, "Escape");
}

TEST(TableLayer, SpaceDeleteAndCommandKeysReachTheDelegate) {
  Grid grid(4, {"On", "A"});
  grid.checked = {true, false, true, false};
  GridWindow shown(grid);
  KVCTableView& table = *shown.table;
  table.focus();
  // The first selected row decides: on, off, on all turn off.
  table.selectRows({0, 1, 2});
  Driver::pressKey(shown.window, "Space");
  EXPECT_EQ(grid.checked, (std::vector<bool>{false, false, false, false}));
  Driver::pressKey(shown.window, "Space");
  EXPECT_EQ(grid.checked, (std::vector<bool>{true, true, true, false}));
  EXPECT_TRUE(table.liveCell("On", 1) == nullptr || table.liveCell("On", 1)->checked);

  table.selectRow(3);
  Driver::pressKey(shown.window, "Delete");
  Driver::pressKey(shown.window, "Ctrl+N");
  Driver::pressKey(shown.window, "Ctrl+D");
  Driver::pressKey(shown.window, "Ctrl+K");
  EXPECT_EQ(grid.calls, (std::vector<std::string>{"delete 3", "new", "duplicate", "equivalent Ctrl+K"}));

  // The context menu's rows: the clicked row alone when it is not selected, else the
  // selection.
  table.selectRows({0, 1});
  table.rightClickRow(3);
  EXPECT_EQ(table.rowsForContextMenu(), (std::vector<int>{3}));
  table.rightClickRow(1);
  EXPECT_EQ(table.rowsForContextMenu(), (std::vector<int>{0, 1}));
}

// A naming table: records, a delete button in each row and a pop-up, and the "+ add
// new" row at the end.
class Records : public KVCTableViewDelegate {
 public:
  std::vector<std::string> names{"one", "two"};
  std::vector<int> modes{0, 1};
  kit::TableView* table = nullptr;

  int numberOfRows(kit::TableView&) override { return static_cast<int>(names.size()) + 1; }
  kit::RowSpec rowFor(kit::TableView&, int row) override {
    return row == static_cast<int>(names.size()) ? KVTableRowButton::row() : kit::RowSpec{};
  }
  kit::CellSpec cellFor(kit::TableView&, const std::string& column, int row) override {
    if (column == "Delete") return KVTableCellButton::cell("x");
    if (column == "Mode") return KVCTableCellCombo::cell({"Keep", "Replace", "Drop"}, modes[row]);
    kit::CellSpec cell;
    cell.text = names[row];
    cell.editable = true;
    return cell;
  }
  bool shouldSelectRow(kit::TableView&, int row) override { return row < static_cast<int>(names.size()); }
  void textCommitted(kit::TableView&, const std::string&, int row, const std::string& text) override {
    names[row] = text;
  }
  void rowButtonClicked(kit::TableView& t, int row) override {
    names.push_back("");
    modes.push_back(0);
    t.insertSingleRow(row);
    t.beginEditRow(row, "Name");
  }
  void buttonClicked(kit::TableView& t, const std::string&, int row) override {
    names.erase(names.begin() + row);
    modes.erase(modes.begin() + row);
    t.removeSingleRow(row);
  }
  void comboSelected(kit::TableView&, const std::string&, int row, int index) override { modes[row] = index; }
};

TEST(TableLayer, AddNewRowCellButtonsAndPopUps) {
  Records records;
  kit::Window window;
  auto* table = window.contentView().add<KVCTableView>();
  table->addColumn({"Name", "Name", 160});
  table->addColumn({"Mode", "Mode", 120});
  table->addColumn({"Delete", "", 40});
  table->setDelegate(&records);
  window.setFrame({0, 0, 420, 240});
  window.makeKeyAndOrderFront();
  Driver::processEvents();

  // The last row is the button row: it cannot be selected and has no cells.
  EXPECT_EQ(table->numberOfRows(), 3);
  EXPECT_EQ(table->rowSpec(2).title, "+ add new");
  table->selectRow(2);
  EXPECT_EQ(table->selectedRow(), -1);

  // "+ add new" appends an empty record and edits it; what is typed is the new name.
  table->clickCell("Name", 2);
  EXPECT_EQ(records.names.size(), 3u);
  EXPECT_EQ(table->numberOfRows(), 4);
  EXPECT_TRUE(table->isEditing());
  EXPECT_EQ(table->editedRow(), 2);
  Driver::pressKey(window, "T");
  Driver::pressKey(window, "Return");
  Driver::processEvents();
  EXPECT_EQ(records.names[2], "t");

  // The pop-up offers its items and the pick reaches the delegate.
  table->clickCell("Mode", 0);
  kit::Menu* menu = Driver::lastPoppedUpMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->count(), 3);
  EXPECT_TRUE(menu->itemAt(0)->checked());
  menu->itemWithTitle("Drop")->performAction();
  EXPECT_EQ(records.modes[0], 2);
  EXPECT_EQ(table->displayedCell("Mode", 0).selectedItem, 2);

  // The delete button of the first row removes it.
  table->clickCell("Delete", 0);
  EXPECT_EQ(records.names, (std::vector<std::string>{"two", "t"}));
  EXPECT_EQ(table->numberOfRows(), 3);
  // A click beside the button (the button row's free width) does nothing.
  table->clickCell("Delete", 2, kit::Point{300, 5});
  EXPECT_EQ(records.names.size(), 2u);
  window.close();
}

// A chain whose rows the user reorders by dragging, within one pane only: the pane's
// identifier travels with the row numbers under two private types.
class Chain : public kit::TableViewDelegate {
 public:
  static constexpr const char* kRowsType = "application/x-orbisync-chain-rows";
  static constexpr const char* kPaneType = "application/x-orbisync-chain-pane";
  Chain(std::string pane, std::vector<std::string> entries) : pane(std::move(pane)), entries(std::move(entries)) {}
  std::string pane;
  std::vector<std::string> entries;

  int numberOfRows(kit::TableView&) override { return static_cast<int>(entries.size()); }
  kit::CellSpec cellFor(kit::TableView&, const std::string&, int row) override { return {.text = entries[row]}; }
  bool writeRows(kit::TableView&, const std::vector<int>& rows, kit::DragData& data) override {
    std::string list;
    for (int row : rows) list += std::to_string(row) + "\n";
    data.set(kPaneType, pane);
    data.set(kRowsType, list);
    return true;
  }
  bool validateDrop(kit::TableView&, const kit::DragData& data, int row, kit::DropPosition position) override {
    const std::string* from = data.get(kPaneType);
    return from && *from == pane && position == kit::DropPosition::Above && row <= static_cast<int>(entries.size());
  }
  bool acceptDrop(kit::TableView& table, const kit::DragData& data, int row, kit::DropPosition position) override {
    if (!validateDrop(table, data, row, position)) return false;
    std::set<int> moved;
    const std::string* list = data.get(kRowsType);
    size_t start = 0;
    while (list && start < list->size()) {
      const size_t end = list->find('\n', start);
      moved.insert(std::stoi(list->substr(start, end - start)));
      start = end == std::string::npos ? list->size() : end + 1;
    }
    std::vector<std::string> block, rest;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) (moved.count(i) ? block : rest).push_back(entries[i]);
    const int before = static_cast<int>(std::count_if(moved.begin(), moved.end(), [row](int i) { return i < row; }));
    const int at = row - before;
    rest.insert(rest.begin() + at, block.begin(), block.end());
    entries = rest;
    table.reloadData();
    std::vector<int> selection;
    for (int i = 0; i < static_cast<int>(block.size()); ++i) selection.push_back(at + i);
    table.selectRows(selection);
    return true;
  }
};

TEST(TableLayer, DragAndDropByPrivateTypesStaysInItsPane) {
  Chain first("pane-1", {"A", "B", "C", "D"});
  Chain second("pane-2", {"X"});
  kit::TableView one, two;
  for (kit::TableView* table : {&one, &two}) {
    table->addColumn({"Effect", "Effect", 120});
    table->setAllowsMultipleSelection(true);
    table->registerForDraggedTypes({Chain::kRowsType, Chain::kPaneType});
  }
  one.setDelegate(&first);
  two.setDelegate(&second);

  const std::optional<kit::DragData> drag = one.dragRows({0, 2});
  ASSERT_TRUE(drag.has_value());
  EXPECT_EQ(drag->types(), (std::vector<std::string>{Chain::kPaneType, Chain::kRowsType}));
  // Onto a row, or into another pane: refused, nothing moves.
  EXPECT_FALSE(one.dropData(*drag, 3, kit::DropPosition::On));
  EXPECT_FALSE(two.dropData(*drag, 0, kit::DropPosition::Above));
  EXPECT_EQ(second.entries, (std::vector<std::string>{"X"}));
  // A drop without the pane's type (files from the desktop) is refused too.
  kit::DragData files;
  files.set("text/uri-list", "file:///tmp/a.flac\r\n");
  EXPECT_FALSE(one.dropData(files, 1, kit::DropPosition::Above));
  // Rows 0 and 2 into the gap above row 3: 1, 0, 2, 3 with the moved rows selected.
  EXPECT_TRUE(one.dropData(*drag, 3, kit::DropPosition::Above));
  EXPECT_EQ(first.entries, (std::vector<std::string>{"B", "A", "C", "D"}));
  EXPECT_EQ(one.selectedRows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(one.displayedCell("Effect", 1).text, "A");
}

TEST(TableLayer, HeaderMenuShowsAndHidesColumns) {
  Grid grid(2, {"Name", "Size", "Channels"});
  kit::TableView table;
  table.addColumn({"Name", "Name", 150});
  table.addColumn({"Size", "Size", 60, 10, 100000, kit::TextAlignment::Right});
  table.setDelegate(&grid);
  auto menu = std::make_unique<kit::Menu>("Columns");
  for (const char* column : {"Name", "Size", "Channels"}) {
    kit::MenuItem* item = menu->addItem(column, [&table](kit::MenuItem& picked) {
      if (picked.checked()) table.removeColumnWithIdentifier(picked.title());
      else table.addColumn({picked.title(), picked.title(), 60});
      picked.setChecked(!picked.checked());
    });
    item->setChecked(table.hasColumnWithIdentifier(column));
  }
  table.setHeaderMenu(std::move(menu));
  table.setColumnWidth("Name", 210);

  table.rightClickHeader();
  kit::Menu* shown = Driver::lastPoppedUpMenu();
  ASSERT_EQ(shown, table.headerMenu());
  shown->itemWithTitle("Channels")->performAction();
  EXPECT_EQ(table.columnIdentifiers(), (std::vector<std::string>{"Name", "Size", "Channels"}));
  EXPECT_EQ(table.displayedCell("Channels", 1).text, "Channels1");
  shown->itemWithTitle("Size")->performAction();
  EXPECT_EQ(table.columnIdentifiers(), (std::vector<std::string>{"Name", "Channels"}));
  // The widths of the columns that stay are kept.
  EXPECT_EQ(table.columnWidth("Name"), 210);
  EXPECT_EQ(table.allColumnIndexes(), (std::vector<int>{0, 1}));
  EXPECT_FALSE(table.removeColumnWithIdentifier("Size"));
  // Fitting a column: wider than the minimum for its texts, never above its maximum.
  const int fits = table.sizeToFitWidthOfColumn(0);
  EXPECT_GT(fits, 10);
  EXPECT_LT(fits, 210);
  table.removeAllColumns();
  EXPECT_EQ(table.columnCount(), 0);
}

// Two groups of tracks with a check box each.
class Tree : public KVCOutlineViewDelegate {
 public:
  struct Node {
    std::string name;
    std::vector<Node*> children;
    bool on = false;
  };
  Node a{"Album A"}, b{"Album B"}, a1{"Track A1"}, a2{"Track A2"}, b1{"Track B1"};
  std::vector<Node*> top{&a, &b};
  std::vector<std::string> toggled;
  Tree() {
    a.children = {&a1, &a2};
    b.children = {&b1};
  }
  static const Node* N(const void* item) { return static_cast<const Node*>(item); }
  int numberOfChildrenOfItem(KVCOutlineView&, const void* item) override {
    return static_cast<int>(item ? N(item)->children.size() : top.size());
  }
  const void* childOfItem(KVCOutlineView&, int index, const void* item) override {
    return item ? N(item)->children[index] : top[index];
  }
  bool isItemExpandable(KVCOutlineView&, const void* item) override { return !N(item)->children.empty(); }
  kit::CellSpec cellForItem(KVCOutlineView&, const std::string&, const void* item) override {
    return {.text = N(item)->name};
  }
  bool toggleItemCheckboxes(KVCOutlineView&, const std::vector<const void*>& items) override {
    for (const void* item : items) toggled.push_back(N(item)->name);
    return true;
  }
};

TEST(TableLayer, OutlinesExpandAndToggleTheirItems) {
  Tree tree;
  kit::Window window;
  auto* outline = window.contentView().add<KVCOutlineView>();
  outline->addColumn({"Name", "Name", 200});
  outline->setAllowsMultipleSelection(true);
  outline->setOutlineDelegate(&tree);
  window.makeKeyAndOrderFront();
  EXPECT_EQ(outline->numberOfRows(), 2);
  EXPECT_EQ(outline->displayedCell("Name", 0).text, "\u25B8 Album A");

  outline->focus();
  outline->selectRow(0);
  Driver::pressKey(window, "Right");
  EXPECT_EQ(outline->numberOfRows(), 4);
  EXPECT_EQ(outline->levelForRow(1), 1);
  EXPECT_EQ(outline->displayedCell("Name", 2).indent, 1);
  EXPECT_EQ(outline->itemAtRow(2), &tree.a2);
  outline->expandItem(&tree.b);
  EXPECT_EQ(outline->rowForItem(&tree.b1), 4);

  // Space hands the selected items over in row order.
  outline->selectRows({4, 1});
  Driver::pressKey(window, "Space");
  EXPECT_EQ(tree.toggled, (std::vector<std::string>{"Track A1", "Track B1"}));

  outline->selectRow(0);
  Driver::pressKey(window, "Left");
  EXPECT_EQ(outline->numberOfRows(), 3);
  EXPECT_FALSE(outline->isItemExpanded(&tree.a));
  window.close();
}

class Gate : public KVTextFieldEditabilityDelegate, public KVDropTarget {
 public:
  bool editable = false;
  std::vector<std::string> dropped;
  std::optional<bool> textFieldShouldBecomeEditable(KVTextFieldEditability&) override { return editable; }
  bool draggingEnteredIn(const kit::DragData& data, KVDropTargetView&) override { return data.has("text/uri-list"); }
  bool performDragOperationIn(const kit::DragData& data, KVDropTargetView&) override {
    dropped.push_back(*data.get("text/uri-list"));
    return true;
  }
};

TEST(TableLayer, TextFieldsGrayAndGateTheirFocusAndDropTargetsDecideDrops) {
  Gate gate;
  kit::Window window;
  auto* grayed = window.contentView().add<KVTextField>("Name");
  auto* gated = window.contentView().add<KVTextFieldEditability>("Rules");
  auto* target = window.contentView().add<KVDropTargetView>();
  gated->setDelegate(&gate);
  target->dropTarget = &gate;
  window.makeKeyAndOrderFront();
  ASSERT_TRUE(Driver::waitUntil([&window] { return window.isKeyWindow(); }));

  EXPECT_FALSE(grayed->isGrayed());
  grayed->setEnabled(false);
  EXPECT_TRUE(grayed->isGrayed());
  grayed->setEnabled(true);
  EXPECT_FALSE(grayed->isGrayed());

  gated->focus();
  Driver::processEvents();
  EXPECT_FALSE(gated->hasFocus());
  gate.editable = true;
  gated->focus();
  Driver::processEvents();
  EXPECT_TRUE(gated->hasFocus());

  kit::DragData text;
  text.set("text/plain", "hello");
  EXPECT_FALSE(target->dragEnter(text));
  kit::DragData files;
  files.set("text/uri-list", "file:///music/a.flac\r\n");
  EXPECT_TRUE(target->dragEnter(files));
  EXPECT_TRUE(target->drop(files));
  EXPECT_EQ(gate.dropped, (std::vector<std::string>{"file:///music/a.flac\r\n"}));
  window.close();
}

}  // namespace
