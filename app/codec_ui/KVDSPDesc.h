#pragma once

#include <memory>
#include <vector>

#include "foundation/text/XStr.h"

struct KVDSPSpec;

// The user interface's catalogue of DSP effects: one entry per built-in effect, known by
// its registry name. Everything an entry says is derived from that name; nothing is
// loaded. Main thread only (the caches are filled on first use without a lock).
class KVDSPDesc {
public:
  explicit KVDSPDesc(const wchar_t* path);
  // An entry for an effect that is no module of this program, kept out of listDSPs.
  static std::shared_ptr<KVDSPDesc> makeVideoDSP(const wchar_t* name, bool enabled = true);

  // Every registry effect, sorted by name in code-point order; the same array every call.
  static const std::vector<std::shared_ptr<KVDSPDesc>>& listDSPs();
  // The entry of exactly that name (case counts), or null.
  static std::shared_ptr<KVDSPDesc> findDSP(const wchar_t* name);
  // Whether the chain may take one more of the effect: a few effects act once per file
  // and may stand in a chain only once.
  static bool canAddDSP(const KVDSPDesc& entry, const std::vector<KVDSPSpec>& chain);

  bool hidden = false;
  bool isAudioCD = false;
  XStr path;
  XStr name;

  bool allowedInGrooveline() const;
  bool allowedOutsideGrooveline() const;
};
