#pragma once

#include <vector>

#include "foundation/text/XStr.h"

// One effect of a DSP chain: the effect's catalogue name and its settings text.
struct KVDSPSpec {
  XStr path;
  XStr args;

  bool operator==(const KVDSPSpec& other) const {
    return path.Compare(other.path.p) == 0 && args.Compare(other.args.p) == 0;
  }
};

// The DSP string: the chain as the converter reads it, one numbered option per effect,
// -dspeffect1="Resample=-frequency={qt}44100{qt}" -dspeffect2="Fade=...". The settings
// text sits inside the option's own double quotes, so its double quotes travel as "{qt}".
class KVDSPList {
public:
  static std::vector<KVDSPSpec> stringToDSPs(const wchar_t* text);
  // Appends the effects of the text to the chain.
  static void stringToDSPs(const wchar_t* text, std::vector<KVDSPSpec>& chain);
  static XStr dspsToString(const std::vector<KVDSPSpec>& chain);
};
