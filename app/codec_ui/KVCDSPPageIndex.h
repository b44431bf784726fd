#pragma once

#include <memory>

#include "app/codec_ui/KVCDSPPage.h"

class KVDSPDesc;

// The effect-chain editor's page factory: the settings page of an effect, by the
// effect's display name (compared exactly).
class KVCDSPPageIndex {
public:
  // A new page for the effect; null for an effect that has no page of its own.
  static std::unique_ptr<KVCDSPPage> createFor(const wchar_t* effectName);
  static std::unique_ptr<KVCDSPPage> createForObj(const KVDSPDesc* entry);
};
