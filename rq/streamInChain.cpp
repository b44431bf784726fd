#include "rq/streamInChain.h"

namespace RQ {

bool streamInChain::takeLookAhead() {
  if (sources_.front()->readAvailable(&lookAhead_, 1) == 1) {
    hasLookAhead_ = true;
    return true;
  }
  return false;
}

uint64_t streamInChain::readAvailable(void* buffer, uint64_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t done = 0;
  if (hasLookAhead_ && size > 0) {
    out[done++] = lookAhead_;
    hasLookAhead_ = false;
  }
  while (done < size && !sources_.empty()) {
    streamIn* front = sources_.front();
    if (!front->isReadable()) break;
    const uint64_t got = front->readAvailable(out + done, size - done);
    if (got == 0)
      sources_.pop_front();
    else
      done += got;
  }
  return done;
}

uint64_t streamInChain::skipAvailable(uint64_t count) {
  uint64_t done = 0;
  if (hasLookAhead_ && count > 0) {
    ++done;
    hasLookAhead_ = false;
  }
  while (done < count && !sources_.empty()) {
    streamIn* front = sources_.front();
    if (!front->isReadable()) break;
    const uint64_t got = front->skipAvailable(count - done);
    if (got == 0)
      sources_.pop_front();
    else
      done += got;
  }
  return done;
}

void streamInChain::waitReadable() {
  if (hasLookAhead_) return;
  while (!sources_.empty()) {
    sources_.front()->waitReadable();
    if (takeLookAhead()) return;
    sources_.pop_front();
  }
}

bool streamInChain::isReadable() {
  if (hasLookAhead_) return true;
  while (!sources_.empty()) {
    if (!sources_.front()->isReadable()) return false;
    if (takeLookAhead()) return true;
    sources_.pop_front();
  }
  return true;
}

}  // namespace RQ
