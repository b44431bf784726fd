#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A small set of threads that run the parts of one job beside the calling thread: the
// converter's channels are independent, so each pass hands every part its share of them.
// The threads live as long as the set (one conversion) and sleep between jobs; none is
// started per job.
class clSSRCWorkers {
public:
  clSSRCWorkers() = default;
  ~clSSRCWorkers();
  clSSRCWorkers(const clSSRCWorkers&) = delete;
  clSSRCWorkers& operator=(const clSSRCWorkers&) = delete;

  // Prepares parts parts: the calling thread runs one, parts - 1 threads the others. Threads
  // the system refuses are done without (fewer parts). Returns the number of parts.
  int Start(int parts);
  // Ends and joins the threads; one part is left.
  void Stop();

  int Parts() const { return static_cast<int>(mThreads.size()) + 1; }

  // Runs job(part) for every part, part 0 on the calling thread, and returns when all are
  // done. The job must not throw.
  void Run(const std::function<void(int)>& job);

  // CPUs this process may run on: the online ones, fewer when its affinity says so.
  static int AvailableCPUs();

private:
  void Loop(int part, uint64_t seen);

  std::vector<std::thread> mThreads;
  std::mutex mLock;
  std::condition_variable mWake;
  std::condition_variable mDone;
  const std::function<void(int)>* mJob = nullptr;
  uint64_t mGeneration = 0;
  int mPending = 0;
  bool mStopping = false;
};
