// Character decoders and byte-order-mark normalisation.
//
// Any bytes decode sequence by sequence without reading past the bytes given; every
// code point a decoder answers encodes back to exactly the bytes it used; UTF-16 text
// becomes UTF-8 that decodes back to the same code points; Windows-1252 conversion only
// ever answers bytes of the code page; normalisation never grows a text by more than
// UTF-16 to UTF-8 can; repaired UTF-8 decodes throughout.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/charEncodings.h"

namespace {

void CheckUtf8(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t pos = 0;
  while (pos < size) {
    uint32_t c = 0;
    const size_t used = RQ::utf8Decode(bytes + pos, c, size - pos);
    if (used == 0) {
      FUZZ_CHECK(c == 0);
      ++pos;
      continue;
    }
    FUZZ_CHECK(used <= size - pos);
    char again[6];
    FUZZ_CHECK(RQ::utf8Encode(c, again) == used);
    FUZZ_CHECK(std::memcmp(again, bytes + pos, used) == 0);
    pos += used;
  }
  // The zero-terminated forms agree with the bounded ones on a terminated copy.
  const std::string terminated(bytes, size);
  bool valid = true;
  for (size_t at = 0; at < terminated.size() && terminated[at] != '\0';) {
    uint32_t c = 0, d = 0;
    const size_t used = RQ::utf8DecodeZ(terminated.c_str() + at, c);
    FUZZ_CHECK(used == RQ::utf8Decode(terminated.c_str() + at, d, terminated.size() - at) && c == d);
    if (used == 0) {
      valid = false;
      break;
    }
    at += used;
  }
  FUZZ_CHECK(RQ::isValidUtf8(terminated.c_str()) == valid);
  // Repaired, every sequence decodes (a zero byte ends nothing it keeps), valid text
  // stays as it is, and each stray byte became three.
  const std::string repaired = RQ::utf8Repaired(terminated);
  FUZZ_CHECK(repaired.size() >= size && repaired.size() <= size * 3);
  size_t strays = 0;
  for (size_t at = 0; at < repaired.size();) {
    uint32_t c = 0;
    const size_t used = RQ::utf8Decode(repaired.data() + at, c, repaired.size() - at);
    FUZZ_CHECK(used > 0 || repaired[at] == '\0');
    if (c == 0xFFFD) ++strays;
    at += used > 0 ? used : 1;
  }
  FUZZ_CHECK(repaired.size() <= size + 2 * strays);
  if (valid && std::memchr(bytes, 0, size) == nullptr) FUZZ_CHECK(repaired == terminated);
  const std::string cp1252 = RQ::utf8ToCp1252(bytes, size);
  for (const char b : cp1252) {
    uint32_t c;
    FUZZ_CHECK(b == '?' || RQ::cp1252ToUnicode(c, static_cast<uint8_t>(b)));
  }
}

void CheckUtf16(const uint8_t* data, size_t size) {
  std::vector<uint16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  std::vector<uint32_t> codePoints;
  for (size_t pos = 0; pos < units.size();) {
    const size_t before = pos;
    const uint32_t c = RQ::utf16DecodeNext(units.data(), pos, units.size());
    if (c == 0) break;
    FUZZ_CHECK(pos > before && pos <= units.size());
    codePoints.push_back(c);
  }
  const std::string utf8 = RQ::utf16ToUtf8(units.data(), units.size());
  size_t pos = 0;
  for (const uint32_t expected : codePoints) FUZZ_CHECK(RQ::utf8DecodeNext(utf8.data(), pos, utf8.size()) == expected);
  FUZZ_CHECK(pos == utf8.size());
}

void CheckNormalize(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  const bool marked = RQ::normalizeToUtf8(bytes);
  if (!marked) FUZZ_CHECK(bytes == std::vector<uint8_t>(data, data + size));
  // UTF-16 units give at most three bytes each (pairs four for two units).
  FUZZ_CHECK(bytes.size() <= size / 2 * 3 + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckUtf8(data, size);
  CheckUtf16(data, size);
  CheckNormalize(data, size);
  return 0;
}
