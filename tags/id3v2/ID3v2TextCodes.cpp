/*
 * Converts tag text between byte encodings with UTF-16 units as the middle form: toUtf16 decodes
 * bytes, fromUtf16 encodes units, and the named conversions mostly chain the two. Both directions
 * stop at the first zero and take null input as empty text. A character the target cannot hold
 * becomes a question mark, while malformed UTF-8 ends the decoding and leaves only the text before
 * it. The UTF-8 check is built on the same round trip, and the last function uses it to choose
 * between copying, throwing and mending.
 */
#include "tags/id3v2/ID3v2TextCodes.h"

#include <cstring>

#include "tags/TagValueText.h"
#include "tags/id3v2/ID3v2Parser.h"

namespace id3parser {

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes below 0x80 mean the same in every encoding here. An undefined byte must not yield 0,
// because fromUtf16 would take a zero unit for the end of the text; so 0x81 in Windows-1252 gives
// a question mark.
uint32_t DecodeByte(int encoding, uint8_t b) {
  if (b < 0x80) return b;
  switch (encoding) {
    case kCp1252:
      if (b >= 0xA0) return b;
      return kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : u'?';
    case kLatin1:
      return b >= 0xA0 ? b : u'?';
    default:
      return u'?';
  }
}

// Values above 0xFFFFF become a question mark, so U+100000 and up do not survive decoding, and
// isValidUtf8 rejects them for that reason.
void PutUnit(std::u16string& out, uint32_t c) {
  if (c <= 0xFFFF) {
    out.push_back(static_cast<char16_t>(c));
  } else if (c <= 0xFFFFF) {
    // For U+1F600, v is 0xF600: the upper bits 0x3D give 0xD83D and the lower ten bits 0x200 give
    // 0xDE00.
    const uint32_t v = c - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    out.push_back(u'?');
  }
}

void EncodeCodePoint(int encoding, uint32_t c, std::string& out) {
  switch (encoding) {
    case kCp1252:
      if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out.push_back(static_cast<char>(c));
        return;
      }
      // The reverse lookup turns a table index back into a byte: U+20AC sits at index 0 and
      // becomes 0x80.
      for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) {
          out.push_back(static_cast<char>(0x80 + i));
          return;
        }
      }
      out.push_back('?');
      return;
    case kAscii:
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      return;
    case kLatin1:
      out.push_back((c < 0x80 || (c >= 0xA0 && c <= 0xFF)) ? static_cast<char>(c) : '?');
      return;
    default:
      break;
  }
  // UTF-8 in its shortest form, up to six bytes for the old 31-bit range.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  int continuation;
  uint8_t lead;
  if (c < 0x800) {
    continuation = 1;
    lead = 0xC0;
  } else if (c < 0x10000) {
    continuation = 2;
    lead = 0xE0;
  } else if (c < 0x200000) {
    continuation = 3;
    lead = 0xF0;
  } else if (c < 0x4000000) {
    continuation = 4;
    lead = 0xF8;
  } else {
    continuation = 5;
    lead = 0xFC;
  }
  // The lead byte takes the bits left above the six-bit groups. U+20AC has two continuations, so
  // 0xE0 | 2 gives E2, and the loop then adds 82 and AC.
  out.push_back(static_cast<char>(lead | (c >> (6 * continuation))));
  for (int i = continuation - 1; i >= 0; --i) out.push_back(static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F)));
}

}  // namespace

// The caller gets no sign that decoding stopped early at damaged UTF-8; isValidUtf8 finds out by
// comparing lengths and bytes.
std::u16string toUtf16(int encoding, const uint8_t* bytes, size_t length) {
  std::u16string out;
  if (!bytes) return out;
  size_t i = 0;
  while (i < length && bytes[i] != 0) {
    const uint8_t b = bytes[i];
    if (encoding != kUtf8 || b < 0x80) {
      PutUnit(out, DecodeByte(encoding, b));
      ++i;
      continue;
    }
    int continuation;
    uint32_t c;
    if ((b & 0xE0) == 0xC0) {
      continuation = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      continuation = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      continuation = 3;
      c = b & 0x07;
    } else if ((b & 0xFC) == 0xF8) {
      continuation = 4;
      c = b & 0x03;
    } else if ((b & 0xFE) == 0xFC) {
      continuation = 5;
      c = b & 0x01;
    } else {
      break;  // a stray continuation byte, 0xFE or 0xFF: the rest is dropped
    }
    if (b == 0xC0 || b == 0xC1) break;  // overlong two-byte forms
    // The sequence needs continuation + 1 bytes, and this check must come before the reads at i +
    // k. With two bytes left, a three-byte lead stops here.
    if (length - i <= static_cast<size_t>(continuation)) break;
    bool bad = false;
    for (int k = 1; k <= continuation; ++k) {
      // A zero byte fails this test too, so no sequence can run across the end of a stored string.
      if ((bytes[i + k] & 0xC0) != 0x80) bad = true;
    }
    if (bad) break;
    // An overlong form of three or more bytes: no payload in the lead and the first
    // continuation, and too little in the second to need this many bytes.
    if (continuation >= 2 && c == 0 && (bytes[i + 1] & 0x3F) == 0 &&
        (bytes[i + 2] & 0x3F) < (1u << (6 - continuation)))
      break;
    // For E2 82 AC, c goes from 2 to 0x82 to 0x20AC.
    for (int k = 1; k <= continuation; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    PutUnit(out, c);
    i += static_cast<size_t>(continuation) + 1;
  }
  return out;
}

std::string fromUtf16(int encoding, const char16_t* units, size_t count) {
  std::string out;
  if (!units) return out;
  for (size_t i = 0; i < count && units[i] != 0; ++i) {
    uint32_t c = units[i];
    // A valid pair is joined into one code point, so a narrow encoding gets one question mark for
    // it and not two. A surrogate without its partner goes on alone as its own value.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    EncodeCodePoint(encoding, c, out);
  }
  // A zero byte ends the result, as it would end a stored string.
  const size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return out;
}

std::string cp1252ToUtf8(const uint8_t* bytes, size_t length) {
  const std::u16string wide = toUtf16(kCp1252, bytes, length);
  return fromUtf16(kUtf8, wide.data(), wide.size());
}

std::string utf8ToCp1252(const char* text, size_t length) {
  const std::u16string wide = toUtf16(kUtf8, reinterpret_cast<const uint8_t*>(text), length);
  return fromUtf16(kCp1252, wide.data(), wide.size());
}

std::string latin1ToUtf8(const uint8_t* bytes, size_t length) {
  const std::u16string wide = toUtf16(kLatin1, bytes, length);
  return fromUtf16(kUtf8, wide.data(), wide.size());
}

// Unlike utf8ToCp1252, this has no place for U+20AC, which comes out as a question mark instead of
// 0x80.
std::string utf8ToLatin1(const char* text, size_t length) {
  const std::u16string wide = toUtf16(kUtf8, reinterpret_cast<const uint8_t*>(text), length);
  return fromUtf16(kLatin1, wide.data(), wide.size());
}

std::string utf16ToUtf8(const char16_t* units, size_t count) { return fromUtf16(kUtf8, units, count); }

std::string utf16BeToUtf8(const char16_t* units, size_t count) {
  std::u16string swapped;
  if (units) {
    for (size_t i = 0; i < count; ++i) {
      const char16_t u = units[i];
      // A unit read as 0xAC20 becomes 0x20AC. Zero stays zero when swapped, so fromUtf16 still
      // finds the terminator.
      swapped.push_back(static_cast<char16_t>(((u & 0xFF) << 8) | (u >> 8)));
    }
  }
  return fromUtf16(kUtf8, swapped.data(), swapped.size());
}

std::u16string utf8ToUtf16(const char* text, size_t length) {
  return toUtf16(kUtf8, reinterpret_cast<const uint8_t*>(text), length);
}

bool isValidUtf8(const uint8_t* bytes, size_t length) {
  if (!bytes) return length == 0;
  // The conversions stop at a zero byte, so only the n bytes before it can be compared with the
  // result.
  size_t n = 0;
  while (n < length && bytes[n] != 0) ++n;
  const std::u16string wide = toUtf16(kUtf8, bytes, n);
  const std::string back = fromUtf16(kUtf8, wide.data(), wide.size());
  // C3 28 stops the decoder at once and comes back as 0 bytes instead of 2; F4 80 80 80 comes back
  // as a single question mark.
  return back.size() == n && (n == 0 || std::memcmp(back.data(), bytes, n) == 0);
}

std::string utf8OrCp1252ToUtf8(const uint8_t* bytes, size_t length, bool strict) {
  if (isValidUtf8(bytes, length)) {
    size_t n = 0;
    while (n < length && bytes[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
  }
  if (strict) throw parseError();
  // Kept whole: the well-formed sequences as they are, every other byte as Windows-1252.
  bool mended = false;
  // The mended flag is not handed on. A caller that must report damage checks for itself, as
  // CountMendedFrames does with isValidUtf8.
  XStr text = TagValueText::FromUTF8(reinterpret_cast<const char*>(bytes), length, mended);
  return std::string(text.GetUTF8());
}

}  // namespace id3parser
