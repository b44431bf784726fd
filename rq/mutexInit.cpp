#include "rq/mutexInit.h"

#include "rq/exceptions.h"

namespace RQ {

void mutexInit(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (result != 0) throw bug_check();
}

void mutexInitDefault(pthread_mutex_t* mutex) {
  if (pthread_mutex_init(mutex, nullptr) != 0) throw bug_check();
}

}  // namespace RQ
