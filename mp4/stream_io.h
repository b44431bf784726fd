#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/stream_reader.h"

// Big-endian integers, tables and copies over the library's streams. MP4 stores every
// number most significant byte first.
namespace lib4qv {

uint8_t read_u8(stream_reader& in);
uint16_t read_u16(stream_reader& in);
uint32_t read_u24(stream_reader& in);
uint32_t read_u32(stream_reader& in);
uint64_t read_u64(stream_reader& in);

// n entries of a sample table. The stream is asked to `require` the bytes first, so a count
// that the box cannot hold fails before anything is allocated.
void read_u32_array(stream_reader& in, std::vector<uint32_t>& out, uint64_t n);
void read_u64_array(stream_reader& in, std::vector<uint64_t>& out, uint64_t n);
void read_u32_array_wide(stream_reader& in, std::vector<uint64_t>& out, uint64_t n);
void read_u32_pairs(stream_reader& in, std::vector<uint32_t>& out, uint64_t n);

// A table of three 32-bit values per entry that records its own entry count.
struct u32_triplets {
  std::vector<uint32_t> values;
  uint64_t count = 0;
};
void read_u32_triplets(stream_reader& in, u32_triplets& out, uint64_t n);

// n values of `width` bits (1 to 32) packed without gaps, most significant bit first.
void read_packed_bits(stream_reader& in, std::vector<uint32_t>& out, uint64_t n, unsigned width);
// An MPEG-4 descriptor length: 7 bits a byte, at most four bytes.
uint32_t read_descriptor_length(stream_reader& in);
// n bytes, the text cut at the first zero byte.
std::string read_fixed_string(stream_reader& in, size_t n);

void write_u8(stream_writer& out, uint8_t value);
void write_u16(stream_writer& out, uint16_t value);
void write_u24(stream_writer& out, uint32_t value);
// Four bytes with no range check: higher bits are dropped.
void write_u32(stream_writer& out, uint64_t value);
// Four bytes; a value that does not fit throws exception_overflow.
void write_u32_no_overflow(stream_writer& out, uint64_t value);
void write_u64(stream_writer& out, uint64_t value);
// A whole box with a 32-bit size: length + 8, the type, then the data.
void write_box(stream_writer& out, uint32_t type, uint64_t length, const void* data);
void write_zeros(stream_writer& out, uint64_t n);

// Copies up to n bytes; stops early when a read comes back short. Answers the bytes copied.
uint64_t copy_stream(stream_reader& in, stream_writer& out, uint64_t n);
// Exactly n bytes, or exception_truncation.
void copy_stream_exact(stream_reader& in, stream_writer& out, uint64_t n);
// Extends the destination first when the copy would run past its end.
void copy_into_file(stream_reader& in, file_reader_writer& out, uint64_t n);

// The four type bytes as a 32-bit value in file order ("moov" -> 0x6D6F6F76).
constexpr uint32_t fourcc(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

}  // namespace lib4qv
