/*
 * Describes the installed encoders for the user interface and fills pop-up menus with them. Each
 * listing starts from the module registry, where initWithPath briefly creates every encoder to ask
 * for its properties; the narrower listings then filter out hidden or special-purpose entries.
 * Lookups by name and the picker methods build on those listings, and fromMenuItem gets back the
 * entry that makeMenuItem attached. Nothing is cached, so each listing repeats the work and
 * returns new objects.
 */
#include "app/codec_ui/KVEncoderDesc.h"

#include <algorithm>
#include <cwchar>

#include "app/codec_ui/KVEncoderInstance.h"
#include "app/kit/PopUpButton.h"
#include "app/shell/KVCCodecLogos.h"
#include "engine/ModuleRegistry.h"
#include "engine/clkVEncoder.h"
#include "foundation/containers/XStrList.h"
#include "foundation/settings/AppLog.h"
#include "foundation/settings/XRegistry.h"

namespace {

constexpr const wchar_t* kHiddenEncoders = L"HiddenEncoders";

// The registry name as a file URL, the way the log lines name an encoder.
XStr AsFileURL(const XStr& name) { return XStr(L"file://") + name; }

void LogAbout(const wchar_t* format, const XStr& name) {
  AppLog::WriteW((XStr::PrintFStatic(format, AsFileURL(name).p) + L"\n").p);
}

bool Contains(const std::vector<XStr>& names, const XStr& name) {
  return std::any_of(names.begin(), names.end(), [&](const XStr& n) { return n == name; });
}

// The last path component without its extension; the registry names have neither.
XStr DisplayName(const XStr& path) {
  XStr name = path;
  const int slash = name.FindCharReverse(L'/');
  // Positions count from 1, with 0 for not found. For "a/b.ext" the slash at 2 leaves "b.ext", and
  // the dot at 2 then leaves "b".
  if (slash != 0) name = name.Mid(slash + 1);
  const int dot = name.FindCharReverse(L'.');
  // A dot in first place is kept, since cutting there would leave an empty name.
  if (dot > 1) name = name.Left(dot - 1);
  return name;
}

}  // namespace

KVEncoderDesc::Ptr KVEncoderDesc::initWithPath(const XStr& registryName) {
  auto entry = std::make_shared<KVEncoderDesc>();
  entry->path = registryName;
  entry->name = DisplayName(registryName);
  entry->haveSettings = true;
  // The length test comes first because an empty name would make the last index -1.
  entry->isSpecialPurpose = entry->name.Length() >= 2 && entry->name.p[0] == L'[' &&
                            entry->name.p[entry->name.Length() - 1] == L']';
  // An entry exists only for an encoder that both loads and can be created. The instance serves
  // just to answer the queries below and is destroyed before the entry is returned.
  clkVEncoder encoder;
  if (!encoder.LoadRecord(registryName.p)) {
    LogAbout(L"Could not load encoder: %s", registryName);
    return nullptr;
  }
  const STNStdReport report{};
  if (!encoder.CreateInstance(report)) {
    LogAbout(L"Could not create encoder: %s", registryName);
    return nullptr;
  }
  STModuleValue value{};
  // A missing extension is only logged: the entry is still returned, with formatExtension unset
  // and outputsFiles at its default.
  if (encoder.Get(L"Extension", &value) && value.Text1) {
    entry->formatExtension = XStr(value.Text1);
    // An encoder reporting this special extension counts as one that writes no files.
    entry->outputsFiles = entry->formatExtension->Comparei(L".iGnore") != 0;
  } else {
    LogAbout(L"Could not get encoder's extension: %s", registryName);
  }
  STModuleValue same{};
  // What counts is whether the encoder answers to this name; the value it fills in is not looked
  // at. The same holds for the next query.
  entry->disableSameFolder = encoder.Get(L"DisableSameFolder", &same) != 0;
  STModuleValue folder{};
  entry->disableConvertToFolder = encoder.Get(L"DisableConvertToFolder", &folder) != 0;
  encoder.DestroyInstance();
  return entry;
}

std::vector<KVEncoderDesc::Ptr> KVEncoderDesc::listEncoders_includeHidden() {
  XStrList names;
  ModuleRegistry::ListEncoders(names);
  std::vector<XStr> sorted;
  for (int64_t i = 0; i < names.Count(); ++i) sorted.emplace_back(names.GetText(i));
  // Sorted by wide-character value, so case matters here, unlike in the menu order made by
  // sortEncoderNames.
  std::sort(sorted.begin(), sorted.end(), [](const XStr& a, const XStr& b) { return std::wcscmp(a.p, b.p) < 0; });
  std::vector<Ptr> entries;
  for (const XStr& name : sorted)
    if (Ptr entry = initWithPath(name)) entries.push_back(std::move(entry));
  return entries;
}

std::vector<KVEncoderDesc::Ptr> KVEncoderDesc::listEncoders() {
  const std::vector<XStr> hidden = hiddenEncoderNames();
  std::vector<Ptr> entries;
  // Moving entries out is fine because the list is a temporary that nobody else holds.
  for (Ptr& entry : listEncoders_includeHidden())
    if (!Contains(hidden, entry->name)) entries.push_back(std::move(entry));
  return entries;
}

std::vector<KVEncoderDesc::Ptr> KVEncoderDesc::listEncoders_dropSpecial() {
  std::vector<Ptr> entries;
  for (Ptr& entry : listEncoders())
    if (!entry->isSpecialPurpose) entries.push_back(std::move(entry));
  return entries;
}

std::vector<XStr> KVEncoderDesc::hiddenEncoderNames() {
  XStr stored;
  XRegistry::GetString(stored, kHiddenEncoders);
  std::vector<XStr> names;
  // Without this return, an empty setting would come back as one empty name.
  if (stored.IsEmpty()) return names;
  int start = 1;
  for (;;) {
    // For "A:B" the colon is at 2, so Mid(1, 1) takes "A"; the search resumes at 3, finds no
    // colon, and the rest, "B", is the last name.
    const int colon = stored.FindChar(L':', start);
    if (colon == 0) {
      names.push_back(stored.Mid(start));
      return names;
    }
    names.push_back(stored.Mid(start, colon - 1));
    start = colon + 1;
  }
}

// A name must not contain a colon, because hiddenEncoderNames splits the stored text at each one.
void KVEncoderDesc::setHiddenEncoderNames(const std::vector<XStr>& names) {
  XStr joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.AppendChar(L':');
    joined += names[i];
  }
  XRegistry::SetString(joined.p, kHiddenEncoders);
}

// Searches the visible encoders only, so a hidden one is not found. Each call creates every
// encoder anew; for repeated lookups, fetch a list once and use the overload that takes it.
KVEncoderDesc::Ptr KVEncoderDesc::findEncoder(const XStr& name) { return findEncoder(name, listEncoders()); }

KVEncoderDesc::Ptr KVEncoderDesc::findEncoder(const XStr& name, const std::vector<Ptr>& list) {
  for (const Ptr& entry : list)
    if (entry && entry->name == name) return entry;
  return nullptr;
}

std::optional<XStr> KVEncoderDesc::formatExtensionOf(const XStr& name) {
  // Unset covers both an encoder that is not found, hidden ones included, and one that reported no
  // extension.
  Ptr entry = findEncoder(name);
  return entry ? entry->formatExtension : std::nullopt;
}

KVEncoderDesc::Ptr KVEncoderDesc::makeMultiEncoder() {
  // The path stays unset because no single module stands behind this entry, and instantiate
  // therefore returns null for it.
  auto entry = std::make_shared<KVEncoderDesc>();
  entry->name = kMultiEncoder;
  entry->isSpecialPurpose = true;
  entry->disableConvertToFolder = true;
  entry->disableSameFolder = true;
  return entry;
}

KVEncoderDesc::Ptr KVEncoderDesc::makeVideoCodec(const XStr& name, const XStr& extension, bool configurable) {
  auto entry = std::make_shared<KVEncoderDesc>();
  entry->name = name;
  entry->formatExtension = extension;
  entry->outputsFiles = true;
  entry->haveSettings = configurable;
  return entry;
}

void KVEncoderDesc::sortEncoderNames(std::vector<Ptr>& entries) {
  // Entries must not be null, as the comparison dereferences them. The stable sort keeps names
  // that compare equal in their given order.
  std::stable_sort(entries.begin(), entries.end(), [](const Ptr& a, const Ptr& b) { return a->name.Comparei(b->name.p) < 0; });
}

void KVEncoderDesc::sortEncoderNames(std::vector<XStr>& names) {
  std::stable_sort(names.begin(), names.end(), [](const XStr& a, const XStr& b) { return a.Comparei(b.p) < 0; });
}

std::unique_ptr<KVEncoderInstance> KVEncoderDesc::instantiate() const {
  if (!path || isMultiEncoder()) return nullptr;
  return KVEncoderInstance::initWithPath(*path);
}

void KVEncoderDesc::makeMenuItem(ob::kit::PopUpButton& picker, const Ptr& entry) {
  const std::string title = XStr(entry->name).GetUTF8();
  // The item carries the shared pointer itself, stored as exactly the type Ptr, which fromMenuItem
  // needs to get it back.
  const int index = picker.addItem(title, entry);
  const ob::kit::Image logo = KVCCodecLogos::comboBoxLogoOfCodec(title);
  if (!logo.isNull()) picker.setItemImage(index, logo);
}

void KVEncoderDesc::setupEncoderPicker(ob::kit::PopUpButton& picker, const std::vector<Ptr>& encoders) {
  Ptr multi;
  std::vector<Ptr> ordinary;
  std::vector<Ptr> special;
  for (const Ptr& entry : encoders) {
    if (!entry) continue;
    // The multi-encoder is tested first because makeMultiEncoder also marks it special-purpose;
    // otherwise it would land in the group at the bottom.
    if (entry->isMultiEncoder())
      multi = entry;
    else if (entry->isSpecialPurpose)
      special.push_back(entry);
    else
      ordinary.push_back(entry);
  }
  sortEncoderNames(ordinary);
  sortEncoderNames(special);
  // The menu reads multi-encoder, ordinary encoders, special-purpose ones. Separators are added
  // only along with the first or last group, so a list of ordinary encoders gets none.
  if (multi) {
    makeMenuItem(picker, multi);
    picker.addSeparator();
  }
  for (const Ptr& entry : ordinary) makeMenuItem(picker, entry);
  if (!special.empty()) {
    picker.addSeparator();
    for (const Ptr& entry : special) makeMenuItem(picker, entry);
  }
}

void KVEncoderDesc::setupEncoderPickerWith(ob::kit::PopUpButton& picker, const std::vector<XStr>& names) {
  std::vector<Ptr> chosen;
  // The choice is made among visible encoders, so names that are hidden or not installed are
  // passed over without a message.
  for (Ptr& entry : listEncoders())
    if (Contains(names, entry->name)) chosen.push_back(std::move(entry));
  setupEncoderPicker(picker, chosen);
}

void KVEncoderDesc::setupEncoderPickerSuppress(ob::kit::PopUpButton& picker, const std::vector<XStr>& names) {
  std::vector<Ptr> chosen;
  for (Ptr& entry : listEncoders())
    if (names.empty() || !Contains(names, entry->name)) chosen.push_back(std::move(entry));
  setupEncoderPicker(picker, chosen);
}

KVEncoderDesc::Ptr KVEncoderDesc::fromMenuItem(const ob::kit::PopUpButton& picker, int index) {
  if (index < 0 || index >= picker.count()) return nullptr;
  // The pointer form of any_cast gives null instead of throwing when an item holds something other
  // than a Ptr.
  if (const Ptr* entry = std::any_cast<Ptr>(&picker.representedObjectAt(index))) return *entry;
  return nullptr;
}
