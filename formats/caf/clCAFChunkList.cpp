/*
 * Adds chunk table entries, turning an index outside 0 to Count() into an append.
 */
#include "formats/caf/clCAFChunkList.h"

STCAFChunk* clCAFChunkList::AddNew(int64_t index) {
  if (index < 0 || index > Count())
    index = -1;
  return XObj<STCAFChunk>::AddNew(nullptr, true, index);
}
