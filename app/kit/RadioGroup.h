#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/kit/View.h"

namespace ob::kit {

// A column (or row) of radio buttons of which one is selected.
class RadioGroup : public View {
 public:
  explicit RadioGroup(const std::vector<std::string>& titles = {}, bool horizontal = false);
  ~RadioGroup() override;

  int addOption(const std::string& title);
  int count() const;
  // -1 when none.
  int selectedIndex() const;
  void setSelectedIndex(int index);
  void setOptionEnabled(int index, bool enabled);
  // As if the user clicked the option.
  void performClick(int index);

  std::function<void(int index)> onSelect;
  void bindSelectedIndex(Property<int>& index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
