#include "foundation/text/XStr2Number.h"

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "foundation/containers/XMemBuffer.h"

namespace {

constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// 2^63: the first scaled value a signed 64-bit integer cannot hold.
constexpr double kInt64Limit = 9223372036854775808.0;

// No double has a decimal digit beyond the 1074th place (2^-1074 is the smallest); more
// places would only be zeros, and a wild count would ask for gigabytes of them.
constexpr int kMaxDecimals = 1100;

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  return -1;
}

// Reads an optional sign and decimal digits behind leading spaces, wrapping modulo
// 2^64 as the callers ask.
uint64_t ReadDecimal(const wchar_t* text, bool allowMinus, bool& negative) {
  negative = false;
  if (!text)
    return 0;
  while (*text == L' ')
    ++text;
  if (*text == L'-') {
    if (!allowMinus)
      return 0;
    negative = true;
    ++text;
  } else if (*text == L'+') {
    ++text;
  }
  uint64_t value = 0;
  for (; IsDigit(*text); ++text)
    value = value * 10 + static_cast<uint64_t>(*text - L'0');
  return value;
}

// The digits of round(m x 10^decimals) for magnitudes a 64-bit integer cannot hold:
// the exact decimal expansion of the double, so huge values still print in full.
XStr WideDigits(double m, int decimals) {
  const int needed = std::snprintf(nullptr, 0, "%.*f", decimals, m);
  std::vector<char> text(static_cast<size_t>(needed) + 1);
  std::snprintf(text.data(), text.size(), "%.*f", decimals, m);
  XStr digits;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digits.AppendChar(static_cast<wchar_t>(c));
  }
  return digits;
}

}  // namespace

XStr XStr2Number::Int64_Str(int64_t value) {
  if (value >= 0)
    return UInt64_Str(static_cast<uint64_t>(value));
  // Negated as unsigned: the most negative value has no positive counterpart.
  XStr text(L"-");
  text += UInt64_Str(0 - static_cast<uint64_t>(value));
  return text;
}

XStr XStr2Number::Int_Str(int32_t value) {
  return Int64_Str(value);
}

XStr XStr2Number::UInt64_Str(uint64_t value) {
  wchar_t digits[21];
  int i = 20;
  digits[i] = 0;
  do {
    digits[--i] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  return XStr(digits + i);
}

XStr XStr2Number::UInt_Str(uint32_t value) {
  return UInt64_Str(value);
}

XStr XStr2Number::NumToHexStrFixed(uint64_t value, int digits) {
  XStr text;
  if (digits <= 0)
    return text;
  text.SetLength(digits, L'0', true);
  for (int i = 0; i < digits && i < 16; ++i)
    text.p[digits - 1 - i] = kHexDigits[(value >> (4 * i)) & 0xF];
  return text;
}

XStr XStr2Number::DWORD_HexStr(uint32_t value) {
  return NumToHexStrFixed(value, 8);
}

XStr XStr2Number::NumToHexStr(uint64_t value) {
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0)
    ++digits;
  return NumToHexStrFixed(value, digits);
}

XStr XStr2Number::Double_Str(double value, int decimals, bool keepTrailingZeros) {
  // No digits can stand for these; a word says what happened where a number was due.
  if (std::isnan(value))
    return XStr(L"nan");
  if (std::isinf(value))
    return XStr(value < 0 ? L"-inf" : L"inf");

  if (decimals < 0)
    decimals = 0;
  if (decimals > kMaxDecimals)
    decimals = kMaxDecimals;
  const double scale = std::pow(10.0, decimals);
  double m = std::fabs(value);
  // Below 1 the leading 1 keeps the zeros after the point as digits; it is turned
  // back into 0 once the text stands.
  const bool belowOne = m < 1;
  if (belowOne)
    m += 1;

  // The rounding adds 0.49, not 0.5: a scaled fraction of exactly .5 is cut off.
  const double scaled = m * scale + 0.49;
  XStr text = scaled < kInt64Limit
                  ? UInt64_Str(static_cast<uint64_t>(static_cast<int64_t>(scaled)))
                  : WideDigits(m, decimals);

  // m >= 1, so the text has at least decimals + 1 digits.
  text.InsertChar(L'.', text.NumChars - decimals);
  if (belowOne)
    text.p[0] -= 1;
  if (value < 0)
    text.Insert(L"-", 1);
  if (!keepTrailingZeros) {
    text.TrimTrailingChar(L'0');
    text.TrimTrailingChar(L'.');
  }
  return text;
}

int64_t XStr2Number::Str_Int64(const wchar_t* text) {
  bool negative;
  const uint64_t value = ReadDecimal(text, true, negative);
  return static_cast<int64_t>(negative ? 0 - value : value);
}

uint64_t XStr2Number::Str_UInt64(const wchar_t* text) {
  bool negative;
  return ReadDecimal(text, false, negative);
}

bool XStr2Number::Str_Bool(const wchar_t* text) {
  if (static_cast<uint32_t>(Str_Int64(text)) != 0)
    return true;
  return text && XStr::CompareStatic(text, L"tRue", 0, true) == 0;
}

uint64_t XStr2Number::HexStr_UInt64(const wchar_t* text) {
  uint64_t value = 0;
  if (!text)
    return 0;
  for (int d; (d = HexValue(*text)) >= 0; ++text)
    value = (value << 4) | static_cast<uint64_t>(d);
  return value;
}

uint32_t XStr2Number::HexStr_DWORD(const wchar_t* text) {
  return static_cast<uint32_t>(HexStr_UInt64(text));
}

bool XStr2Number::HexStrToByteArray(const wchar_t* text, unsigned char* bytes, size_t count) {
  const size_t length = text ? std::wcslen(text) : 0;
  if (length / 2 != count)
    return false;
  if (!bytes)
    return count == 0;
  for (size_t i = 0; i < count; ++i) {
    const wchar_t pair[3] = {text[2 * i], text[2 * i + 1], 0};
    bytes[i] = static_cast<unsigned char>(HexStr_UInt64(pair));
  }
  return true;
}

double XStr2Number::Str_Double(const wchar_t* text) {
  if (!text)
    return 0;
  while (*text == L' ')
    ++text;
  // Only the first word counts: "1.5 s" is 1.5.
  const wchar_t* end = text;
  while (*end && *end != L' ')
    ++end;
  if (text < end && *text == L'+')
    ++text;
  bool negative = false;
  if (text < end && *text == L'-') {
    negative = true;
    ++text;
  }
  double value = 0;
  for (; text < end && IsDigit(*text); ++text)
    value = value * 10 + (*text - L'0');
  if (text < end && *text == L'.') {
    // The fraction is the run of digits at the very end of the word, read backwards.
    double fraction = 0;
    for (const wchar_t* q = end - 1; q > text && IsDigit(*q); --q)
      fraction = (fraction + (*q - L'0')) / 10;
    value += fraction;
  }
  return negative ? -value : value;
}

double XStr2Number::Str_Double_Exp(const wchar_t* text) {
  if (!text)
    return 0;
  const wchar_t* e = std::wcschr(text, L'e');
  if (!e)
    e = std::wcschr(text, L'E');
  if (!e)
    return Str_Double(text);
  const XStr mantissaText(XStr(text).Left(static_cast<int>(e - text)));
  const double mantissa = Str_Double(mantissaText.p);
  // Zero stays zero whatever the exponent; 0 x 10^400 would otherwise be 0 x inf = NaN.
  if (mantissa == 0)
    return mantissa;
  return mantissa * std::pow(10.0, Str_Double(e + 1));
}

namespace {

// The value of the hex digits at the start of a group of `width` characters, read up
// to the first character that is not a hex digit.
uint32_t HexGroupValue(const wchar_t* group, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    const int d = HexValue(group[i]);
    if (d < 0)
      break;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return value;
}

// Longest text an XStr can hold (its count, the terminator included, is 32-bit).
constexpr size_t kMaxTextChars = 0x7FFFFFFE;

}  // namespace

XStr XStr2Number::BytesToHexStr(const void* bytes, size_t count) {
  XStr text;
  if (!bytes || count == 0 || count > kMaxTextChars / 2)
    return text;
  const auto* in = static_cast<const unsigned char*>(bytes);
  text.AllocBuffer(static_cast<int>(2 * count + 1));
  for (size_t i = 0; i < count; ++i) {
    text.p[2 * i] = kHexDigits[in[i] >> 4];
    text.p[2 * i + 1] = kHexDigits[in[i] & 0x0F];
  }
  text.p[2 * count] = 0;
  text.NumChars = static_cast<int32_t>(2 * count + 1);
  return text;
}

XMemBuffer XStr2Number::HexStrToBytes(const wchar_t* text) {
  XMemBuffer bytes;
  const size_t length = text ? std::wcslen(text) : 0;
  if (length % 2 != 0 || length == 0)
    return bytes;
  const size_t count = length / 2;
  if (!bytes.Alloc(count))
    return bytes;
  for (size_t i = 0; i < count; ++i)
    bytes.data[i] = static_cast<uint8_t>(HexGroupValue(text + 2 * i, 2));
  bytes.used = count;
  return bytes;
}

XStr XStr2Number::WideToHexStr(const wchar_t* text) {
  XStr hex;
  const size_t length = text ? std::wcslen(text) : 0;
  if (length == 0 || length > kMaxTextChars / 4)
    return hex;
  hex.AllocBuffer(static_cast<int>(4 * length + 1));
  for (size_t i = 0; i < length; ++i) {
    const auto unit = static_cast<uint32_t>(text[i]) & 0xFFFF;
    for (int d = 0; d < 4; ++d)
      hex.p[4 * i + d] = kHexDigits[(unit >> (12 - 4 * d)) & 0x0F];
  }
  hex.p[4 * length] = 0;
  hex.NumChars = static_cast<int32_t>(4 * length + 1);
  return hex;
}

XStr XStr2Number::HexStrToWide(const wchar_t* text) {
  XStr wide;
  const size_t length = text ? std::wcslen(text) : 0;
  if (length == 0 || length % 4 != 0)
    return wide;
  wide.AllocBuffer(static_cast<int>(length / 4 + 1));
  int32_t count = 0;
  for (size_t i = 0; i < length; i += 4) {
    const uint32_t unit = HexGroupValue(text + i, 4);
    if (unit != 0)
      wide.p[count++] = static_cast<wchar_t>(unit);
  }
  wide.p[count] = 0;
  wide.NumChars = count + 1;
  return wide;
}
