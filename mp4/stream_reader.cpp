#include "mp4/stream_reader.h"

#include <algorithm>

#include "foundation/files/XFileRegionWrite.h"
#include "mp4/exception.h"

namespace lib4qv {

void stream_reader::read_exact(void* destination, size_t count) {
  if (read(destination, count) != count)
    throw exception_truncation();
}

uint64_t stream_reader::skip(uint64_t count) {
  uint8_t scratch[256];
  uint64_t done = 0;
  while (done < count) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - done, sizeof scratch));
    const size_t got = read(scratch, piece);
    done += got;
    if (got != piece)
      break;
  }
  return done;
}

void stream_reader::skip_exact(uint64_t count) {
  if (skip(count) != count)
    throw exception_truncation();
}

void stream_reader::require(uint64_t) {}

uint64_t file_reader::skip(uint64_t count) {
  const uint64_t length = size();
  const uint64_t position = tell();
  if (length < position)
    throw exception_assert();
  const uint64_t amount = std::min(count, length - position);
  seek(position + amount);
  return amount;
}

bool file_reader_writer::write_region(uint64_t offset, const void* data, size_t count,
                                      const std::vector<byte_span>& hidden) {
  if (offset > size() || count > size() - offset)
    throw exception_assert();
  std::vector<uint8_t> old(count);
  seek(offset);
  read_exact(old.data(), count);
  std::vector<XFileRegionWrite::Span> spans;
  for (const byte_span& h : hidden)
    spans.push_back({h.offset, h.count});
  std::vector<XFileRegionWrite::Span> first;
  XFileRegionWrite::Span last;
  const auto* fresh = static_cast<const uint8_t*>(data);
  if (!XFileRegionWrite::Plan(offset, old.data(), fresh, count, spans, first, last))
    return false;
  first.push_back(last);
  for (const XFileRegionWrite::Span& s : first) {
    if (s.Count == 0)
      continue;
    seek(s.Offset);
    write(fresh + (s.Offset - offset), static_cast<size_t>(s.Count));
  }
  return true;
}

}  // namespace lib4qv
