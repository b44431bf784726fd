#pragma once

#include <string>

#include "app/kit/ViewController.h"

class OBConfigureSyncView;

// A page of the sync configure view: a view controller that reads and writes the view's
// settings copy (host()->settings()) directly and never stores anything itself. Its title
// is fixed; it is what the configure view's outline shows.
class OBConfigureSyncPage : public ob::kit::ViewController {
 public:
  using ViewController::ViewController;

  // Weak: the configure view owns its pages.
  OBConfigureSyncView* host() const { return host_; }
  void setHost(OBConfigureSyncView* host) { host_ = host; }

 private:
  OBConfigureSyncView* host_ = nullptr;
};

// Stands in the outline for a page this version does not have yet: it says so and leaves
// the settings of that page as they are.
class OBConfigureSyncPendingPage : public OBConfigureSyncPage {
 public:
  explicit OBConfigureSyncPendingPage(const std::string& title);

 protected:
  void loadView() override;
};
