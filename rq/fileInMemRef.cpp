/*
 * Serves reads from a memory block, clipping to the bytes left.
 */
#include "rq/fileInMemRef.h"

#include <algorithm>
#include <cstring>

#include "rq/exceptions.h"

namespace RQ {

uint64_t fileInMemRef::read(void* buffer, uint64_t size) {
  // Cannot wrap, since seek keeps position_ at or below size_.
  const uint64_t n = std::min(size, size_ - position_);
  // memcpy must not get a null pointer even for zero bytes.
  if (n != 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

uint64_t fileInMemRef::skip(uint64_t count) {
  const uint64_t n = std::min(count, size_ - position_);
  position_ += n;
  return n;
}

void fileInMemRef::seek(uint64_t position) {
  if (position > size_) throw invalid_input();
  position_ = position;
}

}  // namespace RQ
