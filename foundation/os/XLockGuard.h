#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/os/XMutex.h"

// Holds a mutex for the guard's scope; Unlock may end the hold early and Lock take it
// again. The destructor unlocks only what the guard still holds.
class XLockGuard {
 public:
  pthread_mutex_t* Mutex;
  uint8_t Held = 0;

  explicit XLockGuard(pthread_mutex_t* mutex) : Mutex(mutex) { Lock(); }
  explicit XLockGuard(XMutex& mutex) : XLockGuard(mutex.Get()) {}
  XLockGuard(const XLockGuard&) = delete;
  XLockGuard& operator=(const XLockGuard&) = delete;
  ~XLockGuard() { Unlock(); }

  void Lock() {
    if (!Held && Mutex != nullptr && pthread_mutex_lock(Mutex) == 0)
      Held = 1;
  }
  void Unlock() {
    if (Held) {
      pthread_mutex_unlock(Mutex);
      Held = 0;
    }
  }
};
