/*
 * Translates between a chain of effects and its numbered option text, and builds a single effect
 * from a two-element array. Both directions of the text form must agree on the numbering, the
 * first "=" as divider and the "{qt}" replacement.
 */
#include "app/codec_ui/KVDSPSpec.h"

#include "engine/pcm/KVElemValueList.h"

std::optional<KVDSPSpec> KVDSPSpec::initWithData(const std::vector<XStr>& data) {
  if (data.size() != 2) return std::nullopt;
  return KVDSPSpec(data[0], data[1]);
}

std::optional<KVDSPSpec> KVDSPSpec::initWithData(const std::any& data) {
  if (const auto* texts = std::any_cast<std::vector<XStr>>(&data)) return initWithData(*texts);
  return std::nullopt;
}

void KVDSPList::stringToDSPs(const wchar_t* text, std::vector<KVDSPSpec>& chain) {
  const KVElemValueList list(text ? text : L"");
  // The numbering ends at the first missing number: the converter reads no further.
  for (unsigned number = 1;; ++number) {
    const XStr name = XStr::PrintFStatic(L"dspeffect%u", number);
    std::optional<XStr> value = list.findValue(name.p);
    if (!value) break;
    KVDSPSpec spec;
    // Positions count from 1, and 0 means not found. In "Fade=x" the sign is at 5, so Left(4)
    // gives "Fade" and Mid(6) gives "x"; later equals signs stay in the arguments.
    const int equals = value->FindChar(L'=');
    // Without a name before the sign, or without a sign, the whole value becomes the path and args
    // stays empty.
    if (equals < 1) {
      spec.path = *value;
    } else {
      spec.path = value->Left(equals - 1);
      spec.args = value->Mid(equals + 1);
      spec.args.Replace(L"{qt}", L"\"");
    }
    chain.push_back(std::move(spec));
  }
}

std::vector<KVDSPSpec> KVDSPList::stringToDSPs(const wchar_t* text) {
  std::vector<KVDSPSpec> chain;
  stringToDSPs(text, chain);
  return chain;
}

XStr KVDSPList::dspsToString(const std::vector<KVDSPSpec>& chain) {
  XStr text;
  unsigned number = 0;
  for (const KVDSPSpec& spec : chain) {
    XStr args = spec.args;
    args.Replace(L"\"", L"{qt}");
    if (!text.IsEmpty()) text.Append(L" ");
    text.Append(XStr::PrintFStatic(L"-dspeffect%u=\"%s=%s\"", ++number, spec.path.p, args.p).p);
  }
  return text;
}
