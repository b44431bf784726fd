/*
 * Exercises the threading layer on real pthreads and the Linux scheduler: starting, stopping and
 * joining thread objects, the name and nice value a body sees, priorities and their pthread
 * attributes, and functions run on owned or detached threads. Two subclasses act as probes: one
 * sleeps until it is stopped, the other records its surroundings and then throws. What a body sees
 * travels back through members or captured variables, which a test reads only after a waitable was
 * set or the thread has ended.
 */
#include "rq/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "rq/aborter.h"
#include "rq/elapsedTimer.h"
#include "rq/exceptions.h"
#include "rq/threadEx.h"
#include "rq/threadPriority.h"
#include "rq/wait.h"
#include "rq/waitable.h"

namespace {

using namespace std::chrono_literals;

// Linux keeps a nice value per thread, so passing the thread id, not the process id, reads the
// caller's own value.
int niceOfCallingThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Linux names take at most 16 bytes with the terminator, so 32 are ample; the zero fill yields an
// empty string if the call fails.
std::string platformNameOfCallingThread() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Sleeps until stopped and records how its body ended.
class sleeper : public RQ::thread {
 public:
  // Stops here rather than leaving it to the base destructor, because the body still writes to
  // this class's members, which are gone by the time the base is destroyed.
  ~sleeper() override { stop(); }
  std::atomic<int> runs{0};
  std::atomic<int> aborts{0};
  std::atomic<bool> sawClearSignal{false};
  std::atomic<bool> sawOwnAborter{false};
  RQ::waitable running;

 protected:
  // The flags are stored before running is set, so a test that has waited for running may read
  // them.
  void run(void*) override {
    ++runs;
    sawClearSignal = !stopSignal.isSet();
    sawOwnAborter = RQ::getCurrentAborter() == &stopSignal;
    running.setOnce();
    try {
      // Far longer than the 5 seconds the stop test allows, so a quick return can only come from
      // the wait being cut short.
      RQ::sleep(30);
    } catch (const RQ::user_abort&) {
      ++aborts;
      throw;  // dropped at the thread's edge
    }
  }
};

TEST(RQThread, StopEndsAWaitWithUserAbortAndLeavesTheSignalSet) {
  sleeper t;
  t.start(RQ::threadPriority(), nullptr);
  EXPECT_TRUE(t.started);
  ASSERT_TRUE(RQ::waitFor(t.running, 10));
  EXPECT_TRUE(t.sawOwnAborter);
  RQ::elapsedTimer timer;
  timer.start();
  t.stop();
  EXPECT_LT(timer.elapsed(), 5.0);
  EXPECT_FALSE(t.started);
  // Reading the count straight after stop relies on stop returning only once the body has ended.
  EXPECT_EQ(t.aborts, 1);
  EXPECT_TRUE(t.stopSignal.isSet());
}

TEST(RQThread, StartingAgainStopsTheOldRunAndClearsTheSignal) {
  sleeper t;
  t.start(RQ::threadPriority(), nullptr);
  ASSERT_TRUE(RQ::waitFor(t.running, 10));
  // Without this reset the next wait would return at once on the first run's set, before the
  // second body had begun.
  t.running.reset();
  t.start(RQ::threadPriority(), nullptr);
  ASSERT_TRUE(RQ::waitFor(t.running, 10));
  EXPECT_EQ(t.aborts, 1);  // the first run was cancelled before the second began
  EXPECT_EQ(t.runs, 2);
  EXPECT_TRUE(t.sawClearSignal);
  t.stop();
  EXPECT_EQ(t.aborts, 2);
}

// The fields are plain, not atomic, so a test must join before it reads them. The initial nice of
// -100 lies outside Linux's range of -20 to 19 and so reveals a body that never ran.
class recorder : public RQ::thread {
 public:
  ~recorder() override { stop(); }
  std::string platformName;
  std::string fullName;
  int nice = -100;
  void* argument = nullptr;

 protected:
  void run(void* arg) override {
    argument = arg;
    platformName = platformNameOfCallingThread();
    fullName = RQ::currentThreadName();
    nice = niceOfCallingThread();
    // Thrown last, when the fields are already filled. Were it to leave the thread uncaught,
    // std::terminate would end the whole test program.
    throw std::runtime_error("dropped");
  }
};

TEST(RQThread, NamesArgumentAndExceptionsOfTheBody) {
  recorder t;
  // 14 ASCII bytes and a two-byte character: the platform's 15 bytes end mid-character,
  // so the short name stops before it.
  t.name = "Orbisync Index\xC3\xA4ng Thread";
  int argument = 7;
  t.start(RQ::threadPriority::unchanged(), &argument);
  t.join();
  EXPECT_EQ(t.argument, &argument);
  EXPECT_EQ(t.platformName, "Orbisync Index");
  EXPECT_EQ(t.fullName, "Orbisync Index\xC3\xA4ng Thread");
  EXPECT_FALSE(t.stopSignal.isSet());  // join does not signal
}

TEST(RQThread, AnEmptyNameKeepsThePlatformsName) {
  // A new Linux thread inherits its creator's name, so the body should see this one, while the
  // full name stays empty.
  const std::string inherited = platformNameOfCallingThread();
  recorder t;
  t.start(RQ::threadPriority::unchanged(), nullptr);
  t.join();
  EXPECT_EQ(t.platformName, inherited);
  EXPECT_EQ(t.fullName, "");
}

TEST(RQThread, QualityOfServiceBecomesTheThreadsNiceValue) {
  const int base = niceOfCallingThread();
  const struct {
    RQ::threadPriority priority;
    int nice;
  } cases[] = {
      {RQ::threadPriority(), 10},
      {RQ::threadPriority::fromQoS(RQ::threadPriority::qosUtility), 5},
      {RQ::threadPriority::unchanged(), base},
  };
  // The expected value is the larger of the table's and the test thread's own: with a base of 0
  // the rows give 10, 5 and 0, with a base of 7 they give 10, 7 and 7.
  for (const auto& c : cases) {
    recorder t;
    t.start(c.priority, nullptr);
    t.join();
    EXPECT_EQ(t.nice, std::max(c.nice, base)) << c.priority.qosClass;
  }
}

TEST(RQThreadPriority, ReadyMadeValues) {
  const RQ::threadPriority byDefault;
  EXPECT_EQ(byDefault.qosClass, 9u);
  EXPECT_EQ(byDefault.schedPolicy, -1);
  EXPECT_EQ(RQ::threadPriority::unchanged().qosClass, 0u);
  EXPECT_EQ(RQ::threadPriority::userInitiated().qosClass, 25u);
  EXPECT_EQ(RQ::threadPriority::fromQoS(17).qosClass, 17u);

  // Linux's range for SCHED_RR is 1 to 99, so 75 percent gives 1 + 98 * 75 / 100 = 74 in integer
  // arithmetic. Percentages below 0 or above 100 are held to the ends of the range.
  const int low = sched_get_priority_min(SCHED_RR);
  const int high = sched_get_priority_max(SCHED_RR);
  const struct {
    int percent;
    int expected;
  } cases[] = {{75, low + (high - low) * 75 / 100}, {0, low}, {-5, low}, {100, high}, {150, high}};
  for (const auto& c : cases) {
    const auto p = RQ::threadPriority::fromPolicy(SCHED_RR, c.percent);
    EXPECT_EQ(p.qosClass, 0u);
    EXPECT_EQ(p.schedPolicy, SCHED_RR);
    EXPECT_EQ(p.schedParam.sched_priority, c.expected) << c.percent;
  }
  EXPECT_EQ(RQ::threadPriority::roundRobin().schedParam.sched_priority, low + (high - low) * 75 / 100);
  EXPECT_EQ(RQ::threadPriority::fifoMax().schedParam.sched_priority, sched_get_priority_max(SCHED_FIFO));
}

TEST(RQThreadPriority, SchedulingGoesOnTheAttributeExplicitly) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  RQ::threadPriority().apply(attr);  // a class alone leaves the attribute inheriting
  int inherit = -1;
  pthread_attr_getinheritsched(&attr, &inherit);
  EXPECT_EQ(inherit, PTHREAD_INHERIT_SCHED);
  const RQ::threadPriority rr = RQ::threadPriority::roundRobin();
  // Applied to the same attribute, so it must also switch the inherit flag: while that says
  // inherit, pthread_create ignores the policy and priority stored there.
  rr.apply(attr);
  int policy = -1;
  struct sched_param param {};
  pthread_attr_getinheritsched(&attr, &inherit);
  pthread_attr_getschedpolicy(&attr, &policy);
  pthread_attr_getschedparam(&attr, &param);
  EXPECT_EQ(inherit, PTHREAD_EXPLICIT_SCHED);
  EXPECT_EQ(policy, SCHED_RR);
  EXPECT_EQ(param.sched_priority, rr.schedParam.sched_priority);
  pthread_attr_destroy(&attr);

  // Another thread's class is not known; its scheduling is.
  RQ::waitable release;
  // Keeps the other thread alive while its handle is queried; it is released only after the
  // priority was read.
  std::thread other([&release] { RQ::waitFor(release, 30); });
  const RQ::threadPriority seen = RQ::threadPriority::ofThread(other.native_handle());
  release.setOnce();
  other.join();
  EXPECT_EQ(seen.qosClass, 0u);
  EXPECT_EQ(seen.schedPolicy, SCHED_OTHER);
}

TEST(RQThreadPriority, ScopeAppliesAndRestores) {
  // On a thread of its own, so that the test's thread keeps its nice value.
  std::thread([] {
    const int before = niceOfCallingThread();
    {
      // The inner block ends the scope object's life before the nice value is read again below.
      RQ::threadPriorityScope scope(RQ::threadPriority::fromQoS(RQ::threadPriority::qosBackground));
      EXPECT_EQ(niceOfCallingThread(), std::max(10, before));
      EXPECT_EQ(RQ::threadPriority::ofCurrentThread().qosClass, RQ::threadPriority::qosBackground);
    }
    // Lowering the nice value again needs the privilege to do so.
    if (geteuid() == 0) {
      EXPECT_EQ(niceOfCallingThread(), before);
    }
  }).join();
}

TEST(RQThreadEx, RunsTheFunctionAndStopsWhenDestroyed) {
  std::atomic<int> calls{0};
  std::atomic<bool> aborted{false};
  RQ::waitable running;
  {
    // Declared in an inner block so that its destructor ends the body before the captured counters
    // are checked.
    RQ::threadEx t;
    t.start([&] {
      ++calls;
      running.setOnce();
      try {
        RQ::sleep(30);
      } catch (const RQ::user_abort&) {
        // Unlike the sleeper, this body swallows the abort and returns normally.
        aborted = true;
      }
    });
    ASSERT_TRUE(RQ::waitFor(running, 10));
  }  // destroyed while running: stopped and joined
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(aborted);

  RQ::threadEx empty;
  empty.start(std::function<void()>());  // bad_function_call, dropped on the thread
  empty.stop();
}

TEST(RQSplitThread, RunsDetachedWithoutAnAborter) {
  // Starts as true, so a false can come only from the body.
  std::atomic<bool> hadAborter{true};
  RQ::waitable done;
  RQ::splitThread([&] {
    hadAborter = RQ::getCurrentAborter() != nullptr;
    // A detached thread cannot be joined, so this is the test's only sign that the result is
    // ready; it must follow the store.
    done.setOnce();
    throw std::runtime_error("dropped");
  });
  ASSERT_TRUE(RQ::waitFor(done, 10));
  EXPECT_FALSE(hadAborter);

  std::atomic<int> nice{-100};
  RQ::waitable done2;
  RQ::splitThread(RQ::threadPriority(), [&] {
    nice = niceOfCallingThread();
    done2.setOnce();
  });
  ASSERT_TRUE(RQ::waitFor(done2, 10));
  EXPECT_EQ(nice, std::max(10, niceOfCallingThread()));
}

TEST(RQThread, AutoreleasePoolGlueCallsTheFunction) {
  int calls = 0;
  RQ::ensureCocoaMultithreaded();
  RQ::runInAutoreleasePool([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  // The exception reaches the caller here, whereas the thread starters drop it on their thread.
  EXPECT_THROW(RQ::runInAutoreleasePool(std::function<void()>()), std::bad_function_call);
}

}  // namespace
