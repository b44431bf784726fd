#pragma once

#include <cstddef>
#include <cstdint>

namespace RQ {

// The decimal digits of the span as an unsigned 32-bit value; an empty span is 0.
// A character other than a digit raises RQ::invalid_input, a value above 4294967295
// RQ::overflow.
uint32_t decimalToUInt32(const char* text, size_t length);

}  // namespace RQ
