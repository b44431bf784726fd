#include "rq/streamIn.h"

#include "rq/exceptions.h"

namespace RQ {

namespace {
constexpr uint64_t kSkipPiece = 256;

// Reads and drops count bytes through one of the stream's reading operations.
template <typename Read>
uint64_t skipThrough(uint64_t count, Read read) {
  unsigned char scratch[kSkipPiece];
  uint64_t total = 0;
  while (total < count) {
    const uint64_t piece = count - total < kSkipPiece ? count - total : kSkipPiece;
    const uint64_t got = read(scratch, piece);
    total += got;
    if (got < piece) break;
  }
  return total;
}
}  // namespace

void streamIn::readExact(void* buffer, uint64_t size) {
  if (read(buffer, size) < size) throw invalid_input();
}

uint64_t streamIn::skip(uint64_t count) {
  return skipThrough(count, [this](void* b, uint64_t n) { return read(b, n); });
}

void streamIn::skipExact(uint64_t count) {
  if (skip(count) < count) throw invalid_input();
}

uint64_t streamIn::readAvailable(void* buffer, uint64_t size) { return read(buffer, size); }

uint64_t streamIn::skipAvailable(uint64_t count) {
  return skipThrough(count, [this](void* b, uint64_t n) { return readAvailable(b, n); });
}

void streamIn::waitReadable() {}

bool streamIn::isReadable() { return true; }

}  // namespace RQ
