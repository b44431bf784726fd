#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/kit/View.h"

namespace ob::kit {

// A scrolling one-column list of texts in which the user selects rows (several with
// Shift and Ctrl when allowed). Tables of several columns are TableView's.
class ListView : public View {
 public:
  explicit ListView(bool multipleSelection = true);
  ~ListView() override;

  void setItems(const std::vector<std::string>& items);
  const std::vector<std::string>& items() const;
  // Selected rows in ascending order.
  std::vector<int> selectedRows() const;
  void selectRows(const std::vector<int>& rows);
  void deselectAll();

  std::function<void()> onSelectionChanged;
  std::function<void(int row)> onDoubleClick;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
