#pragma once

#include <any>
#include <optional>
#include <vector>

#include "foundation/text/XStr.h"

// One effect of a DSP chain: the effect's catalogue name ("Resample") and its own
// argument text, an element=value list that may hold double quotes (empty when the
// effect has no settings).
class KVDSPSpec {
 public:
  KVDSPSpec() = default;
  KVDSPSpec(const XStr& effectPath, const XStr& effectArgs) : path(effectPath), args(effectArgs) {}

  // The pair as a two-element array (path, args).
  std::vector<XStr> data() const { return {path, args}; }
  // From exactly two elements, path then args; nothing for any other count.
  static std::optional<KVDSPSpec> initWithData(const std::vector<XStr>& data);
  // The same for a value of unknown kind: only a vector of two texts makes a spec.
  static std::optional<KVDSPSpec> initWithData(const std::any& data);

  bool operator==(const KVDSPSpec& other) const { return path == other.path && args == other.args; }

  XStr path;
  XStr args;
};

// The DSP string: the chain as the converter reads it, one numbered option per effect,
// -dspeffect1="Resample=-frequency={qt}44100{qt}" -dspeffect2="Fade=...". The settings
// text sits inside the option's own double quotes, so its double quotes travel as "{qt}".
class KVDSPList {
 public:
  static std::vector<KVDSPSpec> stringToDSPs(const wchar_t* text);
  // Appends the effects of the text to the chain; the numbering ends at the first missing
  // number.
  static void stringToDSPs(const wchar_t* text, std::vector<KVDSPSpec>& chain);
  static XStr dspsToString(const std::vector<KVDSPSpec>& chain);
};
