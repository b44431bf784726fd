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

// The chunk table of a RIFF file in file order; AIFF files keep theirs in the same form.
class clRIFFChunkList : public clChunkTable<STRIFFChunk> {
 public:
  // Gives every chunk its place, one behind the other from the offset first: the 8-byte
  // header, the payload and the pad byte of an odd payload. Answers the end of the last.
  uint64_t Layout(uint64_t first) {
    uint64_t position = first;
    for (int64_t i = 0; i < Count(); ++i) {
      STRIFFChunk* chunk = GetAt(i);
      chunk->Position = position;
      chunk->DataPosition = position + 8;
      position += 8 + chunk->Size + (chunk->Size & 1);
    }
    return position;
  }
  // A new dirty entry at index (-1 appends) with a copy of the payload when one is given.
  // False when memory ran out (an entry may then stand without its payload).
  bool Add(uint32_t code, uint64_t size, const void* payload, int64_t index) {
    STRIFFChunk* chunk = AddNew(index);
    if (!chunk) return false;
    chunk->ID = code;
    chunk->Size = size;
    chunk->Dirty = true;
    return !(payload && size > 0 && !chunk->Data.Set(payload, size));
  }
};
