#pragma once

#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "mp4/stream_reader.h"

class clM4AFile;

// The MP4 library's view of an M4A decoder's media file (a local file or an http(s)
// address). The box parser makes many small reads; they are served from a read-ahead
// buffer that grows from 4 KB to 64 KB while reading goes on in order and starts again at
// 4 KB after a jump.
class clMP4FFcallback final : public lib4qv::file_reader {
public:
  static constexpr uint64_t kFirstBlock = 4096;
  static constexpr uint64_t kLargestBlock = 65536;

  explicit clMP4FFcallback(clM4AFile& owner) : owner_(owner) {}

  size_t read(void* destination, size_t count) override;
  uint64_t tell() override { return position_; }
  // Moves only the logical position; the file is not touched until the next read.
  void seek(uint64_t position) override;
  uint64_t size() override;

  // The buffered range, for checks.
  uint64_t buffer_start() const { return buffer_start_; }
  uint64_t buffer_valid() const { return buffer_.used; }
  uint64_t capacity() const { return buffer_.size; }

private:
  bool reload();

  XMemBuffer buffer_;
  uint64_t available_ = 0;
  uint64_t buffer_start_ = 0;
  uint64_t position_ = 0;
  clM4AFile& owner_;
};
