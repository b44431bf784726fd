#include "rq/waitableCounter.h"

namespace RQ {

using guard_t = std::lock_guard<std::recursive_mutex>;

waitableCounter::waitableCounter(int32_t count, bool autoClaim) : autoClaim_(autoClaim) {
  guard_t guard(waitStateMutex());
  change(count);
}

void waitableCounter::change(int32_t count) {
  const bool was = count_ > 0;
  const bool now = count > 0;
  count_ = count;
  if (!was && now) set();
  if (was && !now) reset();
}

int32_t waitableCounter::getCount() const {
  guard_t guard(waitStateMutex());
  return count_;
}

void waitableCounter::setCount(int32_t count) {
  guard_t guard(waitStateMutex());
  change(count);
}

int32_t waitableCounter::increment() {
  guard_t guard(waitStateMutex());
  change(count_ + 1);
  return count_;
}

void waitableCounter::post() { increment(); }

int32_t waitableCounter::decrement() {
  guard_t guard(waitStateMutex());
  if (count_ > 0) change(count_ - 1);
  return count_;
}

bool waitableCounter::tryDecrement() {
  guard_t guard(waitStateMutex());
  if (count_ <= 0) return false;
  change(count_ - 1);
  return true;
}

void waitableCounter::setAutoClaim(bool autoClaim) {
  guard_t guard(waitStateMutex());
  autoClaim_ = autoClaim;
}

bool waitableCounter::tryClaim() {
  guard_t guard(waitStateMutex());
  if (count_ <= 0) return false;
  if (autoClaim_) change(count_ - 1);
  return true;
}

}  // namespace RQ
