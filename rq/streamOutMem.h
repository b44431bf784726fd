#pragma once

#include <cstdint>
#include <vector>

#include "rq/streamOut.h"

namespace RQ {

// Collects written bytes in a growable vector, up to a maximum size (all ones: no limit).
class streamOutMem : public streamOut {
 public:
  explicit streamOutMem(uint64_t maxSize = UINT64_MAX) : maxSize_(maxSize) {}
  // Appends; passing the maximum throws invalid_input and appends nothing.
  void write(const void* data, uint64_t size) override;
  bool isWritable() override { return true; }

  const std::vector<unsigned char>& data() const { return data_; }
  std::vector<unsigned char>& data() { return data_; }
  uint64_t size() const { return data_.size(); }

 private:
  std::vector<unsigned char> data_;
  uint64_t maxSize_;
};

}  // namespace RQ
