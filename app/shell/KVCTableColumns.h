#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/Geometry.h"

namespace ob::kit {
class Menu;
class MenuItem;
class TableView;
}  // namespace ob::kit

// A column of a file list: its identifier (also its header title), how its cells show
// their text, and the width it takes when no stored width applies.
struct KVCTableColumn {
  std::string identifier;
  std::string title;
  ob::kit::TextAlignment alignment = ob::kit::TextAlignment::Left;
  double KVCDefaultWidth = 120;
  double minWidth = 10;
  // Long texts are cut at their end, a folder's path at its start (its end says most).
  bool truncatesHead = false;
  bool editable = false;
};

// How the owner sorts its rows: by the row value under key, ascending; the "Name" column
// compares as a file manager does (numbers in names by value, letter case aside).
struct KVCSortDescriptor {
  std::string key;
  bool ascending = true;
  bool localizedStandard = false;
};

// Equips a table that lists audio files with a fixed catalogue of columns (file-system,
// audio-property, tag and extended-property columns), shows a chosen subset, lets the
// user switch columns on and off through a menu on the table header, and remembers the
// visible columns and their widths in the user defaults under an autosave name. The
// owner supplies the rows (the column identifiers are the keys of KVFileInfoColumns'
// values) and forwards column resizes to tableViewColumnDidResize.
//
// The table must outlive the model; the header menu it gets stays with the table and does
// nothing once the model is gone.
class KVCTableColumns {
 public:
  KVCTableColumns(ob::kit::TableView& table, bool haveFolder, std::string autosaveName = {});
  ~KVCTableColumns();
  KVCTableColumns(const KVCTableColumns&) = delete;
  KVCTableColumns& operator=(const KVCTableColumns&) = delete;

  const std::map<std::string, std::shared_ptr<KVCTableColumn>>& allColumns() const { return mAllColumnsMap; }
  const std::vector<std::shared_ptr<KVCTableColumn>>& defColumns() const { return mDefColumns; }
  const std::vector<std::shared_ptr<KVCTableColumn>>& catalogue() const { return mAllColumns; }
  const std::string& autosaveName() const { return mAutosaveName; }
  void setAutosaveName(std::string name) { mAutosaveName = std::move(name); }
  // The "Columns" menu the table header shows (owned by the table).
  ob::kit::Menu* menu() const { return mMenu; }

  // "<autosave name> : column <identifier>", empty without a name or an identifier.
  std::string columnAutosaveKey(const KVCTableColumn& column) const;
  // "<autosave name> : visible columns", empty without a name.
  std::string visibleColumnsKey() const;
  void applyColumnWidth(KVCTableColumn& column, double defaultWidth);
  // The stored widths, else the default ones, of every catalogue column.
  void applyColumnWidths();

  // Menu actions.
  void onMenuToggle(ob::kit::MenuItem& item);
  void onResetToDefault();
  void updateMenuCheckmarks(const std::vector<std::string>& identifiers);
  // The identifiers of the table's columns in table order, when an autosave name is set.
  void saveVisibleColumns();
  // Stores the width of the table's column.
  void columnResized(const std::string& identifier, int width);
  // The table's resize notice: acts only for this model's table.
  void tableViewColumnDidResize(ob::kit::TableView& table, const std::string& identifier, int width);

  static KVCSortDescriptor makeSortDescriptor(const std::string& identifier);
  static std::vector<KVCSortDescriptor> defaultSortDescriptors();

  // The column factories (the title is the identifier unless given).
  static std::shared_ptr<KVCTableColumn> textColumnWithID(const std::string& identifier,
                                                          const std::string& title = {});
  static std::shared_ptr<KVCTableColumn> numColumnWithID(const std::string& identifier,
                                                         const std::string& title = {});
  static std::shared_ptr<KVCTableColumn> dateColumnWithID(const std::string& identifier);
  static std::shared_ptr<KVCTableColumn> textColumnWithWidth(double width, bool rightAlign);
  static std::shared_ptr<KVCTableColumn> columnType();
  static std::shared_ptr<KVCTableColumn> columnFolder();

  // The identifiers of the three groups of the menu, in catalogue order.
  static const std::vector<std::string>& columnsMain();
  static const std::vector<std::string>& columnsTags();
  static const std::vector<std::string>& columnsExtendedProperties();

 private:
  void setupForKVC(std::vector<std::shared_ptr<KVCTableColumn>>& all, std::vector<std::string>& defNames);
  void prepareTableView();
  void buildMenu();
  void addMenuItems(const std::vector<std::string>& identifiers, ob::kit::Menu& menu);
  std::unique_ptr<ob::kit::MenuItem> makeMenuItemFor(const std::shared_ptr<KVCTableColumn>& column);
  void addToTable(const KVCTableColumn& column);
  std::vector<std::string> tableIdentifiers() const;

  std::map<std::string, std::shared_ptr<KVCTableColumn>> mAllColumnsMap;
  std::vector<std::shared_ptr<KVCTableColumn>> mDefColumns;
  std::vector<std::shared_ptr<KVCTableColumn>> mAllColumns;
  ob::kit::TableView* mTableView;
  ob::kit::Menu* mMenu = nullptr;
  bool mHaveFolder;
  std::string mAutosaveName;
  // The menu's actions hold it weakly: they do nothing once the model is gone.
  std::shared_ptr<KVCTableColumns*> mSelf;
};
