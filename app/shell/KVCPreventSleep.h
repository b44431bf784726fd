#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Holds a lock against idle sleep for as long as the object exists (the desktop's login
// manager's idle inhibitor; where there is none it does nothing and says so once in the
// log). May be made and dropped on any thread; one object holds at most one lock.
class KVCPreventSleep {
 public:
  // The assertions underneath: create answers whether a lock was had (and its id),
  // release lets go of one. Tests put counting stand-ins here; empty functions restore
  // the login manager's.
  struct Assertions {
    std::function<bool(const std::string& name, uint32_t* id)> create;
    std::function<void(uint32_t id)> release;
  };
  static void setAssertionsForTesting(Assertions assertions);

  // Asks for the lock, named after the application.
  KVCPreventSleep();
  ~KVCPreventSleep() { clear(); }
  KVCPreventSleep(const KVCPreventSleep&) = delete;
  KVCPreventSleep& operator=(const KVCPreventSleep&) = delete;

  // Lets go of the lock once; later calls do nothing.
  void clear();
  bool valid() const { return mValid; }

 private:
  uint32_t mAssertionID = 0;
  bool mValid = false;
};
