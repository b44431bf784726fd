/*
 * Forwards the toolkit's focus and drag callbacks to an optional delegate or drop target; each
 * callback reads the pointer when it runs, so it may be set or replaced after construction.
 */
#include "app/shell/KVTextField.h"

KVTextFieldEditability::KVTextFieldEditability(const std::string& text) : TextField(text) {
  shouldTakeFocus = [this] { return acceptsFirstResponder(); };
}

bool KVTextFieldEditability::acceptsFirstResponder() {
  if (!isEnabled()) return false;
  if (!delegate_) return true;
  return delegate_->textFieldShouldBecomeEditable(*this).value_or(true);
}

// With no target set, both callbacks answer false.
KVDropTargetView::KVDropTargetView(ob::kit::Layout layout) : DropView(layout) {
  onDragEnter = [this](const ob::kit::DragData& data) {
    return dropTarget && dropTarget->draggingEnteredIn(data, *this);
  };
  onDrop = [this](const ob::kit::DragData& data) {
    return dropTarget && dropTarget->performDragOperationIn(data, *this);
  };
}
