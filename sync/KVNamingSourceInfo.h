#pragma once

#include <cstdint>

#include "tags/NTag.h"

// What is known of one source file before it is named: its tags, its properties
// ("encoder", "encoder settings", ...), its bit rate and audio format. The caller that
// read the file fills it in. (The views' own record of a file, KVMediaFileInfo in
// tags/media, is another type: a program links both, so the names must differ.)
struct KVNamingSourceInfo {
  struct Format {
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint16_t bitsPerSample = 0;
  };

  NTag IDTags;
  NTag MediaProps;
  int64_t bitRate = 0;  // kbit/s, rounded
  Format AudioInfo;
  int64_t lengthMS = 0;
};
