#pragma once

#include <string>

#include "app/kit/Property.h"
#include "app/kit/ViewController.h"
#include "app/shell/KVCPanel.h"

namespace ob::kit {
class Label;
}

// A panel that shows a message, taking the host window's present size. No actions.
class WLMessageView : public ob::kit::ViewController, public KVCPanel {
 public:
  WLMessageView();
  explicit WLMessageView(const std::string& message);

  ob::kit::Property<std::string> message;
  // Outlet: the label that shows the message.
  ob::kit::Label* label = nullptr;

  bool panelSizeToHost() override { return true; }
};
