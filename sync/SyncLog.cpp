#include "sync/SyncLog.h"


#include <vector>

#include "foundation/files/XFile.h"

namespace {

// The text as UTF-16 code units, one per wchar_t, ready for XFile::WriteLineW.
std::vector<wchar_t> Utf16Units(const XStr& text) {
  std::vector<wchar_t> units;
  if (text.p) {
    for (const wchar_t* p = text.p; *p; ++p) {
      const uint32_t c = static_cast<uint32_t>(*p);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        const uint32_t v = c - 0x10000;
        units.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
        units.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
      } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        units.push_back(static_cast<wchar_t>(0xFFFD));
      } else {
        units.push_back(static_cast<wchar_t>(c));
      }
    }
  }
  units.push_back(0);
  return units;
}

void Append(XFile* log, const XStr& text, bool lineEnd) {
  if (!log || log->Fd < 0) return;
  // Lines always go to the end, whoever else wrote to the file in between.
  log->Seek(0, 1);  // origin 1: from the end
  const std::vector<wchar_t> units = Utf16Units(text);
  log->WriteLineW(units.data(), lineEnd);
}

}  // namespace

bool SyncLog::OpenForAppend(XFile& log, const wchar_t* path) {
  log.Close();
  if (!path || !*path) return false;
  if (!log.Open(path, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, true)) return false;
  bool failed = false;
  const int64_t size = log.GetSize(&failed);
  if (failed) {
    log.Close();
    return false;
  }
  if (size == 0) log.WriteUTF16BOM();
  log.Seek(0, 1);
  return true;
}

void SyncLog::WriteLine(XFile* log, const XStr& text) { Append(log, text, true); }

void SyncLog::WriteText(XFile* log, const XStr& text) { Append(log, text, false); }

void SyncLog::WriteBoth(XFile* summary, XFile* detailed, const XStr& text) {
  WriteLine(summary, text);
  WriteLine(detailed, text);
}
