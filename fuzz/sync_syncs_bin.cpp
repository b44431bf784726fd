// "Syncs.bin" as the engine reads it: records of a 32-bit length and a tag blob. Every
// sync read must survive the write-and-read-again of a save unchanged.
#include <cstdint>

#include "FuzzSupport.h"
#include "foundation/containers/XMemBuffer.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  clsSyncManager::SyncsReading reading;
  auto syncs = clsSyncManager::ParseSyncRecords(bytes, size, &reading);
  FUZZ_CHECK(syncs.size() <= size / 9 + 1);
  FUZZ_CHECK(reading.Partial.size() == syncs.size());
  std::vector<uint8_t> saved;
  for (auto& tag : syncs) {
    XMemBuffer blob;
    if (!tag->ToRawData(blob)) continue;
    const uint32_t n = static_cast<uint32_t>(blob.used);
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
    saved.insert(saved.end(), length, length + 4);
    if (n) saved.insert(saved.end(), blob.data, blob.data + n);
  }
  auto again = clsSyncManager::ParseSyncRecords(saved.data(), saved.size());
  // Blobs of fewer than 5 bytes are passed over on reading: an empty tag set writes 4.
  size_t expected = 0;
  for (auto& tag : syncs) {
    XMemBuffer blob;
    if (tag->ToRawData(blob) && blob.used >= 5) ++expected;
  }
  FUZZ_CHECK(again.size() == expected);
  // What a save writes is read whole again.
  clsSyncManager::SyncsReading rereading;
  clsSyncManager::ParseSyncRecords(saved.data(), saved.size(), &rereading);
  FUZZ_CHECK(rereading.Whole());
  return 0;
}
