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
