#include "sync/SyncDestinationType.h"

#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

SyncDestinationType SyncDestinationTypes::Of(NTag& settings) { return FromText(settings.GetTag(L"Type")); }

SyncDestinationType SyncDestinationTypes::FromText(const XStr& text) {
  return static_cast<SyncDestinationType>(XStr2Number::Str_Int64(text.p));
}

XStr SyncDestinationTypes::Text(SyncDestinationType type) {
  return XStr2Number::Int64_Str(static_cast<int64_t>(type));
}

void SyncDestinationTypes::Set(NTag& settings, SyncDestinationType type) { settings.SetTag(L"Type", Text(type).p); }

const SyncDestinationKind* SyncDestinationTypes::FindText(const std::string& text) {
  for (const SyncDestinationKind& kind : kKinds)
    if (text == std::to_string(static_cast<int64_t>(kind.type))) return &kind;
  return nullptr;
}

std::string SyncDestinationTypes::ListText() {
  std::string text;
  for (const SyncDestinationKind& kind : kKinds)
    text += (text.empty() ? "" : ", ") + std::to_string(static_cast<int64_t>(kind.type)) + " " + kind.description;
  return text;
}
