#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/kit/View.h"

namespace ob::kit {

// Pages behind a row of tabs, one shown at a time. A page is a view owned elsewhere (a
// page controller's view): the tab view only shows it, and lets go of it when it dies.
class TabView : public View {
 public:
  TabView();
  ~TabView() override;

  // Appends a tab with that label showing the page; its index.
  int addTab(const std::string& label, View& page);
  int count() const;
  std::string label(int index) const;
  // -1 when there is no tab.
  int selectedIndex() const;
  // Shows the tab's page (what a click on the tab does, onSelect included).
  void selectTab(int index);

  // Runs when another tab became the shown one, by the user or by selectTab.
  std::function<void(int index)> onSelect;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
