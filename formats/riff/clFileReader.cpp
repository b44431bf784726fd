/*
 * Loops over XFile::Read, moving the buffer on by what each call delivers.
 */
#include "formats/riff/clFileReader.h"

bool ReadFileFully(XFile& file, void* buffer, uint64_t size) {
  auto* next = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    // Capped at 1 GiB so the count fits Read's int32_t result.
    const uint32_t want = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    bool failed = false;
    const int32_t got = file.Read(next, want, XFile::kFromCurrent, &failed);
    if (failed || got <= 0)
      return false;
    next += got;
    size -= static_cast<uint64_t>(got);
  }
  return true;
}
