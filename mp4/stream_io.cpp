/*
 * Turns bytes from a stream into integers, tables and strings, and writes integers, boxes and
 * copies back out. Single values go through a small stack buffer and from_big_endian, and the
 * writers share write_be, so the host's byte order plays no part. Table readers first ask the
 * stream to require the whole length, then read in pieces, so memory grows only as data arrives.
 * Reads that need an exact length use read_exact, while copy_stream accepts a short read and
 * reports how far it came. The functions keep no state between calls beyond the position of the
 * stream they are given.
 */
#include "mp4/stream_io.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mp4/exception.h"

namespace lib4qv {

namespace {

// Tables up to this size are read in one piece; larger ones (only a stream whose length
// is unknown lets such a count through) grow as their bytes arrive, so a hostile count
// cannot make one huge allocation before the data proves it exists.
constexpr uint64_t kOnePieceBytes = 16u << 20;

// Shifts the bytes in one at a time, so 01 02 becomes 0x0102 on any host. The cast is needed
// because types narrower than int are widened by the shift.
template <typename T>
T from_big_endian(const uint8_t* p) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value = static_cast<T>(value << 8 | p[i]);
  return value;
}

// Reads the raw bytes straight into the vector's own storage and then decodes them in place. This
// works because entry i is built only from its own bytes and is complete before it is stored over
// them. A piece is 4194304 entries of 32 bits or 2097152 of 64 bits.
template <typename T>
void read_array(stream_reader& in, std::vector<T>& out, uint64_t n) {
  in.require(sizeof(T) * n);
  out.clear();
  const uint64_t piece = kOnePieceBytes / sizeof(T);
  uint64_t done = 0;
  while (done < n) {
    const uint64_t count = std::min(n - done, piece);
    out.resize(done + count);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data() + done);
    in.read_exact(bytes, static_cast<size_t>(count * sizeof(T)));
    for (uint64_t i = 0; i < count; ++i)
      out[done + i] = from_big_endian<T>(bytes + i * sizeof(T));
    done += count;
  }
}

}  // namespace

uint8_t read_u8(stream_reader& in) {
  uint8_t b;
  in.read_exact(&b, 1);
  return b;
}

uint16_t read_u16(stream_reader& in) {
  uint8_t b[2];
  in.read_exact(b, 2);
  return from_big_endian<uint16_t>(b);
}

uint32_t read_u24(stream_reader& in) {
  uint8_t b[3];
  in.read_exact(b, 3);
  return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}

uint32_t read_u32(stream_reader& in) {
  uint8_t b[4];
  in.read_exact(b, 4);
  return from_big_endian<uint32_t>(b);
}

uint64_t read_u64(stream_reader& in) {
  uint8_t b[8];
  in.read_exact(b, 8);
  return from_big_endian<uint64_t>(b);
}

void read_u32_array(stream_reader& in, std::vector<uint32_t>& out, uint64_t n) { read_array(in, out, n); }

void read_u64_array(stream_reader& in, std::vector<uint64_t>& out, uint64_t n) { read_array(in, out, n); }

// Entries grow from 4 to 8 bytes here, so they cannot be decoded in place as in read_array; a
// 1024-byte stack buffer holds 256 of them at a time.
void read_u32_array_wide(stream_reader& in, std::vector<uint64_t>& out, uint64_t n) {
  in.require(4 * n);
  out.clear();
  uint8_t piece[256 * 4];
  uint64_t done = 0;
  while (done < n) {
    const uint64_t count = std::min<uint64_t>(n - done, 256);
    in.read_exact(piece, static_cast<size_t>(count * 4));
    // Grows with the data read (see kOnePieceBytes); the vector doubles as it goes.
    for (uint64_t i = 0; i < count; ++i)
      out.push_back(from_big_endian<uint32_t>(piece + 4 * i));
    done += count;
  }
}

void read_u32_pairs(stream_reader& in, std::vector<uint32_t>& out, uint64_t n) { read_u32_array(in, out, 2 * n); }

// The count is set after the read, so it is not updated when the read throws.
void read_u32_triplets(stream_reader& in, u32_triplets& out, uint64_t n) {
  read_u32_array(in, out.values, 3 * n);
  out.count = n;
}

void read_packed_bits(stream_reader& in, std::vector<uint32_t>& out, uint64_t n, unsigned width) {
  if (width < 1 || width > 32)
    throw exception("Invalid data");
  in.require(n * width / 8);
  // Rounds up to whole bytes: three 4-bit values are 12 bits and take 2 bytes.
  const uint64_t bytes = (n * width + 7) / 8;
  std::vector<uint8_t> packed;
  uint64_t done = 0;
  while (done < bytes) {
    const uint64_t count = std::min(bytes - done, kOnePieceBytes);
    packed.resize(done + count);
    in.read_exact(packed.data() + done, static_cast<size_t>(count));
    done += count;
  }
  out.assign(n, 0);
  // One running bit position serves all values, so a value may cross byte borders. With width 4
  // the byte 0x5A yields 5 and then 10.
  uint64_t bit = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t value = 0;
    for (unsigned k = 0; k < width; ++k, ++bit)
      value = value << 1 | ((packed[bit / 8] >> (7 - bit % 8)) & 1u);
    out[i] = value;
  }
}

// The top bit of a byte says that another follows: 81 00 gives 1 << 7 | 0 = 128. The fourth byte
// ends the number whatever its top bit, so the result stays within 28 bits.
uint32_t read_descriptor_length(stream_reader& in) {
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = read_u8(in);
    length = length << 7 | (b & 0x7F);
    if ((b & 0x80) == 0)
      break;
  }
  return length;
}

// All n bytes are consumed even when the text ends early, which leaves the stream at the field
// that follows.
std::string read_fixed_string(stream_reader& in, size_t n) {
  std::string bytes(n, '\0');
  if (n > 0)
    in.read_exact(bytes.data(), n);
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos)
    bytes.resize(zero);
  return bytes;
}

namespace {

// Stores the lowest bytes of the value, highest of them first, and drops what lies above. The
// count must not exceed 8, the size of the buffer.
void write_be(stream_writer& out, uint64_t value, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i)
    b[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  out.write(b, static_cast<size_t>(bytes));
}

}  // namespace

void write_u8(stream_writer& out, uint8_t value) { write_be(out, value, 1); }
void write_u16(stream_writer& out, uint16_t value) { write_be(out, value, 2); }
void write_u24(stream_writer& out, uint32_t value) { write_be(out, value, 3); }
void write_u32(stream_writer& out, uint64_t value) { write_be(out, value & 0xFFFFFFFFu, 4); }

void write_u32_no_overflow(stream_writer& out, uint64_t value) {
  if (value > 0xFFFFFFFFu)
    throw exception_overflow();
  write_be(out, value, 4);
}

void write_u64(stream_writer& out, uint64_t value) { write_be(out, value, 8); }

// The 8 added bytes are the size and type fields themselves. The length must leave room for them
// within 32 bits, because write_u32 drops higher bits.
void write_box(stream_writer& out, uint32_t type, uint64_t length, const void* data) {
  write_u32(out, length + 8);
  write_u32(out, type);
  if (length > 0)
    out.write(data, static_cast<size_t>(length));
}

// Reuses one constant block instead of allocating: 600 bytes go out as 256, 256 and 88.
void write_zeros(stream_writer& out, uint64_t n) {
  static const uint8_t zeros[256] = {};
  while (n > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, sizeof zeros));
    out.write(zeros, piece);
    n -= piece;
  }
}

uint64_t copy_stream(stream_reader& in, stream_writer& out, uint64_t n) {
  constexpr uint64_t kPiece = 8u << 20;
  if (n == 0)
    return 0;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(std::min(n, kPiece))]);
  uint64_t done = 0;
  while (done < n) {
    const size_t asked = static_cast<size_t>(std::min(n - done, kPiece));
    const size_t got = in.read(buffer.get(), asked);
    // A short piece is still written before the loop stops, so the answer equals the bytes handed
    // to the writer.
    if (got > 0)
      out.write(buffer.get(), got);
    done += got;
    if (got != asked)
      break;
  }
  return done;
}

// The shortage shows only after copying, so the bytes that were available have already been
// written when this throws.
void copy_stream_exact(stream_reader& in, stream_writer& out, uint64_t n) {
  if (copy_stream(in, out, n) != n)
    throw exception_truncation();
}

// The copy starts at the file's current position, and a file that is already long enough keeps its
// length.
void copy_into_file(stream_reader& in, file_reader_writer& out, uint64_t n) {
  const uint64_t position = out.tell();
  if (out.size() < position + n)
    out.truncate(position + n);
  copy_stream_exact(in, static_cast<stream_writer&>(out), n);
}

}  // namespace lib4qv
