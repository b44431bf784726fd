#pragma once

#include <string>

#include "app/kit/Property.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class Button;
class Label;
class ProgressIndicator;
}  // namespace ob::kit

// A panel that says to wait, with a busy bar, and a cancel button for subclasses that
// want one (showCancel). It takes the host window's present size.
class KVPleaseWaitDialog : public ob::kit::ViewController, public KVCPanel {
 public:
  KVPleaseWaitDialog();

  ob::kit::Property<std::string> message{"One moment please..."};
  // Outlets.
  ob::kit::Button* btnCancel = nullptr;
  ob::kit::ProgressIndicator* progress = nullptr;
  ob::kit::Label* label = nullptr;

  // Whether the cancel button shows (the base: no).
  virtual bool showCancel() { return false; }
  // The cancel button's action: calls onCancel().
  void onCancelPressed() { onCancel(); }
  // What cancelling does (the base: nothing).
  virtual void onCancel() {}

  std::optional<ob::kit::Size> panelMinSize() override { return ob::kit::Size{200, 40}; }
  bool panelSizeToHost() override { return true; }

 protected:
  void viewDidLoad() override;
};
