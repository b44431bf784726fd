#pragma once

#include "rq/streamIn.h"

namespace RQ {

// A source that is naturally non-blocking: it provides readAvailable, skipAvailable and
// waitReadable, and read and skip are built on them.
class streamInAsync : public streamIn {
 public:
  // Until the size is reached: waitReadable, then readAvailable for the rest; a result of
  // 0 ends it. Answers the total.
  uint64_t read(void* buffer, uint64_t size) override;
  // The same with skipAvailable.
  uint64_t skip(uint64_t count) override;
  uint64_t readAvailable(void* buffer, uint64_t size) override = 0;
  uint64_t skipAvailable(uint64_t count) override = 0;
  void waitReadable() override = 0;
};

}  // namespace RQ
