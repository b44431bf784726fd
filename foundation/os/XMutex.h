#pragma once

#include <pthread.h>

// The library's mutex: recursive, so a thread that holds it may lock it again (the
// settings store and the log call into each other under their locks). Lock it with
// the POSIX calls on Mutex, or scoped with XLockGuard.
class XMutex {
 public:
  pthread_mutex_t Mutex;

  XMutex();
  // pthread_mutex_init with these attributes (null: the defaults, not recursive).
  explicit XMutex(const pthread_mutexattr_t* attributes);
  XMutex(const XMutex&) = delete;
  XMutex& operator=(const XMutex&) = delete;
  ~XMutex();

  int Lock() { return pthread_mutex_lock(&Mutex); }
  int Unlock() { return pthread_mutex_unlock(&Mutex); }
  bool TryLock() { return pthread_mutex_trylock(&Mutex) == 0; }
  pthread_mutex_t* Get() { return &Mutex; }

  // Initialises a raw mutex as recursive; 0 or the error number.
  static int Init(pthread_mutex_t& mutex);
  static int Init(pthread_mutex_t& mutex, const pthread_mutexattr_t* attributes);
};
