#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small set of threads that share the units of one job with the calling thread: the
// converter's channels are independent, so each pass hands out its channel groups as units.
// Units are taken one at a time by whoever is free, the calling thread first: a helper the
// system is slow to schedule (a busy machine) leaves its units to the others instead of
// making them wait. A job may also be posted and collected later, so that the calling
// thread does other work while the helpers run it; whatever they have not taken by then,
// the calling thread runs itself. The threads live as long as the set (one conversion) and
// sleep between jobs; none is started per job.
class clSSRCWorkers {
public:
  clSSRCWorkers() = default;
  ~clSSRCWorkers();
  clSSRCWorkers(const clSSRCWorkers&) = delete;
  clSSRCWorkers& operator=(const clSSRCWorkers&) = delete;

  // Prepares parts threads of work: the calling thread and parts - 1 helpers. Threads the
  // system refuses are done without. Returns the number of parts.
  int Start(int parts);
  // Collects a posted job, then ends and joins the helpers; the calling thread is left
  // alone.
  void Stop();

  int Parts() const { return static_cast<int>(mThreads.size()) + 1; }

  // Runs job(unit, part) once for every unit in [0, units), where part names the thread
  // (0: the calling one; each part runs one unit at a time), and returns when all are
  // done. The job must not throw.
  void Run(int units, const std::function<void(int unit, int part)>& job);

  // Hands the units of job to the helpers and returns at once; Wait collects it. One job at
  // a time: a job still posted is collected first. Without helpers the job runs here and
  // now. The job must not throw.
  void Post(int units, std::function<void(int unit, int part)> job);
  // Runs the units of the posted job that no helper has taken (as part 0) and returns when
  // every unit is done; at once when nothing is posted.
  void Wait();
  bool Posted() const { return mPosted; }

  // CPUs this process may run on: the online ones, fewer when its affinity says so.
  static int AvailableCPUs();

private:
  void Loop(int part, uint64_t seen);
  // Puts a job up for the helpers to take; Collect runs what is left and waits for the rest.
  void Hand(int units, const std::function<void(int, int)>* job);
  void Collect();
  // Takes and runs units of the current job while there are any; called with the lock held
  // and returns with it held.
  void Drain(std::unique_lock<std::mutex>& lock, int part);

  std::vector<std::thread> mThreads;
  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mDone;
  const std::function<void(int, int)>* mJob = nullptr;
  std::function<void(int, int)> mPostedJob; // the job Post handed out, kept until Wait
  bool mPosted = false;
  uint64_t mGeneration = 0;
  int mUnits = 0;
  int mNext = 0;     // the next unit to be taken
  int mFinished = 0; // units done
  bool mStopping = false;
};
