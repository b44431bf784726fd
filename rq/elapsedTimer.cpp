#include "rq/elapsedTimer.h"

#include <cmath>
#include <cstdint>

namespace RQ {

void elapsedTimer::start() { start_ = monotonicSeconds(); }

double elapsedTimer::elapsed() const { return monotonicSeconds() - start_; }

double elapsedTimer::lap() {
  const double t = monotonicSeconds();
  const double result = t - start_;
  start_ = t;
  return result;
}

double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return timespecToSeconds(ts);
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return timespecToSeconds(ts);
}

namespace {
// floor(seconds * scale + 0.5) split into whole seconds and the remainder; the remainder
// stays in 0..scale-1 also for negative values.
void split(double seconds, int64_t scale, int64_t& whole, int64_t& part) {
  double units = std::floor(seconds * static_cast<double>(scale) + 0.5);
  // Out-of-range values (and NaN) are clamped instead of overflowing the conversion.
  constexpr double kLimit = 9.2e18;
  if (!(units > -kLimit)) units = std::isnan(units) ? 0 : -kLimit;
  if (units > kLimit) units = kLimit;
  const auto total = static_cast<int64_t>(units);
  whole = total / scale;
  part = total % scale;
  if (part < 0) {
    part += scale;
    whole -= 1;
  }
}
}  // namespace

timeval secondsToTimeval(double seconds) {
  int64_t whole, part;
  split(seconds, 1000000, whole, part);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(whole);
  tv.tv_usec = static_cast<suseconds_t>(part);
  return tv;
}

timespec secondsToTimespec(double seconds) {
  int64_t whole, part;
  split(seconds, 1000000000, whole, part);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(whole);
  ts.tv_nsec = static_cast<long>(part);
  return ts;
}

double timevalToSeconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double timespecToSeconds(const timespec& ts) { return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9; }

}  // namespace RQ
