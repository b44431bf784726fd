#pragma once

#include <cstdint>

// How an ID3v2 writer treats the TPE2 (band / album artist) and TIT1 (content group)
// frames, as chosen per conversion by the "TPE2OptionOverride" and "TIT1OptionOverride"
// settings of the modules that write ID3v2. Each module that writes ID3v2 keeps one.
struct STID3v2Overrides {
  // 0 not set (as constructed), 1 the default handling, 2 the override.
  static constexpr int32_t NotSet = 0;
  static constexpr int32_t Default = 1;
  static constexpr int32_t Override = 2;

  int32_t TPE2Mode = NotSet;
  int32_t TIT1Mode = NotSet;
};
