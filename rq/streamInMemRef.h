#pragma once

#include "rq/streamIn.h"

namespace RQ {

// Reads a block of memory that the caller owns and keeps alive.
class streamInMemRef : public streamIn {
 public:
  streamInMemRef(const void* data, uint64_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  uint64_t read(void* buffer, uint64_t size) override;
  uint64_t skip(uint64_t count) override;

 private:
  const unsigned char* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace RQ
