#include "foundation/text/XStrConv.h"

#include <cstdint>
#include <cstring>

#include "rq/charEncodings.h"

namespace {

// The smallest value a UTF-8 sequence of each length may carry. A smaller value is an
// overlong form: decoders that accept those let "/" or "." slip past checks made on
// the bytes (C0 AF, E0 80 AF), so every overlong form ends the text.
constexpr uint32_t kMinValue[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

}  // namespace

size_t XStrConv::Decode(const char* src, size_t length, wchar_t* dest) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    // Eight ASCII characters at a time (no byte with its top bit set, none zero): paths
    // and names are mostly ASCII.
    while (length - i >= 8) {
      uint64_t word;
      memcpy(&word, s + i, 8);
      constexpr uint64_t kOnes = 0x0101010101010101ull;
      constexpr uint64_t kTops = 0x8080808080808080ull;
      if ((word & kTops) != 0 || ((word - kOnes) & ~word & kTops) != 0) break;
      for (int k = 0; k < 8; ++k) dest[out + static_cast<size_t>(k)] = static_cast<wchar_t>(s[i + static_cast<size_t>(k)]);
      out += 8;
      i += 8;
    }
    if (i >= length)
      break;
    const unsigned char lead = s[i];
    if (lead == 0)
      break;
    if (lead < 0x80) {
      dest[out++] = static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    size_t n;
    uint32_t value;
    if ((lead & 0xE0) == 0xC0) {
      n = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3;
      value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4;
      value = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
      n = 5;
      value = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
      n = 6;
      value = lead & 0x01;
    } else {
      break;  // a continuation byte or 0xFE/0xFF where a lead byte belongs
    }
    if (lead == 0xC0 || lead == 0xC1 || length - i < n)
      break;
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char c = s[i + k];
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      value = (value << 6) | (c & 0x3F);
    }
    if (!ok || value < kMinValue[n])
      break;
    // Six-byte forms carry up to 31 bits, so the value always fits the signed unit.
    dest[out++] = static_cast<wchar_t>(value);
    i += n;
  }
  return out;
}

size_t XStrConv::DecodeReplacing(const char* src, size_t length, wchar_t* dest) {
  constexpr wchar_t kReplacement = 0xFFFD;
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = s[i];
    if (lead == 0) {
      dest[out++] = kReplacement;
      ++i;
      continue;
    }
    if (lead < 0x80) {
      dest[out++] = static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // The well-formed sequences of Unicode: the lead byte fixes the length and the range
    // of the second byte, which excludes overlong forms, surrogates and values above
    // U+10FFFF; every further byte is a plain continuation byte.
    size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      n = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      n = 3;
      value = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      n = 4;
      value = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      dest[out++] = kReplacement;  // a stray continuation byte, or a byte never used
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < n && i + k < length; ++k) {
      const unsigned char c = s[i + k];
      if (c < low || c > high) break;
      value = (value << 6) | (c & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    if (k < n) {
      // The piece taken so far is one damaged character; what stopped it starts anew.
      dest[out++] = kReplacement;
      i += k;
      continue;
    }
    dest[out++] = static_cast<wchar_t>(value);
    i += n;
  }
  return out;
}

size_t XStrConv::EncodeUTF8(uint32_t c, char* dest, Utf8Form form) {
  if (form == Utf8Form::Strict && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
    c = 0xFFFD;
  c &= 0x7FFFFFFF;  // 31 bits are all six bytes can carry
  auto* out = reinterpret_cast<unsigned char*>(dest);
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  // Continuation bytes for each size, and the lead byte's marker bits.
  size_t n;
  unsigned char lead;
  if (c < 0x800) {
    n = 2; lead = 0xC0;
  } else if (c < 0x10000) {
    n = 3; lead = 0xE0;
  } else if (c < 0x200000) {
    n = 4; lead = 0xF0;
  } else if (c < 0x4000000) {
    n = 5; lead = 0xF8;
  } else {
    n = 6; lead = 0xFC;
  }
  for (size_t i = n - 1; i > 0; --i) {
    out[i] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  out[0] = static_cast<unsigned char>(lead | c);
  return n;
}

void XStrConv::AppendUTF8(std::string& out, uint32_t c, Utf8Form form) {
  char bytes[kMaxUTF8Bytes];
  out.append(bytes, EncodeUTF8(c, bytes, form));
}

uint32_t XStrConv::ReadUTF16LE(const uint8_t* bytes, size_t size, size_t& at) {
  const auto unit = [bytes](size_t i) { return static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8); };
  const uint32_t c = unit(at);
  at += 2;
  if (c < 0xD800 || c >= 0xE000) return c;
  if (c < 0xDC00 && at + 1 < size) {
    const uint32_t low = unit(at);
    if (low >= 0xDC00 && low < 0xE000) {
      at += 2;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return 0xFFFD;
}

size_t XStrConv::Encode(const wchar_t* src, char* dest) {
  size_t n = 0;
  if (src) {
    char bytes[kMaxUTF8Bytes];
    for (const wchar_t* q = src; *q; ++q) {
      if (*q < 0)
        continue;  // 32-bit values with the top bit set have no UTF-8 form
      const size_t count = EncodeUTF8(static_cast<uint32_t>(*q), bytes, Utf8Form::Generalised);
      if (dest)
        std::memcpy(dest + n, bytes, count);
      n += count;
    }
  }
  if (dest)
    dest[n] = 0;
  return n + 1;
}

// The Windows-1252 table is the network library's; the five bytes the code page leaves
// unassigned decode to '_', and characters it lacks encode to '_'.
wchar_t XStrConv::AnsiToWide(unsigned char c) {
  if (c == 0)
    return 0;
  uint32_t codePoint;
  return RQ::cp1252ToUnicode(codePoint, c) ? static_cast<wchar_t>(codePoint) : L'_';
}

char XStrConv::WideToAnsi(wchar_t c) {
  if (c == 0)
    return 0;
  uint8_t byte;
  if (c > 0 && RQ::unicodeToCp1252(byte, static_cast<uint32_t>(c)))
    return static_cast<char>(byte);
  return '_';
}

size_t XStrConv::DecodeAnsi(const char* src, wchar_t* dest) {
  size_t n = 0;
  if (src) {
    for (const char* q = src; *q; ++q, ++n) {
      if (dest)
        dest[n] = AnsiToWide(static_cast<unsigned char>(*q));
    }
  }
  if (dest)
    dest[n] = 0;
  return n + 1;
}

size_t XStrConv::EncodeAnsi(const wchar_t* src, char* dest) {
  size_t n = 0;
  if (src) {
    for (const wchar_t* q = src; *q; ++q, ++n) {
      if (dest)
        dest[n] = WideToAnsi(*q);
    }
  }
  if (dest)
    dest[n] = 0;
  return n + 1;
}
