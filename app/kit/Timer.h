#pragma once

#include <functional>
#include <memory>

namespace ob::kit {

// Runs a function on the main thread after an interval, once or repeatedly, while the
// timer exists and runs (the sync list's status timer, an indexing poll).
class Timer {
 public:
  Timer(double seconds, bool repeats, std::function<void()> fire);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts (or restarts) the interval.
  void start();
  // Stops it; nothing fires afterwards.
  void invalidate();
  bool isValid() const;
  double interval() const;

  // A timer that starts at once. (A timer's own function must not destroy it; it may
  // invalidate it.)
  static std::unique_ptr<Timer> scheduled(double seconds, bool repeats, std::function<void()> fire);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace ob::kit
