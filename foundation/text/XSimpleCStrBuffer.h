#pragma once

#include <cstdint>

// The narrow-text buffer a wide string keeps for its Windows-1252, UTF-8 and 16-bit
// views. It survives between view calls and is reallocated only when the byte size a
// view needs differs from the one it has, so repeated views of one text reuse it.
class XSimpleCStrBuffer {
public:
  char* m_ptr = nullptr;
  uint64_t m_size = 0;

  XSimpleCStrBuffer() = default;
  ~XSimpleCStrBuffer() { Free(); }
  // A view belongs to one string: copying it would leave two owners of one block.
  XSimpleCStrBuffer(const XSimpleCStrBuffer&) = delete;
  XSimpleCStrBuffer& operator=(const XSimpleCStrBuffer&) = delete;

  // Makes m_ptr hold exactly `bytes` bytes (contents not kept when it reallocates).
  char* Resize(uint64_t bytes);
  void Free();
};
