#pragma once

#include <cstdint>

namespace RQ {

// A size as unsigned 32 bits, for formats that store lengths in 32 bits; 2^32 or more
// throws invalid_input.
uint32_t sizeToUInt32(uint64_t size);

}  // namespace RQ
