// The settings text of the "ID Tag Processing" effect with its tag rules, and the tag
// file a tag script hands back.
//
// Input: the settings text (UTF-8) up to the first zero byte, then "name=value" lines
// (UTF-8, "\r" inside a value as the two characters backslash and r) that make the
// starting tags. The settings run over the tags through the whole effect with empty file
// names (so no art file is read or written and, with no script set up in the private
// settings, no program runs); the text also runs as a rule script of its own, and the
// tag lines are read as an exchange file. Properties: every step ends; the tags survive
// their raw blob; the letter-case modes keep a value's length and mode 2 leaves no a-z;
// an exchange file never yields binary data when its folder holds no "<n>.bin" file;
// and tags written as an exchange file read back item for item.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"
#include "tags/processing/clDSP_IDTagProcessing.h"
#include "tags/processing/clTagScript.h"

namespace {

// Items with these read back otherwise on purpose: escape texts decode, a leading
// byte-order mark is dropped, and a value naming the folder is taken as a file.
bool RoundTrips(const STInternalTag& item, const std::wstring& folder) {
  const std::wstring name(item.Name.p);
  const std::wstring value(item.Value.p);
  if (name.empty() || name[0] == 0xFEFF || item.Data.size > 0)
    return false;
  for (const std::wstring* text : {&name, &value}) {
    if (text->find(L"{_") != std::wstring::npos)
      return false;
    for (wchar_t c : *text)
      if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
        return false;
  }
  return value.compare(0, folder.size(), folder) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 16384)
    return -1;
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(bytes, 0, size));
  const size_t settingsSize = zero ? static_cast<size_t>(zero - bytes) : size;
  const XStr settings = XStr::FromUTF8N(reinterpret_cast<const char*>(bytes), settingsSize);
  const uint8_t* rest = zero ? zero + 1 : bytes + size;
  const size_t restSize = static_cast<size_t>(bytes + size - rest);

  NTag tags;
  {
    std::string lines(reinterpret_cast<const char*>(rest), restSize);
    size_t pos = 0;
    while (pos < lines.size()) {
      size_t end = lines.find('\n', pos);
      if (end == std::string::npos)
        end = lines.size();
      const std::string line = lines.substr(pos, end - pos);
      pos = end + 1;
      const size_t equals = line.find('=');
      XStr name = XStr::FromUTF8N(line.data(), equals == std::string::npos ? line.size() : equals);
      XStr value = equals == std::string::npos ? XStr() : XStr::FromUTF8N(line.data() + equals + 1,
                                                                          line.size() - equals - 1);
      value.Replace(L"\\r", L"\r");
      tags.AddTag(name.p, value.p);
    }
  }

  const STNStdReport silent = STNStdReport::Silent();
  clDSP_IDTagProcessing effect(silent);
  NTag processed(tags);
  effect.ProcessTags(processed, settings.p, XStr(), XStr());
  XMemBuffer blob;
  if (processed.ToRawData(blob)) {
    NTag back;
    back.FromRawData(blob.data, static_cast<int64_t>(blob.size));
    FUZZ_CHECK(back.Count() == processed.Count());
  }

  NTag ruled(tags);
  clDSP_IDTagProcessing::RunRuleScript(ruled, settings);

  for (int mode = 0; mode <= 5; ++mode) {
    const XStr changed = clDSP_IDTagProcessing::ChangeCase(settings, mode);
    FUZZ_CHECK(changed.Length() == settings.Length());
    if (mode == 2)
      for (int i = 0; i < changed.Length(); ++i)
        FUZZ_CHECK(!(changed.p[i] >= L'a' && changed.p[i] <= L'z'));
  }

  const std::wstring folder = fuzz::Widen(fuzz::ScratchFolder()) + L"/";
  NTag read;
  clTagScript::ReadExchangeFile(rest, restSize, XStr(folder.c_str()), read);
  for (int64_t i = 0; i < read.Count(); ++i)
    FUZZ_CHECK(read.GetAt(i)->Data.size == 0);

  // Written and read back: the same items, as far as they can stand in the file as text.
  NTag plain;
  for (int64_t i = 0; i < tags.Count(); ++i)
    if (RoundTrips(*tags.GetAt(i), folder))
      plain.AddTagItem(*tags.GetAt(i));
  XStr exchange;
  if (plain.Count() > 0 && clTagScript::WriteExchangeFile(plain, XStr(folder.c_str()), exchange)) {
    std::vector<uint8_t> file;
    FUZZ_CHECK(fuzz::ReadWholeFile(fuzz::ScratchFolder() + "/idtags.txt", file));
    NTag again;
    clTagScript::ReadExchangeFile(file.data(), file.size(), XStr(folder.c_str()), again);
    FUZZ_CHECK(again.Count() == plain.Count());
    for (int64_t i = 0; i < plain.Count(); ++i) {
      FUZZ_CHECK(again.GetAt(i)->Name == plain.GetAt(i)->Name);
      FUZZ_CHECK(again.GetAt(i)->Value == plain.GetAt(i)->Value);
    }
  }
  return 0;
}
