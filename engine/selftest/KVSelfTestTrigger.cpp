/*
 * Decides from small files whether a test window opens, and records the version of a finished run.
 * Paths are built from the trigger word by TriggerPath, which gives an empty text for an unusable
 * word, and ShouldShowEx and StampAppVer then return false.
 */
#include "engine/selftest/KVSelfTestTrigger.h"

#include <string>

#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/ProductInfo.h"

namespace {

bool IsPlainWord(const wchar_t* word) {
  if (word == nullptr || *word == 0) return false;
  const XStr text(word);
  return text.FindChar(L'/') == 0 && text != L"." && text != L"..";
}

XStr ApplicationVersion() { return XStr::FromUTF8(ProductInfo::Version()); }

}  // namespace

XStr KVSelfTestTrigger::TriggerPath(const wchar_t* trigger, const wchar_t* suffix) {
  const XStr folder = XPath::GetProgramDataFolder();
  if (folder.IsEmpty() || !IsPlainWord(trigger)) return XStr();
  XStr name(trigger);
  name += suffix ? suffix : L"";
  return XPath::Combine(folder, name.p);
}

XStr KVSelfTestTrigger::StampPath(const wchar_t* trigger) {
  return TriggerPath(trigger, (XStr(L".auto.version-") + XStr::FromUTF8(ProductInfo::Name()) + L".txt").p);
}

bool KVSelfTestTrigger::ShouldShowEx(const wchar_t* trigger) {
  const XStr once = TriggerPath(trigger, L".once");
  if (once.IsEmpty()) return false;
  // Tested first and deleted at once, so the request holds for one start even when a .force file
  // exists too.
  if (XPath::Exists(once)) {
    XPath::DeleteFile(once);
    return true;
  }
  if (XPath::Exists(TriggerPath(trigger, L".force"))) return true;
  if (!XPath::Exists(TriggerPath(trigger, L".auto"))) return false;
  XFile stamp;
  // A missing or unreadable stamp means that no finished run is known, so the window opens.
  if (!stamp.OpenRead(StampPath(trigger).p)) return true;
  XStr line;
  if (!stamp.ReadLine(line, false, true)) return true;
  return line != ApplicationVersion();
}

bool KVSelfTestTrigger::StampAppVer(const wchar_t* trigger) {
  const XStr path = StampPath(trigger);
  if (path.IsEmpty()) return false;
  const char* version = ProductInfo::Version();
  // Written without a line end; ShouldShowEx reads it back as the first line and compares it with
  // the running version.
  return XFile::WriteFile(path.p, version, static_cast<uint32_t>(std::char_traits<char>::length(version)));
}
