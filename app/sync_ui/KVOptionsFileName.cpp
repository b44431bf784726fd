/*
 * Edits pairs of characters, one to replace and its replacement, stored as a single text in which
 * the two sides of a pair stand next to each other. Loading splits that text into records; the
 * table asks for rows and cells through the delegate methods and sends edits back the same way, so
 * the records are the state they share. The last table row is a button for adding and has no
 * record, hence the checks against the number of records. Nothing is stored before OK, which first
 * ends a running cell edit and then joins the records again.
 */
#include "app/sync_ui/KVOptionsFileName.h"

#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/Window.h"
#include "app/shell/KVCTableCells.h"
#include "app/shell/SheetFallback.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryTransaction.h"

namespace kit = ob::kit;

namespace {

// The characters of a UTF-8 text, one text each.
std::vector<std::string> Characters(const std::string& text) {
  // The high bits of the lead byte give the length: 0xC2, the first byte of "»", shifted right by
  // 5 is 6, so two bytes are taken. A byte that cannot lead a character counts as one of length 1,
  // so the loop moves on whatever the input.
  std::vector<std::string> characters;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
    // A character cut off by the end of the text is taken as short as it is.
    if (i + length > text.size()) length = text.size() - i;
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return characters;
}

std::string FirstCharacter(const std::string& text) {
  const std::vector<std::string> characters = Characters(text);
  return characters.empty() ? std::string() : characters.front();
}

}  // namespace

KVOptionsFileName::KVOptionsFileName() : WindowController("KVOptionsFileName") {}

KVOptionsFileName::~KVOptionsFileName() {
  // Detaches the table, so that it does not keep this object as its delegate while the object is
  // taken apart.
  if (tableView) tableView->setDelegate(nullptr);
}

std::shared_ptr<KVOptionsFileName> KVOptionsFileName::run(kit::Window& parent, bool forGrooveline) {
  auto dialog = std::make_shared<KVOptionsFileName>();
  // Set before window() is called, because windowDidLoad picks the title and the stored values by
  // it.
  dialog->forPlatterline = forGrooveline;
  // The handler ignores the result; its copy of the pointer is what keeps the dialog alive while
  // the sheet holds the handler.
  SheetFallback::beginSheet(dialog->window(), parent, [dialog](int) {});
  return dialog;
}

std::string KVOptionsFileName::WindowsDefaults() {
  // Read in pairs like a stored table: the quotation mark becomes an apostrophe, ">" becomes "»",
  // and the last four pairs turn "\", "/", "*" and "|" into "-".
  return "\"'>\u00BB<\u00AB?\u00BF:;\\-/-*-|-";
}

std::string KVOptionsFileName::BuildTable(const std::vector<FNReplaceRecord>& records) {
  std::string table;
  for (const FNReplaceRecord& record : records) {
    // A row with one side empty is left out, since a single missing character would shift the
    // pairs after it. The rows "/" with "-", "?" with nothing and "ab" with "xyz" give "/-ax".
    if (record.Replace.empty() || record.ReplaceWith.empty()) continue;
    table += FirstCharacter(record.Replace) + FirstCharacter(record.ReplaceWith);
  }
  return table;
}

// Loading and OK both take the name from here, so each flavour reads back what it stored.
const wchar_t* KVOptionsFileName::regReplace() const {
  return forPlatterline ? L"PlatterlineFileNameChrReplace" : L"kVCFileNameChrReplace";
}

const wchar_t* KVOptionsFileName::regANSIOnly() const {
  return forPlatterline ? L"PlatterlineFileNameANSIFilenameOnly" : L"kVCFileNameANSIFilenameOnly";
}

std::unique_ptr<kit::Window> KVOptionsFileName::loadWindow() {
  auto window = std::make_unique<kit::Window>();
  window->setTitle("File Name Options");
  kit::View& view = window->contentView();
  view.setMargins(16);
  view.setSpacing(8);
  auto* intro = view.add<kit::Label>(
      "Characters of generated file names and what they become (\u201c*\u201d removes the character):");
  intro->setWraps(true);
  tableView = static_cast<KVCTableView*>(view.addView(std::make_unique<KVCTableView>(), 1));
  tableView->setIdentifier("replacements");
  tableView->addColumn({kReplaceColumn, "Replace", 200});
  tableView->addColumn({kReplaceWithColumn, "With", 200});
  tableView->addColumn({kDeleteColumn, "", 36, 36, 36, kit::TextAlignment::Center});
  checkAnsiOnly = view.add<kit::Button>("Use only ANSI characters in file names", kit::Button::Kind::CheckBox);
  checkAnsiOnly->setIdentifier("ansiOnly");
  auto* row = view.add<kit::View>(kit::Layout::Horizontal);
  row->setMargins(0);
  row->add<kit::Button>("Restore Defaults")->setAction([this] { onRestoreDefault(); });
  row->add<kit::Button>("Windows Defaults")->setAction([this] { onRestoreDefaultsWin(); });
  row->addStretch();
  auto* cancel = row->add<kit::Button>("Cancel");
  cancel->setKeyEquivalent("Escape");
  cancel->setAction([this] { cancelOperation(); });
  auto* ok = row->add<kit::Button>("OK");
  ok->setAction([this] { onOK(); });
  window->setFrame({0, 0, 480, 400});
  return window;
}

void KVOptionsFileName::windowDidLoad() {
  if (!forPlatterline) window().setTitle("Kavora Options");
  XStr table;
  XRegistry::GetString(table, regReplace());
  // The records are filled before the table gets its delegate, so its first questions already find
  // them.
  importReplacement(table.GetUTF8());
  checkAnsiOnly->setChecked(XRegistry::GetDWORD(regANSIOnly()) != 0);
  tableView->setDelegate(this);
}

void KVOptionsFileName::importReplacement(const std::string& text) {
  // "/-:;" splits into four characters and so gives two rows, "/" with "-" and ":" with ";".
  const std::vector<std::string> characters = Characters(text.empty() ? std::string(kDefaultTable) : text);
  mReplaceRecords.clear();
  // A last character without its partner is dropped.
  for (size_t i = 0; i + 1 < characters.size(); i += 2) mReplaceRecords.push_back({characters[i], characters[i + 1]});
  if (tableView) tableView->reloadData();
}

void KVOptionsFileName::onEdit(int row, const std::string& column, const std::string& text) {
  if (row < 0 || row >= addNewRowNumber()) return;
  // The text is kept as typed, however long; BuildTable cuts it to its first character on OK.
  if (column == kReplaceColumn) mReplaceRecords[row].Replace = text;
  if (column == kReplaceWithColumn) mReplaceRecords[row].ReplaceWith = text;
}

void KVOptionsFileName::onDelete(int row) {
  if (row < 0 || row >= addNewRowNumber()) return;
  // The record goes before the table is told, so that a row count asked for during the removal is
  // already the new one.
  mReplaceRecords.erase(mReplaceRecords.begin() + row);
  tableView->removeSingleRow(row);
}

void KVOptionsFileName::onAddNew() {
  // The new record takes the number the add button had: with two records the button is row 2,
  // which becomes the new row, and the button moves to row 3.
  const int row = addNewRowNumber();
  mReplaceRecords.push_back({});
  tableView->insertSingleRow(row);
  tableView->beginEditRow(row, kReplaceColumn);
}

// Changes only what the sheet shows; the stored values stay until OK.
void KVOptionsFileName::onRestoreDefault() {
  checkAnsiOnly->setChecked(false);
  importReplacement("");
}

void KVOptionsFileName::onRestoreDefaultsWin() {
  checkAnsiOnly->setChecked(false);
  importReplacement(WindowsDefaults());
}

void KVOptionsFileName::cancelOperation() {
  if (ended_) return;
  // Set before the sheet ends, so that another cancel or OK arriving meanwhile returns at once.
  ended_ = true;
  SheetFallback::endSheet(window(), 0);
}

void KVOptionsFileName::onOK() {
  if (ended_) return;
  // A cell being edited commits first.
  if (!window().endEditing()) return;
  XRegistryTransaction transaction;
  transaction.SetDWORD(checkAnsiOnly->checked() ? 1 : 0, regANSIOnly());
  // With every row deleted this stores an empty text, which importReplacement turns into the
  // default pairs at the next opening.
  transaction.SetString(XStr::FromUTF8(BuildTable(mReplaceRecords).c_str()).p, regReplace());
  transaction.Commit();
  ended_ = true;
  SheetFallback::endSheet(window(), 1);
}

int KVOptionsFileName::numberOfRows(kit::TableView&) { return addNewRowNumber() + 1; }

kit::RowSpec KVOptionsFileName::rowFor(kit::TableView&, int row) {
  return row == addNewRowNumber() ? KVTableRowButton::row() : kit::RowSpec{};
}

kit::CellSpec KVOptionsFileName::cellFor(kit::TableView&, const std::string& column, int row) {
  if (row < 0 || row >= addNewRowNumber()) return {};
  if (column == kDeleteColumn) return KVTableCellButton::cell("\u00D7");
  kit::CellSpec cell;
  // The delete column has returned above, so a column other than the first is the replacement
  // side.
  cell.text = column == kReplaceColumn ? mReplaceRecords[row].Replace : mReplaceRecords[row].ReplaceWith;
  cell.editable = true;
  return cell;
}

std::optional<bool> KVOptionsFileName::shouldEditCell(kit::TableView&, const std::string& column, int row) {
  return row >= 0 && row < addNewRowNumber() && (column == kReplaceColumn || column == kReplaceWithColumn);
}

bool KVOptionsFileName::shouldSelectRow(kit::TableView&, int row) { return row >= 0 && row < addNewRowNumber(); }

void KVOptionsFileName::textCommitted(kit::TableView&, const std::string& column, int row, const std::string& text) {
  onEdit(row, column, text);
}

void KVOptionsFileName::buttonClicked(kit::TableView&, const std::string& column, int row) {
  if (column == kDeleteColumn) onDelete(row);
}

void KVOptionsFileName::rowButtonClicked(kit::TableView&, int) { onAddNew(); }

bool KVOptionsFileName::handleDeleteKey(kit::TableView& table) {
  const int row = table.selectedRow();
  if (row < 0 || row >= addNewRowNumber()) return false;
  onDelete(row);
  // The selection keeps its number, now the next record, or moves up to the last one: after
  // deleting row 2 of three records, min(2, 1) selects row 1.
  if (addNewRowNumber() > 0) table.selectRow(std::min(row, addNewRowNumber() - 1));
  return true;
}

std::optional<bool> KVOptionsFileName::editCycleRowsByArrows(KVCTableView&, int) { return true; }
