#include "mp4/stream_reader_atom.h"

#include <algorithm>

#include "mp4/exception.h"

namespace lib4qv {

size_t stream_reader_atom::read(void* destination, size_t count) {
  const size_t asked = static_cast<size_t>(std::min<uint64_t>(count, remaining_));
  const size_t got = parent_.read(destination, asked);
  if (got > asked)
    throw exception("bug: stream read more bytes than asked for");
  remaining_ -= got;
  return got;
}

void stream_reader_atom::read_exact(void* destination, size_t count) {
  if (count > remaining_)
    throw exception("attempting to read past end of atom");
  parent_.read_exact(destination, count);
  remaining_ -= count;
}

uint64_t stream_reader_atom::skip(uint64_t count) {
  const uint64_t asked = std::min(count, remaining_);
  const uint64_t skipped = parent_.skip(asked);
  if (skipped > asked)
    throw exception_assert();
  remaining_ -= skipped;
  return skipped;
}

void stream_reader_atom::skip_exact(uint64_t count) {
  if (count > remaining_)
    throw exception("attempting to skip past end of atom");
  parent_.skip_exact(count);
  remaining_ -= count;
}

void stream_reader_atom::require(uint64_t count) {
  if (count > remaining_)
    throw exception_truncation();
}

}  // namespace lib4qv
