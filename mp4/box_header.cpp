#include "mp4/box_header.h"

#include "mp4/exception.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_atom.h"

namespace lib4qv {

std::optional<box_header> read_box_header(stream_reader& in, unsigned flags) {
  uint8_t b[8];
  if (in.read(b, 8) != 8)
    return std::nullopt;
  const uint32_t size32 = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                          static_cast<uint32_t>(b[2]) << 8 | b[3];
  // A file may end in a 128-byte ID3v1 tag where the next box header would be.
  if ((flags & kHeaderTestID3v1) != 0 && b[0] == 'T' && b[1] == 'A' && b[2] == 'G')
    in.require(static_cast<uint64_t>(size32) - 8);
  if ((flags & kHeaderAnyType) == 0)
    for (int i = 4; i < 8; ++i)
      if (b[i] < 0x20)
        return std::nullopt;
  box_header header;
  header.type = static_cast<uint32_t>(b[4]) << 24 | static_cast<uint32_t>(b[5]) << 16 |
                static_cast<uint32_t>(b[6]) << 8 | b[7];
  uint64_t size = size32;
  header.header_size = 8;
  if (size == 1) {
    header.header_size = 16;
    size = read_u64(in);
  }
  if (size < header.header_size)
    return std::nullopt;
  header.payload_size = size - header.header_size;
  return header;
}

std::optional<box_header> read_top_level_header(stream_reader& in, unsigned flags) {
  return read_box_header(in, flags);
}

box_header read_child_header(stream_reader& in, uint64_t remaining, unsigned flags) {
  const std::optional<box_header> header = read_box_header(in, flags);
  if (!header || remaining < header->header_size)
    throw exception("invalid box/atom header");
  box_header h = *header;
  if (remaining - h.header_size < h.payload_size)
    h.payload_size = remaining - h.header_size;
  return h;
}

void for_each_child(parser& p, stream_reader& in, uint64_t payload_size) {
  uint64_t consumed = 0;
  while (consumed < payload_size) {
    const box_header h = read_child_header(in, payload_size - consumed, 0);
    stream_reader_atom child(in, h.payload_size);
    in.require(h.payload_size);
    p.run(child, h.type, h.payload_size);
    if (child.remaining() > 0)
      child.skip_exact(child.remaining());
    consumed += h.header_size + h.payload_size;
  }
}

void for_each_child(const parser_lambda::function& f, stream_reader& in, uint64_t payload_size) {
  parser_lambda p(f);
  for_each_child(p, in, payload_size);
}

}  // namespace lib4qv
