#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "rq/threadEx.h"
#include "rq/threadPriority.h"
#include "rq/waitable.h"

namespace RQ {

// Worker threads fed with function objects. Workers start lazily, one per queued job
// beyond the idle ones, up to maxThreads, and stay for the pool's life. A job's
// exceptions are dropped; the worker goes on with the next job.
class threadPool {
 public:
  // Owners may keep a name here; workers run unnamed.
  std::string name;

  explicit threadPool(uint64_t maxThreads, const threadPriority& priority = threadPriority());
  // Stops the pool as stopAll(false) does; must not run on one of its own workers.
  virtual ~threadPool();
  threadPool(const threadPool&) = delete;
  threadPool& operator=(const threadPool&) = delete;

  // Queues the jobs and starts workers as needed. With onlyIfFree the request is
  // declined (false, nothing queued) unless the pool can take all jobs at once. A
  // worker that cannot be started raises RQ::bug_check; jobs queued so far stay.
  bool _add(const std::list<std::function<void()>>& jobs, bool onlyIfFree);
  void add(const std::list<std::function<void()>>& jobs);
  void add(const std::function<void()>& job);
  bool tryAdd(const std::function<void()>& job);

  // finishQueued: every job queued before the call runs, then the workers end.
  // Otherwise every worker's aborter is set: running jobs see RQ::user_abort at their
  // next abortable wait, queued jobs never run. Either way all workers are joined and
  // the queue is empty when it returns; the pool then takes new jobs again. Must not
  // be called from one of the pool's workers.
  void stopAll(bool finishQueued);
  bool isWorkerThread();

 protected:
  // The loop of each worker.
  virtual void workerProc();

 private:
  threadPriority priority_;
  std::list<std::unique_ptr<threadEx>> workers_;
  // Set while jobs are queued (and while the pool drains for stopAll).
  waitable wakeSignal_;
  std::recursive_mutex lock_;
  std::list<std::function<void()>> queue_;
  // Workers not running a job: waiting, or created and not yet at their first job.
  uint64_t idleCount_ = 0;
  const uint64_t maxThreads_;
  bool stopping_ = false;
};

}  // namespace RQ
