#include "rq/sizeToUInt32.h"

#include "rq/exceptions.h"

namespace RQ {

uint32_t sizeToUInt32(uint64_t size) {
  if (size > UINT32_MAX) throw invalid_input();
  return static_cast<uint32_t>(size);
}

}  // namespace RQ
