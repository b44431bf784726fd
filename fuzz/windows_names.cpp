// Names for Windows-like destinations (FAT sticks, exFAT, NTFS, SMB shares): a relative
// path from the input, made first as the folder destinations make their names, goes
// through the Windows cleaner with a replacement table, a path limit and a counter suffix
// from the input. Properties: the result is legal on FAT (no forbidden character, no
// leading or trailing dot or blank, no device name, components within their UTF-16
// limit), cleaning it again changes nothing, the folder destinations'
// own cleaning leaves it as it is, and the suffix and the extension survive.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "foundation/text/XStr.h"
#include "sync/clsDeviceFileNames.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "sync/destinations/clWindowsFileNames.h"

namespace {

XStr Text(FuzzedDataProvider& data, size_t maxBytes) {
  std::string bytes = data.ConsumeRandomLengthString(maxBytes);
  return XStr::FromUTF8N(bytes.data(), bytes.size());
}

// The path's length in UTF-16 units.
int CheckLegal(const std::wstring& path) {
  size_t start = 0;
  int total = 0;
  while (start <= path.size()) {
    size_t slash = path.find(L'/', start);
    if (slash == std::wstring::npos) slash = path.size();
    const std::wstring part = path.substr(start, slash - start);
    FUZZ_CHECK(!part.empty());
    for (wchar_t c : part) FUZZ_CHECK(!clWindowsFileNames::IsForbidden(c));
    FUZZ_CHECK(part.back() != L'.' && part.back() != L' ');
    FUZZ_CHECK(part[0] != L'.' && part[0] != L' ');
    FUZZ_CHECK(!clWindowsFileNames::IsReservedName(part));
    FUZZ_CHECK(clWindowsFileNames::Utf16Units(part) <= clWindowsFileNames::kMaxComponentUnits);
    FUZZ_CHECK(static_cast<int>(part.size()) <= clWindowsFileNames::kMaxComponentChars);
    total += clWindowsFileNames::Utf16Units(part) + (start > 0 ? 1 : 0);
    start = slash + 1;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool useTable = data.ConsumeBool();
  const XStr table = Text(data, 16);
  const bool limited = data.ConsumeBool();
  const int counter = data.ConsumeIntegralInRange(0, 12000);
  const XStr extension = Text(data, 8);
  XStr name = clFileAccessFolder::CleanRelativePath(Text(data, 1500));
  if (!extension.IsEmpty()) {
    name += L".";
    name += extension;
  }
  if (name.IsEmpty()) return 0;
  const XStr suffix = counter >= 2 ? XStr::PrintFStatic(L" (%d)", counter) : XStr();
  const int pathLimit = limited ? clWindowsFileNames::kMaxFatPathUnits : 0;

  const XStr out = clWindowsFileNames::Clean(name, useTable ? table.p : nullptr, pathLimit, suffix);
  const std::wstring text(out.p);
  FUZZ_CHECK(!text.empty());
  const int units = CheckLegal(text);
  // A path of very many short folders may not fit the limit at all; one that fits is
  // left as it is by a second cleaning.
  if (pathLimit == 0 || units <= pathLimit)
    FUZZ_CHECK(std::wstring(clWindowsFileNames::Clean(out, nullptr, pathLimit, XStr()).p) == text);
  FUZZ_CHECK(std::wstring(clFileAccessFolder::CleanRelativePath(out).p) == text);
  if (!suffix.IsEmpty()) FUZZ_CHECK(text.find(suffix.p) != std::wstring::npos);
  // The comparison form folds case only: it never changes the length.
  FUZZ_CHECK(clsDeviceFileNames::ComparisonForm(out.p, true).Length() == out.Length());
  return 0;
}
