/*
 * Asks malloc for alignment - 1 spare bytes and hands out the first aligned address inside,
 * keeping the original pointer because free accepts only that one.
 */
#include "foundation/containers/XAlignedBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

XAlignedBuffer::~XAlignedBuffer() {
  Free();
}

bool XAlignedBuffer::Alloc(uint64_t bytes, uint64_t alignment, bool zeroFill) {
  Free();
  if (alignment == 0)
    alignment = 1;
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX);
  // The alignment is checked against limit first, so that limit - alignment cannot wrap.
  if ((alignment & (alignment - 1)) != 0 || alignment > limit || bytes > limit - alignment)
    return false;
  const uint64_t total = bytes + alignment - 1;
  block = static_cast<uint8_t*>(std::malloc(total ? total : 1));
  if (!block)
    return false;
  const auto address = reinterpret_cast<uintptr_t>(block);
  // At alignment 32, an address with remainder 8 moves up 24; with remainder 0 the outer modulo
  // turns 32 into 0.
  data = block + ((alignment - address % alignment) % alignment);
  size = bytes;
  if (zeroFill && bytes)
    std::memset(data, 0, bytes);
  return true;
}

void XAlignedBuffer::Free() {
  std::free(block);
  block = nullptr;
  data = nullptr;
  size = 0;
}
