/*
 * Runs queued jobs on worker threads that start on demand. Add appends a job under QueueMutex and
 * sets JobEvent; each worker loops in WorkerMain, where TakeJob hands it the head job, or null
 * when it should end. Stop joins the workers before it frees their array and releases the jobs
 * still queued.
 */
#include "foundation/os/XThreadPool.h"

#include "foundation/os/XLockGuard.h"
#include "foundation/os/XThread.h"

XThreadPool::XThreadPool(uint32_t maxWorkers) {
  IdleEvent.Set();
  Start(maxWorkers);
}

XThreadPool::~XThreadPool() { Stop(); }

void XThreadPool::Start(uint32_t maxWorkers) {
  Stop();
  if (maxWorkers == 0)
    return;
  XLockGuard guard(QueueMutex);
  Workers.reset(new XThread[maxWorkers]);
  MaxWorkers = maxWorkers;
  StartedWorkers = 0;
  IdleWorkers = 0;
  IdleEvent.Set();
}

void XThreadPool::Add(XThreadPoolJob* job) {
  if (job == nullptr)
    return;
  XLockGuard guard(QueueMutex);
  const bool wasEmpty = Head == nullptr;
  Node* node = new Node{job, nullptr};
  if (Tail != nullptr)
    Tail->next = node;
  else
    Head = node;
  Tail = node;
  JobEvent.Set();
  IdleEvent.Drain();
  // A new worker only for a backlog: one idle worker takes a lone job.
  if (StartedWorkers < MaxWorkers && (StartedWorkers == 0 || !wasEmpty)) {
    // Started under the lock, so the new worker cannot get past TakeJob's lock before
    // StartedWorkers counts it.
    if (Workers[StartedWorkers].Start(WorkerMain, this))
      ++StartedWorkers;
  }
}

void XThreadPool::WorkerMain(XEvent* stopEvent, void* pool) {
  XThreadPool* self = static_cast<XThreadPool*>(pool);
  while (!stopEvent->IsSet()) {
    XThreadPoolJob* job = self->TakeJob(stopEvent);
    if (job == nullptr)
      break;
    job->Run(stopEvent);
    job->Release();
  }
}

XThreadPoolJob* XThreadPool::TakeJob(XEvent* stopEvent) {
  bool countedIdle = false;
  for (;;) {
    XLockGuard guard(QueueMutex);
    Node* node = Head;
    if (node != nullptr) {
      Head = node->next;
      if (Head == nullptr)
        Tail = nullptr;
    }
    // With jobs left, JobEvent stays set and wakes further workers.
    if (Head == nullptr)
      JobEvent.Drain();
    if (node != nullptr) {
      if (countedIdle) {
        --IdleWorkers;
        IdleEvent.Drain();
      }
      XThreadPoolJob* job = node->job;
      delete node;
      return job;
    }
    if (!countedIdle) {
      countedIdle = true;
      ++IdleWorkers;
      if (IdleWorkers == static_cast<int32_t>(StartedWorkers))
        IdleEvent.Set();
    }
    guard.Unlock();
    // Waits without the lock, which Add needs to queue a job. Another worker may take that job
    // first; this one then waits again, still counted idle only once.
    if (stopEvent->WaitEither(JobEvent, -1) != 2)
      return nullptr;
  }
}

void XThreadPool::Stop() {
  uint32_t started;
  {
    // No new workers from here on; the array stays until they are joined.
    XLockGuard guard(QueueMutex);
    started = StartedWorkers;
    MaxWorkers = 0;
  }
  // Done without the lock, which a worker may need in TakeJob before it can end. All are signalled
  // before the first join, so they wind down together.
  for (uint32_t i = 0; i < started; ++i)
    Workers[i].RequestStop(false);
  for (uint32_t i = 0; i < started; ++i)
    Workers[i].Join();

  XLockGuard guard(QueueMutex);
  Workers.reset();
  StartedWorkers = 0;
  IdleWorkers = 0;
  IdleEvent.Set();
  while (Head != nullptr) {
    Node* node = Head;
    Head = node->next;
    node->job->Release();
    delete node;
  }
  Tail = nullptr;
  JobEvent.Drain();
}

void XThreadPool::WaitIdleAndStop(int timeoutMs) {
  IdleEvent.Wait(timeoutMs);
  Stop();
}
