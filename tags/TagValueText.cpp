#include "tags/TagValueText.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"

namespace TagValueText {

namespace {

// The length of the well-formed UTF-8 sequence at s[0] (at most `left` bytes), with its
// value; 0 when none starts there. Overlong forms, surrogates and values past U+10FFFF
// are no sequence: their bytes read as Latin-1 one by one.
size_t Sequence(const unsigned char* s, size_t left, uint32_t& value) {
  const unsigned char lead = s[0];
  size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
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
    return 0;
  }
  if (left < n)
    return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = s[k];
    if (c < low || c > high)
      return 0;
    value = (value << 6) | (c & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return n;
}

// A byte that begins no UTF-8 sequence: its Windows-1252 character (Latin-1 with the
// printable characters Windows puts at 0x80-0x9F), or for the five bytes that code page
// leaves unassigned the Latin-1 control of the same number, so no byte turns into another.
wchar_t ByteAsCharacter(unsigned char b) {
  const wchar_t c = XStrConv::AnsiToWide(b);
  return c == L'_' && b != '_' ? static_cast<wchar_t>(b) : c;
}

}  // namespace

XStr FromUTF8(const char* bytes, size_t length, bool& mended) {
  XStr text;
  if (bytes == nullptr || length == 0)
    return text;
  // A wide text counts its characters in an int.
  length = std::min<size_t>(length, INT32_MAX / 2);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  std::vector<wchar_t> wide;
  wide.reserve(length + 1);
  size_t i = 0;
  while (i < length && s[i] != 0) {
    if (s[i] < 0x80) {
      wide.push_back(static_cast<wchar_t>(s[i]));
      ++i;
      continue;
    }
    uint32_t value = 0;
    const size_t n = Sequence(s + i, length - i, value);
    if (n == 0) {
      wide.push_back(ByteAsCharacter(s[i]));
      mended = true;
      ++i;
      continue;
    }
    wide.push_back(static_cast<wchar_t>(value));
    i += n;
  }
  wide.push_back(0);
  text.Set(wide.data(), static_cast<int>(wide.size()));
  return text;
}

XStr MendedWarning(int count) {
  return XStr(L"Warning: ") + XStr2Number::Int64_Str(count) +
         (count == 1 ? XStr(L" tag value holds bytes") : XStr(L" tag values hold bytes")) +
         L" that are not UTF-8; those bytes were read as Windows-1252 and nothing was cut.";
}

}  // namespace TagValueText
