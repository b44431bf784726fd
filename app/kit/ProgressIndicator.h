#pragma once

#include "app/kit/View.h"

namespace ob::kit {

// A progress bar: determinate (a value in a range) or indeterminate (busy, animating
// while started).
class ProgressIndicator : public View {
 public:
  explicit ProgressIndicator(bool indeterminate = false);
  ~ProgressIndicator() override;

  void setIndeterminate(bool indeterminate);
  bool isIndeterminate() const;
  void setRange(double minimum, double maximum);
  void setValue(double value);
  double value() const;
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ob::kit
