// The byte streams, box headers, integer readers and writers and the text routines.
#include <gtest/gtest.h>

#include "Mp4TestSupport.h"
#include "mp4/box_header.h"
#include "mp4/stream_io.h"
#include "mp4/stream_reader_atom.h"
#include "mp4/stream_reader_mem.h"
#include "mp4/text_routines.h"

using namespace mp4test;
using namespace lib4qv;

namespace {

// Feeds small hand-built byte sequences to the stream readers, box parsers, integer writers and
// text helpers and compares exact results. Input comes from a bounded memory view, a file in
// memory, or an atom view laid over such a file, while output is gathered in a byte vector.
// Failures surface as exceptions, whose message ErrorOf hands back for comparison. The tests share
// no state, but inside a test the stream position carries over from one expectation to the next,
// so their order matters.
class VectorWriter : public stream_writer {
public:
  void write(const void* data, size_t count) override {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + count);
  }
  Bytes bytes;
};

TEST(Mp4Stream, BoxHeaders) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool valid;
    uint64_t payload;
    uint64_t headerSize;
  };
  // A 32-bit size of 1 means that the real size follows the type as 64 bits, which makes the
  // header 16 bytes long. A total of 16 is therefore the smallest valid one, with an empty
  // payload, and 15 would end inside its own header. The plain case gives 20 - 8 = 12 payload
  // bytes.
  const Case cases[] = {
      {"plain", BoxSized(20, "free", Zeros(12)), true, 12, 8},
      {"64-bit size of 16", Cat({U32(1), Text("free"), U64(16)}), true, 0, 16},
      {"64-bit size of 15", Cat({U32(1), Text("free"), U64(15)}), false, 0, 0},
      {"size 0", BoxSized(0, "mdat", Zeros(8)), false, 0, 0},
      {"size below 8", BoxSized(7, "free", Zeros(8)), false, 0, 0},
      {"unprintable type", Cat({U32(8), Bytes{'a', 'b', 0x10, 'd'}}), false, 0, 0},
      {"too short", Bytes{0, 0, 0, 8, 'f'}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stream_reader_mem in(c.bytes.data(), c.bytes.size());
    const auto h = read_box_header(in, 0);
    ASSERT_EQ(h.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(h->payload_size, c.payload);
    EXPECT_EQ(h->header_size, c.headerSize);
  }
  // Sample entries may have any type bytes.
  const Bytes entry = Cat({U32(8), Bytes{1, 0, 0, 0}});
  stream_reader_mem in(entry.data(), entry.size());
  // The flag lifts the check for printable type bytes that rejects 'a', 'b', 0x10, 'd' above. The
  // type is read big-endian, so 1, 0, 0, 0 becomes 0x01000000.
  const auto h = read_box_header(in, kHeaderAnyType);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->type, 0x01000000u);
}

TEST(Mp4Stream, ChildHeadersAreBoundByTheirParent) {
  // 100 payload bytes claimed with 40 bytes left in the parent: the child ends with it.
  const Bytes child = Cat({BoxSized(108, "abcd", Zeros(32))});
  stream_reader_mem in(child.data(), child.size());
  // The header takes 8 of the parent's 40 bytes, so the claimed 108 - 8 = 100 payload bytes are
  // cut to 32.
  const box_header h = read_child_header(in, 40, 0);
  EXPECT_EQ(h.payload_size, 32u);

  const Bytes zero = BoxSized(0, "abcd", Zeros(8));
  stream_reader_mem in2(zero.data(), zero.size());
  EXPECT_EQ(ErrorOf([&] { read_child_header(in2, 16, 0); }), "invalid box/atom header");
  // A fresh reader starts at the header again, so the failure comes from the bound: 7 bytes cannot
  // hold an 8-byte header.
  stream_reader_mem in3(child.data(), child.size());
  EXPECT_EQ(ErrorOf([&] { read_child_header(in3, 7, 0); }), "invalid box/atom header");
}

TEST(Mp4Stream, ForEachChildVisitsEveryBoxAndSkipsWhatIsLeft) {
  const Bytes payload = Cat({Box("aaaa", Bytes{1, 2, 3}), Box("bbbb", Bytes{4}), Box("cccc", {})});
  MemoryFile file(payload);
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  // The callback reads one of the three bytes of "aaaa" and none of "bbbb". The walk has to skip
  // the rest itself, or the next header would be read from inside a payload. It ends at 11 + 9 + 8
  // = 28, the whole payload.
  for_each_child(
      [&](stream_reader& in, uint32_t type, uint64_t size) {
        seen.push_back({type, size});
        if (type == fourcc("aaaa")) {
          EXPECT_EQ(read_u8(in), 1);
        }
      },
      file, payload.size());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<uint32_t, uint64_t>{fourcc("aaaa"), 3}));
  EXPECT_EQ(seen[1], (std::pair<uint32_t, uint64_t>{fourcc("bbbb"), 1}));
  EXPECT_EQ(seen[2], (std::pair<uint32_t, uint64_t>{fourcc("cccc"), 0}));
  EXPECT_EQ(file.tell(), payload.size());
}

TEST(Mp4Stream, AtomViewStopsAtItsEnd) {
  const Bytes bytes = Zeros(20);
  MemoryFile file(bytes);
  stream_reader_atom view(file, 9);
  uint8_t buffer[16];
  // The three refused calls must consume nothing: the plain read after them still gets all 9 bytes
  // and leaves the file at 9.
  EXPECT_EQ(ErrorOf([&] { view.read_exact(buffer, 10); }), "attempting to read past end of atom");
  EXPECT_EQ(ErrorOf([&] { view.require(10); }), "invalid or incomplete data");
  EXPECT_EQ(ErrorOf([&] { view.skip_exact(10); }), "attempting to skip past end of atom");
  EXPECT_EQ(view.read(buffer, 16), 9u);
  EXPECT_EQ(view.remaining(), 0u);
  EXPECT_EQ(file.tell(), 9u);

  // A file reader skips by seeking, and never past its end.
  MemoryFile file2(bytes);
  EXPECT_EQ(file2.skip(5), 5u);
  EXPECT_EQ(file2.skip(100), 15u);
  // The skips moved the position from 0 to 5 and then to 20 without a single read call.
  EXPECT_EQ(file2.reads, 0);
  EXPECT_EQ(ErrorOf([&] { file2.skip_exact(1); }), "invalid or incomplete data");
}

TEST(Mp4Stream, MemoryViewChecksItsBounds) {
  const Bytes bytes = {1, 2, 3, 4, 5};
  stream_reader_mem in(bytes.data(), bytes.size());
  EXPECT_EQ(read_u16(in), 0x0102);
  // Three bytes are left, too few for 32 bits. The failed read must not move the position, because
  // the 24-bit read below takes those same bytes.
  EXPECT_EQ(ErrorOf([&] { read_u32(in); }), "invalid or incomplete data");
  EXPECT_EQ(read_u24(in), 0x030405u);
  EXPECT_EQ(in.skip(4), 0u);
}

TEST(Mp4Stream, IntegerAndTableReaders) {
  const Bytes bytes = Cat({U64(0x0102030405060708), U32(7), U32(8), U32(0xFFFFFFFF)});
  stream_reader_mem in(bytes.data(), bytes.size());
  EXPECT_EQ(read_u64(in), 0x0102030405060708u);
  std::vector<uint64_t> wide;
  read_u32_array_wide(in, wide, 3);
  EXPECT_EQ(wide, (std::vector<uint64_t>{7, 8, 0xFFFFFFFF}));

  // A count the bytes cannot hold fails before anything is read or allocated.
  stream_reader_mem small(bytes.data(), 8);
  std::vector<uint32_t> table;
  // 0x40000000 entries of 4 bytes need 0x100000000 bytes, which wraps to 0 in 32-bit arithmetic
  // and would then seem to fit in 8.
  EXPECT_EQ(ErrorOf([&] { read_u32_array(small, table, 0x40000000); }), "invalid or incomplete data");
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(small.position(), 0u);
}

TEST(Mp4Stream, PackedBitsAndDescriptorLengths) {
  const Bytes nibbles = {0x12, 0x34};
  stream_reader_mem in(nibbles.data(), nibbles.size());
  std::vector<uint32_t> values;
  // Values are taken from the high bits first. Three of 4 bits fill 12 bits, so two whole bytes
  // are consumed and the last nibble, 4, is dropped.
  read_packed_bits(in, values, 3, 4);
  EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(in.position(), 2u);
  for (unsigned width : {0u, 33u}) {
    stream_reader_mem again(nibbles.data(), nibbles.size());
    EXPECT_EQ(ErrorOf([&] { read_packed_bits(again, values, 1, width); }), "Invalid data");
  }

  // Each length byte carries 7 bits, and its high bit announces another. Reading stops after four
  // bytes even though the fourth announces more, which leaves 0x05 for the next read. Below, 0x81
  // 0x10 gives (1 << 7) + 0x10 = 0x90.
  const Bytes length = {0x80, 0x80, 0x80, 0x80, 0x05};
  stream_reader_mem d(length.data(), length.size());
  EXPECT_EQ(read_descriptor_length(d), 0u);
  EXPECT_EQ(read_u8(d), 0x05);
  const Bytes two = {0x81, 0x10};
  stream_reader_mem d2(two.data(), two.size());
  EXPECT_EQ(read_descriptor_length(d2), 0x90u);

  const Bytes name = {'a', 'b', 0, 'c'};
  stream_reader_mem s(name.data(), name.size());
  EXPECT_EQ(read_fixed_string(s, 4), "ab");
}

TEST(Mp4Stream, Writers) {
  VectorWriter out;
  // The plain writer keeps the low 32 bits, so 2^32 is written as 0; the checked one throws
  // instead.
  write_u32(out, 0x100000000ull);
  EXPECT_EQ(out.bytes, U32(0));
  EXPECT_EQ(ErrorOf([&] { write_u32_no_overflow(out, 0x100000000ull); }), "overflow");
  out.bytes.clear();
  write_u16(out, 0x0102);
  write_u24(out, 0x030405);
  write_u64(out, 6);
  // The size passed is the payload's; the written size field adds the 8 header bytes, giving 10.
  write_box(out, fourcc("free"), 2, "xy");
  write_zeros(out, 300);
  EXPECT_EQ(out.bytes, Cat({U16(0x0102), U24(0x030405), U64(6), U32(10), Text("free"), Text("xy"), Zeros(300)}));

  const Bytes source = {1, 2, 3, 4, 5};
  stream_reader_mem in(source.data(), source.size());
  VectorWriter copy;
  EXPECT_EQ(copy_stream(in, copy, 10), 5u);
  EXPECT_EQ(copy.bytes, source);
  stream_reader_mem in2(source.data(), source.size());
  EXPECT_EQ(ErrorOf([&] { copy_stream_exact(in2, copy, 6); }), "invalid or incomplete data");
}

TEST(Mp4Stream, TextRoutines) {
  EXPECT_EQ(int_to_text(0), "0");
  EXPECT_EQ(int_to_text(-42), "-42");
  // The lowest value has no positive counterpart in 64 bits, so negating it before conversion
  // would overflow.
  EXPECT_EQ(int_to_text(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(compare_nocase("Cover", "cOVER"), 0);
  EXPECT_EQ(compare_nocase("a", "b"), -1);
  // These bytes differ by 0x20, just as A and a do, so folding beyond ASCII would make them equal.
  EXPECT_EQ(compare_nocase("\xC4", "\xE4"), -1);  // only A-Z fold
  EXPECT_EQ(compare_nocase_prefix("Front cover", "FRONT"), 0);
  EXPECT_EQ(compare_bytes("A", "a"), -1);
  const Bytes be = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(be32_at(be.data()), 0x12345678u);

  struct Utf8 {
    Bytes bytes;
    bool valid;
  };
  // C0 80 and E0 80 80 are overlong forms, C3 28 lacks a continuation byte and E2 82 is cut short.
  // The 0xFF behind the zero byte does no harm, since checking ends at the zero.
  for (const Utf8& c : {Utf8{{0xC3, 0xA9}, true}, Utf8{{0xC0, 0x80}, false}, Utf8{{0xC3, 0x28}, false},
                        Utf8{{0xE2, 0x82, 0xAC}, true}, Utf8{{0xE2, 0x82}, false}, Utf8{{'a', 0, 0xFF}, true},
                        Utf8{{0xE0, 0x80, 0x80}, false}, Utf8{{0xFF}, false}})
    EXPECT_EQ(utf8_valid(c.bytes.data(), c.bytes.size()), c.valid) << int(c.bytes[0]);

  // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
  const uint16_t smiley[] = {0xD83D, 0xDE00};
  EXPECT_EQ(*utf16_to_utf8(smiley, 2), "\xF0\x9F\x98\x80");
  const uint16_t lone[] = {0xDC00};
  // An unpaired surrogate is not refused but encoded as an ordinary three-byte value.
  EXPECT_EQ(*utf16_to_utf8(lone, 1), "\xED\xB0\x80");
  const uint16_t stop[] = {'h', 'i', 0, 'x'};
  EXPECT_EQ(*utf16_to_utf8(stop, 4), "hi");

  Bytes swap = {1, 2, 3};
  reverse_bytes(swap.data(), swap.size());
  EXPECT_EQ(swap, (Bytes{3, 2, 1}));
}

}  // namespace
