/*
 * Looks up items of a settings text by name and converts their values. The number and word readers
 * all go through GetText, so a missing key and an empty value look the same to them. SilenceLevel
 * chains GetDouble into DecibelsToLevel.
 */
#include "dsp/clDSPArguments.h"

#include <cfloat>
#include <cmath>

#include "foundation/text/XStr2Number.h"

namespace {
// 20 * log10(65535): full scale of a 16-bit sample in decibels.
constexpr double kFullScale16dB = 96.32946607530499;
constexpr double kDefaultSilenceDB = -54.0;
}  // namespace

clDSPArguments::clDSPArguments(const wchar_t* settings) : items(settings ? settings : L"", 1) {}

bool clDSPArguments::HasFlag(const wchar_t* key) const { return items.Exists(key, true); }

bool clDSPArguments::GetText(const wchar_t* key, XStr& value) const {
  XStr found;
  if (!items.GetValue(key, found, true) || found.IsEmpty())
    return false;
  // Written only on success, so a failed lookup leaves the caller's string as it was.
  value = found;
  return true;
}

int32_t clDSPArguments::GetInt(const wchar_t* key, int32_t fallback, bool* present) const {
  XStr value;
  const bool have = GetText(key, value);
  if (present)
    *present = have;
  if (!have)
    return fallback;
  // Wraps to the low 32 bits instead of clamping, so 4294967297 becomes 1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(XStr2Number::Str_Int64(value))));
}

double clDSPArguments::GetDouble(const wchar_t* key, double fallback, bool* present) const {
  XStr value;
  const bool have = GetText(key, value);
  if (present)
    *present = have;
  return have ? XStr2Number::Str_Double(value) : fallback;
}

bool clDSPArguments::ValueHasWord(const wchar_t* key, const wchar_t* word) const {
  XStr value;
  return GetText(key, value) && value.Find(word, 1, false) > 0;
}

double clDSPArguments::DecibelsToLevel(double decibels) {
  // For -54 the power is about 130.8, which over 65535 gives about 0.002.
  const double level = std::pow(10.0, (decibels + kFullScale16dB) / 20.0) * 100.0 / 65535.0 / 100.0;
  if (!(level > 0.0))  // also not-a-number
    return 0.0;
  // A power that overflows to infinity becomes DBL_MAX, so the result is always finite.
  return std::isfinite(level) ? level : DBL_MAX;
}

double clDSPArguments::SilenceLevel() const {
  double decibels = GetDouble(L"dbsilence", kDefaultSilenceDB);
  if (decibels == 0.0)
    decibels = kDefaultSilenceDB;
  return DecibelsToLevel(decibels);
}
