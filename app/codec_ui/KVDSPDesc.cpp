/*
 * Keeps the fixed catalogue of DSP effects and answers questions about them from their names
 * alone. listDSPs builds one sorted list on first use, and findDSP indexes those same shared
 * entries by path, so a change to an entry shows through both. The remaining methods compare names
 * with short fixed lists to decide where an effect may be used.
 */
#include "app/codec_ui/KVDSPDesc.h"

#include <algorithm>
#include <map>
#include <string>

#include "app/codec_ui/KVDSPSpec.h"

namespace {

// The effects of the module registry, by registry name.
constexpr const wchar_t* kRegistryEffects[] = {
    L"Bit Depth", L"CPU Throttle", L"Channel Count", L"Channel Mapper", L"Fade",
    L"Graphic Equalizer", L"ID Tag Processing", L"Karaoke (Voice, Instrument Removal)",
    L"Lowpass", L"Maximum Length", L"Preserve Source Attributes", L"ReplayGain",
    L"ReplayGain (Apply)", L"Resample", L"Trim Silence", L"Volume Normalize",
    L"Dynamic Range Compression", L"Audio CD - Hidden Track Silence Removal",
};

// Effects that act on the file rather than on the audio; a second one in a chain would
// repeat that act.
constexpr const wchar_t* kOncePerChain[] = {
    L"Preserve Source Attributes", L"Delete Source File", L"Multi-CPU Force",
    L"Play Sound After Conversion",
};

bool StartsWith(const XStr& text, const wchar_t* prefix) {
  return std::wstring_view(text.p).starts_with(prefix);
}

}  // namespace

// Both flags follow from the spelling: a leading underscore hides the entry, and "Audio CD -
// Hidden Track Silence Removal" counts as a CD effect. The blank ending each prefix keeps out
// names that merely begin with the same letters.
KVDSPDesc::KVDSPDesc(const wchar_t* registryName) : path(registryName), name(registryName) {
  hidden = path.p[0] == L'_';
  isAudioCD = StartsWith(path, L"Audio CD ") || StartsWith(path, L"CD ");
}

std::shared_ptr<KVDSPDesc> KVDSPDesc::makeVideoDSP(const wchar_t* videoName, bool enabled) {
  auto entry = std::make_shared<KVDSPDesc>(videoName);
  // The flags derived from the name are overwritten, so neither an underscore nor a CD prefix
  // matters here.
  entry->hidden = !enabled;
  entry->isAudioCD = false;
  return entry;
}

const std::vector<std::shared_ptr<KVDSPDesc>>& KVDSPDesc::listDSPs() {
  static const std::vector<std::shared_ptr<KVDSPDesc>> entries = [] {
    std::vector<std::shared_ptr<KVDSPDesc>> list;
    for (const wchar_t* effect : kRegistryEffects) list.push_back(std::make_shared<KVDSPDesc>(effect));
    // Code-point order: "CPU Throttle" comes before "Channel Count".
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::wstring_view(a->path.p) < std::wstring_view(b->path.p);
    });
    return list;
  }();
  return entries;
}

std::shared_ptr<KVDSPDesc> KVDSPDesc::findDSP(const wchar_t* wanted) {
  static const std::map<std::wstring, std::shared_ptr<KVDSPDesc>> byPath = [] {
    std::map<std::wstring, std::shared_ptr<KVDSPDesc>> map;
    for (const auto& entry : listDSPs()) map.emplace(entry->path.p, entry);
    return map;
  }();
  // Building a std::wstring from null for the lookup would be undefined behaviour.
  if (!wanted) return nullptr;
  const auto found = byPath.find(wanted);
  return found == byPath.end() ? nullptr : found->second;
}

bool KVDSPDesc::canAddDSP(const KVDSPDesc& entry, const std::vector<KVDSPSpec>& chain) {
  if (chain.empty()) return true;
  // Only an effect on the once-per-chain list is checked against the chain. A second "Preserve
  // Source Attributes" is refused, while a second "Fade" matches nothing in the list and is
  // accepted.
  for (const wchar_t* once : kOncePerChain) {
    if (entry.path.Compare(once) != 0) continue;
    for (const KVDSPSpec& spec : chain)
      if (spec.path.Compare(once) == 0) return false;
    return true;
  }
  return true;
}

bool KVDSPDesc::allowedInGrooveline() const {
  return name.Compare(L"Conditional Encoding") != 0 && name.Compare(L"Delete Source File") != 0 &&
         name.Compare(L"Preserve Source Attributes") != 0;
}

bool KVDSPDesc::allowedOutsideGrooveline() const { return name.Compare(L"Audio CD - Remove Gaps") != 0; }
