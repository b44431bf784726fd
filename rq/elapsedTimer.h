#pragma once

// Time in seconds as doubles. Durations are measured on the monotonic clock, so that a
// change of the wall clock never stretches or cuts a time-out; now() is the wall clock
// for the places that show a date.

#include <sys/time.h>

#include <ctime>

namespace RQ {

// Seconds since the stored start, on the monotonic clock. Starts when made.
class elapsedTimer {
 public:
  elapsedTimer() { start(); }
  // Stores the current time.
  void start();
  // Seconds since the stored time.
  double elapsed() const;
  // Seconds since the stored time, then stores the current time.
  double lap();

 private:
  double start_ = 0;
};

// The monotonic clock in seconds (an arbitrary origin).
double monotonicSeconds();
// The current wall-clock time in seconds since 1970.
double now();

// Whole seconds and micro- (or nano-) seconds: the count of small units is
// floor(x * 1e6 + 0.5) (or * 1e9), split into whole seconds and the remainder.
timeval secondsToTimeval(double seconds);
timespec secondsToTimespec(double seconds);
double timevalToSeconds(const timeval& tv);
double timespecToSeconds(const timespec& ts);

}  // namespace RQ
