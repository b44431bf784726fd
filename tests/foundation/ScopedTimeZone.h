#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

// Pins the process's time zone for one test and restores the previous setting after
// it. Tests give POSIX zone rules ("CET-1CEST,M3.5.0,M10.5.0/3") rather than zone
// names so that they do not depend on the zone database being installed. Every test
// runs in its own process, so changing the environment here is safe.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* rule) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  static constexpr const char* UTC = "UTC0";
  // Central European time with its daylight saving rule (UTC+1, summer UTC+2).
  static constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

 private:
  bool hadOld_ = false;
  std::string old_;
};
