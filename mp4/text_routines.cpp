#include "mp4/text_routines.h"

#include <algorithm>

#include "foundation/text/XStrConv.h"

namespace lib4qv {

std::string int_to_text(int64_t value) {
  if (value == 0)
    return "0";
  // Work in unsigned so that the most negative value has a magnitude.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  }
  if (value < 0)
    digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

namespace {

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

int compare(const char* a, const char* b, bool nocase, bool prefix) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    if (prefix && *y == 0)
      return 0;
    const unsigned char p = nocase ? fold(*x) : *x;
    const unsigned char q = nocase ? fold(*y) : *y;
    if (p != q)
      return p < q ? -1 : 1;
    if (p == 0)
      return 0;
  }
}

}  // namespace

int compare_nocase(const char* a, const char* b) { return compare(a, b, true, false); }
int compare_nocase_prefix(const char* a, const char* b) { return compare(a, b, true, true); }
int compare_bytes(const char* a, const char* b) { return compare(a, b, false, false); }

uint32_t be32_at(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
}

namespace {

// Length of the sequence led by `lead` (1 to 6), 0 when no class within `room` matches.
size_t sequence_length(uint8_t lead, size_t room) {
  static const uint8_t masks[6][2] = {{0x80, 0x00}, {0xE0, 0xC0}, {0xF0, 0xE0}, {0xF8, 0xF0}, {0xFC, 0xF8}, {0xFE, 0xFC}};
  const size_t classes = std::min<size_t>(room, 6);
  for (size_t i = 0; i < classes; ++i)
    if ((lead & masks[i][0]) == masks[i][1])
      return i + 1;
  return 0;
}

}  // namespace

bool utf8_valid(const void* bytes, size_t length) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t i = 0;
  while (i < length && p[i] != 0) {
    const size_t n = sequence_length(p[i], length - i);
    if (n == 0)
      return false;
    if (n == 2 && (p[i] & 0x1E) == 0)
      return false;
    for (size_t k = 1; k < n; ++k)
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
    if (n >= 3) {
      // Overlong forms: the bits of the lead and the first continuation are all zero, so
      // the second continuation must carry the value's top bits.
      const unsigned continuations = static_cast<unsigned>(n - 1);
      const uint8_t lead_bits = p[i] & static_cast<uint8_t>(0x7F >> n);
      const uint8_t first_bits = p[i + 1] & 0x3F;
      if (lead_bits == 0 && first_bits == 0 && ((p[i + 2] & 0x7F) >> (6 - continuations)) == 0)
        return false;
    }
    i += n;
  }
  return true;
}

shared_text utf16_to_utf8(const uint16_t* units, size_t count) {
  std::string out;
  out.reserve(128);
  for (size_t i = 0; i < count && units[i] != 0; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c & 0x3FF) << 10 | (units[i + 1] & 0x3FF));
      ++i;
    }
    // A lone surrogate keeps its own three bytes (the generalised form), as the core's
    // wide texts hold it, rather than turning into U+FFFD before the tag reader sees it.
    XStrConv::AppendUTF8(out, c, XStrConv::Utf8Form::Generalised);
  }
  return std::make_shared<const std::string>(std::move(out));
}

void reverse_bytes(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  std::reverse(p, p + length);
}

}  // namespace lib4qv
