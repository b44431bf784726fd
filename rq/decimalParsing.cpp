#include "rq/decimalParsing.h"

#include "rq/exceptions.h"

namespace RQ {

uint32_t decimalToUInt32(const char* text, size_t length) {
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw invalid_input("invalid input");
    const uint64_t next = static_cast<uint64_t>(value) * 10 + static_cast<uint64_t>(c - '0');
    if (next > 0xFFFFFFFFULL) throw overflow("overflow");
    value = static_cast<uint32_t>(next);
  }
  return value;
}

}  // namespace RQ
