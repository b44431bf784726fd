#pragma once

#include <chrono>
#include <string>

namespace platform {

// Keeps the machine from going to sleep while work runs, through systemd-logind's
// inhibitor locks: logind hands out a descriptor and honours the lock until the last
// copy of it is closed, so a crash releases it too. Machines without logind or without a
// system bus (containers, CI, other init systems) answer NotAvailable quickly.
class IdleSleepInhibitor {
 public:
  enum class Result {
    Held,          // the lock is held until Release or destruction
    NotAvailable,  // no system bus, no logind, or no answer in time
    Refused,       // logind answered with an error (for example a policy refusal)
  };

  IdleSleepInhibitor() = default;
  ~IdleSleepInhibitor();
  IdleSleepInhibitor(const IdleSleepInhibitor&) = delete;
  IdleSleepInhibitor& operator=(const IdleSleepInhibitor&) = delete;

  // Asks logind for a blocking lock on idle handling and sleep. who names the program
  // and why the reason, as tools like systemd-inhibit --list show them. Held at once
  // when this object already holds a lock. Never waits longer than timeout, whatever
  // the bus does; detail receives the reason when the lock is not held.
  Result Acquire(const std::string& who, const std::string& why, std::string* detail,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

  // Closes the descriptor, which ends the lock. Nothing when none is held.
  void Release();

  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
