#pragma once

#include <cstdint>

#include "foundation/containers/XObj.h"

// The chunk table of a chunk handler, in file order: an XObj of chunk records (ID, Size,
// Position, DataPosition, Dirty and a payload buffer Data) that owns its entries and
// their payloads; the parallel names of XObj stay empty. The RIFF and the Wave64 tables
// differ only in their record.
template <class Chunk>
class clChunkTable : public XObj<Chunk> {
 public:
  // A new zeroed entry at index (-1 or an index past the end appends), made ActiveObj.
  // Null when memory ran out.
  Chunk* AddNew(int64_t index = -1) {
    if (index < 0 || index > this->Count()) index = -1;
    return XObj<Chunk>::AddNew(nullptr, true, index);
  }
  void Clear() { this->DeleteAll(); }
  // Appends a copy of every entry of other, payload buffers included. False when
  // memory ran out (the entries copied so far stay).
  bool AppendCopies(const clChunkTable& other) {
    for (int64_t i = 0; i < other.Count(); ++i) {
      const Chunk* source = other.GetAt(i);
      Chunk* copy = AddNew(-1);
      if (!copy) return false;
      copy->ID = source->ID;
      copy->Size = source->Size;
      copy->Position = source->Position;
      copy->DataPosition = source->DataPosition;
      copy->Dirty = source->Dirty;
      if (source->Data.data) {
        copy->Data = source->Data;
        if (copy->Data.size != source->Data.size) return false;
      }
    }
    return true;
  }
};
