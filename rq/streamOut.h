#pragma once

// The byte sink interface of the RQ library. write writes everything or throws;
// writeAvailable writes what can be written without blocking and answers the count (0:
// the sink takes no more); waitWritable blocks until writeAvailable would take a byte;
// isWritable answers that without blocking.

#include <cstdint>

namespace RQ {

class streamOut {
 public:
  virtual ~streamOut() = default;

  virtual void write(const void* data, uint64_t size) = 0;
  // write of everything; answers the full size.
  virtual uint64_t writeAvailable(const void* data, uint64_t size);
  virtual void waitWritable();
  virtual bool isWritable();
};

}  // namespace RQ
