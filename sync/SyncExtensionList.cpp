#include "sync/SyncExtensionList.h"

#include <cwchar>
#include <vector>

#include "sync/SyncSettingNames.h"

namespace {

constexpr const char* kListSettings[] = {"Copy1To1", "extexcluded", "AdditionalExt"};

bool IsSeparator(wchar_t c) { return c == L';' || c == L'\r' || c == L'\n'; }
// Spaces and tabs, and the other spaces of Unicode: a no-break space pasted from a web page
// is as blank as a space, and was once taken as part of the extension.
bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The suffixes that limit a "Copy1To1" entry to lossless or lossy sources, removed as the
// copy rule removes them: "LOSSLESS" first, with case, wherever it stands.
std::wstring WithoutKindSuffix(std::wstring entry) {
  for (const wchar_t* suffix : {L"LOSSLESS", L"LOSSY"}) {
    const size_t at = entry.find(suffix);
    if (at != std::wstring::npos) return entry.erase(at, std::wcslen(suffix));
  }
  return entry;
}

// The entries as written, trimmed, the empty ones dropped.
std::vector<std::wstring> Written(const wchar_t* value) {
  std::vector<std::wstring> entries;
  const std::wstring text(value ? value : L"");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    size_t first = start;
    size_t last = end;
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    if (last > first) entries.push_back(text.substr(first, last - first));
    start = end + 1;
  }
  return entries;
}

std::wstring WithDot(std::wstring entry) {
  if (entry.empty() || entry[0] != L'.') entry.insert(entry.begin(), L'.');
  return entry;
}

}  // namespace

XStrList SyncExtensionList::Entries(const wchar_t* value) {
  XStrList entries;
  for (const std::wstring& entry : Written(value)) entries.Add(WithDot(entry).c_str());
  return entries;
}

bool SyncExtensionList::IsListSetting(const std::string& name) {
  for (const char* list : kListSettings)
    if (SyncSettingNames::SameName(name, list)) return true;
  return false;
}

std::string SyncExtensionList::EntryFault(const std::string& setting, const XStr& entry) {
  std::wstring text(entry.p ? entry.p : L"");
  if (SyncSettingNames::SameName(setting, "Copy1To1")) {
    const std::wstring bare = WithoutKindSuffix(text);
    if (bare.size() <= 1 && bare.size() < text.size())
      return "is \"LOSSLESS\" or \"LOSSY\" without the extension it limits (\".m4aLOSSY\")";
    text = bare;
  }
  if (text.size() <= 1) return "is a dot alone";
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'*' || c == L'?') return "is a pattern, not an extension";
    if (c == L'/' || c == L'\\') return "holds a folder separator";
    if (c < 32 || c == 127 || IsBlank(c)) return "holds a blank or a control character";
    // A file's extension is what follows its last dot: ".tar.gz" or ".mp3,.flac" (a
    // list with the wrong separator) would match no file.
    if (c == L'.' && i > 0) return "holds a second dot (a file's extension is what follows its last dot)";
  }
  return std::string();
}

std::string SyncExtensionList::ValueFault(const std::string& setting, const wchar_t* value) {
  for (const std::wstring& entry : Written(value)) {
    const std::string fault = EntryFault(setting, XStr(WithDot(entry).c_str()));
    if (!fault.empty())
      return "\"" + setting + "\": the entry \"" + XStr(entry.c_str()).GetUTF8() + "\" " + fault +
             "; give file extensions, each with its dot, separated by \";\" (\".mp3;.flac\")";
  }
  return std::string();
}
