#pragma once
// clDSPArguments: an effect's settings text, read the way every effect reads it. The
// text is a list of -name=value items; names match in any case. A number or a word
// counts only when its key is present with a non-empty value; a flag counts by its
// presence alone.

#include <cstdint>

#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr.h"

class clDSPArguments {
public:
  explicit clDSPArguments(const wchar_t* settings);

  // The key is present, with or without a value.
  bool HasFlag(const wchar_t* key) const;
  // The key is present with a non-empty value, which goes to value.
  bool GetText(const wchar_t* key, XStr& value) const;
  // The number of the key read as a whole number (leading blanks, a sign, digits up to
  // the first other character; no digits give 0) and kept to 32 bits; fallback when
  // the key is absent or empty.
  int32_t GetInt(const wchar_t* key, int32_t fallback, bool* present = nullptr) const;
  double GetDouble(const wchar_t* key, double fallback, bool* present = nullptr) const;
  // The key's value holds the word, in exactly that case.
  bool ValueHasWord(const wchar_t* key, const wchar_t* word) const;

  // A level in decibels (full scale 0) as a fraction of full scale, never below 0.
  // The gain is computed over the 16-bit range, as the settings pages show it; the
  // result equals 10^(dB/20).
  static double DecibelsToLevel(double decibels);
  // The silence level of the "dbsilence" key: absent, empty and 0 all mean -54 dB.
  double SilenceLevel() const;

private:
  XListElementValue items;
};
