/*
 * Maps a range of doubles onto the whole-number positions of a QSlider. State holds the value and
 * converts both ways: setValue goes from value to position, and the valueChanged handler goes from
 * a dragged position back to a value and on to onChange. A flag in State marks changes the code
 * makes itself, so they are neither converted back nor reported.
 */
#include "app/kit/Slider.h"

#include <QSlider>

#include <algorithm>
#include <cmath>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

namespace {
QSlider* SliderOf(const View& view) { return static_cast<QSlider*>(view.impl().widget.data()); }
// Positions of the toolkit's slider for a range without tick marks: fine enough that a
// knob moved by a pixel changes the value.
constexpr int kSteps = 10000;
}  // namespace

struct Slider::State {
  double minimum = 0;
  double maximum = 1;
  double value = 0;
  int ticks = 0;
  bool onlyTicks = false;
  bool settingValue = false;

  // Five ticks held to the marks make four steps, positions 0 to 4.
  int steps() const { return onlyTicks && ticks >= 2 ? ticks - 1 : kSteps; }
  int toPosition(double v) const {
    if (maximum <= minimum) return 0;
    const double fraction = std::clamp((v - minimum) / (maximum - minimum), 0.0, 1.0);
    // Rounds to the nearest position: with four steps, 0.3 of the range is 1.2, so position 1,
    // which fromPosition turns into 0.25 of it.
    return static_cast<int>(std::lround(fraction * steps()));
  }
  double fromPosition(int position) const {
    return minimum + (maximum - minimum) * static_cast<double>(position) / static_cast<double>(steps());
  }
};

Slider::Slider(double minimum, double maximum, double value)
    : View(new QSlider(Qt::Horizontal), Layout::Free), state_(std::make_unique<State>()) {
  QSlider* slider = SliderOf(*this);
  state_->minimum = minimum;
  state_->maximum = maximum;
  slider->setRange(0, state_->steps());
  setValue(value);
  QObject::connect(slider, &QSlider::valueChanged, slider, [this](int position) {
    if (state_->settingValue) return;
    state_->value = state_->fromPosition(position);
    if (onChange) guarded([this] { onChange(state_->value); });
  });
}

Slider::~Slider() = default;

void Slider::setRange(double minimum, double maximum) {
  state_->minimum = minimum;
  state_->maximum = maximum;
  // The QSlider's range counts steps and stays the same; the kept value is clamped to the new
  // range and placed again.
  setValue(state_->value);
}

double Slider::minimum() const { return state_->minimum; }
double Slider::maximum() const { return state_->maximum; }

void Slider::setValue(double value) {
  // std::clamp needs its bounds in order, so a reversed range is sorted here.
  state_->value = std::clamp(value, std::min(state_->minimum, state_->maximum), std::max(state_->minimum, state_->maximum));
  if (state_->onlyTicks && state_->ticks >= 2) state_->value = state_->fromPosition(state_->toPosition(state_->value));
  QSlider* slider = SliderOf(*this);
  state_->settingValue = true;
  slider->setValue(state_->toPosition(state_->value));
  state_->settingValue = false;
}

double Slider::value() const { return state_->value; }

void Slider::setTickMarks(int count, bool onlyStopOnTickMarks) {
  state_->ticks = count;
  state_->onlyTicks = onlyStopOnTickMarks;
  QSlider* slider = SliderOf(*this);
  state_->settingValue = true;
  // A smaller range can move the knob and emit valueChanged, hence the flag.
  slider->setRange(0, state_->steps());
  state_->settingValue = false;
  if (count >= 2) {
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(std::max(1, state_->steps() / (count - 1)));
  } else {
    slider->setTickPosition(QSlider::NoTicks);
  }
  setValue(state_->value);
}

void Slider::setContinuous(bool continuous) { SliderOf(*this)->setTracking(continuous); }

void Slider::setVertical(bool vertical) {
  SliderOf(*this)->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
}

void Slider::bindValue(Property<double>& value) {
  setValue(value.get());
  keep(value.observe([this](const double& number) {
    // Skips the echo of a change that onChange has just put into the property.
    if (number != state_->value) setValue(number);
  }));
  auto set = value.setter();
  auto previous = onChange;
  onChange = [set, previous](double number) {
    set(number);
    if (previous) previous(number);
  };
}

}  // namespace ob::kit
