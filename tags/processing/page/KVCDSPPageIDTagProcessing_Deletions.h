#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tags/processing/page/KVCIDTagDeletionView.h"
#include "tags/processing/page/TagDeletion.h"

class KVElemValueList;

// The deletion rules of the ID Tag Processing page: Remove All, Remove Except <field>
// and Remove Single <field>, shown as a table with a footer row that holds the add
// buttons.
class KVCDSPPageIDTagProcessing_Deletions {
public:
  // The one column of the table.
  static constexpr const wchar_t* Column = L"Tag Deletions";

  // Rebuilds the rules from the settings: every "delall<n>", then every "delsingle<n>",
  // then every "delexcept<n>" (each numbered walk from 0 to the first absent number).
  void fromArgs(const KVElemValueList& args);
  // Appends the valid rules in table order, each kind numbered from 0 on its own.
  void toArgs(KVElemValueList& args) const;

  const std::vector<std::shared_ptr<TagDeletion>>& rules() const { return mRules; }

  // --- the table ---
  // Rules + 1 (the footer).
  int64_t numberOfRowsInTableView() const { return static_cast<int64_t>(mRules.size()) + 1; }
  bool shouldSelectRow(int64_t row) const { return row >= 0 && row < static_cast<int64_t>(mRules.size()); }
  bool shouldTrackCell(int64_t) const { return true; }
  // The view of a row for the column "Tag Deletions" (null for any other column or a
  // row past the footer): a rule row's view is made from the cell kind of its type, a
  // rule of an unknown type gets none; the row after the last rule is the footer.
  std::unique_ptr<KVCIDTagDeletionView> viewForTableColumn(const wchar_t* column, int64_t row);
  // Set once the first view was asked for: the four cell kinds are registered then.
  bool cellNibsRegistered() const { return mNibsRegistered; }

  // The footer's buttons: append a rule (before the footer). Remove Except and Remove
  // Single start with the placeholder field name.
  void deletionsAddRemoveAllTags();
  void deletionsAddRemoveExcept();
  void deletionsAddRemoveSingle();

  // From a cell view: the shown rule takes the field name, or goes with its row. A
  // view whose rule is no longer in the table does nothing.
  void cellSetValue(const KVCIDTagDeletionView& cell, const wchar_t* value);
  void deleteCell(const KVCIDTagDeletionView& cell);

private:
  void Append(int type, const wchar_t* fieldName);
  int64_t IndexOf(const std::shared_ptr<TagDeletion>& rule) const;

  std::vector<std::shared_ptr<TagDeletion>> mRules;
  bool mNibsRegistered = false;
};
