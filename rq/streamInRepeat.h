#pragma once

#include "rq/streamIn.h"
#include "rq/vectorStatic.h"

namespace RQ {

// An endless source that repeats a byte pattern of its own.
class streamInRepeat : public streamIn {
 public:
  // An empty pattern throws invalid_input.
  streamInRepeat(const void* pattern, uint64_t length);
  // Fills the whole size, going on from where the last read stopped.
  uint64_t read(void* buffer, uint64_t size) override;
  // Answers the count and leaves the position where it is.
  uint64_t skip(uint64_t count) override { return count; }

 private:
  vectorStatic<unsigned char> pattern_;
  uint64_t position_ = 0;
};

}  // namespace RQ
