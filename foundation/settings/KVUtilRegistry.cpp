#include "foundation/text/KVUtil.h"

#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryTransaction.h"
#include "foundation/text/XStr.h"

namespace {
constexpr wchar_t kProductKey[] = L"Software\\Lindqvar\\Kavora";
constexpr wchar_t kHive[] = L"HKCU";
}  // namespace

XStr KVUtil::RegistryKey(const wchar_t* subKey) {
    XStr key(kProductKey);
    if (subKey && *subKey) key += subKey;
    return key;
}

const wchar_t* KVUtil::RegistryHive() { return kHive; }

void KVUtil::InstallDefaultSettings() {
    const XStr key = RegistryKey(nullptr);
    if (XRegistry::ValueExists(L"InstalledDefault", kHive, key.p)) return;
    // One write for all three, so that no process ever sees the marker without the values
    // it stands for.
    const XStr tagging = RegistryKey(L"\\Tagging");
    XRegistryTransaction defaults;
    defaults.SetDWORD(1, L"InstalledDefault", kHive, key.p);
    defaults.SetDWORD(3, L"Mp3TagDefault", kHive, tagging.p);
    defaults.SetDWORD(1, L"Mp3ID3v2UnicodeEncode", kHive, tagging.p);
    defaults.Commit();
}
