#pragma once

#include <cstddef>

namespace RQ {

// 3 when the bytes begin with the UTF-8 byte-order mark EF BB BF, else 0.
size_t utf8BomLength(const void* bytes, size_t size);

}  // namespace RQ
