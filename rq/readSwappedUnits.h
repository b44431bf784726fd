#pragma once

#include <cstddef>
#include <cstdint>

namespace RQ {

class streamIn;

// Reads from a source and reverses the byte order inside every unit of a fixed size (2
// bytes for 16-bit samples, 4 for 32-bit), also when the caller's reads split units. A
// trailing part-unit at the end of the source is never handed out.
class readSwappedUnits {
 public:
  // A unit size of 0 or above 16 throws invalid_input.
  readSwappedUnits(streamIn& source, size_t unitSize);
  // Delivers up to size bytes, through the source's read or, with available set, its
  // readAvailable. Answers the bytes delivered.
  uint64_t read(void* buffer, uint64_t size, bool available = false);

 private:
  uint64_t pull(unsigned char* buffer, uint64_t size, bool available);

  streamIn& source_;
  size_t unit_;
  unsigned char pending_[16] = {};
  // Bytes of the pending unit read from the source, and those of it handed out.
  size_t filled_ = 0;
  size_t handedOut_ = 0;
};

}  // namespace RQ
