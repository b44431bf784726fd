#include "rq/streamInMemRef.h"

#include <algorithm>
#include <cstring>

namespace RQ {

uint64_t streamInMemRef::read(void* buffer, uint64_t size) {
  const uint64_t n = std::min(size, size_ - position_);
  if (n != 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

uint64_t streamInMemRef::skip(uint64_t count) {
  const uint64_t n = std::min(count, size_ - position_);
  position_ += n;
  return n;
}

}  // namespace RQ
