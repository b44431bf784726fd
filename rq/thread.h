#pragma once

#include <pthread.h>

#include <functional>
#include <string>

#include "rq/aborter.h"
#include "rq/threadPriority.h"

namespace RQ {

// A joinable thread with its own cancellation signal. The new thread installs
// stopSignal as its current aborter before the body runs, so every abortable wait of
// the library on it ends with RQ::user_abort once stop() is called. Subclasses
// override run; a subclass's destructor stops the thread before this one runs.
class thread {
 public:
  // Applied to the platform thread when it starts, if not empty.
  std::string name;
  pthread_t handle{};
  // From a successful start until the thread has been joined.
  bool started = false;
  aborter stopSignal;

  thread();
  // Destroying a thread that is still started is a programming error that ends the
  // process: the body would go on using a dead object.
  virtual ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // Stops and joins a previous run, clears stopSignal and starts a new platform thread
  // that calls run(argument). RQ::bug_check when the thread cannot be created.
  void start(const threadPriority& priority, void* argument);
  // Sets stopSignal (it stays set) and joins the thread if it was started.
  void stop();
  // Joins without setting stopSignal.
  void join();
  // True when called on this thread itself.
  bool isCurrent() const;
  static pthread_t currentId();

 protected:
  // The body; whatever it throws is dropped at the thread's edge.
  virtual void run(void* argument);

 private:
  struct startRecord;
  static void* entryProc(void* record);
  void entry(void* argument);
};

// Names the calling thread. The platform keeps 15 bytes (cut at a character
// boundary); the full name stays available to logs through currentThreadName.
void setThreadName(const char* name);
// The full name the calling thread was given through setThreadName, or "".
const std::string& currentThreadName();

// Starts a detached thread that runs a copy of the function and drops whatever it
// throws. It has no aborter, so its abortable waits never end by cancellation.
// RQ::bug_check when the thread cannot be created.
void splitThread(const threadPriority& priority, const std::function<void()>& body);
void splitThread(const std::function<void()>& body);  // priority unchanged

// Glue that other platforms need around threads (an object runtime switched into
// multithreaded mode, an autorelease pool around each body). Linux has neither:
// the first does nothing and the second only calls the function (an empty one
// raises std::bad_function_call).
void ensureCocoaMultithreaded();
void runInAutoreleasePool(const std::function<void()>& body);

}  // namespace RQ
