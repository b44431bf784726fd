#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/kit/WindowController.h"
#include "app/shell/KVCTableView.h"

namespace ob::kit {
class Button;
class Window;
}  // namespace ob::kit

// One row of the replacement table: a character of generated file names and what it
// becomes ("*" removes it).
struct FNReplaceRecord {
  std::string Replace;
  std::string ReplaceWith;
};

// The sheet that edits the character replacements of generated file names and the
// ANSI-only switch: two global settings of the settings store's default key, stored
// together on OK (Cancel stores nothing). The converter's flavour ("kVC" values) is what
// the sync destinations with Windows file names read at the start of each run; the
// CD-ripping flavour keeps its own ("Platterline" values).
class KVOptionsFileName : public ob::kit::WindowController, public KVCTableViewDelegate {
 public:
  static constexpr char kReplaceColumn[] = "Replace";
  static constexpr char kReplaceWithColumn[] = "ReplaceWith";
  static constexpr char kDeleteColumn[] = "Delete";
  // "/" becomes "-" and ":" becomes ";": what an empty or missing table means.
  static constexpr char kDefaultTable[] = "/-:;";

  // Shows the dialog as a sheet on the parent and returns it (it lives until the sheet
  // ends).
  static std::shared_ptr<KVOptionsFileName> run(ob::kit::Window& parent, bool forGrooveline);
  static std::shared_ptr<KVOptionsFileName> runForKVC(ob::kit::Window& parent) { return run(parent, false); }
  static std::shared_ptr<KVOptionsFileName> runForGrooveline(ob::kit::Window& parent) { return run(parent, true); }
  // The second set of defaults: the characters Windows refuses, each made harmless.
  static std::string WindowsDefaults();
  // The text stored for these rows: the first character of each row whose two sides are
  // both filled, then the first character of its replacement.
  static std::string BuildTable(const std::vector<FNReplaceRecord>& records);

  KVOptionsFileName();
  ~KVOptionsFileName() override;

  std::vector<FNReplaceRecord> mReplaceRecords;
  bool forPlatterline = true;

  // Outlets, set by the layout.
  KVCTableView* tableView = nullptr;
  ob::kit::Button* checkAnsiOnly = nullptr;

  const wchar_t* regReplace() const;
  const wchar_t* regANSIOnly() const;
  // The row of "+ add new": the number of records.
  int addNewRowNumber() const { return static_cast<int>(mReplaceRecords.size()); }

  // Replaces the rows by the pairs of the text (an empty text: the defaults).
  void importReplacement(const std::string& text);
  void onEdit(int row, const std::string& column, const std::string& text);
  void onDelete(int row);
  void onAddNew();
  void onRestoreDefault();
  void onRestoreDefaultsWin();
  void cancelOperation();
  void onOK();

  // KVCTableViewDelegate
  int numberOfRows(ob::kit::TableView& table) override;
  ob::kit::RowSpec rowFor(ob::kit::TableView& table, int row) override;
  ob::kit::CellSpec cellFor(ob::kit::TableView& table, const std::string& column, int row) override;
  std::optional<bool> shouldEditCell(ob::kit::TableView& table, const std::string& column, int row) override;
  bool shouldSelectRow(ob::kit::TableView& table, int row) override;
  void textCommitted(ob::kit::TableView& table, const std::string& column, int row, const std::string& text) override;
  void buttonClicked(ob::kit::TableView& table, const std::string& column, int row) override;
  void rowButtonClicked(ob::kit::TableView& table, int row) override;
  bool handleDeleteKey(ob::kit::TableView& table) override;
  std::optional<bool> editCycleRowsByArrows(KVCTableView& table, int column) override;

 protected:
  std::unique_ptr<ob::kit::Window> loadWindow() override;
  void windowDidLoad() override;

 private:
  bool ended_ = false;
};
