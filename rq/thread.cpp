#include "rq/thread.h"

#include <cstdlib>
#include <exception>

#include "rq/exceptions.h"

namespace RQ {

namespace {

thread_local const thread* tlsCurrentThread = nullptr;
thread_local std::string tlsThreadName;

// What a new thread needs before its body can run; freed by the thread itself.
struct splitRecord {
  std::function<void()> body;
  threadPriority priority;
};

void* splitThreadProc(void* argument) {
  auto* record = static_cast<splitRecord*>(argument);
  record->priority.applyToCurrentThread();
  runInAutoreleasePool([record] {
    try {
      if (!record->body) throw std::bad_function_call();
      record->body();
    } catch (...) {
      // A detached thread has nobody to report to.
    }
  });
  delete record;
  return nullptr;
}

}  // namespace

struct thread::startRecord {
  thread* self;
  void* argument;
  threadPriority priority;
};

thread::thread() = default;

thread::~thread() {
  if (started) std::terminate();
}

void thread::start(const threadPriority& priority, void* argument) {
  stop();
  if (stopSignal.isSet()) stopSignal.reset();
  auto* record = new startRecord{this, argument, priority};
  ensureCocoaMultithreaded();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  // The priority is applied by the new thread to itself (see entryProc): a nice value
  // cannot be put on an attribute, and a refused scheduling change must not keep the
  // thread from starting.
  pthread_t created{};
  const int result = pthread_create(&created, &attr, &thread::entryProc, record);
  pthread_attr_destroy(&attr);
  if (result != 0) {
    delete record;
    throw bug_check("bug check");
  }
  handle = created;
  started = true;
}

void* thread::entryProc(void* argument) {
  auto* record = static_cast<startRecord*>(argument);
  thread* self = record->self;
  void* userArgument = record->argument;
  record->priority.applyToCurrentThread();
  delete record;
  tlsCurrentThread = self;
  if (!self->name.empty()) setThreadName(self->name.c_str());
  self->entry(userArgument);
  tlsCurrentThread = nullptr;
  return nullptr;
}

void thread::entry(void* argument) {
  aborterScope scope(&stopSignal);
  runInAutoreleasePool([this, argument] {
    try {
      run(argument);
    } catch (...) {
      // Nothing a body throws reaches the owner; cancellation ends here as well.
    }
  });
}

void thread::run(void*) {}

void thread::stop() {
  if (!stopSignal.isSet()) stopSignal.setOnce();
  join();
}

void thread::join() {
  if (!started) return;
  pthread_join(handle, nullptr);
  started = false;
}

bool thread::isCurrent() const { return tlsCurrentThread == this; }

pthread_t thread::currentId() { return pthread_self(); }

void setThreadName(const char* name) {
  tlsThreadName = name ? name : "";
  // The kernel keeps 15 bytes plus the zero; cut before a UTF-8 continuation byte so
  // that the short name stays valid text.
  std::string shortName = tlsThreadName.substr(0, 15);
  if (tlsThreadName.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(tlsThreadName[cut]) & 0xC0) == 0x80) --cut;
    shortName = tlsThreadName.substr(0, cut);
  }
  pthread_setname_np(pthread_self(), shortName.c_str());
}

const std::string& currentThreadName() { return tlsThreadName; }

void splitThread(const threadPriority& priority, const std::function<void()>& body) {
  auto* record = new splitRecord{body, priority};
  ensureCocoaMultithreaded();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t created{};
  const int result = pthread_create(&created, &attr, &splitThreadProc, record);
  pthread_attr_destroy(&attr);
  if (result != 0) {
    delete record;
    throw bug_check("bug check");
  }
  pthread_detach(created);
}

void splitThread(const std::function<void()>& body) {
  splitThread(threadPriority::unchanged(), body);
}

void ensureCocoaMultithreaded() {}

void runInAutoreleasePool(const std::function<void()>& body) {
  if (!body) throw std::bad_function_call();
  body();
}

}  // namespace RQ
