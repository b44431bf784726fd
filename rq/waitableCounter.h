#pragma once

#include <cstdint>

#include "rq/waitable.h"

namespace RQ {

// A count that waits can watch: the event is set exactly while the count is above zero.
// With auto-claim, each waiter that is woken consumes one unit; without it the owner
// lowers the count itself.
class waitableCounter : public waitable {
 public:
  explicit waitableCounter(int32_t count = 0, bool autoClaim = false);

  int32_t getCount() const;
  void setCount(int32_t count);
  // Adds one and answers the new count.
  int32_t increment();
  // Adds one.
  void post();
  // Subtracts one when the count is positive; answers the new count (0 stays 0).
  int32_t decrement();
  // Subtracts one when the count is positive; answers whether it was.
  bool tryDecrement();
  void setAutoClaim(bool autoClaim);

  // Whether the count was positive; with auto-claim it also takes one unit.
  bool tryClaim() override;

 private:
  // Sets or clears the pipe when the count crosses zero. Called with the mutex held.
  void change(int32_t count);

  bool autoClaim_;
  int32_t count_ = 0;
};

}  // namespace RQ
