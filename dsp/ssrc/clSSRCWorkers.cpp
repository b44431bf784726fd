#include "dsp/ssrc/clSSRCWorkers.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

clSSRCWorkers::~clSSRCWorkers()
{
  Stop();
}

int clSSRCWorkers::Start(int parts)
{
  Stop();
  uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = false;
    mPending = 0;
    mJob = nullptr;
    generation = mGeneration;
  }
  for (int part = 1; part < parts; ++part) {
    try {
      // The thread is told the job generation it starts at: it may first take the lock
      // after the first job was posted, and must not take that one for one it has seen.
      mThreads.emplace_back(&clSSRCWorkers::Loop, this, part, generation);
    } catch (const std::system_error&) {
      break; // no more threads to be had: the parts so far do the work
    }
  }
  return Parts();
}

void clSSRCWorkers::Stop()
{
  if (mThreads.empty())
    return;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = true;
  }
  mWake.notify_all();
  for (std::thread& thread : mThreads)
    thread.join();
  mThreads.clear();
}

void clSSRCWorkers::Run(const std::function<void(int)>& job)
{
  if (mThreads.empty()) {
    job(0);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mLock);
    mJob = &job;
    mPending = static_cast<int>(mThreads.size());
    ++mGeneration;
  }
  mWake.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mLock);
  mDone.wait(lock, [this] { return mPending == 0; });
  mJob = nullptr;
}

void clSSRCWorkers::Loop(int part, uint64_t seen)
{
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    mWake.wait(lock, [&] { return mStopping || mGeneration != seen; });
    if (mStopping)
      return;
    seen = mGeneration;
    const std::function<void(int)>* job = mJob;
    lock.unlock();
    (*job)(part);
    lock.lock();
    if (--mPending == 0)
      mDone.notify_one();
  }
}

int clSSRCWorkers::AvailableCPUs()
{
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1)
    online = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0)
      online = std::min<long>(online, allowed);
  }
  return static_cast<int>(online);
}
