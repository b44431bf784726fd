#pragma once

#include "mp4/stream_reader.h"

namespace lib4qv {

// The payload of one box: reads go to the parent stream but never past the box's end, so a
// parser of one box cannot wander into the next one.
class stream_reader_atom : public stream_reader {
public:
  stream_reader_atom(stream_reader& parent, uint64_t remaining) : parent_(parent), remaining_(remaining) {}

  size_t read(void* destination, size_t count) override;
  void read_exact(void* destination, size_t count) override;
  uint64_t skip(uint64_t count) override;
  void skip_exact(uint64_t count) override;
  void require(uint64_t count) override;

  uint64_t remaining() const { return remaining_; }

private:
  stream_reader& parent_;
  uint64_t remaining_;
};

}  // namespace lib4qv
