#pragma once

#include <pthread.h>

namespace RQ {

// Initialises a platform mutex as recursive.
void mutexInit(pthread_mutex_t* mutex);
// Initialises a platform mutex with default attributes.
void mutexInitDefault(pthread_mutex_t* mutex);

}  // namespace RQ
