#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/text/XStr.h"

class XMemBuffer;

// Conversions between numbers and texts. Their output forms and their tolerance on
// input are part of every file and message format of the system, so they never fail:
// unreadable input gives 0 or the value of what was read before it.
class XStr2Number {
public:
  static XStr Int64_Str(int64_t value);
  static XStr Int_Str(int32_t value);
  static XStr UInt64_Str(uint64_t value);
  static XStr UInt_Str(uint32_t value);
  // Exactly `digits` upper-case hex digits of the low bits, leading zeros included.
  static XStr NumToHexStrFixed(uint64_t value, int digits);
  static XStr DWORD_HexStr(uint32_t value);
  // Upper-case hex digits without leading zeros, at least one.
  static XStr NumToHexStr(uint64_t value);
  // Fixed point: |value| x 10^decimals rounded by adding 0.49 and truncating, a '.'
  // before the last `decimals` digits, '-' for negative values; without
  // keepTrailingZeros, trailing zeros and then a bare '.' are removed. NaN gives "nan"
  // and the infinities "inf" and "-inf".
  static XStr Double_Str(double value, int decimals, bool keepTrailingZeros);

  // Leading spaces, an optional sign, decimal digits up to the first other character;
  // no overflow check (the value wraps modulo 2^64).
  static int64_t Str_Int64(const wchar_t* text);
  static int64_t Str_Int64(const XStr& text) { return Str_Int64(text.p); }
  // As Str_Int64, but a '-' sign gives 0.
  static uint64_t Str_UInt64(const wchar_t* text);
  static uint64_t Str_UInt64(const XStr& text) { return Str_UInt64(text.p); }
  // A non-zero number (low 32 bits) or "true" in any letter case.
  static bool Str_Bool(const wchar_t* text);
  static bool Str_Bool(const XStr& text) { return Str_Bool(text.p); }
  // Hex digits from the first character on; no prefix or spaces are skipped.
  static uint64_t HexStr_UInt64(const wchar_t* text);
  static uint64_t HexStr_UInt64(const XStr& text) { return HexStr_UInt64(text.p); }
  static uint32_t HexStr_DWORD(const wchar_t* text);
  static uint32_t HexStr_DWORD(const XStr& text) { return HexStr_DWORD(text.p); }
  // True when half the text length is count; then fills the count bytes, a pair each.
  static bool HexStrToByteArray(const wchar_t* text, unsigned char* bytes, size_t count);
  static bool HexStrToByteArray(const XStr& text, unsigned char* bytes, size_t count) {
    return HexStrToByteArray(text.p, bytes, count);
  }
  // Binary data as text: two upper-case hex digits per byte, in order.
  static XStr BytesToHexStr(const void* bytes, size_t count);
  // One byte per pair of characters, each pair read in either case up to its first
  // non-hex character (a pair starting with one gives 0). A text of odd length gives
  // an empty buffer.
  static XMemBuffer HexStrToBytes(const wchar_t* text);
  // Four upper-case hex digits per character; only the low 16 bits are written.
  static XStr WideToHexStr(const wchar_t* text);
  // One character per group of four hex digits, a group of value 0 adding nothing; a
  // length that is not a multiple of 4 gives the empty text.
  static XStr HexStrToWide(const wchar_t* text);
  // A decimal number without exponent; reading stops at the first space after the
  // number, so "1.5 s" reads as 1.5.
  static double Str_Double(const wchar_t* text);
  static double Str_Double(const XStr& text) { return Str_Double(text.p); }
  // Str_Double of the mantissa times ten to the Str_Double of the text after 'e'/'E'.
  static double Str_Double_Exp(const wchar_t* text);
  static double Str_Double_Exp(const XStr& text) { return Str_Double_Exp(text.p); }
};
