#include "rq/threadPool.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rq/aborter.h"
#include "rq/wait.h"

namespace RQ {

threadPool::threadPool(uint64_t maxThreads, const threadPriority& priority)
    : priority_(priority), maxThreads_(maxThreads) {}

threadPool::~threadPool() { stopAll(false); }

bool threadPool::_add(const std::list<std::function<void()>>& jobs, bool onlyIfFree) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (onlyIfFree) {
    const int64_t free = static_cast<int64_t>(idleCount_ + maxThreads_) -
                         static_cast<int64_t>(queue_.size() + workers_.size());
    if (free < static_cast<int64_t>(jobs.size())) return false;
  }
  for (const auto& job : jobs) {
    queue_.push_back(job);
    if (queue_.size() == 1 && !wakeSignal_.isSet()) wakeSignal_.setOnce();
    if (idleCount_ < queue_.size() && workers_.size() < maxThreads_) {
      ++idleCount_;
      workers_.push_back(std::make_unique<threadEx>());
      try {
        workers_.back()->start([this] { workerProc(); }, priority_);
      } catch (...) {
        workers_.pop_back();
        --idleCount_;
        throw;
      }
    }
  }
  return true;
}

void threadPool::add(const std::list<std::function<void()>>& jobs) { _add(jobs, false); }

void threadPool::add(const std::function<void()>& job) { _add({job}, false); }

bool threadPool::tryAdd(const std::function<void()>& job) { return _add({job}, true); }

void threadPool::workerProc() {
  bool firstPass = true;
  for (;;) {
    if (!firstPass) {
      {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        ++idleCount_;
      }
      // Ends the worker with user_abort when the pool aborts.
      waitForever(wakeSignal_);
    }
    firstPass = false;
    std::function<void()> job;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      --idleCount_;
      // A worker started just before an abort must not take a queued job on its
      // first pass, which does not wait.
      if (isAbortRequested()) return;
      if (queue_.empty()) {
        if (stopping_) return;
        continue;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      if (queue_.empty() && !stopping_ && wakeSignal_.isSet()) wakeSignal_.reset();
    }
    try {
      if (!job) throw std::bad_function_call();
      job();
    } catch (...) {
      // A failing job must not take its worker down.
    }
  }
}

void threadPool::stopAll(bool finishQueued) {
  std::vector<threadEx*> stopped;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (finishQueued) {
      stopping_ = true;
      if (!wakeSignal_.isSet()) wakeSignal_.setOnce();
    } else {
      // Signal every worker first so that they all wind down at once.
      for (auto& worker : workers_)
        if (!worker->stopSignal.isSet()) worker->stopSignal.setOnce();
    }
    for (auto& worker : workers_) stopped.push_back(worker.get());
  }
  // Joined outside the lock: the workers need it to finish their loop. They stay in
  // the list meanwhile, so that a draining job still counts as running on the pool.
  for (threadEx* worker : stopped) worker->join();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  workers_.remove_if([&stopped](const std::unique_ptr<threadEx>& worker) {
    return std::find(stopped.begin(), stopped.end(), worker.get()) != stopped.end();
  });
  idleCount_ = 0;
  stopping_ = false;
  if (wakeSignal_.isSet()) wakeSignal_.reset();
  queue_.clear();
}

bool threadPool::isWorkerThread() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (const auto& worker : workers_)
    if (worker->isCurrent()) return true;
  return false;
}

}  // namespace RQ
