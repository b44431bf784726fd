#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/clkVDSP.h"
#include "foundation/text/XStr.h"

// One effect of a conversion's DSP chain, from one numbered "dspeffect" option.
struct STDSPEffectEntry {
  XStr Name;
  XStr Settings;
  clkVDSP Effect;
  // The effect works block by block (its Get("IsLive") answered non-zero).
  bool Live = false;
  // Still to run inside the block loop; cleared once the effect has run while the
  // chain was pre-rendered into a file.
  bool InLiveChain = true;
};

// The DSP chain in option order. It owns its entries: clearing it destroys each
// effect's handle and with it the module instance.
class clDSPEffectList {
public:
  clDSPEffectList() = default;
  clDSPEffectList(const clDSPEffectList&) = delete;
  clDSPEffectList& operator=(const clDSPEffectList&) = delete;
  ~clDSPEffectList();

  STDSPEffectEntry& Add(const wchar_t* name, const wchar_t* settings);
  int64_t Count() const { return static_cast<int64_t>(entries.size()); }
  bool IsEmpty() const { return entries.empty(); }
  // Null when the index is out of range.
  STDSPEffectEntry* GetAt(int64_t index) const;
  // Exchanges two entries' places (the entries themselves stay where they are in memory).
  void Swap(int64_t first, int64_t second);
  void Clear();

private:
  std::vector<std::unique_ptr<STDSPEffectEntry>> entries;
};
