#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "mp4/stream_reader.h"

namespace lib4qv {

// One box header as it stands in the file.
struct box_header {
  uint32_t type = 0;          // the four type bytes in file order
  uint64_t payload_size = 0;  // bytes after the header
  uint64_t header_size = 0;   // 8, or 16 with a 64-bit size
};

// Flags of read_box_header.
constexpr unsigned kHeaderTestID3v1 = 1;  // a trailing ID3v1 "TAG" must fit in the stream
constexpr unsigned kHeaderAnyType = 2;    // type bytes need not be printable (sample entries)

// Reads one header at the current position; none when the bytes cannot be a header (too
// few, unprintable type, a size below the header's own size: a size of 0, "to the end of
// the file", is not taken).
std::optional<box_header> read_box_header(stream_reader& in, unsigned flags);
std::optional<box_header> read_top_level_header(stream_reader& in, unsigned flags);
// A header inside a parent with `remaining` bytes left: a damaged one throws "invalid
// box/atom header"; a payload reaching past the parent is cut to the parent's end.
box_header read_child_header(stream_reader& in, uint64_t remaining, unsigned flags);

// Handles one child box; `in` is limited to that child's payload.
class parser {
public:
  virtual void run(stream_reader& in, uint32_t type, uint64_t payload_size) = 0;

protected:
  ~parser() = default;
};

class parser_lambda : public parser {
public:
  using function = std::function<void(stream_reader&, uint32_t, uint64_t)>;
  explicit parser_lambda(function f) : f_(std::move(f)) {}
  void run(stream_reader& in, uint32_t type, uint64_t payload_size) override { f_(in, type, payload_size); }

private:
  function f_;
};

// Runs the parser over every child box of a payload of payload_size bytes; whatever a
// parser leaves of a child is skipped.
void for_each_child(parser& p, stream_reader& in, uint64_t payload_size);
void for_each_child(const parser_lambda::function& f, stream_reader& in, uint64_t payload_size);

}  // namespace lib4qv
