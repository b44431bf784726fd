#include "rq/streamOut.h"

namespace RQ {

uint64_t streamOut::writeAvailable(const void* data, uint64_t size) {
  write(data, size);
  return size;
}

void streamOut::waitWritable() {}

bool streamOut::isWritable() { return true; }

}  // namespace RQ
