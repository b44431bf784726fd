#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/kit/View.h"

namespace ob::kit {

// A row of joined buttons: either one of them is selected (SelectOne), or each is a
// momentary button (Momentary: a "+" and "-" pair, say) and only onSelect tells which.
class SegmentedControl : public View {
 public:
  enum class Mode { SelectOne, Momentary };

  explicit SegmentedControl(const std::vector<std::string>& titles = {}, Mode mode = Mode::SelectOne);
  ~SegmentedControl() override;

  int segmentCount() const;
  void setLabel(int segment, const std::string& title);
  std::string label(int segment) const;
  // The text shown while the mouse rests on the segment (what a segment that shows only
  // a sign does).
  void setSegmentToolTip(int segment, const std::string& text);
  std::string segmentToolTip(int segment) const;
  void setSegmentEnabled(int segment, bool enabled);
  bool isSegmentEnabled(int segment) const;
  // -1 when none (always -1 in Momentary mode).
  int selectedSegment() const;
  void setSelectedSegment(int segment);
  // As if the user clicked the segment.
  void performClick(int segment);

  std::function<void(int segment)> onSelect;
  void bindSelectedSegment(Property<int>& segment);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
