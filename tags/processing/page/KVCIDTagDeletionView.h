#pragma once

#include <memory>
#include <optional>

#include "foundation/text/XStr.h"

class KVCDSPPageIDTagProcessing_Deletions;
class TagDeletion;

// The table cell view of one deletion rule (or of the footer row with the add
// buttons): the tag-name combo box, when the cell kind has one, and the remove button.
// Both report to the page model that made the view.
class KVCIDTagDeletionView {
public:
  KVCIDTagDeletionView(const wchar_t* identifier, KVCDSPPageIDTagProcessing_Deletions* owner,
                       std::shared_ptr<TagDeletion> rule, bool hasCombo);

  // "Remove All", "Remove Except", "Remove Single" or "Footer".
  const XStr& identifier() const { return mIdentifier; }
  // The rule the view shows; null for the footer.
  const std::shared_ptr<TagDeletion>& rule() const { return mRule; }
  bool hasCombo() const { return mHasCombo; }
  // The combo box's text; nothing without a combo box.
  const std::optional<XStr>& combo() const { return mCombo; }
  void setComboText(const wchar_t* text);

  // The user chose or typed a name: the owner's cell:setValue: with this view.
  void comboAction(const wchar_t* text);
  // The remove button: the owner's deleteCell: with this view.
  void removeButton();

private:
  XStr mIdentifier;
  KVCDSPPageIDTagProcessing_Deletions* mOwner;
  std::shared_ptr<TagDeletion> mRule;
  bool mHasCombo;
  std::optional<XStr> mCombo;
};
