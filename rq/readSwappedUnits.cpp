#include "rq/readSwappedUnits.h"

#include <algorithm>
#include <cstring>

#include "rq/exceptions.h"
#include "rq/streamIn.h"

namespace RQ {

readSwappedUnits::readSwappedUnits(streamIn& source, size_t unitSize) : source_(source), unit_(unitSize) {
  if (unitSize == 0 || unitSize > sizeof pending_) throw invalid_input();
}

uint64_t readSwappedUnits::pull(unsigned char* buffer, uint64_t size, bool available) {
  return available ? source_.readAvailable(buffer, size) : source_.read(buffer, size);
}

uint64_t readSwappedUnits::read(void* buffer, uint64_t size, bool available) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    if (filled_ == 0 && size - done >= unit_) {
      // Whole units straight into the caller's buffer, reversed in place.
      const uint64_t want = (size - done) / unit_ * unit_;
      const uint64_t got = pull(out + done, want, available);
      if (got == 0) break;
      const uint64_t whole = got / unit_ * unit_;
      for (uint64_t at = done; at < done + whole; at += unit_) std::reverse(out + at, out + at + unit_);
      // A part-unit the source delivered waits in the unit buffer for its other bytes.
      filled_ = static_cast<size_t>(got - whole);
      handedOut_ = 0;
      if (filled_ != 0) std::memcpy(pending_, out + done + whole, filled_);
      done += whole;
      continue;
    }
    if (filled_ < unit_) {
      // A source may hand out a unit in pieces; it cannot complete it once it delivers
      // nothing.
      while (filled_ < unit_) {
        const uint64_t got = pull(pending_ + filled_, unit_ - filled_, available);
        if (got == 0) break;
        filled_ += static_cast<size_t>(got);
      }
      if (filled_ < unit_) break;
      handedOut_ = 0;
    }
    while (handedOut_ < unit_ && done < size) out[done++] = pending_[unit_ - 1 - handedOut_++];
    if (handedOut_ == unit_) filled_ = handedOut_ = 0;
  }
  return done;
}

}  // namespace RQ
