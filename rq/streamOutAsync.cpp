#include "rq/streamOutAsync.h"

#include "rq/exceptions.h"

namespace RQ {

void streamOutAsync::write(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t total = 0;
  while (total < size) {
    waitWritable();
    const uint64_t put = writeAvailable(bytes + total, size - total);
    if (put == 0) throw file_access_error();
    total += put;
  }
}

}  // namespace RQ
