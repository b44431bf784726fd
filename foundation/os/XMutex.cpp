/*
 * Sets up and destroys the wrapped pthread mutex, with both constructors going through the static
 * Init overloads.
 */
#include "foundation/os/XMutex.h"

XMutex::XMutex() { Init(Mutex); }

XMutex::XMutex(const pthread_mutexattr_t* attributes) { Init(Mutex, attributes); }

XMutex::~XMutex() { pthread_mutex_destroy(&Mutex); }

int XMutex::Init(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(&mutex, &attributes);
  // The initialised mutex does not depend on the attributes object, so it can go at once.
  pthread_mutexattr_destroy(&attributes);
  return result;
}

int XMutex::Init(pthread_mutex_t& mutex, const pthread_mutexattr_t* attributes) {
  return pthread_mutex_init(&mutex, attributes);
}
