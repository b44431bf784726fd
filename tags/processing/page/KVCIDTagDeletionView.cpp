/*
 * Holds what one table cell shows and passes the user's actions to the model, handing over itself
 * so the model can find the rule. The owner is a plain pointer and must outlive the view.
 */
#include "tags/processing/page/KVCIDTagDeletionView.h"

#include "tags/processing/page/KVCDSPPageIDTagProcessing_Deletions.h"

KVCIDTagDeletionView::KVCIDTagDeletionView(const wchar_t* identifier,
                                           KVCDSPPageIDTagProcessing_Deletions* owner,
                                           std::shared_ptr<TagDeletion> rule, bool hasCombo)
    : mIdentifier(identifier ? identifier : L""), mOwner(owner), mRule(std::move(rule)), mHasCombo(hasCombo) {
  // An empty text marks a box with nothing in it, as opposed to no box.
  if (mHasCombo) mCombo = XStr();
}

void KVCIDTagDeletionView::setComboText(const wchar_t* text) {
  if (mHasCombo) mCombo = XStr(text ? text : L"");
}

void KVCIDTagDeletionView::comboAction(const wchar_t* text) {
  setComboText(text);
  if (mOwner) mOwner->cellSetValue(*this, text);
}

void KVCIDTagDeletionView::removeButton() {
  if (mOwner) mOwner->deleteCell(*this);
}
