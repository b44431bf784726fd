#include "rq/charEncodings.h"

#include <utility>

namespace RQ {

namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where the code page has no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The smallest value each sequence length may carry; anything below is an overlong
// form of a shorter sequence (an overlong "/" or "." must not slip past path checks).
constexpr uint32_t kMinimumValue[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

// Decodes one sequence; bounded tells whether available limits the bytes.
size_t decodeOne(const char* text, uint32_t& codePoint, size_t available, bool bounded) {
  codePoint = 0;
  if (bounded && available == 0) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const uint8_t lead = bytes[0];
  if (lead < 0x80) {
    codePoint = lead;
    return lead == 0 ? 0 : 1;
  }
  size_t continuations;
  if ((lead & 0xE0) == 0xC0)
    continuations = 1;
  else if ((lead & 0xF0) == 0xE0)
    continuations = 2;
  else if ((lead & 0xF8) == 0xF0)
    continuations = 3;
  else if ((lead & 0xFC) == 0xF8)
    continuations = 4;
  else if ((lead & 0xFE) == 0xFC)
    continuations = 5;
  else
    return 0;
  if (bounded && continuations + 1 > available) return 0;
  uint32_t value = lead & (0x3Fu >> continuations);
  for (size_t i = 1; i <= continuations; ++i) {
    // A zero terminator is no continuation byte, so the loop never reads past it.
    const uint8_t next = bytes[i];
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < kMinimumValue[continuations]) return 0;
  codePoint = value;
  return continuations + 1;
}

}  // namespace

size_t utf8Encode(uint32_t codePoint, char* out) {
  size_t count;
  uint8_t prefix;
  if (codePoint < 0x80) {
    if (out) out[0] = static_cast<char>(codePoint);
    return 1;
  } else if (codePoint < 0x800) {
    count = 2, prefix = 0xC0;
  } else if (codePoint < 0x10000) {
    count = 3, prefix = 0xE0;
  } else if (codePoint < 0x200000) {
    count = 4, prefix = 0xF0;
  } else if (codePoint < 0x4000000) {
    count = 5, prefix = 0xF8;
  } else if (codePoint < 0x80000000) {
    count = 6, prefix = 0xFC;
  } else {
    return 0;
  }
  if (out) {
    for (size_t i = count - 1; i > 0; --i) {
      out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
      codePoint >>= 6;
    }
    out[0] = static_cast<char>(prefix | codePoint);
  }
  return count;
}

size_t utf8DecodeZ(const char* bytes, uint32_t& codePoint) { return decodeOne(bytes, codePoint, 0, false); }

size_t utf8Decode(const char* bytes, uint32_t& codePoint, size_t available) {
  return decodeOne(bytes, codePoint, available, true);
}

uint32_t utf8DecodeNext(const char* bytes, size_t& position, size_t length) {
  uint32_t codePoint = 0;
  if (position >= length) return 0;
  position += utf8Decode(bytes + position, codePoint, length - position);
  return codePoint;
}

bool isValidUtf8(const char* text) {
  uint32_t codePoint;
  while (*text != '\0') {
    const size_t used = utf8DecodeZ(text, codePoint);
    if (used == 0) return false;
    text += used;
  }
  return true;
}

std::string utf8Repaired(const std::string& bytes) {
  std::string repaired;
  size_t kept = 0;
  size_t position = 0;
  while (position < bytes.size()) {
    uint32_t codePoint = 0;
    const size_t used = utf8Decode(bytes.data() + position, codePoint, bytes.size() - position);
    if (used > 0 || bytes[position] == '\0') {
      position += used > 0 ? used : 1;
      continue;
    }
    repaired.append(bytes, kept, position - kept);
    repaired += "\xEF\xBF\xBD";
    kept = ++position;
  }
  if (kept == 0) return bytes;
  repaired.append(bytes, kept, std::string::npos);
  return repaired;
}

size_t utf16Encode(uint32_t codePoint, uint16_t* out) {
  if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
    out[0] = static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + (codePoint & 0x3FF));
    return 2;
  }
  out[0] = codePoint > 0x10FFFF ? uint16_t{'?'} : static_cast<uint16_t>(codePoint);
  return 1;
}

size_t utf16Decode(const uint16_t* units, uint32_t& codePoint, size_t available) {
  codePoint = 0;
  if (available == 0) return 0;
  const uint16_t first = units[0];
  if (available == 1) {
    codePoint = first;
    return 1;
  }
  if (first == 0) return 0;
  if (first >= 0xD800 && first <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF) {
    codePoint = ((uint32_t{first} & 0x3FF) << 10 | (uint32_t{units[1]} & 0x3FF)) + 0x10000;
    return 2;
  }
  codePoint = first;
  return 1;
}

uint32_t utf16DecodeNext(const uint16_t* units, size_t& position, size_t count) {
  uint32_t codePoint = 0;
  if (position >= count) return 0;
  position += utf16Decode(units + position, codePoint, count - position);
  return codePoint;
}

std::string utf16ToUtf8(const uint16_t* units, size_t count) {
  // Measured first, then filled, so the text is allocated once.
  size_t bytes = 0;
  for (size_t pos = 0; pos < count;) {
    const uint32_t c = utf16DecodeNext(units, pos, count);
    if (c == 0) break;
    bytes += utf8Encode(c, nullptr);
  }
  std::string out(bytes, '\0');
  size_t at = 0;
  for (size_t pos = 0; pos < count;) {
    const uint32_t c = utf16DecodeNext(units, pos, count);
    if (c == 0) break;
    at += utf8Encode(c, &out[at]);
  }
  return out;
}

bool cp1252ToUnicode(uint32_t& codePoint, uint8_t byte) {
  codePoint = 0;
  if (byte == 0) return false;
  if (byte >= 0x80 && byte <= 0x9F) {
    codePoint = kCp1252High[byte - 0x80];
    return codePoint != 0;
  }
  codePoint = byte;
  return true;
}

bool unicodeToCp1252(uint8_t& byte, uint32_t codePoint) {
  if ((codePoint >= 0x01 && codePoint <= 0x7F) || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
    byte = static_cast<uint8_t>(codePoint);
    return true;
  }
  if (codePoint == 0) return false;
  for (size_t p = 0; p < 32; ++p) {
    if (kCp1252High[p] == codePoint) {
      byte = static_cast<uint8_t>(0x80 + p);
      return true;
    }
  }
  return false;
}

std::string utf8ToCp1252(const char* bytes, size_t length) {
  size_t count = 0;
  for (size_t pos = 0; utf8DecodeNext(bytes, pos, length) != 0;) ++count;
  std::string out;
  out.reserve(count);
  for (size_t pos = 0;;) {
    const uint32_t c = utf8DecodeNext(bytes, pos, length);
    if (c == 0) break;
    uint8_t byte;
    if (c <= 0x7F)
      out += static_cast<char>(c);
    else
      out += unicodeToCp1252(byte, c) ? static_cast<char>(byte) : '?';
  }
  return out;
}

bool normalizeToUtf8(std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2) return false;
  if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
    const size_t unitCount = (bytes.size() - 2) / 2;
    std::vector<uint16_t> units(unitCount);
    for (size_t i = 0; i < unitCount; ++i)
      units[i] = static_cast<uint16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    const std::string text = utf16ToUtf8(units.data(), units.size());
    bytes.assign(text.begin(), text.end());
    return true;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes.erase(bytes.begin(), bytes.begin() + 3);
    return true;
  }
  return false;
}

}  // namespace RQ
