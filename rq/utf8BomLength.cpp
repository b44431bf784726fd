#include "rq/utf8BomLength.h"

namespace RQ {

size_t utf8BomLength(const void* bytes, size_t size) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  return size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
}

}  // namespace RQ
