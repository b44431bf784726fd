#pragma once

// The byte source interface of the RQ library. An implementation provides read; the other
// operations have defaults built on it, which an implementation overrides where it can do
// better.
//
// Contract: read delivers up to the asked size and may block; it delivers fewer bytes only
// when the data ends, and 0 at the end. readAvailable delivers what can be had without
// waiting (after waitReadable at least one byte, or 0 at the end). waitReadable blocks
// until readAvailable would deliver data or report the end; isReadable answers that
// without blocking. skip and skipAvailable are the discarding twins of read and
// readAvailable. Sizes and offsets are unsigned 64-bit.

#include <cstdint>

namespace RQ {

class streamIn {
 public:
  virtual ~streamIn() = default;

  virtual uint64_t read(void* buffer, uint64_t size) = 0;
  // read; fewer bytes than asked throws invalid_input.
  virtual void readExact(void* buffer, uint64_t size);
  // Reads and drops through read in pieces of at most 256 bytes; a short piece ends it.
  virtual uint64_t skip(uint64_t count);
  // skip; fewer bytes than asked throws invalid_input.
  virtual void skipExact(uint64_t count);
  virtual uint64_t readAvailable(void* buffer, uint64_t size);
  // Like skip, through readAvailable.
  virtual uint64_t skipAvailable(uint64_t count);
  virtual void waitReadable();
  virtual bool isReadable();
};

}  // namespace RQ
