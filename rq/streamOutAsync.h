#pragma once

#include "rq/streamOut.h"

namespace RQ {

// A sink that is naturally non-blocking: it provides writeAvailable and waitWritable, and
// write is built on them.
class streamOutAsync : public streamOut {
 public:
  // Until everything is written: waitWritable, then writeAvailable for the rest; a result
  // of 0 throws file_access_error.
  void write(const void* data, uint64_t size) override;
  uint64_t writeAvailable(const void* data, uint64_t size) override = 0;
  void waitWritable() override = 0;
};

}  // namespace RQ
