/*
 * Drives a QProgressBar from a stored range, value and two flags. The setters store their
 * arguments first and then bring the bar in line, with setRange and setIndeterminate going through
 * setValue for the position. The bar shows as busy only while it is both indeterminate and
 * animating.
 */
#include "app/kit/ProgressIndicator.h"

#include <QProgressBar>

#include <algorithm>
#include <cmath>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {
QProgressBar* BarOf(const View& view) { return static_cast<QProgressBar*>(view.impl().widget.data()); }
// Steps of the toolkit's bar for a determinate range.
constexpr int kSteps = 1000;
}  // namespace

// The value is kept as given, not clamped, and survives indeterminate mode; value() returns it
// from here rather than from the bar.
struct ProgressIndicator::State {
  bool indeterminate = false;
  bool animating = false;
  double minimum = 0;
  double maximum = 100;
  double value = 0;
};

ProgressIndicator::ProgressIndicator(bool indeterminate)
    : View(new QProgressBar, Layout::Free), state_(std::make_unique<State>()) {
  QProgressBar* bar = BarOf(*this);
  bar->setTextVisible(false);
  bar->setRange(0, kSteps);
  bar->setValue(0);
  setIndeterminate(indeterminate);
}

ProgressIndicator::~ProgressIndicator() = default;

void ProgressIndicator::setIndeterminate(bool indeterminate) {
  state_->indeterminate = indeterminate;
  QProgressBar* bar = BarOf(*this);
  // The toolkit's busy bar is a range of 0 to 0; a stopped one shows empty.
  if (indeterminate)
    bar->setRange(0, state_->animating ? 0 : kSteps);
  else
    bar->setRange(0, kSteps);
  // Going back to determinate mode restores the position from the stored value.
  setValue(state_->value);
}

bool ProgressIndicator::isIndeterminate() const { return state_->indeterminate; }

void ProgressIndicator::setRange(double minimum, double maximum) {
  state_->minimum = minimum;
  state_->maximum = maximum;
  setValue(state_->value);
}

void ProgressIndicator::setValue(double value) {
  state_->value = value;
  if (state_->indeterminate) {
    if (!state_->animating) BarOf(*this)->setValue(0);
    return;
  }
  const double span = state_->maximum - state_->minimum;
  // An empty or reversed range counts as no progress, which also avoids a division by zero.
  const double fraction = span > 0 ? (value - state_->minimum) / span : 0;
  // In a range of 0 to 200, a value of 50 gives 0.25 and step 250; a value of 250 gives 1.25,
  // clamped to 1 and step 1000.
  BarOf(*this)->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSteps)));
}

double ProgressIndicator::value() const { return state_->value; }

void ProgressIndicator::startAnimation() {
  state_->animating = true;
  // On a determinate bar only the flag changes; a later setIndeterminate(true) then starts out
  // busy.
  if (state_->indeterminate) BarOf(*this)->setRange(0, 0);
}

void ProgressIndicator::stopAnimation() {
  state_->animating = false;
  if (state_->indeterminate) {
    BarOf(*this)->setRange(0, kSteps);
    BarOf(*this)->setValue(0);
  }
}

bool ProgressIndicator::isAnimating() const { return state_->animating; }

}  // namespace ob::kit
