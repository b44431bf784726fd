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
  // The option that has the keyboard focus, -1 when none has. Tab reaches the group at
  // its selected option, and the focus never stays on another option than the selected
  // one when the selection moves.
  int focusedIndex() const;
  // As if the user clicked the option.
  void performClick(int index);

  std::function<void(int index)> onSelect;
  void bindSelectedIndex(Property<int>& index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
