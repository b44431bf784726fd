#pragma once

#include <cstdint>

// A growable heap byte buffer. It keeps the usable size apart from what was really
// allocated, and a used count and read position for its callers, so one buffer can be
// refilled many times without reallocating.
class XMemBuffer {
public:
  uint8_t* data = nullptr;  // malloc'ed block, null when empty
  uint64_t size = 0;        // usable bytes
  uint64_t allocated = 0;   // bytes really allocated (at least 1 while data is set)
  uint64_t used = 0;        // bytes holding valid content
  uint64_t position = 0;    // a caller's read position

  XMemBuffer() = default;
  // Copies are deep (size, used and position included); an allocation failure leaves
  // the copy empty.
  XMemBuffer(const XMemBuffer& other);
  XMemBuffer& operator=(const XMemBuffer& other);
  // Moving hands the block over and leaves the source empty.
  XMemBuffer(XMemBuffer&& other) noexcept;
  XMemBuffer& operator=(XMemBuffer&& other) noexcept;
  ~XMemBuffer();

  // Makes `n` bytes usable. A new block of n + extra bytes is taken when there is none,
  // when the block is smaller than n, or when shrinking to a smaller n is asked; then
  // size is n + extra. Otherwise the block stays and size is n. With keepContents the
  // old bytes move to a new block (as many as fit); with zeroFill the usable bytes are
  // zeroed. used and position are clamped to size. False when memory could not be had:
  // the buffer is then empty.
  bool Alloc(uint64_t n, bool keepContents = false, bool zeroFill = false,
             uint64_t extra = 0, bool shrink = false);
  // Replaces the contents with `length` bytes of source followed by `extra` spare
  // bytes (zeroed when asked); used becomes length.
  bool Set(const void* source, uint64_t length, uint64_t extra = 0, bool zeroExtra = false);
  // The other buffer's usable bytes; used becomes their count.
  bool Copy(const XMemBuffer& other);
  // Writes at `offset` (-1: behind the used bytes), growing with `extra` spare bytes
  // and keeping the contents; a gap behind the used bytes is zeroed.
  bool WriteAt(int64_t offset, const void* source, uint64_t length, uint64_t extra = 0);
  // count equals size and the bytes are the same.
  bool IsEqual(const void* bytes, uint64_t count) const;
  void Free();

private:
  bool Holds(const void* bytes) const;
};
