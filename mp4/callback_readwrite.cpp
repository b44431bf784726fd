#include "mp4/callback_readwrite.h"

#include "foundation/files/XFileRegionWrite.h"
#include "mp4/exception.h"

namespace {

// XFile moves at most 32-bit counts in one call.
uint32_t checked_count(size_t count) {
  if (count > 0xFFFFFFFFu)
    throw lib4qv::exception_overflow();
  return static_cast<uint32_t>(count);
}

[[noreturn]] void io_error() { throw lib4qv::exception("I/O error"); }

}  // namespace

size_t callback_readwrite::read(void* destination, size_t count) {
  bool failed = false;
  const int32_t got = File.Read(destination, checked_count(count), XFile::kFromCurrent, &failed);
  if (failed || got < 0)
    io_error();
  return static_cast<size_t>(got);
}

uint64_t callback_readwrite::tell() { return static_cast<uint64_t>(File.Tell()); }

void callback_readwrite::seek(uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX) || !File.Seek(static_cast<int64_t>(position), XFile::kFromStart))
    io_error();
}

uint64_t callback_readwrite::size() {
  bool failed = false;
  const int64_t length = File.GetSize(&failed);
  if (failed || length < 0)
    io_error();
  return static_cast<uint64_t>(length);
}

void callback_readwrite::truncate(uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX) || !File.Truncate(static_cast<int64_t>(length)))
    io_error();
}

void callback_readwrite::write(const void* data, size_t count) {
  if (!File.Write(data, checked_count(count), XFile::kFromCurrent))
    io_error();
}

bool callback_readwrite::write_region(uint64_t offset, const void* data, size_t count,
                                      const std::vector<lib4qv::byte_span>& hidden) {
  std::vector<XFileRegionWrite::Span> spans;
  for (const lib4qv::byte_span& h : hidden)
    spans.push_back({h.offset, h.count});
  const XFileRegionWrite::Result result = XFileRegionWrite::Replace(File.Fd, offset, data, count, spans);
  if (result == XFileRegionWrite::kFailed)
    io_error();
  return result == XFileRegionWrite::kWritten;
}
