#pragma once

#include "foundation/containers/XBinarySortList.h"
#include "sync/destinations/STFileOnDevice.h"

// The stored files of one folder of a sync, sorted by SourceHash (signed). A SourceHash
// occurs at most once: loading and recording update an existing entry instead of adding.
class SortFileOnDevice : public XBinarySortList<STFileOnDevice> {
public:
  int Compare(const STFileOnDevice* element, const STFileOnDevice* key) const override {
    const int64_t a = element->SourceHash;
    const int64_t b = key->SourceHash;
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
  }

  // The sorted position of the entry for a source, or -1.
  int64_t FindSource(int64_t sourceHash) {
    STFileOnDevice key{};
    key.SourceHash = sourceHash;
    return FindSorted(&key);
  }
};
