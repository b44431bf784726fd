/*
 * Keeps one aborter pointer per thread, swapped in and out by scope objects whose destructors put
 * the previous pointer back, also while an exception unwinds. The checks read the calling thread's
 * slot, so an aborter installed on one thread has no effect on another.
 */
#include "rq/aborter.h"

#include "rq/exceptions.h"
#include "rq/wait.h"

namespace RQ {

namespace {
thread_local aborter* currentAborter = nullptr;
}

void aborter::checkAbort() const {
  if (isSet()) throw user_abort();
}

aborter* getCurrentAborter() { return currentAborter; }

aborter* setCurrentAborter(aborter* a) {
  aborter* previous = currentAborter;
  currentAborter = a;
  return previous;
}

bool isAbortRequested() { return currentAborter != nullptr && currentAborter->isSet(); }

void checkAbort() {
  if (currentAborter != nullptr) currentAborter->checkAbort();
}

noAbortScope::noAbortScope() : saved_(setCurrentAborter(nullptr)) {}
noAbortScope::~noAbortScope() { currentAborter = saved_; }

aborterScope::aborterScope(aborter* a) : saved_(setCurrentAborter(a)) {}
aborterScope::~aborterScope() { currentAborter = saved_; }

void runWithAborter(aborter* a, const std::function<void()>& body) {
  aborterScope scope(a);
  body();
}

void runWithAborterFd(int fd, const std::function<void()>& body) {
  // Declared before the scope and so destroyed after it: the slot is restored while the watcher
  // still exists.
  aborter watcher(waitableImpl::duplicateOf{fd});
  aborterScope scope(&watcher);
  body();
}

bool sleepOrAbort(double seconds) {
  // The slot is cleared during the wait so that the aborter answers the wait instead of
  // throwing out of it.
  noAbortScope scope;
  aborter* saved = scope.saved();
  if (saved == nullptr) {
    sleep(seconds);
    return true;
  }
  return waitFor(*saved, seconds);
}

}  // namespace RQ
