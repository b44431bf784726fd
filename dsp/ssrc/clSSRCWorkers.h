#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small set of threads that share the units of jobs with the calling thread: the
// converter's channels are independent, so each pass hands out its channel groups as units.
// Units are taken one at a time by whoever is free, the calling thread first: a helper the
// system is slow to schedule (a busy machine) leaves its units to the others instead of
// making them wait. Jobs may also be posted and collected later, so that the calling
// thread does other work while the helpers run them; units are taken in the order they were
// posted, and whatever the helpers have not taken when a job is collected, the calling
// thread runs itself. The threads live as long as the set (one conversion) and sleep while
// there is nothing to do; none is started per job.
class clSSRCWorkers {
public:
  clSSRCWorkers() = default;
  ~clSSRCWorkers();
  clSSRCWorkers(const clSSRCWorkers&) = delete;
  clSSRCWorkers& operator=(const clSSRCWorkers&) = delete;

  // Prepares parts threads of work: the calling thread and parts - 1 helpers. Threads the
  // system refuses are done without. Returns the number of parts.
  int Start(int parts);
  // Collects every posted job, then ends and joins the helpers; the calling thread is left
  // alone.
  void Stop();

  int Parts() const { return static_cast<int>(mThreads.size()) + 1; }

  // Runs job(unit, part) once for every unit in [0, units), where part names the thread
  // (0: the calling one; each part runs one unit at a time), and returns when all are
  // done (jobs posted before it are collected too). The job must not throw.
  void Run(int units, const std::function<void(int unit, int part)>& job);

  // Queues the units of job behind those of the jobs posted before it and returns at once
  // with the job's ticket for Wait. Jobs that are out together must not depend on each
  // other. Without helpers the job runs here and now. The job must not throw.
  uint64_t Post(int units, std::function<void(int unit, int part)> job);
  // Collects the job of ticket and every job posted before it: runs the units no helper
  // has taken (as part 0) and returns when all of them are done.
  void Wait(uint64_t ticket);
  void WaitAll() { Wait(UINT64_MAX); }
  // Whether posted jobs are still to be collected (for the calling thread only).
  bool Posted() const { return !mJobs.empty(); }

  // CPUs this process may run on: the online ones, fewer when its affinity says so.
  static int AvailableCPUs();

private:
  struct Job {
    uint64_t ticket = 0;
    std::function<void(int, int)> run;
    int units = 0;
    int next = 0;     // the next unit to be taken
    int finished = 0; // units done
  };

  void Loop(int part);
  // Takes and runs one unit of the oldest job up to ticket upTo that has one left; false
  // when there is none. Called with the lock held and returns with it held.
  bool TakeUnit(std::unique_lock<std::mutex>& lock, int part, uint64_t upTo);

  std::vector<std::thread> mThreads;
  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mDone;
  // Posted jobs in ticket order; only the calling thread adds and removes them, and only
  // once every unit is done, so a helper's job stays where it is while it runs a unit.
  std::deque<Job> mJobs;
  uint64_t mLastTicket = 0;
  int mUntaken = 0; // units of all jobs that nobody has taken yet
  bool mStopping = false;
};
