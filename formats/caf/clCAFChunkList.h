#pragma once

#include <cstdint>

#include "foundation/containers/XObj.h"

// One chunk of a CAF file as the chunk table holds it. Payloads stay in the file: every
// edit writes its chunk at once.
struct STCAFChunk {
  // The four characters in file order, read as a little-endian 32-bit value.
  uint32_t Type = 0;
  // Payload bytes without the 12-byte header; -1 only while a chunk runs to the end.
  int64_t Size = 0;
  // File offset of the 12-byte header.
  int64_t Position = 0;
};

// One packet of the "pakt" table.
struct STCAFPacket {
  // Offset from the start of the audio: the byte counts of the packets before it.
  int64_t ByteOffset = 0;
  uint32_t FrameCount = 0;
};

// The chunk table of a CAF file in file order; the parallel names of XObj stay empty.
class clCAFChunkList : public XObj<STCAFChunk> {
 public:
  // A new zeroed entry at index (-1 or an index past the end appends), made ActiveObj.
  STCAFChunk* AddNew(int64_t index = -1);
  void Clear() { DeleteAll(); }
};
