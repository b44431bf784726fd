#pragma once

#include "rq/fileIn.h"

namespace RQ {

// A random-access source over a block of memory that the caller owns and keeps alive.
class fileInMemRef : public fileIn {
 public:
  fileInMemRef(const void* data, uint64_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  uint64_t read(void* buffer, uint64_t size) override;
  uint64_t skip(uint64_t count) override;
  bool canSeek() override { return true; }
  // A position above the size throws invalid_input; the size itself is allowed.
  void seek(uint64_t position) override;
  uint64_t getPosition() override { return position_; }
  uint64_t getSize() override { return size_; }

 private:
  const unsigned char* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace RQ
