#pragma once

#include <functional>

#include "app/kit/View.h"

namespace ob::kit {

// A horizontal slider over a range of numbers; with tick marks it can be held to them.
class Slider : public View {
 public:
  Slider(double minimum = 0, double maximum = 1, double value = 0);
  ~Slider() override;

  void setRange(double minimum, double maximum);
  double minimum() const;
  double maximum() const;
  void setValue(double value);
  double value() const;
  // count >= 2 marks spread over the range; with onlyStop the value snaps to them.
  void setTickMarks(int count, bool onlyStopOnTickMarks);
  // Whether onChange runs while dragging (true) or only when the knob is let go.
  void setContinuous(bool continuous);
  // Upright, the minimum at the bottom (the bands of an equaliser).
  void setVertical(bool vertical);

  std::function<void(double value)> onChange;
  void bindValue(Property<double>& value);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
