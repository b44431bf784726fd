// Why the index could not read a library file, over any bytes: the input becomes the
// file, whose first bytes decide between "cut short or damaged" (an audio format's head)
// and "not audio". The answer is always one of the index's own reasons, in words.
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "sync/clsLibraryIndexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  static const std::string path = fuzz::ScratchFolder() + "/track.flac";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  const std::wstring reason = clsLibraryIndexer::UndecodableReason(path).p;
  if (size == 0) {
    FUZZ_CHECK(reason == L"it is empty");
  } else {
    FUZZ_CHECK(reason == L"it is cut short or damaged" || reason == L"it is not audio");
  }
  return 0;
}
