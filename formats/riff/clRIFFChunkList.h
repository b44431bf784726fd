#pragma once

#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "formats/riff/clChunkTable.h"

// One chunk of a RIFF file as the chunk table holds it.
struct STRIFFChunk {
  // Four-character code: the four bytes read little-endian.
  uint32_t ID = 0;
  // Payload size without the pad byte that follows an odd payload.
  uint64_t Size = 0;
  // File offset of the 8-byte header.
  uint64_t Position = 0;
  // Position + 8.
  uint64_t DataPosition = 0;
  // The header must be (re)written by the next WriteChunkHeaders.
  bool Dirty = false;
  // Payload held in memory; empty unless the chunk was added with its bytes.
  XMemBuffer Data;
};

// The chunk table of a RIFF file in file order.
class clRIFFChunkList : public clChunkTable<STRIFFChunk> {};
