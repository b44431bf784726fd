/*
 * Serves reads of the media file from one block held in memory. The block covers the positions
 * from buffer_start_ on, and available_ counts its bytes from position_ to its end, so the next
 * byte lies at used - available_. seek only recomputes that count; read uses it up and calls
 * reload whenever it reaches zero.
 */
#include "mp4/clMP4FFcallback.h"

#include <algorithm>
#include <cstring>

#include "foundation/net/XFileHTTP.h"
#include "mp4/clM4AFile.h"
#include "mp4/exception.h"

void clMP4FFcallback::seek(uint64_t position) {
  position_ = position;
  // The lower bound is tested first, since the unsigned subtraction would wrap for a position
  // before the block.
  if (buffer_.used > 0 && position >= buffer_start_ && position - buffer_start_ < buffer_.used)
    available_ = buffer_start_ + buffer_.used - position;
  else
    available_ = 0;
}

uint64_t clMP4FFcallback::size() {
  bool failed = false;
  const int64_t length = owner_.MediaFile.GetSize(&failed);
  if (failed || length < 0)
    throw lib4qv::exception("I/O error");
  return static_cast<uint64_t>(length);
}

bool clMP4FFcallback::reload() {
  uint64_t capacity = kFirstBlock;
  // Reading on exactly at the block's end doubles it: 4096, 8192 and so on up to 65536. Any other
  // position starts again at 4096.
  if (buffer_.used > 0 && buffer_start_ + buffer_.used == position_)
    capacity = std::min<uint64_t>(2 * buffer_.size, kLargestBlock);
  if (capacity != buffer_.size || buffer_.data == nullptr) {
    if (!buffer_.Alloc(capacity))
      return false;
  }
  // Emptied before the file is touched, so a failed seek or read leaves no old bytes marked as
  // valid.
  buffer_.used = 0;
  available_ = 0;
  XFileHTTP& file = owner_.MediaFile;
  // An http(s) source reads only where it stands, so it is moved only when it must be.
  const int64_t at = file.Tell();
  if ((at < 0 || static_cast<uint64_t>(at) != position_) && !file.Seek(static_cast<int64_t>(position_), XFile::kFromStart))
    return false;
  bool failed = false;
  const int32_t got = file.Read(buffer_.data, static_cast<uint32_t>(buffer_.size), XFile::kFromCurrent, &failed);
  const uint64_t r = got > 0 ? static_cast<uint64_t>(got) : 0;
  buffer_start_ = position_;
  buffer_.used = std::min<uint64_t>(buffer_.size, r);
  available_ = buffer_.used;
  return available_ > 0;
}

size_t clMP4FFcallback::read(void* destination, size_t count) {
  auto* out = static_cast<uint8_t*>(destination);
  if (available_ >= count) {
    if (count > 0)
      std::memcpy(out, buffer_.data + (buffer_.used - available_), count);
    available_ -= count;
    position_ += count;
    return count;
  }
  size_t got = 0;
  if (available_ > 0) {
    std::memcpy(out, buffer_.data + (buffer_.used - available_), static_cast<size_t>(available_));
    got = static_cast<size_t>(available_);
    position_ += available_;
    available_ = 0;
  }
  while (got < count) {
    // The end of the file or a failed read gives a short count, not an exception.
    if (!reload())
      return got;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - got, available_));
    std::memcpy(out + got, buffer_.data, piece);
    got += piece;
    available_ -= piece;
    position_ += piece;
  }
  return got;
}
