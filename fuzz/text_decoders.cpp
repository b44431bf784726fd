// The text decoders and the number parsers.
//
// Any bytes decode without harm as UTF-8, as kernel path bytes, as Windows-1252 and as
// 16-bit units, and any text goes through the number parsers. Where a conversion promises
// a round trip it is checked: valid UTF-8 comes back byte for byte through the wide text
// (and the decoder stops only at a fault, keeping everything before it); path bytes come
// back byte for byte whatever they are; every Windows-1252 byte but the five unassigned
// ones comes back; wide texts come back through UTF-8; and numbers, hex texts and hex
// bytes written by the system read back as the same values.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"

namespace {

// Strict UTF-8 (shortest forms, no surrogates, nothing above U+10FFFF); zero bytes not
// allowed.
bool IsValidUTF8(const uint8_t* s, size_t n, size_t* characters) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++count) {
    const uint8_t b = s[i];
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t c;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  if (characters) *characters = count;
  return true;
}

void CheckUTF8(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  XStr wide = XStr::FromUTF8N(bytes, size);
  FUZZ_CHECK(wide.Length() >= 0 && static_cast<size_t>(wide.Length()) <= size);
  // The decoder stops at the first fault: what it kept is the start of the bytes, and
  // encodes back to exactly that start.
  const std::string encoded = wide.GetUTF8();
  FUZZ_CHECK(encoded.size() <= size && std::memcmp(encoded.data(), bytes, encoded.size()) == 0);
  FUZZ_CHECK(XStr::FromUTF8N(encoded.data(), encoded.size()) == wide);

  size_t characters = 0;
  if (IsValidUTF8(data, size, &characters)) {
    FUZZ_CHECK(encoded.size() == size);
    FUZZ_CHECK(static_cast<size_t>(wide.Length()) == characters);
    // For valid UTF-8 the path decoder agrees with the text decoder.
    FUZZ_CHECK(XNativePath::Decode(bytes, size) == wide);
    FUZZ_CHECK(!XNativePath::HasEscapedBytes(wide.p));
    const std::string zeroTerminated(bytes, size);
    FUZZ_CHECK(XStr::FromUTF8(zeroTerminated.c_str()) == wide);
    FUZZ_CHECK(XStr(zeroTerminated.c_str(), true) == wide);
  }
}

void CheckNativePath(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t n = 0;
  while (n < size && data[n]) ++n;
  const XStr decoded = XNativePath::Decode(bytes, size);
  // Any bytes up to a zero come back exactly.
  FUZZ_CHECK(XNativePath::Encode(decoded.p) == std::string(bytes, n));
  FUZZ_CHECK(XNativePath::HasEscapedBytes(decoded.p) == !IsValidUTF8(data, n, nullptr));
  FUZZ_CHECK(XNativePath::Decode(std::string(bytes, n)) == decoded);
}

void CheckAnsi(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t n = 0;
  while (n < size && data[n]) ++n;
  XStr wide = XStr::FromAnsiN(bytes, size);
  FUZZ_CHECK(static_cast<size_t>(wide.Length()) == n);
  for (size_t i = 0; i < n; ++i) FUZZ_CHECK(wide.p[i] == XStrConv::AnsiToWide(data[i]));
  const std::string zeroTerminated(bytes, n);
  FUZZ_CHECK(XStr::FromAnsi(zeroTerminated.c_str()) == wide);
  FUZZ_CHECK(XStr(zeroTerminated.c_str(), false) == wide);
  // Every byte comes back but the five the code page leaves unassigned, which read as '_'.
  const char* back = wide.GetAnsi();
  FUZZ_CHECK(std::strlen(back) == n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    const bool unassigned = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    FUZZ_CHECK(static_cast<uint8_t>(back[i]) == (unassigned ? '_' : b));
  }
}

// The bytes as 32-bit units: every character with a UTF-8 form comes back through it,
// every 16-bit one through UTF-16, every one Windows-1252 holds through that.
void CheckWide(const uint8_t* data, size_t size) {
  std::vector<wchar_t> units;
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t u;
    std::memcpy(&u, data + i, 4);
    // Keep small values common: most texts are.
    if (data[i] & 1) u &= 0x1FFFFF;
    if (u == 0) continue;
    units.push_back(static_cast<wchar_t>(u));
  }
  units.push_back(0);
  XStr wide(units.data());

  std::vector<wchar_t> positive;
  std::vector<char16_t> low;
  for (wchar_t c : units) {
    if (c > 0) positive.push_back(c);
    if (c > 0 && c <= 0xFFFF) low.push_back(static_cast<char16_t>(c));
  }
  positive.push_back(0);
  low.push_back(0);

  const std::string utf8 = wide.GetUTF8();
  FUZZ_CHECK(XStr::FromUTF8N(utf8.data(), utf8.size()) == positive.data());

  // 16-bit units: each widened on its own and narrowed back to its low 16 bits.
  XStr fromUnits = XStr::FromUTF16(low.data());
  FUZZ_CHECK(static_cast<size_t>(fromUnits.Length()) == low.size() - 1);
  for (size_t i = 0; i + 1 < low.size(); ++i) FUZZ_CHECK(fromUnits.p[i] == static_cast<wchar_t>(low[i]));
  const char16_t* narrowed = wide.GetUTF16();
  for (int32_t i = 0; i < wide.NumChars; ++i)
    FUZZ_CHECK(narrowed[i] == static_cast<char16_t>(static_cast<uint32_t>(wide.p[i]) & 0xFFFF));

  const char* ansi = wide.GetAnsi();
  FUZZ_CHECK(std::strlen(ansi) == static_cast<size_t>(wide.Length()));
  for (int32_t i = 0; i < wide.Length(); ++i) {
    const char a = ansi[i];
    if (a != '_') FUZZ_CHECK(XStrConv::AnsiToWide(static_cast<unsigned char>(a)) == wide.p[i]);
  }

  // Four hex digits per character read back for characters of 16 bits.
  const std::vector<wchar_t> lowWide(low.begin(), low.end());
  const XStr lowText(lowWide.data());
  const XStr hex = XStr2Number::WideToHexStr(lowText.p);
  FUZZ_CHECK(hex.Length() == 4 * lowText.Length());
  FUZZ_CHECK(XStr2Number::HexStrToWide(hex.p) == lowText);

  // Path bytes of any wide text never hold a zero byte, which would cut the path short.
  const std::string native = XNativePath::Encode(wide.p);
  FUZZ_CHECK(std::strlen(native.c_str()) == native.size());
}

uint64_t Load64(const uint8_t* data, size_t size, size_t at) {
  uint64_t v = 0;
  for (size_t k = 0; k < 8; ++k) v |= static_cast<uint64_t>(at + k < size ? data[at + k] : 0) << (8 * k);
  return v;
}

void CheckNumbers(const uint8_t* data, size_t size) {
  const uint64_t u = Load64(data, size, 0);
  const int64_t s = static_cast<int64_t>(u);
  FUZZ_CHECK(XStr2Number::Str_Int64(XStr2Number::Int64_Str(s)) == s);
  FUZZ_CHECK(XStr2Number::Str_UInt64(XStr2Number::UInt64_Str(u)) == u);
  FUZZ_CHECK(XStr2Number::Str_Int64(XStr2Number::Int_Str(static_cast<int32_t>(u))) == static_cast<int32_t>(u));
  FUZZ_CHECK(XStr2Number::Str_UInt64(XStr2Number::UInt_Str(static_cast<uint32_t>(u))) == static_cast<uint32_t>(u));
  FUZZ_CHECK(XStr2Number::Str_Int64(XStr(static_cast<long long>(s))) == s);
  FUZZ_CHECK(XStr2Number::HexStr_UInt64(XStr2Number::NumToHexStr(u)) == u);
  FUZZ_CHECK(XStr2Number::HexStr_UInt64(XStr2Number::NumToHexStrFixed(u, 16)) == u);
  FUZZ_CHECK(XStr2Number::HexStr_DWORD(XStr2Number::DWORD_HexStr(static_cast<uint32_t>(u))) == static_cast<uint32_t>(u));
  FUZZ_CHECK(XStr2Number::NumToHexStrFixed(u, 16).Length() == 16);
  FUZZ_CHECK(XStr2Number::Str_Bool(XStr2Number::Int64_Str(s)) == (static_cast<uint32_t>(u) != 0));

  // Fixed point: the value to within half a unit of the last decimal written, and the
  // precision a double holds.
  double d;
  std::memcpy(&d, &u, sizeof d);
  const int decimals = size > 8 ? data[8] % 19 : 7;
  const bool keepZeros = size > 9 && (data[9] & 1);
  const XStr text = XStr2Number::Double_Str(d, decimals, keepZeros);
  if (std::isfinite(d)) {
    const double back = XStr2Number::Str_Double(text);
    const double tolerance = 0.51 * std::pow(10.0, -decimals) + (std::fabs(d) + 1) * 1e-12;
    FUZZ_CHECK(std::fabs(back - d) <= tolerance);
    FUZZ_CHECK(XStr2Number::Str_Double_Exp(text) == back);
    if (keepZeros && decimals > 0) {
      const int point = text.FindChar(L'.');
      FUZZ_CHECK(point != 0 && text.Length() - point == decimals);
    }
  } else {
    FUZZ_CHECK(text == (std::isnan(d) ? L"nan" : (d < 0 ? L"-inf" : L"inf")));
  }

  // Bytes as hex and back.
  const XStr hex = XStr2Number::BytesToHexStr(data, size);
  FUZZ_CHECK(hex.Length() == static_cast<int>(2 * size));
  FUZZ_CHECK(XStr(data, static_cast<unsigned>(size)) == hex);
  if (size > 0) {
    const XMemBuffer bytes = XStr2Number::HexStrToBytes(hex.p);
    FUZZ_CHECK(bytes.used == size && std::memcmp(bytes.data, data, size) == 0);
    std::vector<unsigned char> array(size);
    FUZZ_CHECK(XStr2Number::HexStrToByteArray(hex.p, array.data(), size));
    FUZZ_CHECK(std::memcmp(array.data(), data, size) == 0);
  }
}

// Any text through every parser.
void CheckParsers(const XStr& text) {
  XStr2Number::Str_Int64(text);
  XStr2Number::Str_UInt64(text);
  XStr2Number::Str_Bool(text);
  XStr2Number::HexStr_UInt64(text);
  XStr2Number::HexStr_DWORD(text);
  const double d = XStr2Number::Str_Double(text);
  const double e = XStr2Number::Str_Double_Exp(text);
  (void)d;
  (void)e;
  const size_t length = static_cast<size_t>(text.Length());
  const XMemBuffer bytes = XStr2Number::HexStrToBytes(text.p);
  FUZZ_CHECK(bytes.used == (length % 2 == 0 ? length / 2 : 0));
  const XStr wide = XStr2Number::HexStrToWide(text.p);
  FUZZ_CHECK(static_cast<size_t>(wide.Length()) <= length / 4);
  std::vector<unsigned char> array(length / 2 + 1);
  FUZZ_CHECK(XStr2Number::HexStrToByteArray(text.p, array.data(), length / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  CheckUTF8(data, size);
  CheckNativePath(data, size);
  CheckAnsi(data, size);
  CheckWide(data, size);
  CheckNumbers(data, size);
  CheckParsers(XNativePath::Decode(reinterpret_cast<const char*>(data), size));
  CheckParsers(XStr::FromAnsiN(reinterpret_cast<const char*>(data), size));
  return 0;
}
