#pragma once

#include <cstdint>

#include "tags/NTag.h"

// What is known of one source file before it is named: its tags, its properties
// ("encoder", "encoder settings", ...), its bit rate and audio format. The caller that
// read the file fills it in.
struct KVMediaFileInfo {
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
