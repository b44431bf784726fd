#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/containers/XMemBuffer.h"
#include "formats/riff/clChunkTable.h"

// A Wave64 chunk name: a GUID as its 16 bytes are stored in the file (Data1 as a
// little-endian u32, Data2 and Data3 as little-endian u16, then Data4 in order).
struct STWave64GUID {
  uint8_t Bytes[16] = {};
  bool operator==(const STWave64GUID& other) const { return std::memcmp(Bytes, other.Bytes, 16) == 0; }
  bool operator!=(const STWave64GUID& other) const { return !(*this == other); }
};

// One chunk of a Wave64 file as the chunk table holds it.
struct STWave64Chunk {
  STWave64GUID ID;
  // Payload bytes: the file's size field minus its 24-byte header, without the zero
  // bytes that align the next chunk to 8.
  int64_t Size = 0;
  // File offset of the 24-byte header.
  int64_t Position = 0;
  // Position + 24.
  int64_t DataPosition = 0;
  // The header must be (re)written by the next WriteChunkHeaders.
  bool Dirty = false;
  // Payload held in memory; empty unless the chunk was added with its bytes.
  XMemBuffer Data;
};

// The chunk table of a Wave64 file in file order.
class clWave64ChunkList : public clChunkTable<STWave64Chunk> {};
