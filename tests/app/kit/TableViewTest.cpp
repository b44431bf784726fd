// The table's live cells (the cells it has shown, which their owners update in place)
// follow their rows when rows are inserted or removed around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/TableView.h"

namespace kit = ob::kit;

namespace {

// Rows by name; every cell shows its column and its row's name.
class Rows : public kit::TableViewDelegate {
 public:
  std::vector<std::string> names{"alpha", "beta", "gamma"};
  int numberOfRows(kit::TableView&) override { return static_cast<int>(names.size()); }
  kit::CellSpec cellFor(kit::TableView&, const std::string& column, int row) override {
    kit::CellSpec cell;
    cell.text = column + " " + names[static_cast<size_t>(row)];
    return cell;
  }
};

TEST(KitTableView, ALiveCellsTextStaysWithItsRowAsRowsComeAndGoAroundIt) {
  Rows rows;
  kit::TableView table;
  table.addColumn({"Name", "Name", 100});
  table.addColumn({"Status", "Status", 100});
  table.setDelegate(&rows);
  table.reloadData();
  for (int row = 0; row < 3; ++row)
    for (const char* column : {"Name", "Status"}) table.displayedCell(column, row);
  // beta's status is updated in place, as a running sync's progress is.
  ASSERT_TRUE(table.setLiveCellText("Status", 1, "syncing 40%"));
  auto shown = [&](const char* column, int row) { return table.displayedCell(column, row).text; };

  // A row inserted above moves it down with its row; the new row asks the delegate.
  rows.names.insert(rows.names.begin(), "new");
  table.insertSingleRow(0);
  ASSERT_EQ(table.numberOfRows(), 4);
  EXPECT_EQ(shown("Status", 2), "syncing 40%");
  EXPECT_EQ(shown("Name", 2), "Name beta");
  EXPECT_EQ(shown("Status", 0), "Status new");
  EXPECT_EQ(shown("Status", 1), "Status alpha");
  EXPECT_EQ(shown("Status", 3), "Status gamma");

  // One inserted right at its row pushes it down too; one below leaves it.
  rows.names.insert(rows.names.begin() + 2, "between");
  table.insertSingleRow(2);
  EXPECT_EQ(shown("Status", 3), "syncing 40%");
  EXPECT_EQ(shown("Status", 2), "Status between");
  rows.names.push_back("last");
  table.insertSingleRow(5);
  EXPECT_EQ(shown("Status", 3), "syncing 40%");
  EXPECT_EQ(shown("Status", 5), "Status last");

  // A row removed above moves it up.
  rows.names.erase(rows.names.begin());
  table.removeSingleRow(0);
  EXPECT_EQ(shown("Status", 2), "syncing 40%");
  EXPECT_EQ(shown("Name", 2), "Name beta");
  EXPECT_EQ(shown("Status", 0), "Status alpha");

  // Its own row removed: the text goes with it.
  rows.names.erase(rows.names.begin() + 2);
  table.removeSingleRow(2);
  EXPECT_EQ(shown("Status", 2), "Status gamma");
  EXPECT_EQ(shown("Name", 2), "Name gamma");
}

}  // namespace
