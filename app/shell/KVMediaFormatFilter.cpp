/*
 * Pairs the extensions of the decoder modules with their descriptions and looks up a path's format
 * by extension. The search runs in m_list, but the name and the switch come from formats_, so both
 * must keep the same order.
 */
#include "app/shell/KVMediaFormatFilter.h"

#include "engine/ModuleRegistry.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"

std::unique_ptr<KVMediaFormatFilter> KVMediaFormatFilter::create() {
  XStrList extensions;
  XStrList descriptions;
  ModuleRegistry::BuildOpenFileFilter(false, &extensions, &descriptions, nullptr);
  return withLists(extensions, descriptions);
}

std::unique_ptr<KVMediaFormatFilter> KVMediaFormatFilter::withLists(const XStrList& extensions,
                                                                    const XStrList& descriptions) {
  if (extensions.Count() != descriptions.Count()) return nullptr;
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<KVMediaFormatFilter> filter(new KVMediaFormatFilter());
  filter->m_list.lstExtension.Copy(extensions);
  filter->m_list.lstExtDescription.Copy(descriptions);
  // Entry i is built from item i of both lists; fileTypeOf relies on this.
  for (int64_t i = 0; i < extensions.Count(); ++i) {
    XStr extension(extensions.GetText(i));
    XStr name(descriptions.GetText(i));
    filter->formats_.emplace_back(extension.GetUTF8(), name.GetUTF8());
  }
  return filter;
}

void KVMediaFormatFilter::toggleAll(bool enabled) {
  for (auto& entry : formats_) entry.enabled = enabled;
}

std::string KVMediaFormatFilter::fileTypeOf(const std::string& path) const {
  const XStr extension = XPath::GetExtension(XStr::FromUTF8(path.c_str()));
  if (extension.IsEmpty()) return {};
  int64_t index = -1;
  if (!m_list.lstExtension.Find(extension.p, true, &index)) return {};
  // Callers can change formats() freely, so the index found in m_list may lie past its end.
  if (index < 0 || index >= static_cast<int64_t>(formats_.size())) return {};
  const auto& entry = formats_[static_cast<size_t>(index)];
  return entry.enabled ? entry.name() : std::string();
}
