#pragma once

#include "rq/waitable.h"

namespace RQ {

// A lock that waits can watch: waiting for it and claiming it is taking it, so each
// release lets exactly one waiter in. Made available (and set).
class resourceLock : public waitable {
 public:
  resourceLock();
  // When available: clears the event, marks the lock taken and answers true.
  bool tryClaim() override;
  // Marks the lock available and sets the event.
  void release();

 private:
  bool available_ = true;
};

}  // namespace RQ
