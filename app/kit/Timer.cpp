/*
 * Wraps a QTimer that calls a stored function, once or repeatedly, from the Qt event loop.
 * Construction only prepares the timer; start() arms it. The requested seconds are kept beside the
 * rounded milliseconds, so interval() returns the unrounded value.
 */
#include "app/kit/Timer.h"

#include <QTimer>

#include <cmath>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

struct Timer::Impl {
  QTimer timer;
  double seconds = 0;
  std::function<void()> fire;
};

Timer::Timer(double seconds, bool repeats, std::function<void()> fire) : d_(std::make_unique<Impl>()) {
  // A negative or NaN value fails the comparison and becomes 0; 0.25 becomes 250 ms below.
  d_->seconds = seconds > 0 ? seconds : 0;
  d_->fire = std::move(fire);
  d_->timer.setSingleShot(!repeats);
  d_->timer.setInterval(static_cast<int>(std::lround(d_->seconds * 1000)));
  QObject::connect(&d_->timer, &QTimer::timeout, &d_->timer, [impl = d_.get()] {
    if (impl->fire) {
      auto fire = impl->fire;  // the function may destroy the timer
      guarded(fire);
    }
  });
}

Timer::~Timer() = default;

void Timer::start() { d_->timer.start(); }
void Timer::invalidate() { d_->timer.stop(); }
// A single-shot timer is no longer active once it has fired.
bool Timer::isValid() const { return d_->timer.isActive(); }
double Timer::interval() const { return d_->seconds; }

std::unique_ptr<Timer> Timer::scheduled(double seconds, bool repeats, std::function<void()> fire) {
  auto timer = std::make_unique<Timer>(seconds, repeats, std::move(fire));
  timer->start();
  return timer;
}

}  // namespace ob::kit
