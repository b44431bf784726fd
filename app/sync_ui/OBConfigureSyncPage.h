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
