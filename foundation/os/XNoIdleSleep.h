#pragma once

#include <memory>

namespace platform {
class IdleSleepInhibitor;
}

// Keeps the machine from sleeping while syncs convert and copy files, through the
// desktop's login manager. Where there is none (containers, other init systems) it
// does nothing and says so once on the debug output.
class XNoIdleSleep {
 public:
  XNoIdleSleep();
  XNoIdleSleep(const XNoIdleSleep&) = delete;
  XNoIdleSleep& operator=(const XNoIdleSleep&) = delete;
  // Releases a held lock.
  ~XNoIdleSleep();

  // Nothing when the state already is as asked. A lock that cannot be had leaves the
  // object inactive, so the next SetActive(true) asks again.
  void SetActive(bool on);
  bool IsActive() const { return Active; }

 private:
  std::unique_ptr<platform::IdleSleepInhibitor> Inhibitor;
  bool Active = false;
};
