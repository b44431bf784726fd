#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/sync_ui/OBConfigureSyncPage.h"

namespace ob::kit {
class TabView;
}

// The "Source Filtering" page of the configure view: a tab per filter. The audio types
// and the date come first, then one tab per named meta column of the library index.
class OBConfigureSyncFilteringView : public OBConfigureSyncPage {
 public:
  static constexpr char kTitle[] = "Source Filtering";

  OBConfigureSyncFilteringView();
  ~OBConfigureSyncFilteringView() override;

  // The built-in page classes, in tab order.
  static const std::vector<std::function<std::unique_ptr<OBConfigureSyncPage>()>>& BuiltInPages();

  std::vector<std::unique_ptr<OBConfigureSyncPage>> m_pages;
  ob::kit::TabView* tabs = nullptr;

  void addPage(std::unique_ptr<OBConfigureSyncPage> page);
  // The tab's page became the shown one: a meta page loads then.
  void onTabSelected(int index);

 protected:
  void viewDidLoad() override;
};
