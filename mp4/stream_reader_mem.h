#pragma once

#include "mp4/stream_reader.h"

namespace lib4qv {

// A byte range in memory read as a stream (the descriptors of an "esds" box are parsed
// from a copy of its payload). The bytes are not owned.
class stream_reader_mem : public stream_reader {
public:
  stream_reader_mem(const void* data, uint64_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t read(void* destination, size_t count) override;
  void read_exact(void* destination, size_t count) override;
  uint64_t skip(uint64_t count) override;
  void skip_exact(uint64_t count) override;
  void require(uint64_t count) override;

  uint64_t position() const { return position_; }

private:
  const uint8_t* data_;
  uint64_t position_ = 0;
  uint64_t size_;
};

}  // namespace lib4qv
