#include "engine/transmuter/clDSPEffectList.h"

#include <utility>

clDSPEffectList::~clDSPEffectList() {
  Clear();
}

STDSPEffectEntry& clDSPEffectList::Add(const wchar_t* name, const wchar_t* settings) {
  auto entry = std::make_unique<STDSPEffectEntry>();
  entry->Name = name ? name : L"";
  entry->Settings = settings ? settings : L"";
  entries.push_back(std::move(entry));
  return *entries.back();
}

STDSPEffectEntry* clDSPEffectList::GetAt(int64_t index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  return entries[static_cast<size_t>(index)].get();
}

void clDSPEffectList::Swap(int64_t first, int64_t second) {
  if (first < 0 || second < 0 || first >= Count() || second >= Count())
    return;
  std::swap(entries[static_cast<size_t>(first)], entries[static_cast<size_t>(second)]);
}

void clDSPEffectList::Clear() {
  // Last effect first: a later effect may still hold on to what an earlier one handed
  // it (a borrowed block), never the other way round.
  while (!entries.empty())
    entries.pop_back();
}
