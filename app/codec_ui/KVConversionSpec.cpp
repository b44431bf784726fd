#include "app/codec_ui/KVConversionSpec.h"

#include "engine/pcm/KVElemValueList.h"
#include "foundation/text/XStr2Number.h"

namespace {

// A double quote inside the quoted value of an element is written this way, since the
// value's own quotes would otherwise end it.
constexpr const wchar_t* kQuote = L"{qt}";

XStr EffectElement(int number) { return XStr(L"dspeffect") + XStr2Number::Int64_Str(number); }

}  // namespace

XStr KVConversionSpec::transmuterArgs() const {
  XStr text = EncoderArgsV2 ? EncoderArgsV2->strArgs : XStr();
  if (!text.IsEmpty()) text.AppendChar(L' ');
  text += dspString();
  return text;
}

XStr KVConversionSpec::mergeDSPString(const std::vector<KVDSPSpec>& effects) {
  XStr text;
  int number = 1;
  for (const KVDSPSpec& effect : effects) {
    XStr args = effect.args;
    args.Replace(L"\"", kQuote);
    if (!text.IsEmpty()) text.AppendChar(L' ');
    text += L"-";
    text += EffectElement(number++);
    text += L"=\"";
    text += effect.path;
    text += L"=";
    text += args;
    text += L"\"";
  }
  return text;
}

std::vector<KVDSPSpec> KVConversionSpec::splitDSPString(const XStr& text) {
  std::vector<KVDSPSpec> effects;
  splitDSPString(text, effects);
  return effects;
}

void KVConversionSpec::splitDSPString(const XStr& text, std::vector<KVDSPSpec>& to) {
  const KVElemValueList list(text.p);
  for (int number = 1;; ++number) {
    std::optional<XStr> value = list.findValue(EffectElement(number).p);
    if (!value) return;
    const int equals = value->FindChar(L'=');
    if (equals == 0) {
      to.emplace_back(*value, XStr());
      continue;
    }
    XStr args = value->Mid(equals + 1);
    args.Replace(kQuote, L"\"");
    to.emplace_back(value->Left(equals - 1), args);
  }
}

XStr KVConversionSpec::combineDSPString(const XStr& first, const XStr& second) {
  if (first.IsEmpty()) return second;
  if (second.IsEmpty()) return first;
  std::vector<KVDSPSpec> effects = splitDSPString(first);
  splitDSPString(second, effects);
  return mergeDSPString(effects);
}

std::vector<KVDSPSpec> KVDSPList::stringToDSPs(const XStr& text) {
  KVConversionSpec spec;
  spec.setDspString(text);
  return spec.dspEffects;
}

XStr KVDSPList::dspsToString(const std::vector<KVDSPSpec>& effects) {
  KVConversionSpec spec;
  spec.dspEffects = effects;
  return spec.dspString();
}
