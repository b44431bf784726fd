// Naming templates: a template and a few tag items from the input go through the
// expander with and without slashes-to-dash, through the path form, and through the
// coloured description and its colour-markup reader. Properties: every call ends (the
// fuzzer's time limit catches a loop), results stay within the length cap, and the
// path form never climbs out of its folder or holds a control character.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "sync/naming/DynamicNaming.h"
#include "sync/KVStringTools.h"
#include "tags/NTag.h"

namespace {

const wchar_t* const kNames[] = {L"artist", L"album", L"album artist", L"title", L"track", L"disc",
                                 L"compilation", L"genre", L"origpath", L"source_date", L"year", L"[outfile]"};

XStr Text(FuzzedDataProvider& data, size_t maxBytes) {
  std::string bytes = data.ConsumeRandomLengthString(maxBytes);
  return XStr::FromUTF8N(bytes.data(), bytes.size());
}

void CheckPath(const std::wstring& path) {
  FUZZ_CHECK(path.size() <= DynamicNaming::kMaxChars);
  FUZZ_CHECK(path.empty() || path[0] != L'/');
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find(L'/', pos);
    if (slash == std::wstring::npos) slash = path.size();
    std::wstring component = path.substr(pos, slash - pos);
    FUZZ_CHECK(!component.empty() || path.empty());
    FUZZ_CHECK(component != L".." && component != L".");
    pos = slash + 1;
  }
  for (wchar_t c : path) FUZZ_CHECK(c >= 32 && c != 127);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool slashes = data.ConsumeBool();
  NTag tags;
  const int items = data.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < items; ++i) {
    const wchar_t* name = kNames[data.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    tags.AddTag(name, Text(data, 128).p);
  }
  XStr templ = Text(data, 512);

  XStrList extra{L"[outfile]"};
  XStr plain = DynamicNaming::Expand(templ, tags, &extra, slashes);
  FUZZ_CHECK(static_cast<size_t>(plain.Length()) <= DynamicNaming::kMaxChars);
  XStr path = DynamicNaming::ExpandPath(templ, tags, nullptr);
  CheckPath(path.p);

  XStr described = DynamicNaming::Describe(templ);
  KVStyledText styled = KVStringTools::importColorsW(described);
  for (const KVStyledRun& run : styled.runs) FUZZ_CHECK(!run.text.IsEmpty());
  (void)DynamicNaming::NeedsMetaFromFiles(templ);
  return 0;
}
