#include "rq/streamOutMem.h"

#include "rq/exceptions.h"

namespace RQ {

void streamOutMem::write(const void* data, uint64_t size) {
  const uint64_t now = data_.size();
  if (size > UINT64_MAX - now || now + size > maxSize_ || now + size > data_.max_size()) throw invalid_input();
  const auto* bytes = static_cast<const unsigned char*>(data);
  data_.insert(data_.end(), bytes, bytes + size);
}

}  // namespace RQ
