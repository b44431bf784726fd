#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "engine/ModuleRecords.h"

// What the transcoding pool needs to decide about a library file (copy or convert, the
// tags to rewrite and name by, the format), as the library index's pass read it with the
// file's decoder. Good only while the file keeps the size and modification time it had
// then: the pool checks both before it uses this instead of opening the file itself.
struct STCarriedSource {
  uint64_t Size = 0;
  // File time (100-ns ticks since 1601-01-01), as the index records it.
  uint64_t Modified = 0;
  STkVAudioInfo AudioInfo{};
  // The decoder's properties called the audio lossless ("perfect", "lossless").
  bool Lossless = false;
  // The tags as the decoder handed them over (NTag's raw data).
  std::string Tags;

  // The file time of a file's modification time.
  static uint64_t FileTimeOf(const struct stat& st) {
    constexpr uint64_t kFileTimeEpochSeconds = 11644473600ull;
    return (static_cast<uint64_t>(st.st_mtim.tv_sec) + kFileTimeEpochSeconds) * 10000000ull +
           static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  }
  // The file as it is now (its stat) is the one that was read.
  bool Describes(const struct stat& st) const {
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == Size && FileTimeOf(st) == Modified;
  }
  // Bytes held, for the indexer's bound on what it keeps.
  size_t Footprint() const { return sizeof(*this) + Tags.capacity(); }
};
