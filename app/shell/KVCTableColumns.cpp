/*
 * Builds the columns of a file table from three fixed catalogues, puts the chosen ones into the
 * table and fills the header menu that shows and hides them. The constructor sets the order: make
 * the columns, index them by identifier, read the saved widths, add the visible columns, then
 * build the menu. After that, menu picks and column resizes write to the user defaults, from which
 * the next model with the same autosave name starts. Identifiers tie it all together: they are map
 * keys, default titles and parts of the saved keys.
 */
#include "app/shell/KVCTableColumns.h"

#include <algorithm>
#include <set>

#include "app/kit/Menu.h"
#include "app/kit/TableView.h"
#include "app/kit/UserDefaults.h"

namespace kit = ob::kit;

namespace {

// Chooses the factory in Make, and with it the width and alignment: text 120 and left, number 60
// and right, date 100 and left.
enum class Kind { Text, Number, Date };

// The identifier also goes into the keys of the user defaults, so changing one cuts the column off
// from its saved width and visibility.
struct CatalogueEntry {
  const char* identifier;
  Kind kind;
};

// The order of the entries is the order of the items in the header menu.
const CatalogueEntry kMain[] = {
    {"Name", Kind::Text},         {"Size", Kind::Number},         {"Type", Kind::Text},
    {"Date Modified", Kind::Date}, {"Date Created", Kind::Date},    {"Date Accessed", Kind::Date},
    {"Bit Rate", Kind::Number},   {"Channels", Kind::Number},     {"Length", Kind::Number},
    {"Sample Rate", Kind::Number}, {"Sample Size", Kind::Number}, {"Compression", Kind::Text},
};

const CatalogueEntry kTags[] = {
    {"Artist", Kind::Text},
    {"Title", Kind::Text},
    {"Album", Kind::Text},
    {"Track", Kind::Number},
    {"Year", Kind::Number},
    {"Genre", Kind::Text},
    {"Album Artist", Kind::Text},
    {"Album Artist - Album - Disc - Track", Kind::Text},
    {"Album - Disc - Track", Kind::Text},
    {"Band", Kind::Text},
    {"Tempo", Kind::Number},
    {"Comment", Kind::Text},
    {"Compilation", Kind::Text},
    {"Composer", Kind::Text},
    {"Conductor", Kind::Text},
    {"Disc", Kind::Number},
    {"Encoded by", Kind::Text},
    {"Label", Kind::Text},
    {"Last Played", Kind::Text},
    {"Mood", Kind::Text},
    {"Playcount", Kind::Number},
    {"Rating", Kind::Number},
    {"Style", Kind::Text},
    {"DiscverityResult", Kind::Text},
    {"Replaygain_Track_Gain", Kind::Number},
    {"Replaygain_Track_Peak", Kind::Number},
    {"Replaygain_Album_Gain", Kind::Number},
    {"Replaygain_Album_Peak", Kind::Number},
};

const CatalogueEntry kExtended[] = {
    {"Atoms", Kind::Text},         {"Audio Quality", Kind::Text},  {"Channel Coupling", Kind::Text},
    {"Channel Mapping", Kind::Text}, {"Contains", Kind::Text},     {"Encoder", Kind::Text},
    {"Encoder Settings", Kind::Text}, {"Gapless", Kind::Text},     {"ID Tag", Kind::Text},
    {"MPEG Technical", Kind::Text}, {"MPEG Version", Kind::Number}, {"Riff Chunks", Kind::Text},
    {"Sample Count", Kind::Number}, {"Wave Header", Kind::Text},
};

// Each name here must also stand in a catalogue above, because the constructor looks it up with
// at(), which throws for an unknown one. The order is the order in which the default columns are
// added.
const char* const kDefaults[] = {"Name",  "Size",  "Type", "Date Modified", "Artist", "Bit Rate",
                                 "Title", "Genre", "Album Artist - Album - Disc - Track", "Length",
                                 "ID Tag"};

// The array is taken by reference so that its length N is deduced; an entry added to a catalogue
// needs no count changed.
template <size_t N>
std::vector<std::string> Identifiers(const CatalogueEntry (&entries)[N]) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.identifier);
  return out;
}

// Type and Genre are picked out by identifier before the kind is looked at, since both are 80 wide
// instead of the 120 of other text columns.
std::shared_ptr<KVCTableColumn> Make(const CatalogueEntry& entry) {
  const std::string id = entry.identifier;
  if (id == "Type") return KVCTableColumns::columnType();
  if (id == "Genre") {
    auto column = KVCTableColumns::textColumnWithID(id);
    column->KVCDefaultWidth = 80;
    return column;
  }
  switch (entry.kind) {
    case Kind::Number:
      return KVCTableColumns::numColumnWithID(id);
    case Kind::Date:
      return KVCTableColumns::dateColumnWithID(id);
    case Kind::Text:
      // Leaves the switch for the text column below, so the function returns a column on every
      // path.
      break;
  }
  return KVCTableColumns::textColumnWithID(id);
}

}  // namespace

// --- the column factories ---------------------------------------------------------------

std::shared_ptr<KVCTableColumn> KVCTableColumns::textColumnWithWidth(double width, bool rightAlign) {
  // Gives the column no identifier; until a caller sets one, columnAutosaveKey answers an empty
  // key and the width is not saved.
  auto column = std::make_shared<KVCTableColumn>();
  column->KVCDefaultWidth = width;
  column->alignment = rightAlign ? kit::TextAlignment::Right : kit::TextAlignment::Left;
  return column;
}

std::shared_ptr<KVCTableColumn> KVCTableColumns::textColumnWithID(const std::string& identifier,
                                                                  const std::string& title) {
  auto column = textColumnWithWidth(120, false);
  column->identifier = identifier;
  // An empty title falls back to the identifier: textColumnWithID("Artist") gives a column headed
  // "Artist".
  column->title = title.empty() ? identifier : title;
  return column;
}

std::shared_ptr<KVCTableColumn> KVCTableColumns::numColumnWithID(const std::string& identifier,
                                                                 const std::string& title) {
  auto column = textColumnWithWidth(60, true);
  column->identifier = identifier;
  column->title = title.empty() ? identifier : title;
  return column;
}

std::shared_ptr<KVCTableColumn> KVCTableColumns::dateColumnWithID(const std::string& identifier) {
  auto column = textColumnWithWidth(100, false);
  column->identifier = identifier;
  column->title = identifier;
  return column;
}

std::shared_ptr<KVCTableColumn> KVCTableColumns::columnType() {
  auto column = textColumnWithID("Type");
  column->KVCDefaultWidth = 80;
  return column;
}

std::shared_ptr<KVCTableColumn> KVCTableColumns::columnFolder() {
  auto column = textColumnWithID("Folder");
  column->truncatesHead = true;
  return column;
}

const std::vector<std::string>& KVCTableColumns::columnsMain() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<std::string> ids = Identifiers(kMain);
  return ids;
}

const std::vector<std::string>& KVCTableColumns::columnsTags() {
  static const std::vector<std::string> ids = Identifiers(kTags);
  return ids;
}

const std::vector<std::string>& KVCTableColumns::columnsExtendedProperties() {
  static const std::vector<std::string> ids = Identifiers(kExtended);
  return ids;
}

// "Name" gives the key "sort-Name" with localizedStandard set; "Size" gives "sort-Size" without
// it. Both ascend.
KVCSortDescriptor KVCTableColumns::makeSortDescriptor(const std::string& identifier) {
  KVCSortDescriptor descriptor;
  descriptor.key = "sort-" + identifier;
  descriptor.ascending = true;
  descriptor.localizedStandard = identifier == "Name";
  return descriptor;
}

std::vector<KVCSortDescriptor> KVCTableColumns::defaultSortDescriptors() { return {makeSortDescriptor("Name")}; }

// --- building ----------------------------------------------------------------------------

KVCTableColumns::KVCTableColumns(kit::TableView& table, bool haveFolder, std::string autosaveName)
    : mTableView(&table), mHaveFolder(haveFolder), mAutosaveName(std::move(autosaveName)),
      mSelf(std::make_shared<KVCTableColumns*>(this)) {
  std::vector<std::shared_ptr<KVCTableColumn>> all;
  std::vector<std::string> defNames;
  setupForKVC(all, defNames);
  // Folder joins both lists before the map is filled, so the default lookup finds it and it comes
  // last among the default columns.
  if (mHaveFolder) {
    all.push_back(columnFolder());
    defNames.push_back("Folder");
  }
  // The list, the map and the defaults share the same column objects, so a width set through one
  // is seen through the others.
  mAllColumns = all;
  for (const auto& column : all) mAllColumnsMap[column->identifier] = column;
  for (const auto& name : defNames) mDefColumns.push_back(mAllColumnsMap.at(name));
  // Must come before prepareTableView, because addToTable reads the width from the column at the
  // moment it is added.
  applyColumnWidths();
  prepareTableView();
}

// The header menu belongs to the table and can outlive this object. Its actions hold mSelf weakly
// and also test the pointer inside, so a pick made later does nothing.
KVCTableColumns::~KVCTableColumns() { *mSelf = nullptr; }

void KVCTableColumns::setupForKVC(std::vector<std::shared_ptr<KVCTableColumn>>& all,
                                  std::vector<std::string>& defNames) {
  for (const auto& entry : kMain) all.push_back(Make(entry));
  for (const auto& entry : kTags) all.push_back(Make(entry));
  for (const auto& entry : kExtended) all.push_back(Make(entry));
  for (const char* name : kDefaults) defNames.push_back(name);
}

// With the autosave name "Files", the Size column gets "Files : column Size". An empty result
// means that nothing is read or saved, and callers test for it.
std::string KVCTableColumns::columnAutosaveKey(const KVCTableColumn& column) const {
  if (mAutosaveName.empty() || column.identifier.empty()) return {};
  return mAutosaveName + " : column " + column.identifier;
}

std::string KVCTableColumns::visibleColumnsKey() const {
  if (mAutosaveName.empty()) return {};
  return mAutosaveName + " : visible columns";
}

void KVCTableColumns::applyColumnWidth(KVCTableColumn& column, double defaultWidth) {
  column.KVCDefaultWidth = defaultWidth;
}

void KVCTableColumns::applyColumnWidths() {
  auto& defaults = kit::UserDefaults::standard();
  for (const auto& column : mAllColumns) {
    const std::string key = columnAutosaveKey(*column);
    if (key.empty()) continue;
    // A value that is no number, or not above 0, leaves the default width.
    const std::optional<double> stored = defaults.number(key);
    // A stored 150 for Size replaces the factory's 60; a stored 0 leaves the 60.
    if (stored && *stored > 0) applyColumnWidth(*column, *stored);
  }
}

void KVCTableColumns::addToTable(const KVCTableColumn& column) {
  kit::TableColumn spec;
  spec.identifier = column.identifier;
  spec.title = column.title;
  // Adding 0.5 before the cast rounds a positive width to the nearest whole number: 80.4 becomes
  // 80 and 80.6 becomes 81.
  spec.width = static_cast<int>(column.KVCDefaultWidth + 0.5);
  spec.minWidth = static_cast<int>(column.minWidth);
  spec.alignment = column.alignment;
  mTableView->addColumn(spec);
}

std::vector<std::string> KVCTableColumns::tableIdentifiers() const { return mTableView->columnIdentifiers(); }

// Starts from the default columns and lets a saved list replace them entirely, keeping the saved
// order.
void KVCTableColumns::prepareTableView() {
  std::vector<std::string> shown;
  for (const auto& column : mDefColumns) shown.push_back(column->identifier);
  const std::string key = visibleColumnsKey();
  if (!key.empty()) {
    // stringList answers none for a value that is no array of texts.
    if (auto stored = kit::UserDefaults::standard().stringList(key)) {
      shown.clear();
      // Skips identifiers this table does not have, such as Folder in a table made without it, and
      // repeats. A saved "Name, Folder, Name, Size" then shows Name and Size, and the at() below
      // cannot fail.
      for (const auto& id : *stored)
        if (mAllColumnsMap.count(id) && std::find(shown.begin(), shown.end(), id) == shown.end()) shown.push_back(id);
    }
  }
  for (const auto& id : shown) addToTable(*mAllColumnsMap.at(id));
  // Comes after the columns are added, since the menu takes its check marks from what the table
  // holds.
  buildMenu();
}

// --- the header menu ---------------------------------------------------------------------

std::unique_ptr<kit::MenuItem> KVCTableColumns::makeMenuItemFor(const std::shared_ptr<KVCTableColumn>& column) {
  auto item = std::make_unique<kit::MenuItem>(column->title);
  // Stored as a shared_ptr<KVCTableColumn>. The any_cast in UpdateCheckmarks and onMenuToggle must
  // name exactly this type, or it finds no column.
  item->setRepresentedObject(column);
  std::weak_ptr<KVCTableColumns*> self = mSelf;
  item->onAction = [self](kit::MenuItem& picked) {
    if (auto model = self.lock(); model && *model) (*model)->onMenuToggle(picked);
  };
  return item;
}

void KVCTableColumns::addMenuItems(const std::vector<std::string>& identifiers, kit::Menu& menu) {
  for (const auto& id : identifiers) menu.addItem(makeMenuItemFor(mAllColumnsMap.at(id)));
}

void KVCTableColumns::buildMenu() {
  auto menu = std::make_unique<kit::Menu>("Columns");
  addMenuItems(columnsMain(), *menu);
  // Folder is in none of the catalogues, so it needs its own item, and only where the constructor
  // made the column; otherwise at() would throw.
  if (mHaveFolder) addMenuItems({"Folder"}, *menu);
  menu->addSeparator();
  auto tags = std::make_unique<kit::Menu>("Tags");
  addMenuItems(columnsTags(), *tags);
  menu->addSubmenu(std::move(tags), "Tags");
  menu->addSeparator();
  auto extended = std::make_unique<kit::Menu>("Extended Properties");
  addMenuItems(columnsExtendedProperties(), *extended);
  menu->addSubmenu(std::move(extended), "Extended Properties");
  menu->addSeparator();
  std::weak_ptr<KVCTableColumns*> self = mSelf;
  menu->addItem("Default Columns", [self](kit::MenuItem&) {
    if (auto model = self.lock(); model && *model) (*model)->onResetToDefault();
  });
  // The raw pointer is taken before ownership moves to the table, and it serves later updates of
  // the check marks.
  mMenu = menu.get();
  mTableView->setHeaderMenu(std::move(menu));
  updateMenuCheckmarks(tableIdentifiers());
}

namespace {

// Walks the menu and its submenus, so Tags and Extended Properties are covered too. Items that
// carry no column, such as "Default Columns", keep their state.
void UpdateCheckmarks(kit::Menu& menu, const std::set<std::string>& shown) {
  for (int i = 0; i < menu.count(); ++i) {
    kit::MenuItem* item = menu.itemAt(i);
    if (const auto* column = std::any_cast<std::shared_ptr<KVCTableColumn>>(&item->representedObject()))
      item->setChecked(shown.count((*column)->identifier) != 0);
    if (item->submenu()) UpdateCheckmarks(*item->submenu(), shown);
  }
}

}  // namespace

void KVCTableColumns::updateMenuCheckmarks(const std::vector<std::string>& identifiers) {
  if (!mMenu) return;
  UpdateCheckmarks(*mMenu, std::set<std::string>(identifiers.begin(), identifiers.end()));
}

void KVCTableColumns::onMenuToggle(kit::MenuItem& item) {
  const auto* column = std::any_cast<std::shared_ptr<KVCTableColumn>>(&item.representedObject());
  if (!column) return;
  // The check mark still shows the state before the pick: checked means the column is in the table
  // and is to go. It is flipped only after the table has changed.
  if (item.checked())
    mTableView->removeColumnWithIdentifier((*column)->identifier);
  else
    addToTable(**column);
  item.setChecked(!item.checked());
  // Saves what the table now holds, not a list kept here, so the identifiers are stored as the
  // table reports them.
  saveVisibleColumns();
}

void KVCTableColumns::onResetToDefault() {
  // Goes through every column and not just the shown ones, then adds the defaults to the emptied
  // table, so they stand in their own order with none twice.
  for (const auto& column : mAllColumns) mTableView->removeColumnWithIdentifier(column->identifier);
  for (const auto& column : mDefColumns) addToTable(*column);
  updateMenuCheckmarks(tableIdentifiers());
}

void KVCTableColumns::saveVisibleColumns() {
  const std::string key = visibleColumnsKey();
  if (key.empty()) return;
  kit::UserDefaults::standard().setStringList(key, tableIdentifiers());
}

void KVCTableColumns::columnResized(const std::string& identifier, int width) {
  auto it = mAllColumnsMap.find(identifier);
  // Identifiers that are not in this model are ignored, so no width is saved for them.
  if (it == mAllColumnsMap.end()) return;
  const std::string key = columnAutosaveKey(*it->second);
  if (key.empty()) return;
  // applyColumnWidths reads this number back when a model with the same autosave name is built.
  kit::UserDefaults::standard().setNumber(key, width);
}

void KVCTableColumns::tableViewColumnDidResize(kit::TableView& table, const std::string& identifier, int width) {
  // Resizes reported by another table are dropped, so they cannot overwrite the widths saved for
  // this one.
  if (&table != mTableView) return;
  columnResized(identifier, width);
}
