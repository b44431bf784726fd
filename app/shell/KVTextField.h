#pragma once

#include <optional>
#include <string>

#include "app/kit/DrawnView.h"
#include "app/kit/TextField.h"

// A text field whose text grays when it is disabled and regains the label colour when it
// is enabled again.
class KVTextField : public ob::kit::TextField {
 public:
  explicit KVTextField(const std::string& text = {}) : TextField(text) {}
  void setEnabled(bool enabled) {
    ob::kit::TextField::setEnabled(enabled);
    setGrayed(!enabled);
  }
};

class KVTextFieldEditability;

class KVTextFieldEditabilityDelegate {
 public:
  virtual ~KVTextFieldEditabilityDelegate() = default;
  // Whether the field may take the focus now; none: the delegate does not decide.
  virtual std::optional<bool> textFieldShouldBecomeEditable(KVTextFieldEditability& field) { return std::nullopt; }
};

// A text field that takes the keyboard focus only while its delegate (when it decides)
// allows it.
class KVTextFieldEditability : public ob::kit::TextField {
 public:
  explicit KVTextFieldEditability(const std::string& text = {});
  void setDelegate(KVTextFieldEditabilityDelegate* delegate) { delegate_ = delegate; }
  KVTextFieldEditabilityDelegate* delegate() const { return delegate_; }
  bool acceptsFirstResponder();

 private:
  KVTextFieldEditabilityDelegate* delegate_ = nullptr;
};

class KVDropTargetView;

// What decides drags over a KVDropTargetView.
class KVDropTarget {
 public:
  virtual ~KVDropTarget() = default;
  // Whether the drag that entered would be taken (a copy).
  virtual bool draggingEnteredIn(const ob::kit::DragData& data, KVDropTargetView& view) = 0;
  // Takes the drop; true when it did.
  virtual bool performDragOperationIn(const ob::kit::DragData& data, KVDropTargetView& view) = 0;
};

// A view that hands the drags over it to its drop target.
class KVDropTargetView : public ob::kit::DropView {
 public:
  explicit KVDropTargetView(ob::kit::Layout layout = ob::kit::Layout::Vertical);
  KVDropTarget* dropTarget = nullptr;
};
