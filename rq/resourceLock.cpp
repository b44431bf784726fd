#include "rq/resourceLock.h"

namespace RQ {

resourceLock::resourceLock() { set(); }

bool resourceLock::tryClaim() {
  std::lock_guard<std::recursive_mutex> guard(waitStateMutex());
  if (!available_) return false;
  if (isSet()) reset();
  available_ = false;
  return true;
}

void resourceLock::release() {
  std::lock_guard<std::recursive_mutex> guard(waitStateMutex());
  available_ = true;
  if (!isSet()) set();
}

}  // namespace RQ
