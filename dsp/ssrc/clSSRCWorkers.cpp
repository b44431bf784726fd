/*
 * Runs the units of queued jobs on helper threads and the calling thread, both through TakeUnit.
 * Post appends a job and wakes the helpers sleeping in Loop; Wait makes the caller take units too,
 * sleeps until the helpers finish theirs, then removes the jobs. The job list and its counters
 * change only under mLock, which is released while a unit runs.
 */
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
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopping = false;
  }
  // Part 0 is the caller, so Start(4) asks for helpers 1 to 3. If the third is refused, Parts() is
  // 3 and the part numbers have no gap.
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
  // Has to precede mStopping: a helper that sees the flag leaves even if units are still untaken.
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
    // The job reference survives the unlocked stretch: appending to a deque keeps references
    // valid, and Wait cannot remove the job before this unit is counted as finished.
    job.run(unit, part);
    lock.lock();
    if (++job.finished == job.units)
      mDone.notify_all();
    return true;
  }
  return false;
}

void clSSRCWorkers::Run(int units, const std::function<void(int, int)>& job)
{
  if (mThreads.empty() || units <= 1) {
    WaitAll();
    for (int unit = 0; unit < units; ++unit)
      job(unit, 0);
    return;
  }
  Wait(Post(units, job));
}

uint64_t clSSRCWorkers::Post(int units, std::function<void(int, int)> job)
{
  // A job run on the spot or without units uses up a ticket too, so waiting on it still collects
  // the earlier jobs.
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
  mDone.wait(lock, [&] {
    for (const Job& job : mJobs) {
      if (job.ticket > ticket)
        break;
      if (job.finished != job.units)
        return false;
    }
    return true;
  });
  while (!mJobs.empty() && mJobs.front().ticket <= ticket)
    mJobs.pop_front();
}

void clSSRCWorkers::Loop(int part)
{
  std::unique_lock<std::mutex> lock(mLock);
  for (;;) {
    mWake.wait(lock, [&] { return mStopping || mUntaken > 0; });
    if (mStopping)
      return;
    // One unit per call, from whichever job is oldest, so mStopping is checked again between
    // units.
    TakeUnit(lock, part, UINT64_MAX);
  }
}

int clSSRCWorkers::AvailableCPUs() { return XSys::AvailableCPUs(); }
