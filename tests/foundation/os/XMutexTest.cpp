/*
 * Checks a recursive mutex and its scope guard mostly from a second thread, because the owner's
 * own attempt would succeed and prove nothing. The last test lets threads compete for real.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "foundation/os/XLockGuard.h"
#include "foundation/os/XMutex.h"

namespace {

// Joins before it reads `got`, and unlocks after a success, so the probe leaves the mutex as it
// was.
bool OtherThreadCanLock(XMutex& mutex) {
  bool got = false;
  std::thread other([&] {
    got = mutex.TryLock();
    if (got)
      mutex.Unlock();
  });
  other.join();
  return got;
}

TEST(XMutex, IsRecursiveForItsOwner) {
  XMutex mutex;
  ASSERT_EQ(mutex.Lock(), 0);
  // Locks the raw handle under the wrapper: both count on one mutex, so two locks need two
  // unlocks.
  ASSERT_EQ(pthread_mutex_lock(&mutex.Mutex), 0);  // again, on the same thread
  EXPECT_FALSE(OtherThreadCanLock(mutex));
  mutex.Unlock();
  EXPECT_FALSE(OtherThreadCanLock(mutex));  // still held once
  mutex.Unlock();
  EXPECT_TRUE(OtherThreadCanLock(mutex));
}

TEST(XMutex, RawMutexInitialisedRecursive) {
  pthread_mutex_t raw;
  ASSERT_EQ(XMutex::Init(raw), 0);
  EXPECT_EQ(pthread_mutex_lock(&raw), 0);
  EXPECT_EQ(pthread_mutex_trylock(&raw), 0);
  pthread_mutex_unlock(&raw);
  pthread_mutex_unlock(&raw);
  pthread_mutex_destroy(&raw);
}

TEST(XLockGuard, HoldsForItsScopeAndUnlocksOnlyWhatItHolds) {
  XMutex mutex;
  {
    XLockGuard guard(mutex);
    EXPECT_EQ(guard.Held, 1);
    EXPECT_FALSE(OtherThreadCanLock(mutex));
    guard.Unlock();
    EXPECT_EQ(guard.Held, 0);
    EXPECT_TRUE(OtherThreadCanLock(mutex));
    // Locked again by hand, so the destructor has something to release.
    guard.Lock();
    EXPECT_FALSE(OtherThreadCanLock(mutex));
  }
  EXPECT_TRUE(OtherThreadCanLock(mutex));
  {
    XLockGuard early(mutex.Get());
    early.Unlock();
  }  // the destructor must not unlock a second time
  EXPECT_TRUE(OtherThreadCanLock(mutex));
}

TEST(XLockGuard, SerialisesThreads) {
  XMutex mutex;
  long counter = 0;
  std::thread threads[4];
  for (std::thread& t : threads)
    t = std::thread([&] {
      for (int i = 0; i < 10000; ++i) {
        XLockGuard guard(mutex);
        ++counter;
      }
    });
  for (std::thread& t : threads)
    t.join();
  // 4 threads times 10000; unguarded increments of a plain long could get lost.
  EXPECT_EQ(counter, 40000);
}

}  // namespace
