/*
 * Converts a job's DSP chain to and from text by handing the work to KVDSPList, and joins that
 * text to the encoder arguments.
 */
#include "app/codec_ui/KVConversionSpec.h"

XStr KVConversionSpec::transmuterArgs() const {
  XStr text = EncoderArgsV2 ? EncoderArgsV2->strArgs : XStr();
  if (!text.IsEmpty()) text.AppendChar(L' ');
  text += dspString();
  return text;
}

XStr KVConversionSpec::mergeDSPString(const std::vector<KVDSPSpec>& effects) {
  return KVDSPList::dspsToString(effects);
}

std::vector<KVDSPSpec> KVConversionSpec::splitDSPString(const XStr& text) {
  std::vector<KVDSPSpec> effects;
  splitDSPString(text, effects);
  return effects;
}

void KVConversionSpec::splitDSPString(const XStr& text, std::vector<KVDSPSpec>& to) {
  KVDSPList::stringToDSPs(text.p, to);
}

XStr KVConversionSpec::combineDSPString(const XStr& first, const XStr& second) {
  if (first.IsEmpty()) return second;
  if (second.IsEmpty()) return first;
  // Both texts are parsed into one list and written out again, so after two effects the second
  // text's dspeffect1 becomes dspeffect3.
  std::vector<KVDSPSpec> effects = splitDSPString(first);
  splitDSPString(second, effects);
  return mergeDSPString(effects);
}
