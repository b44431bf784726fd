#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/os/XEvent.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XSys.h"
#include "foundation/os/XThread.h"

namespace {

// Waits (without a time limit that could fail a slow machine) until the entry has
// returned on its own.
void AwaitFinished(const XThread& thread) {
  while (!thread.HasFinished())
    XSys::SleepMs(1);
}

struct Shared {
  XEvent started;
  XEvent go;
  std::atomic<int> stopsSeen{0};
  std::atomic<bool> overlap{false};
  std::atomic<int> running{0};
  std::atomic<int> nice{-100};
};

// Runs until its stop event is set, as every worker of the system does.
void RunUntilStopped(XEvent* stop, void* user) {
  Shared* shared = static_cast<Shared*>(user);
  if (shared->running.fetch_add(1) != 0)
    shared->overlap = true;
  shared->started.Set();
  stop->Wait(-1);
  shared->stopsSeen.fetch_add(1);
  shared->running.fetch_sub(1);
}

TEST(XThread, JoinStopsTheThreadThroughItsStopEvent) {
  Shared shared;
  XThread thread;
  EXPECT_TRUE(thread.HasFinished());  // before any start
  ASSERT_TRUE(thread.Start(RunUntilStopped, &shared));
  EXPECT_TRUE(thread.Running);
  ASSERT_TRUE(shared.started.Wait(-1));
  EXPECT_FALSE(thread.HasFinished());
  XEvent* stop = thread.GetStopEvent();
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->IsSet());
  thread.Join();
  EXPECT_FALSE(thread.Running);
  EXPECT_EQ(shared.stopsSeen.load(), 1);
  EXPECT_EQ(thread.Instance, nullptr);
  EXPECT_TRUE(thread.HasFinished());
}

TEST(XThread, RequestStopWithoutWaitLetsTheEntryReturnBeforeJoin) {
  Shared shared;
  XThread thread(RunUntilStopped, &shared);
  ASSERT_TRUE(shared.started.Wait(-1));
  thread.RequestStop(false);
  EXPECT_TRUE(thread.Running);
  AwaitFinished(thread);  // finished while still not joined
  EXPECT_TRUE(thread.Running);
  EXPECT_TRUE(thread.GetStopEvent()->IsSet());  // never drained
  thread.RequestStop(true);
  EXPECT_FALSE(thread.Running);
  EXPECT_NE(thread.Instance, nullptr);  // the shared state stays until Join
  thread.Join();
  EXPECT_EQ(thread.Instance, nullptr);
}

TEST(XThread, StartingAgainStopsAndJoinsThePreviousThreadFirst) {
  Shared shared;
  XThread thread;
  ASSERT_TRUE(thread.Start(RunUntilStopped, &shared));
  ASSERT_TRUE(shared.started.Wait(-1));
  shared.started.Drain();
  // The first thread's shared state, kept alive past the restart to be looked at.
  const std::shared_ptr<STThreadInstance_t> first = thread.Instance;
  ASSERT_TRUE(thread.Start(RunUntilStopped, &shared));
  // The first one was told through its own stop event, had returned and was joined (its
  // start record handed back and freed) before Start returned.
  EXPECT_EQ(shared.stopsSeen.load(), 1);
  EXPECT_TRUE(first->StopEvent.IsSet());
  EXPECT_TRUE(first->Finished.load());
  EXPECT_EQ(first->ReturnedRecord.load(), nullptr);
  ASSERT_TRUE(shared.started.Wait(-1));
  // The new one has a state and stop event of its own, not yet set.
  EXPECT_NE(thread.Instance, first);
  EXPECT_FALSE(thread.GetStopEvent()->IsSet());
  EXPECT_FALSE(thread.Instance->Finished.load());
  thread.Join();
  EXPECT_FALSE(shared.overlap.load());
  EXPECT_EQ(shared.stopsSeen.load(), 2);
}

TEST(XThread, DestructionStopsARunningThread) {
  Shared shared;
  {
    XThread thread(RunUntilStopped, &shared);
    ASSERT_TRUE(shared.started.Wait(-1));
  }
  EXPECT_EQ(shared.stopsSeen.load(), 1);
}

TEST(XThread, ExceptionsEndOnlyTheThread) {
  XThread thrower;
  ASSERT_TRUE(thrower.Start([](XEvent*, void*) { throw std::runtime_error("worker failed"); }, nullptr));
  AwaitFinished(thrower);
  thrower.Join();

  XThread function;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(function.StartFunction([&ran](XEvent* stop) {
    ran = stop != nullptr;
    throw 42;
  }));
  AwaitFinished(function);
  EXPECT_TRUE(ran.load());

  XThread empty;
  ASSERT_TRUE(empty.StartFunction(std::function<void(XEvent*)>()));
  AwaitFinished(empty);
}

TEST(XThread, StartFunctionSeesItsStopEvent) {
  XThread thread;
  XEvent started;
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(thread.StartFunction([&](XEvent* stop) {
    started.Set();
    stopped = stop->Wait(-1);
  }));
  ASSERT_TRUE(started.Wait(-1));
  thread.Join();
  EXPECT_TRUE(stopped.load());
}

TEST(XThread, DetachAndJoinRawEndTheRunningState) {
  XEvent release;
  XThread detached;
  ASSERT_TRUE(detached.StartFunction([release](XEvent*) { release.Wait(-1); }));
  detached.Detach();
  EXPECT_FALSE(detached.Running);
  EXPECT_TRUE(detached.HasFinished());
  release.Set();  // lets the detached thread end on its own

  XThread raw;
  ASSERT_TRUE(raw.StartFunction([](XEvent*) {}));
  EXPECT_EQ(raw.JoinRaw(), 0);
  EXPECT_FALSE(raw.Running);
  EXPECT_FALSE(raw.GetStopEvent()->IsSet());  // JoinRaw does not signal
  EXPECT_NE(raw.JoinRaw(), 0);  // nothing left to join
}

// A thread hands its start record back to be freed by whoever joins it; a detached one
// frees its own, whether it ends before or after the detach (the leak checker and the
// address checker of the test build see a record lost or freed twice).
TEST(XThread, StartRecordsAreFreedOnceWhicheverSideEndsLast) {
  XThread ended;
  ASSERT_TRUE(ended.StartFunction([](XEvent*) {}));
  AwaitFinished(ended);
  ended.Detach();

  XEvent release;
  std::atomic<bool> done{false};
  XThread running;
  ASSERT_TRUE(running.StartFunction([release, &done](XEvent*) {
    release.Wait(-1);
    done = true;
  }));
  running.Detach();
  release.Set();
  while (!done)
    XSys::SleepMs(1);

  XThread joined;
  ASSERT_TRUE(joined.StartFunction([](XEvent*) {}));
  AwaitFinished(joined);
  joined.Join();
  XThread waited;
  ASSERT_TRUE(waited.StartFunction([](XEvent* stop) { stop->Wait(-1); }));
  waited.RequestStop(true);
  EXPECT_TRUE(waited.HasFinished());
}

TEST(XThread, PriorityBecomesTheThreadsNiceValue) {
  // Steps outside 1..6 are the lowest priority, which any thread may take.
  Shared shared;
  XThread thread;
  ASSERT_TRUE(thread.StartFunction([&shared](XEvent* stop) {
    shared.go.Wait(-1);
    errno = 0;
    shared.nice = getpriority(PRIO_PROCESS, 0);  // the calling thread on Linux
    shared.started.Set();
    stop->Wait(-1);
  }));
  EXPECT_TRUE(thread.SetPriority(7));
  shared.go.Set();
  ASSERT_TRUE(shared.started.Wait(-1));
  EXPECT_EQ(shared.nice.load(), 19);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0) << "the owner's priority must not change";
  thread.Join();
  EXPECT_FALSE(thread.SetPriority(1));  // not running
}

TEST(XThread, CpuCountIsAtLeastOne) { EXPECT_GE(XThread::GetCPUCount(), 1); }

TEST(XThread, RunDetachedRunsTheCallable) {
  XEvent done;
  ASSERT_TRUE(XThread::RunDetached([done]() mutable { done.Set(); }));
  EXPECT_TRUE(done.Wait(-1));
  EXPECT_FALSE(XThread::RunDetached(std::function<void()>()));
}

TEST(XThread, ThreadNamesAreShortForTheKernelAndWholeForLogs) {
  XThread thread;
  std::string kernel;
  XStr full;
  ASSERT_TRUE(thread.StartFunction([&](XEvent*) {
    XThread::SetCurrentThreadName(L"\"Orbisync Spawn Encoders Thread\"");
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    kernel = name;
    full = XThread::GetCurrentThreadName();
  }));
  thread.Join();
  EXPECT_FALSE(kernel.empty());
  EXPECT_LE(kernel.size(), 15u);
  EXPECT_STREQ(full.p, L"\"Orbisync Spawn Encoders Thread\"");
}

}  // namespace
