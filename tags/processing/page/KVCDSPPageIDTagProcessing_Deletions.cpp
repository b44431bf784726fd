/*
 * Keeps the deletion rules as an ordered list of shared objects, fills it from numbered settings
 * elements, writes it back, and makes the table's cell views from it. A view holds its rule and a
 * pointer to this model, so an edit or a click on its remove button comes back through
 * cellSetValue or deleteCell. Both look the rule up again by pointer instead of trusting a row
 * number, which shifts when earlier rows are deleted.
 */
#include "tags/processing/page/KVCDSPPageIDTagProcessing_Deletions.h"

#include "engine/pcm/KVElemValueList.h"
#include "tags/processing/page/KVCIDTagPageText.h"

namespace {

XStr Numbered(const wchar_t* prefix, unsigned n) { return XStr::PrintFStatic(L"%s%u", prefix, n); }

}  // namespace

void KVCDSPPageIDTagProcessing_Deletions::fromArgs(const KVElemValueList& args) {
  mRules.clear();
  for (unsigned n = 0; args.containsElem(Numbered(L"delall", n).p); ++n)
    Append(TagDeletion::RemoveAll, L"");
  for (unsigned n = 0;; ++n) {
    // The walk ends at the first gap: with delsingle0 and delsingle2 present, only delsingle0
    // becomes a rule.
    const std::optional<XStr> value = args.findValue(Numbered(L"delsingle", n).p);
    if (!value) break;
    Append(TagDeletion::RemoveSingle, KVCIDTagPageText::importCLISafe(value->p).p);
  }
  for (unsigned n = 0;; ++n) {
    const std::optional<XStr> value = args.findValue(Numbered(L"delexcept", n).p);
    if (!value) break;
    Append(TagDeletion::RemoveExcept, KVCIDTagPageText::importCLISafe(value->p).p);
  }
}

// Table order across kinds does not survive a round trip. Single "Artist", All, Single "Title" is
// written as delsingle0, delall0, delsingle1, and fromArgs reads it back as All, "Artist",
// "Title".
void KVCDSPPageIDTagProcessing_Deletions::toArgs(KVElemValueList& args) const {
  unsigned all = 0, single = 0, except = 0;
  for (const std::shared_ptr<TagDeletion>& rule : mRules) {
    // A skipped rule takes no number, because a gap would end the walk in fromArgs and lose the
    // later rules of that kind.
    if (!rule->isValid()) continue;
    switch (rule->deletionType) {
      case TagDeletion::RemoveAll:
        args.addElem(Numbered(L"delall", all++).p);
        break;
      case TagDeletion::RemoveSingle:
        args.addElem(Numbered(L"delsingle", single++).p, KVCIDTagPageText::makeCLISafe(rule->fieldName.p).p);
        break;
      case TagDeletion::RemoveExcept:
        args.addElem(Numbered(L"delexcept", except++).p, KVCIDTagPageText::makeCLISafe(rule->fieldName.p).p);
        break;
      default:
        break;
    }
  }
}

std::unique_ptr<KVCIDTagDeletionView> KVCDSPPageIDTagProcessing_Deletions::viewForTableColumn(const wchar_t* column,
                                                                                          int64_t row) {
  if (!column || XStr::CompareStatic(column, Column) != 0) return nullptr;
  // The four cell kinds (nibs "KVCIDTagDeletionView_RemoveAll", "_RemoveExcept",
  // "_RemoveSingle" and "_Footer") are registered with the table on first use.
  mNibsRegistered = true;
  const int64_t count = static_cast<int64_t>(mRules.size());
  // With two rules, row 2 is the footer, while rows -1 and 3 get no view. The footer has no rule,
  // so edits sent from it find nothing to change.
  if (row == count) return std::make_unique<KVCIDTagDeletionView>(L"Footer", this, nullptr, false);
  if (row < 0 || row > count) return nullptr;
  const std::shared_ptr<TagDeletion>& rule = mRules[static_cast<size_t>(row)];
  std::unique_ptr<KVCIDTagDeletionView> view;
  switch (rule->deletionType) {
    case TagDeletion::RemoveAll:
      view = std::make_unique<KVCIDTagDeletionView>(L"Remove All", this, rule, false);
      break;
    case TagDeletion::RemoveSingle:
      view = std::make_unique<KVCIDTagDeletionView>(L"Remove Single", this, rule, true);
      break;
    case TagDeletion::RemoveExcept:
      view = std::make_unique<KVCIDTagDeletionView>(L"Remove Except", this, rule, true);
      break;
    default:
      return nullptr;
  }
  // Filling the box through setComboText changes the view alone; comboAction is the path that also
  // writes to the rule.
  if (!rule->fieldName.IsEmpty() && view->hasCombo()) view->setComboText(rule->fieldName.p);
  return view;
}

void KVCDSPPageIDTagProcessing_Deletions::deletionsAddRemoveAllTags() { Append(TagDeletion::RemoveAll, L""); }

void KVCDSPPageIDTagProcessing_Deletions::deletionsAddRemoveExcept() {
  Append(TagDeletion::RemoveExcept, TagDeletion::fieldNameUnspec());
}

void KVCDSPPageIDTagProcessing_Deletions::deletionsAddRemoveSingle() {
  Append(TagDeletion::RemoveSingle, TagDeletion::fieldNameUnspec());
}

void KVCDSPPageIDTagProcessing_Deletions::cellSetValue(const KVCIDTagDeletionView& cell, const wchar_t* value) {
  // The view shares ownership of its rule, so the pointer stays valid after the rule has left the
  // table and the lookup simply fails.
  if (IndexOf(cell.rule()) < 0) return;
  cell.rule()->fieldName = value ? value : L"";
}

void KVCDSPPageIDTagProcessing_Deletions::deleteCell(const KVCIDTagDeletionView& cell) {
  const int64_t index = IndexOf(cell.rule());
  if (index >= 0) mRules.erase(mRules.begin() + index);
}

void KVCDSPPageIDTagProcessing_Deletions::Append(int type, const wchar_t* fieldName) {
  auto rule = std::make_shared<TagDeletion>();
  rule->deletionType = type;
  rule->fieldName = fieldName;
  mRules.push_back(std::move(rule));
}

// Compares pointers, not contents, so two rules with the same type and field name remain distinct
// rows.
int64_t KVCDSPPageIDTagProcessing_Deletions::IndexOf(const std::shared_ptr<TagDeletion>& rule) const {
  if (!rule) return -1;
  for (size_t i = 0; i < mRules.size(); ++i)
    if (mRules[i] == rule) return static_cast<int64_t>(i);
  return -1;
}
