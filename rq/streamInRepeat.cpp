#include "rq/streamInRepeat.h"

#include <algorithm>
#include <cstring>

#include "rq/exceptions.h"

namespace RQ {

streamInRepeat::streamInRepeat(const void* pattern, uint64_t length) {
  if (length == 0) throw invalid_input();
  pattern_.assign(static_cast<const unsigned char*>(pattern), static_cast<size_t>(length));
}

uint64_t streamInRepeat::read(void* buffer, uint64_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t n = std::min<uint64_t>(size - done, pattern_.size() - position_);
    std::memcpy(out + done, pattern_.data() + position_, n);
    done += n;
    position_ = (position_ + n) % pattern_.size();
  }
  return size;
}

}  // namespace RQ
