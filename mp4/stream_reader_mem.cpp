#include "mp4/stream_reader_mem.h"

#include <algorithm>
#include <cstring>

#include "mp4/exception.h"

namespace lib4qv {

size_t stream_reader_mem::read(void* destination, size_t count) {
  const size_t amount = static_cast<size_t>(std::min<uint64_t>(count, size_ - position_));
  if (amount > 0)
    std::memcpy(destination, data_ + position_, amount);
  position_ += amount;
  return amount;
}

void stream_reader_mem::read_exact(void* destination, size_t count) {
  require(count);
  if (count > 0)
    std::memcpy(destination, data_ + position_, count);
  position_ += count;
}

uint64_t stream_reader_mem::skip(uint64_t count) {
  const uint64_t amount = std::min(count, size_ - position_);
  position_ += amount;
  return amount;
}

void stream_reader_mem::skip_exact(uint64_t count) {
  require(count);
  position_ += count;
}

void stream_reader_mem::require(uint64_t count) {
  if (size_ - position_ < count)
    throw exception_truncation();
}

}  // namespace lib4qv
