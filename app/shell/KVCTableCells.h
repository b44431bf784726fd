#pragma once

#include <string>
#include <vector>

#include "app/kit/TableView.h"

// The rows and cells the tables of the application share, as the table's row and cell
// descriptions (the table draws them; clicks reach the table's delegate).

// A group title over the full width of the table.
struct KVCTableRowHeader {
  static int rowHeight() { return 40; }
  static ob::kit::RowSpec row(const std::string& title) {
    return {ob::kit::RowSpec::Kind::Header, title, rowHeight()};
  }
};

// A plain text over the full width of the table.
struct KVCTableRowPlain {
  static ob::kit::RowSpec row(const std::string& text) { return {ob::kit::RowSpec::Kind::Plain, text, 0}; }
};

// A row holding one button at its left: "+ add new" at the end of an editable list. A
// click reaches the delegate's rowButtonClicked.
struct KVTableRowButton {
  static ob::kit::RowSpec row(const std::string& title = "+ add new") {
    return {ob::kit::RowSpec::Kind::Button, title, 0};
  }
};

// A cell holding a pop-up button; the pick reaches the delegate's comboSelected.
struct KVCTableCellCombo {
  static ob::kit::CellSpec cell(std::vector<std::string> items, int selected) {
    ob::kit::CellSpec cell;
    cell.kind = ob::kit::CellSpec::Kind::Combo;
    cell.items = std::move(items);
    cell.selectedItem = selected;
    return cell;
  }
};

// A cell holding a push button (the "x" that deletes a row); the click reaches the
// delegate's buttonClicked.
struct KVTableCellButton {
  static ob::kit::CellSpec cell(const std::string& title) {
    ob::kit::CellSpec cell;
    cell.kind = ob::kit::CellSpec::Kind::Button;
    cell.text = title;
    return cell;
  }
};
