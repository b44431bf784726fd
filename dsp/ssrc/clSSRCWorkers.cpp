#include "dsp/ssrc/clSSRCWorkers.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "foundation/os/XSys.h"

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
    mJob = nullptr;
    mUnits = mNext = mFinished = 0;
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
  Wait();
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

void clSSRCWorkers::Drain(std::unique_lock<std::mutex>& lock, int part)
{
  // The unit and the job are read under the lock that hands the unit out, so a helper
  // that wakes late never takes a unit of one job with another job's function.
  while (mJob && mNext < mUnits) {
    const int unit = mNext++;
    const std::function<void(int, int)>* job = mJob;
    lock.unlock();
    (*job)(unit, part);
    lock.lock();
    if (++mFinished == mUnits)
      mDone.notify_all();
  }
}

void clSSRCWorkers::Run(int units, const std::function<void(int, int)>& job)
{
  Wait();
  if (mThreads.empty() || units <= 1) {
    for (int unit = 0; unit < units; ++unit)
      job(unit, 0);
    return;
  }
  Hand(units, &job);
  Collect();
}

void clSSRCWorkers::Post(int units, std::function<void(int, int)> job)
{
  Wait();
  if (mThreads.empty()) {
    for (int unit = 0; unit < units; ++unit)
      job(unit, 0);
    return;
  }
  if (units <= 0)
    return;
  mPostedJob = std::move(job);
  mPosted = true;
  Hand(units, &mPostedJob);
}

void clSSRCWorkers::Wait()
{
  if (!mPosted)
    return;
  Collect();
  mPosted = false;
  mPostedJob = nullptr;
}

void clSSRCWorkers::Hand(int units, const std::function<void(int, int)>* job)
{
  {
    std::lock_guard<std::mutex> guard(mLock);
    mJob = job;
    mUnits = units;
    mNext = 0;
    mFinished = 0;
    ++mGeneration;
  }
  mWake.notify_all();
}

void clSSRCWorkers::Collect()
{
  std::unique_lock<std::mutex> lock(mLock);
  Drain(lock, 0);
  // Only units a helper has already taken are waited for.
  mDone.wait(lock, [this] { return mFinished == mUnits; });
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
    Drain(lock, part);
  }
}

int clSSRCWorkers::AvailableCPUs() { return XSys::AvailableCPUs(); }
