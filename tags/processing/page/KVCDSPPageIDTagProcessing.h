#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/text/XStr.h"
#include "tags/processing/page/KVCDSPPageIDTagProcessing_Deletions.h"
#include "tags/processing/page/KVCDSPPageIDTagProcessing_Manipulation.h"
#include "tags/processing/page/TagAddition.h"
#include "tags/processing/page/TagMapping.h"
#include "tags/ui/KVCTagNameList.h"

// The settings page of the "ID Tag Processing" effect: the effect-chain editor hands it
// the effect's settings text (setDspArgs) and reads the edited text back (dspArgs). The
// page holds the tables of additions and mappings and two models, one for the deletion
// rules and one for every other option. The window that shows them comes with the user
// interface; everything it needs to show and edit is here.
class KVCDSPPageIDTagProcessing {
public:
  // The two tables of this page; any other table gets no rows.
  enum class Table { Additions, Map, Other };
  // The cell a table row shows: the add button in the row after the last entry, the
  // column's own cell otherwise.
  enum class Cell { AddNewButton, ColumnCell };

  static constexpr int requiredHeight = 600;

  // Every list and control rebuilt from the settings text.
  void setDspArgs(const wchar_t* text);
  // The settings text of the lists and controls.
  XStr dspArgs() const;

  // --- the tables' data source ---
  int64_t numberOfRowsInTableView(Table table) const;
  // The property the column names ("name", "value", "nameFrom", "nameTo") of an entry
  // row; nothing for "remove", the add row or an unknown column.
  std::optional<XStr> objectValueForTableColumn(Table table, const wchar_t* column, int64_t row) const;
  Cell dataCellForTableColumn(Table table, const wchar_t* column, int64_t row) const;
  bool shouldSelectRow(Table table, int64_t row) const;
  bool shouldTrackCell(Table, const wchar_t*, int64_t) const { return true; }
  // On an entry row the column "remove" deletes the entry; another column sets the
  // property it names. No column (a click on the add button) appends an entry: an
  // addition "Artist" = "[type tag value]", or a mapping with both placeholders.
  void setObjectValue(Table table, const wchar_t* value, const wchar_t* column, int64_t row);

  std::vector<TagAddition> additions;
  std::vector<TagMapping> mappings;
  KVCDSPPageIDTagProcessing_Deletions deletions;
  KVCDSPPageIDTagProcessing_Manipulation manipulation;
  // The names the tag-name combo boxes propose.
  KVCTagNameList tagNameList;
  // Set by whoever shows the page for an encoder; the page itself does not use it.
  bool asEncoder = false;

private:
  int64_t EntryCount(Table table) const;
};
