/*
 * Makes chunk entries and copies whole tables, AppendCopies building each copy on AddNew.
 */
#include "formats/riff/clRIFFChunkList.h"

STRIFFChunk* clRIFFChunkList::AddNew(int64_t index) {
  // With 3 entries, 0 to 3 pass; 4 or -5 becomes -1, which appends.
  if (index < 0 || index > Count()) index = -1;
  return XObj<STRIFFChunk>::AddNew(nullptr, true, index);
}

bool clRIFFChunkList::AppendCopies(const clRIFFChunkList& other) {
  const int64_t count = other.Count();
  for (int64_t i = 0; i < count; ++i) {
    const STRIFFChunk* source = other.GetAt(i);
    STRIFFChunk* copy = AddNew(-1);
    if (!copy) return false;
    copy->ID = source->ID;
    copy->Size = source->Size;
    copy->Position = source->Position;
    copy->DataPosition = source->DataPosition;
    copy->Dirty = source->Dirty;
    if (source->Data.data) {
      copy->Data = source->Data;
      // A differing size means the payload copy failed; entries appended so far stay.
      if (copy->Data.size != source->Data.size) return false;
    }
  }
  return true;
}
