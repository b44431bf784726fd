// The file-list column model over a table: the catalogue, the header menu, and what it
// remembers in the user defaults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/Menu.h"
#include "app/kit/TableView.h"
#include "app/kit/UserDefaults.h"
#include "app/shell/KVCTableColumns.h"
#include "fixtures/ScratchFolder.h"

namespace kit = ob::kit;

namespace {

// Checks KVCTableColumns against real tables and menus: the default columns, toggling through the
// header menu, and what is kept in the user defaults under an autosave name. The fixture gives the
// shared defaults store a file in a scratch folder for each test. FindItem picks menu entries by
// title, and NoRows passes width changes from a table's delegate on to the model. The restart test
// drops one table and model, has the store read its file again and builds a second pair with the
// same name. This list is the expected order of the default columns without "Folder".
const std::vector<std::string> kDefaults = {"Name",  "Size",  "Type", "Date Modified", "Artist", "Bit Rate",
                                            "Title", "Genre", "Album Artist - Album - Disc - Track", "Length",
                                            "ID Tag"};

// Searches depth first in menu order and returns the first match. An entry that opens a submenu is
// searched but never returned itself, so "Tags" gives nullptr. The tests use the result without a
// check, so the title they ask for has to exist.
kit::MenuItem* FindItem(kit::Menu& menu, const std::string& title) {
  for (int i = 0; i < menu.count(); ++i) {
    kit::MenuItem* item = menu.itemAt(i);
    if (item->title() == title && !item->submenu()) return item;
    if (item->submenu())
      if (kit::MenuItem* found = FindItem(*item->submenu(), title)) return found;
  }
  return nullptr;
}

class NoRows : public kit::TableViewDelegate {
 public:
  // Takes the address of the test's model pointer, not the model, because the delegate is attached
  // to the table before the model is built. While that pointer is null, width changes are dropped.
  explicit NoRows(KVCTableColumns** model) : model_(model) {}
  int numberOfRows(kit::TableView&) override { return 0; }
  kit::CellSpec cellFor(kit::TableView&, const std::string&, int) override { return {}; }
  void columnResized(kit::TableView& table, const std::string& column, int width) override {
    if (*model_) (*model_)->tableViewColumnDidResize(table, column, width);
  }

 private:
  KVCTableColumns** model_;
};

class TableColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override { kit::UserDefaults::standard().setFile(scratch_.File("UserDefaults.json")); }
  // Runs before scratch_ is destroyed, so the shared store stops using the scratch file while the
  // folder object still exists.
  void TearDown() override { kit::UserDefaults::standard().setFile(""); }
  ScratchFolder scratch_;
};

TEST_F(TableColumnsTest, DefaultsWithoutAutosaveNameAndTheMenu) {
  kit::TableView table;
  KVCTableColumns columns(table, false);
  EXPECT_EQ(table.columnIdentifiers(), kDefaults);
  EXPECT_EQ(columns.catalogue().size(), 54u);
  EXPECT_EQ(table.columnWidth("Name"), 120);
  EXPECT_EQ(table.columnWidth("Size"), 60);
  EXPECT_EQ(table.columnWidth("Type"), 80);
  EXPECT_EQ(table.columnWidth("Genre"), 80);
  EXPECT_EQ(table.columnWidth("Date Modified"), 100);
  EXPECT_EQ(columns.columnAutosaveKey(*columns.allColumns().at("Name")), "");
  EXPECT_EQ(columns.visibleColumnsKey(), "");
  // The false passed to the constructor leaves "Folder" out of the catalogue altogether; it is not
  // merely hidden.
  EXPECT_EQ(columns.allColumns().count("Folder"), 0u);

  kit::Menu* menu = table.headerMenu();
  ASSERT_EQ(menu, columns.menu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "Columns");
  // 12 main columns, separator, Tags, separator, Extended Properties, separator, Default.
  ASSERT_EQ(menu->count(), 18);
  EXPECT_EQ(menu->itemAt(0)->title(), "Name");
  EXPECT_TRUE(menu->itemAt(12)->isSeparator());
  EXPECT_EQ(menu->itemAt(13)->title(), "Tags");
  EXPECT_EQ(menu->itemAt(13)->submenu()->count(), 28);
  EXPECT_EQ(menu->itemAt(15)->submenu()->title(), "Extended Properties");
  EXPECT_EQ(menu->itemAt(17)->title(), "Default Columns");
  EXPECT_TRUE(FindItem(*menu, "Artist")->checked());
  // Titles are compared whole: the default column "Album Artist - Album - Disc - Track" does not
  // tick "Album".
  EXPECT_FALSE(FindItem(*menu, "Album")->checked());
  EXPECT_TRUE(FindItem(*menu, "ID Tag")->checked());

  // Toggling without a name stores nothing.
  FindItem(*menu, "Channels")->performAction();
  // A column switched on goes to the end of the table, not to its place in the menu.
  EXPECT_EQ(table.columnIdentifiers().back(), "Channels");
  // The key is the autosave name followed by this text, so this is what a write with no name in
  // front would have left behind.
  EXPECT_FALSE(kit::UserDefaults::standard().contains(" : visible columns"));
  const auto sort = KVCTableColumns::defaultSortDescriptors();
  ASSERT_EQ(sort.size(), 1u);
  EXPECT_EQ(sort[0].key, "sort-Name");
  EXPECT_TRUE(sort[0].localizedStandard);
  EXPECT_FALSE(KVCTableColumns::makeSortDescriptor("Length").localizedStandard);
}

TEST_F(TableColumnsTest, MenuShowsAndHidesColumnsAndARestartRestoresThem) {
  KVCTableColumns* model = nullptr;
  NoRows rows(&model);
  {
    kit::TableView table;
    table.setDelegate(&rows);
    KVCTableColumns columns(table, true, "Files");
    model = &columns;
    EXPECT_EQ(table.columnIdentifiers().back(), "Folder");
    // With the flag set, "Folder" takes index 12, where the menu without it has its first
    // separator.
    EXPECT_EQ(table.headerMenu()->itemAt(12)->title(), "Folder");

    table.rightClickHeader();
    FindItem(*table.headerMenu(), "Channels")->performAction();
    EXPECT_EQ(table.columnIdentifiers().back(), "Channels");
    EXPECT_TRUE(FindItem(*table.headerMenu(), "Channels")->checked());
    FindItem(*table.headerMenu(), "Title")->performAction();
    EXPECT_FALSE(table.hasColumnWithIdentifier("Title"));
    EXPECT_FALSE(FindItem(*table.headerMenu(), "Title")->checked());
    // A tag column from the submenu.
    FindItem(*table.headerMenu(), "Composer")->performAction();
    // A drag of the column's edge: the table sets the width and tells its delegate.
    table.setColumnWidth("Artist", 211);
    // The delegate is called by hand in place of a real drag. NoRows passes the call to the model,
    // which stores 211 under "Files : column Artist".
    rows.columnResized(table, "Artist", 211);
    // Another table's notice is not this model's business.
    kit::TableView other;
    columns.tableViewColumnDidResize(other, "Name", 300);
    // Cleared before the block ends, because columns is destroyed there and a late notice from the
    // table must not reach it through the delegate.
    model = nullptr;
  }
  auto& defaults = kit::UserDefaults::standard();
  // Read after the first table and model are gone. The list should hold 13 names: the 11 defaults
  // less "Title", then "Folder", "Channels" and "Composer" in the order they were added.
  const auto stored = defaults.stringList("Files : visible columns");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->back(), "Composer");
  EXPECT_EQ(defaults.number("Files : column Artist"), 211.0);
  // Shows that the notice from the other table was ignored, since it was the only one to report a
  // width for "Name".
  EXPECT_FALSE(defaults.contains("Files : column Name"));

  // A restart: the preferences file is read again.
  defaults.setFile("");
  defaults.setFile(scratch_.File("UserDefaults.json"));
  kit::TableView table;
  KVCTableColumns columns(table, true, "Files");
  EXPECT_EQ(table.columnIdentifiers(), *stored);
  EXPECT_EQ(table.columnWidth("Artist"), 211);
  EXPECT_FALSE(FindItem(*table.headerMenu(), "Title")->checked());
  EXPECT_TRUE(FindItem(*table.headerMenu(), "Composer")->checked());

  // "Default Columns" restores the defaults, also the marks in the submenus, and leaves
  // the stored list as it was until the next toggle.
  FindItem(*table.headerMenu(), "Default Columns")->performAction();
  std::vector<std::string> withFolder = kDefaults;
  withFolder.push_back("Folder");
  EXPECT_EQ(table.columnIdentifiers(), withFolder);
  EXPECT_FALSE(FindItem(*table.headerMenu(), "Composer")->checked());
  EXPECT_TRUE(FindItem(*table.headerMenu(), "Title")->checked());
  // The table and the stored list now differ on purpose: a restart at this point would bring
  // "Composer" back and hide "Title" again.
  EXPECT_EQ(defaults.stringList("Files : visible columns"), stored);
}

TEST_F(TableColumnsTest, StoredValuesThatDoNotFitAreIgnored) {
  auto& defaults = kit::UserDefaults::standard();
  // Stored before the model is built. The unknown name is dropped alone, and the rest keep their
  // stored order, with "Album" ahead of "Name".
  defaults.setStringList("L : visible columns", {"Album", "Nonsense", "Name"});
  defaults.setNumber("L : column Album", 0);
  defaults.setString("L : column Name", "wide");
  defaults.setNumber("L : column Title", -5);
  {
    kit::TableView table;
    KVCTableColumns columns(table, false, "L");
    EXPECT_EQ(table.columnIdentifiers(), (std::vector<std::string>{"Album", "Name"}));
    EXPECT_EQ(columns.allColumns().at("Album")->KVCDefaultWidth, 120);
    EXPECT_EQ(columns.allColumns().at("Name")->KVCDefaultWidth, 120);
    // "Title" is not among the visible columns here, yet its width of -5 is rejected as well:
    // zero, text and a negative number all leave the default of 120.
    EXPECT_EQ(columns.allColumns().at("Title")->KVCDefaultWidth, 120);
  }
  // A single string where a list belongs counts as no list at all, so the full defaults appear and
  // not just "Name".
  defaults.setString("M : visible columns", "Name");
  kit::TableView table;
  KVCTableColumns columns(table, false, "M");
  EXPECT_EQ(table.columnIdentifiers(), kDefaults);
}

}  // namespace
