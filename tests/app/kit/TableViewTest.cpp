// The table's live cells (the cells it has shown, which their owners update in place)
// follow their rows when rows are inserted or removed around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/kit/TableView.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"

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

// Button cells, each row's grayed or not as the test says.
class ButtonRows : public kit::TableViewDelegate {
 public:
  bool grayed = false;
  int numberOfRows(kit::TableView&) override { return 2; }
  kit::CellSpec cellFor(kit::TableView&, const std::string&, int) override {
    kit::CellSpec cell;
    cell.kind = kit::CellSpec::Kind::Button;
    cell.text = "Settings...";
    cell.grayed = grayed;
    return cell;
  }
};

// The pixels of the window that are nearly black (a button's enabled text).
int DarkPixels(const kit::Image& image) {
  const kit::Size size = image.sizeInPixels();
  int dark = 0;
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const kit::Color c = image.pixel(x, y);
      if (c.red + c.green + c.blue < 3 * 80) ++dark;
    }
  return dark;
}

// A grayed button cell (an effect that cannot be set up) looks unavailable: its title is
// drawn in the disabled colours, not as an enabled button's.
TEST(KitTableView, AGrayedButtonCellLooksUnavailable) {
  ButtonRows rows;
  kit::Window window;
  auto* table = window.contentView().add<kit::TableView>();
  table->addColumn({"settings", "", 120});
  table->setDelegate(&rows);
  window.setFrame({20, 20, 200, 120});
  window.makeKeyAndOrderFront();
  ob::kit::testing::Driver::processEvents(20);
  const int enabled = DarkPixels(window.snapshot());
  rows.grayed = true;
  table->reloadData();
  ob::kit::testing::Driver::processEvents(20);
  const int grayed = DarkPixels(window.snapshot());
  EXPECT_GT(enabled, 0);
  // The two titles' dark strokes are gone.
  EXPECT_LT(grayed, enabled / 2);
  table->setDelegate(nullptr);
  window.close();
}

}  // namespace
