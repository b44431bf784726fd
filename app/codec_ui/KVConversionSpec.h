#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/codec_ui/KVDSPSpec.h"
#include "app/codec_ui/KVEncoderArgs.h"
#include "foundation/text/XStr.h"

class KVEncoderDesc;

// One file of a conversion job. The source and the multi-encoder's data are the
// caller's own objects; nothing here reads them.
struct KVConversionEntry {
  uint8_t justCopy = 0;
  uint8_t hadErrors = 0;
  std::any convertFrom;
  XStr urlTo;
  std::any userData;
  uint64_t sourceSizeBytes = 0;
  std::any multiEncData;
};

// One conversion job: the files, the encoder and its settings, the DSP chain, and the
// two texts they travel as. The DSP string holds one element "dspeffect" N per effect,
// numbered from 1, whose value is the effect's name, "=", and its argument text with
// every double quote written "{qt}"; the converter and the sync engine read it back the
// same way, so its form is fixed.
class KVConversionSpec {
 public:
  std::vector<KVConversionEntry> entries;
  std::shared_ptr<KVEncoderDesc> Encoder;
  std::optional<KVEncoderArgs> EncoderArgsV2;
  std::vector<KVDSPSpec> dspEffects;

  XStr dspString() const { return mergeDSPString(dspEffects); }
  void setDspString(const XStr& text) { dspEffects = splitDSPString(text); }
  // The encoder argument text, a blank when it is not empty, and the DSP string.
  XStr transmuterArgs() const;

  static XStr mergeDSPString(const std::vector<KVDSPSpec>& effects);
  static std::vector<KVDSPSpec> splitDSPString(const XStr& text);
  // Appends the effects of the text; numbering ends at the first missing number.
  static void splitDSPString(const XStr& text, std::vector<KVDSPSpec>& to);
  // The effects of the first text, then those of the second renumbered after them.
  static XStr combineDSPString(const XStr& first, const XStr& second);
};
