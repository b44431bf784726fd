#pragma once

#include <cstdint>

// A heap block whose data pointer is rounded up to a power-of-two alignment, for
// callers that hand memory to code with alignment demands (vector loads, O_DIRECT).
class XAlignedBuffer {
public:
  uint8_t* block = nullptr;  // what the allocator returned; freed by Free
  uint8_t* data = nullptr;   // block rounded up to the alignment
  uint64_t size = 0;

  XAlignedBuffer() = default;
  XAlignedBuffer(const XAlignedBuffer&) = delete;
  XAlignedBuffer& operator=(const XAlignedBuffer&) = delete;
  ~XAlignedBuffer();

  // Replaces any earlier block. alignment 0 counts as 1; an alignment that is not a
  // power of two, or memory that cannot be had, gives false and an empty buffer.
  bool Alloc(uint64_t size, uint64_t alignment, bool zeroFill);
  void Free();
};
