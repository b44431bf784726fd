#pragma once

#include <cstdint>
#include <memory>

#include "foundation/os/XEvent.h"
#include "foundation/os/XMutex.h"

class XThread;

// One unit of work for XThreadPool.
class XThreadPoolJob {
 public:
  virtual ~XThreadPoolJob() = default;
  // Runs on a worker; should return soon once stopEvent is set.
  virtual void Run(XEvent* stopEvent) = 0;
  // Called exactly once: after Run, or instead of it when the pool stops with the job
  // still queued. The default deletes the job.
  virtual void Release() { delete this; }
};

// A first-in first-out job queue served by up to a maximum of worker threads, which
// are started only as jobs pile up.
class XThreadPool {
 public:
  explicit XThreadPool(uint32_t maxWorkers = 0);
  XThreadPool(const XThreadPool&) = delete;
  XThreadPool& operator=(const XThreadPool&) = delete;
  ~XThreadPool();

  // Stops, then allows up to maxWorkers workers (0 leaves the pool stopped). No
  // thread starts before the first job.
  void Start(uint32_t maxWorkers);
  // Stops and joins every worker, then releases the jobs still queued.
  void Stop();
  // Waits up to the time-out (-1: no limit) until every worker is idle, then stops.
  void WaitIdleAndStop(int timeoutMs);
  // Queues the job; the pool releases it (see XThreadPoolJob::Release).
  void Add(XThreadPoolJob* job);

  // Set while every started worker waits for work, and while the pool is stopped.
  XEvent IdleEvent;

 private:
  struct Node {
    XThreadPoolJob* job;
    Node* next;
  };

  static void WorkerMain(XEvent* stopEvent, void* pool);
  XThreadPoolJob* TakeJob(XEvent* stopEvent);

  // Set while the queue may hold jobs.
  XEvent JobEvent;
  XMutex QueueMutex;
  std::unique_ptr<XThread[]> Workers;
  uint32_t MaxWorkers = 0;
  uint32_t StartedWorkers = 0;
  int32_t IdleWorkers = 0;
  Node* Head = nullptr;
  Node* Tail = nullptr;
};
