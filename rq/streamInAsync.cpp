#include "rq/streamInAsync.h"

namespace RQ {

uint64_t streamInAsync::read(void* buffer, uint64_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  uint64_t total = 0;
  while (total < size) {
    waitReadable();
    const uint64_t got = readAvailable(bytes + total, size - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

uint64_t streamInAsync::skip(uint64_t count) {
  uint64_t total = 0;
  while (total < count) {
    waitReadable();
    const uint64_t got = skipAvailable(count - total);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace RQ
