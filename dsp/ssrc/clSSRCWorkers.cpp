#include "dsp/ssrc/clSSRCWorkers.h"

#include <sched.h>
#include <unistd.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "foundation/os/XSys.h"

namespace {
// How long a thread watches for work before it sleeps: about as long as the calling thread
// spends between two passes of a conversion, reading and writing samples, so that a helper
// is there when the next pass is handed out without a wake-up.
constexpr auto kWatch = std::chrono::microseconds(100);
} // namespace

template <class Ready>
bool clSSRCWorkers::Watch(Ready ready)
{
  const auto until = std::chrono::steady_clock::now() + kWatch;
  do {
    for (int i = 0; i < 32; ++i) {
      if (ready())
        return true;
      _mm_pause();
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

clSSRCWorkers::~clSSRCWorkers()
{
  Stop();
}

int clSSRCWorkers::Start(int parts)
{
  Stop();
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = false;
  }
  for (int part = 1; part < parts; ++part) {
    try {
      mThreads.emplace_back(&clSSRCWorkers::Loop, this, part);
    } catch (const std::system_error&) {
      break; // no more threads to be had: the parts so far do the work
    }
  }
  return Parts();
}

void clSSRCWorkers::Stop()
{
  WaitAll();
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

bool clSSRCWorkers::TakeUnit(std::unique_lock<std::mutex>& lock, int part, uint64_t upTo)
{
  // The unit and its job are chosen under the lock that hands the unit out.
  for (Job& job : mJobs) {
    if (job.ticket > upTo)
      return false;
    if (job.next == job.units)
      continue;
    const int unit = job.next++;
    --mUntaken;
    lock.unlock();
    job.run(unit, part);
    lock.lock();
    mFinished.fetch_add(1, std::memory_order_release);
    if (++job.finished == job.units)
      mDone.notify_all();
    return true;
  }
  return false;
}

void clSSRCWorkers::Run(int units, const std::function<void(int, int)>& job)
{
  WaitAll();
  if (mThreads.empty() || units <= 1) {
    for (int unit = 0; unit < units; ++unit)
      job(unit, 0);
    return;
  }
  // The first unit is the calling thread's before any helper sees the job: helpers that
  // watch for work would otherwise take every unit of a short job.
  const uint64_t ticket = ++mLastTicket;
  Job* posted = nullptr;
  {
    std::lock_guard<std::mutex> guard(mLock);
    posted = &mJobs.emplace_back();
    posted->ticket = ticket;
    posted->run = job;
    posted->units = units;
    posted->next = 1;
    mUntaken += units - 1;
  }
  if (units == 2)
    mWake.notify_one();
  else
    mWake.notify_all();
  job(0, 0);
  {
    // The job stays where it is: only this thread removes jobs.
    std::lock_guard<std::mutex> guard(mLock);
    mFinished.fetch_add(1, std::memory_order_release);
    ++posted->finished;
  }
  Wait(ticket);
}

uint64_t clSSRCWorkers::Post(int units, std::function<void(int, int)> job)
{
  const uint64_t ticket = ++mLastTicket;
  if (mThreads.empty()) {
    for (int unit = 0; unit < units; ++unit)
      job(unit, 0);
    return ticket;
  }
  if (units <= 0)
    return ticket;
  {
    std::lock_guard<std::mutex> guard(mLock);
    Job& posted = mJobs.emplace_back();
    posted.ticket = ticket;
    posted.run = std::move(job);
    posted.units = units;
    mUntaken += units;
  }
  if (units == 1)
    mWake.notify_one();
  else
    mWake.notify_all();
  return ticket;
}

void clSSRCWorkers::Wait(uint64_t ticket)
{
  if (mJobs.empty())
    return;
  std::unique_lock<std::mutex> lock(mLock);
  while (TakeUnit(lock, 0, ticket)) {
  }
  // Only units a helper has already taken are waited for.
  const auto collected = [&] {
    for (const Job& job : mJobs) {
      if (job.ticket > ticket)
        break;
      if (job.finished != job.units)
        return false;
    }
    return true;
  };
  if (!collected()) {
    // The lock is taken again only when a unit has finished meanwhile.
    uint64_t seen = mFinished.load(std::memory_order_relaxed);
    lock.unlock();
    Watch([&] {
      const uint64_t finished = mFinished.load(std::memory_order_acquire);
      if (finished == seen)
        return false;
      seen = finished;
      std::lock_guard<std::mutex> guard(mLock);
      return collected();
    });
    lock.lock();
  }
  mDone.wait(lock, collected);
  while (!mJobs.empty() && mJobs.front().ticket <= ticket)
    mJobs.pop_front();
}

void clSSRCWorkers::Loop(int part)
{
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    if (!mStopping && mUntaken == 0 && mExpecting.load(std::memory_order_relaxed)) {
      lock.unlock();
      Watch([&] {
        return mStopping.load(std::memory_order_relaxed) || mUntaken.load(std::memory_order_relaxed) > 0;
      });
      lock.lock();
    }
    mWake.wait(lock, [&] { return mStopping || mUntaken > 0; });
    if (mStopping)
      return;
    TakeUnit(lock, part, UINT64_MAX);
  }
}

int clSSRCWorkers::AvailableCPUs() { return XSys::AvailableCPUs(); }
