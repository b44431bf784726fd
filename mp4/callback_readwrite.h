#pragma once

#include "foundation/files/XFile.h"
#include "mp4/stream_reader.h"

// The MP4 library's view of a file opened for reading and writing (tag rewrites). Every
// failure of the file is the library's "I/O error".
class callback_readwrite final : public lib4qv::file_reader_writer {
public:
  size_t read(void* destination, size_t count) override;
  // The descriptor's position; all ones when the file is not open.
  uint64_t tell() override;
  void seek(uint64_t position) override;
  uint64_t size() override;
  void truncate(uint64_t length) override;
  void write(const void* data, size_t count) override;
  // Through XFileRegionWrite: positioned writes, each step synced.
  bool write_region(uint64_t offset, const void* data, size_t count, const std::vector<lib4qv::byte_span>& hidden) override;

  XFile File;  // opened by whoever made this object
};
