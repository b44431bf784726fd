// The ID3v2 reader and writer on bytes: headers, frames of every version, unsynchronisation,
// string access, rendering with padding and alignment.
#include <gtest/gtest.h>

#include <algorithm>

#include "ID3v2TestSupport.h"
#include "tags/id3v2/ID3v2Parser.h"

using namespace id3parser;
using namespace id3test;

namespace {

// A failed parse throws out of this helper and its half-filled tag is lost, so the tests that look
// at a tag after a failure call parseMemory or parseTag on a tag of their own.
tag Parse(const Bytes& bytes) {
  tag t;
  acceptAll callback;
  t.parseMemory(bytes.data(), bytes.size(), callback);
  return t;
}

// The defaults ask for no old space to fill, no padding and no alignment, so the result is just
// the header and the frames. The tests that compare whole outputs byte by byte rest on that.
Bytes Render(const tag& t, uint64_t available = 0, uint32_t padding = 0, uint32_t alignment = 1) {
  streamOutBuffer out;
  t.renderTag(out, available, padding, alignment);
  return out.Data;
}

// The body goes into data as it stands, past setText and the other builders, so a test can set up
// bodies they would not produce, such as one cut off inside its language code.
frame Frame(const char* id, const Bytes& body) {
  frame f(fid(id));
  f.data = body;
  return f;
}

// Records the largest single request, to see what a reader was about to allocate.
class CountingStream : public streamInMem {
 public:
  using streamInMem::streamInMem;
  // The size is noted before the read is passed on, so a request that comes back short or fails
  // still counts.
  size_t read(void* buffer, size_t n) override {
    largest = std::max(largest, n);
    return streamInMem::read(buffer, n);
  }
  size_t largest = 0;
};

}  // namespace

// The same flag bit can be good in one version and refused in another: 0x10 passes for version 4
// and throws for version 3. A refused header also leaves version at 0, where a failure later in
// the frames keeps what was read so far.
TEST(ID3v2ParserTest, HeadersAreCheckedByVersion) {
  // The text body is two bytes long, and sizes below 128 look the same plain and syncsafe, so this
  // one frame serves the version 3 and the version 4 cases.
  const Bytes frame = Frame23("TIT2", Text(0, {"T"}));
  struct Case {
    int version;
    uint8_t flags;
    bool ok;
  } cases[] = {{3, 0x10, false}, {4, 0x10, true}, {2, 0x40, false}, {3, 0x20, true}, {5, 0, false}, {4, 0x08, false}};
  for (const Case& c : cases) {
    const Bytes body = c.version == 2 ? Frame22("TT2", Text(0, {"T"})) : frame;
    tag t;
    acceptAll callback;
    const Bytes bytes = Tag(c.version, c.flags, body);
    if (c.ok) {
      EXPECT_NO_THROW(t.parseMemory(bytes.data(), bytes.size(), callback)) << c.version << " " << int(c.flags);
      EXPECT_EQ(t.version, c.version);
    } else {
      EXPECT_THROW(t.parseMemory(bytes.data(), bytes.size(), callback), parseError) << c.version << " " << int(c.flags);
      EXPECT_EQ(t.version, 0);
    }
  }
  Bytes bad = Tag(3, 0, frame);
  // Bytes 6 to 9 of the header hold the tag size in groups of seven bits. A set top bit in one of
  // them is not a syncsafe number, so the header is refused.
  bad[8] = 0x80;
  EXPECT_THROW(Parse(bad), parseError);
  EXPECT_THROW(Parse(B("ID")), parseError);
}

TEST(ID3v2ParserTest, Version24WithPlainSizesReadsByTheOlderRules) {
  // The first frame's body is 2 + 200 = 202 bytes, written plainly as 00 00 00 CA. CA has its top
  // bit set and so cannot be syncsafe, which rules out the 2.4 reading.
  const Bytes body = Cat({Frame23("TIT2", Cat({Text(0, {"x"}), Bytes(200, 'a')})), Frame23("TALB", Text(0, {"Al"}))});
  const tag t = Parse(Tag(4, 0, body));
  // The header says 4, but version reports the rules the frames were read by.
  EXPECT_EQ(t.version, 3);
  ASSERT_EQ(t.frames.size(), 2u);
  EXPECT_EQ(t.frames.back().getString(0), "Al");
}

TEST(ID3v2ParserTest, Version22FramesAreRenamedAndPicturesRebuilt) {
  // A 2.2 picture names its format with three letters where later versions have a zero-terminated
  // MIME type. The order is encoding, format, type, description with its zero, then four bytes of
  // picture data.
  const Bytes pic = Cat({{0}, B("BMP"), {3}, B("d"), {0}, B("DATA")});
  const Bytes body = Cat({Frame22("TT2", Text(0, {"Title"})), Frame22("XYZ", B("zz")), Frame22("PIC", pic),
                          Frame22("TAL", {})});
  const tag t = Parse(Tag(2, 0, body));
  EXPECT_EQ(t.version, 2);
  // Four frames go in and three come out, since the TAL frame has an empty body and is skipped.
  ASSERT_EQ(t.frames.size(), 3u);
  auto it = t.frames.begin();
  EXPECT_EQ(it->identifier, fid("TIT2"));
  // XYZ has no counterpart among the four-letter names. Its frame stays in the list with
  // identifier 0 and is not dropped.
  EXPECT_EQ((++it)->identifier, 0u);
  ++it;
  EXPECT_EQ(it->identifier, fid("APIC"));
  EXPECT_EQ(it->pictureMime(), "image/x-unknown");
  EXPECT_EQ(it->pictureType(), 3);
  EXPECT_EQ(it->pictureDescription(), "d");
  EXPECT_EQ(it->pictureInfo().dataLength, 4u);
}

TEST(ID3v2ParserTest, FrameListEndsAtAZeroIdentifierOrTheEnd) {
  // The identifier here is 00 41 41 41, not four zeros, and the 17 bytes are more than a frame
  // header needs. So it is the leading zero that ends the list, not a lack of room.
  const Bytes body = Cat({Frame23("TIT2", Text(0, {"T"})), {0}, B("AAAAAAAAAAAAAAAA"), });
  EXPECT_EQ(Parse(Tag(3, 0, body)).frames.size(), 1u);
  // Two bytes left over are too few for a frame header. They end the list without an error, unlike
  // a whole header whose size does not fit.
  const Bytes cut = Cat({Frame23("TIT2", Text(0, {"T"})), B("TA")});
  EXPECT_EQ(Parse(Tag(3, 0, cut)).frames.size(), 1u);
}

TEST(ID3v2ParserTest, SkippedFrames) {
  // Three frames are passed over for three reasons: a status flag on TIT1, the encryption bit 0x04
  // in the format byte of TIT2, and an empty body in TIT3. TALB must still be found, so skipping
  // has to move past the skipped body exactly.
  const Bytes body24 = Cat({Frame24("TIT1", Text(0, {"a"}), 0x40), Frame24("TIT2", Text(0, {"b"}), 0, 0x04),
                            Frame24("TIT3", {}), Frame24("TALB", Text(0, {"c"}))});
  const tag t4 = Parse(Tag(4, 0, body24));
  ASSERT_EQ(t4.frames.size(), 1u);
  EXPECT_EQ(t4.frames.front().identifier, fid("TALB"));
  // In 2.3 the format bits lie elsewhere: 0x80 marks compression, with the unpacked size of four
  // bytes ahead of the data, and 0x40 marks encryption.
  const Bytes body23 = Cat({Frame23("TIT1", Cat({BE(5, 4), B("xx")}), 0x80), Frame23("TIT2", Text(0, {"b"}), 0x40),
                            Frame23("TALB", Text(0, {"c"}))});
  const tag t3 = Parse(Tag(3, 0, body23));
  ASSERT_EQ(t3.frames.size(), 1u);
  EXPECT_EQ(t3.frames.front().getString(0), "c");
  // A compressed 2.4 frame fails the 2.4 reading; the tag is then read by the 2.3 rules.
  EXPECT_EQ(Parse(Tag(4, 0, Frame24("TIT2", Text(0, {"b"}), 0, 0x08))).version, 3);
}

TEST(ID3v2ParserTest, Unsynchronisation) {
  // Whole-tag unsynchronisation of 2.3: FF 00 reads as FF.
  const Bytes body = Frame23("PRIV", Bytes{'a', 0xFF, 0x00, 0xE0});
  Bytes wire = body;
  wire.erase(wire.end() - 1);  // frame size says 4, the wire holds FF 00 E0 after 'a'
  wire.push_back(0xE0);
  // The frame declares 4 bytes but takes 5 on the wire, because in 2.3 the frame size counts the
  // bytes after the inserted zeros are gone. The tag's own size counts wire bytes, 10 + 5 = 15.
  const Bytes bodyWire = Cat({B("PRIV"), BE(4, 4), {0, 0}, {'a', 0xFF, 0x00, 0x00, 0xE0}});
  const tag t = Parse(Tag(3, 0x80, bodyWire));
  ASSERT_EQ(t.frames.size(), 1u);
  EXPECT_EQ(t.frames.front().data, (Bytes{'a', 0xFF, 0x00, 0xE0}));
  // The tag ends on an FF, so the byte that must follow it is not there. That is an error even
  // though the frame's single declared byte is present.
  EXPECT_THROW(Parse(Tag(3, 0x80, Cat({B("PRIV"), BE(1, 4), {0, 0}, {0xFF}}))), parseError);

  // Per-frame unsynchronisation of 2.4.
  const tag t4 = Parse(Tag(4, 0, Frame24("PRIV", {'a', 0xFF, 0x00, 'b'}, 0, 0x02)));
  // Here the frame size is 4 and the data comes to 3 bytes: in 2.4 the size counts the bytes on
  // the wire, before the zero is dropped.
  ASSERT_EQ(t4.frames.size(), 1u);
  EXPECT_EQ(t4.frames.front().data, (Bytes{'a', 0xFF, 'b'}));
  // FF E5 cannot come out of unsynchronisation: the 2.4 reading fails and the 2.3 one
  // takes the bytes as they are.
  const tag bad = Parse(Tag(4, 0, Frame24("PRIV", {'a', 0xFF, 0xE5}, 0, 0x02)));
  EXPECT_EQ(bad.version, 3);
  EXPECT_EQ(bad.frames.front().data, (Bytes{'a', 0xFF, 0xE5}));
  // The same two bytes through the filter alone show where the error comes from. The filter also
  // has no position to report, so tell throws.
  streamInMem raw("\xFF\xE5", 2);
  streamFixSync fixed(raw);
  uint8_t byte[2];
  EXPECT_THROW(fixed.read(byte, 2), parseError);
  EXPECT_THROW(fixed.tell(), notSeekableError);
  // With a data-length indicator.
  const tag dli = Parse(Tag(4, 0, Frame24("PRIV", Cat({Syncsafe(2), {0xFF, 0x00, 0x00}}), 0, 0x03)));
  // The frame holds 7 bytes: an indicator of 4 that says 2, then FF 00 00. Dropping one zero after
  // FF leaves the 2 bytes promised.
  ASSERT_EQ(dli.frames.size(), 1u);
  EXPECT_EQ(dli.frames.front().data, (Bytes{0xFF, 0x00}));
}

TEST(ID3v2ParserTest, AFrameLargerThanItsTagIsRefusedBeforeItIsRead) {
  // The tag claims 64 MiB less a byte for its frame, and even more for itself: neither
  // is ever asked of the stream.
  const Bytes body = Cat({Frame23("TIT2", Text(0, {"kept"})), B("TALB"), BE(0x3FFFFFF, 4), {0, 0}, B("short")});
  // 0x0FFFFFFF is the largest size four groups of seven bits can hold. A check against the
  // declared tag size alone would let the frame through, so parseTag is also given the real length
  // of the stream.
  const Bytes bytes = Tag(3, 0, body, 0x0FFFFFFF);
  CountingStream in(bytes.data(), bytes.size());
  tag t;
  acceptAll callback;
  EXPECT_THROW(t.parseTag(in, callback, bytes.size()), parseError);
  EXPECT_LT(in.largest, 65536u);
  // Frames read before the bad one stay in the tag when parseTag throws.
  ASSERT_EQ(t.frames.size(), 1u);
  EXPECT_EQ(t.frames.front().getString(0), "kept");
  EXPECT_EQ(t.headerVersion, 3);
  // The same for 2.4 and 2.2.
  const Bytes body4 = Cat({B("TALB"), Syncsafe(0x3FFFFFF), {0, 0}, B("short")});
  const Bytes bytes4 = Tag(4, 0, body4, 0x0FFFFFFF);
  CountingStream in4(bytes4.data(), bytes4.size());
  EXPECT_THROW(t.parseTag(in4, callback, bytes4.size()), parseError);
  EXPECT_LT(in4.largest, 65536u);
  // Sizes in 2.2 have three bytes, so 0xFFFFFF, 16 MiB less a byte, is the most such a frame can
  // claim.
  const Bytes bytes2 = Tag(2, 0, Cat({B("TAL"), BE(0xFFFFFF, 3), B("short")}), 0x0FFFFFFF);
  CountingStream in2(bytes2.data(), bytes2.size());
  EXPECT_THROW(t.parseTag(in2, callback, bytes2.size()), parseError);
  EXPECT_LT(in2.largest, 65536u);
  // A frame size of 64 MiB or more is refused whatever the tag holds.
  EXPECT_THROW(Parse(Tag(3, 0, Cat({B("TALB"), BE(0x4000000, 4), {0, 0}}))), parseError);
}

TEST(ID3v2ParserTest, StringsByEncoding) {
  EXPECT_EQ(Frame("TIT2", {1, 'A', 0, 'B', 0}).getString(0), "AB");          // no mark: little-endian
  EXPECT_EQ(Frame("TIT2", {1, 0xFE, 0xFF, 0, 'A', 0, 'B'}).getString(0), "AB");  // big-endian mark
  EXPECT_EQ(Frame("TIT2", {2, 0, 'A', 0, 'B', 0, 0, 0, 'C'}).getString(1), "C");
  // The terminator must be looked for at whole 16-bit units. The bytes 'A' 0 0 0 have two zeros in
  // a row one byte too early, and a cut there would shift the second string. That string has its
  // own mark, and the odd 'x' at the end is ignored.
  EXPECT_EQ(Frame("TIT2", {1, 0xFF, 0xFE, 'A', 0, 0, 0, 0xFF, 0xFE, 'B', 0, 'x'}).getString(1), "B");
  EXPECT_EQ(Frame("TIT2", {3, 0xC3, 0xA9}).getString(0), "\xC3\xA9");
  // E9 alone is not UTF-8, so the text is read by the Windows code page instead, where E9 is the
  // letter C3 A9 in UTF-8.
  EXPECT_EQ(Frame("TIT2", {3, 0xE9}).getString(0), "\xC3\xA9");
  EXPECT_EQ(Frame("TIT2", {0, 0xE9}).getString(0), "\xC3\xA9");
  EXPECT_EQ(Frame("TIT2", {0, 'a'}).getString(5), "");
  EXPECT_THROW(Frame("TIT2", {4, 'a'}).getString(0), parseError);
  // A comment has a three-byte language between the encoding and the first string. Two bytes of it
  // are an error, not an empty string.
  EXPECT_THROW(Frame("COMM", {0, 'e', 'n'}).getString(0), parseError);
  // Strict decoding.
  EXPECT_THROW(Frame("TIT2", {0, 0xE9}).getString(0, true), parseError);
  // Strict reading turns the guesses above into errors. UTF-16 of encoding 1 needs its byte order
  // mark, while encoding 2 has a fixed order and passes without one.
  EXPECT_THROW(Frame("TIT2", {1, 'A', 0}).getString(0, true), parseError);
  EXPECT_THROW(Frame("TIT2", {3, 0xE9}).getString(0, true), parseError);
  EXPECT_EQ(Frame("TIT2", {2, 0, 0xE9}).getString(0, true), "\xC3\xA9");
}

TEST(ID3v2ParserTest, StringCount) {
  EXPECT_EQ(Frame("TXXX", {3, 'a', 0, 'b'}).stringCount(), 2u);
  // A zero at the very end closes the last string and does not open an empty third one.
  EXPECT_EQ(Frame("TXXX", {3, 'a', 0, 'b', 0}).stringCount(), 2u);
  EXPECT_EQ(Frame("TXXX", {3}).stringCount(), 0u);
  // The language is stepped over first. The first string is only a mark and a terminator, yet it
  // counts as an empty string.
  EXPECT_EQ(Frame("COMM", {1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'x', 0}).stringCount(), 2u);
  // The encoding byte is followed by 1100 zeros, which is 1100 empty strings. The count has an
  // upper limit and throws beyond it.
  Bytes many{0};
  many.insert(many.end(), 1100, 0);
  EXPECT_THROW(Frame("TXXX", many).stringCount(), parseError);
}

TEST(ID3v2ParserTest, BuildingFrames) {
  frame f(fid("COMM"));
  f.setText("desc", 1);
  f.appendText("\xC3\xA9t\xC3\xA9");
  // Encoding 1 gives both strings a little-endian mark and a two-byte terminator, the last one
  // included. The language "eng" is put in for a comment without being asked for.
  EXPECT_EQ(f.data, (Bytes{1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 'e', 0, 's', 0, 'c', 0, 0, 0, 0xFF, 0xFE, 0xE9, 0, 't', 0,
                           0xE9, 0, 0, 0}));
  EXPECT_EQ(f.getString(1), "\xC3\xA9t\xC3\xA9");
  // Encoding 2 can be read but not written.
  EXPECT_THROW(f.setText("x", 2), writeError);
  frame url(fid("WXXX"));
  url.setUserUrl("d", "http://x/\xC3\xA9", 0);
  EXPECT_EQ(url.getUserUrl(), "http://x/\xC3\xA9");
  frame w(fid("WOAR"));
  w.setUrl("http://a");
  // A plain URL frame is the bare address, with neither an encoding byte nor a terminator.
  EXPECT_EQ(w.data, B("http://a"));
  EXPECT_THROW(frame(fid("WOAR")).getUrl(), parseError);
  frame pic;
  pic.makePicture(3, "image/png", "cover", "\x89PNG", 4);
  EXPECT_EQ(pic.pictureMime(), "image/png");
  EXPECT_EQ(pic.pictureType(), 3);
  EXPECT_EQ(pic.pictureDescription(), "cover");
  EXPECT_EQ(pic.pictureInfo().dataLength, 4u);
  // The MIME type runs to the end of the body without its zero, so there is no picture to
  // describe. The next line has a complete layout but the wrong identifier, and that is refused
  // too.
  EXPECT_THROW(Frame("APIC", {0, 'i'}).pictureInfo(), parseError);
  EXPECT_THROW(Frame("TIT2", {0, 'i', 0, 3, 0}).pictureInfo(), parseError);
  // A picture type beyond the known range reads as 0, so callers need not check it.
  EXPECT_EQ(Frame("APIC", {0, 0, 99, 0}).pictureType(), 0);
}

TEST(ID3v2ParserTest, RenderingFramesOfVersion4) {
  tag t;
  t.resetTag(4);
  t.frames.push_back(Frame("PRIV", {0x41, 0xFF, 0x00}));
  Bytes out = Render(t);
  // FF 00 is no false sync, so this body is written as it is, with no flags on the frame or the
  // tag.
  EXPECT_EQ(out, Cat({Tag(4, 0, Frame24("PRIV", {0x41, 0xFF, 0x00}))}));
  t.frames.push_back(Frame("PRIV", {0x41, 0xFF}));
  t.frames.push_back(Frame("TIT2", {}));
  out = Render(t);
  // A body that ends in FF could form a sync with whatever follows it, so the second frame gets a
  // zero after the FF. Its length indicator says 2, the length before that zero. The first frame
  // keeps its plain form even now that the tag carries 0x80.
  EXPECT_EQ(out, Tag(4, 0x80,
                     Cat({Frame24("PRIV", {0x41, 0xFF, 0x00}), Frame24("PRIV", Cat({Syncsafe(2), {0x41, 0xFF, 0x00}}), 0, 0x03),
                          Frame24("TIT2", {})})));
  // What was written reads back the same.
  const tag back = Parse(out);
  ASSERT_EQ(back.frames.size(), 2u);  // the empty frame is skipped
  EXPECT_EQ(back.frames.back().data, (Bytes{0x41, 0xFF}));
}

// In a frame that carries unsynchronisation, every 0xFF followed by 0x00 gains a 0x00 as
// well: the reader drops one zero after each 0xFF, and a cover holding FF 00 would
// otherwise come back shorter.
TEST(ID3v2ParserTest, Version4UnsynchronisationEscapesExistingZerosAfterFF) {
  const struct {
    Bytes Body;
    Bytes Written;
  } cases[] = {
      {{0xFF, 0xE0, 0x01, 0xFF, 0x00, 0x02}, {0xFF, 0x00, 0xE0, 0x01, 0xFF, 0x00, 0x00, 0x02}},
      {{0xFF, 0x00, 0xFF}, {0xFF, 0x00, 0x00, 0xFF, 0x00}},
      {{0xFF, 0x00, 0x00, 0xFF, 0xFF}, {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    tag t;
    t.resetTag(4);
    t.frames.push_back(Frame("APIC", c.Body));
    const Bytes out = Render(t);
    // The indicator holds the length of the original body, not of the written one: 6 in the first
    // case, where 8 bytes follow it.
    EXPECT_EQ(out, Tag(4, 0x80, Frame24("APIC", Cat({Syncsafe(static_cast<uint32_t>(c.Body.size())), c.Written}), 0, 0x03)));
    const tag back = Parse(out);
    ASSERT_EQ(back.frames.size(), 1u);
    EXPECT_EQ(back.frames.front().data, c.Body);
  }
}

TEST(ID3v2ParserTest, AVersion4TagClaimsUnsynchronisationOnlyWhenAFrameNeedsIt) {
  tag t;
  t.resetTag(4);
  t.frames.push_back(Frame("TIT2", Text(3, {"plain"})));
  // Byte 5 of the output is the tag's flag byte.
  EXPECT_EQ(Render(t)[5], 0);
  t.frames.push_back(Frame("PRIV", {0xFF, 0xF0}));
  EXPECT_EQ(Render(t)[5], 0x80);
}

TEST(ID3v2ParserTest, PaddingAndAlignment) {
  tag t;
  t.resetTag(3);
  t.frames.push_back(Frame("TIT2", Text(0, {"abcd"})));  // 10 + 5 bytes, 25 with the header
  EXPECT_EQ(Render(t).size(), 25u);
  EXPECT_EQ(Render(t, 25, 0).size(), 25u);
  EXPECT_EQ(Render(t, 0, 0, 2).size(), 26u);
  EXPECT_EQ(Render(t, 0, 1024).size(), 25u + 1024);
  EXPECT_EQ(Render(t, 1049, 1024).size(), 1049u);  // fits the old space exactly
  // The old space is filled only as far as the padding allows. Filling 2000 bytes would take 1975
  // bytes of padding where 1024 were asked for, so the tag gets its normal size.
  EXPECT_EQ(Render(t, 2000, 1024).size(), 25u + 1024);
  // Padding is capped at 2048 bytes, whatever is asked for.
  EXPECT_EQ(Render(t, 0, 5000).size(), 25u + 2048);
  // With 100 bytes of old space the tag takes exactly those: 25 in use and 75 zeros, so the audio
  // behind it need not move. The zeros then end the frame list on reading.
  const Bytes out = Render(t, 100, 1024);
  EXPECT_EQ(out.size(), 100u);
  EXPECT_EQ(Parse(out).frames.size(), 1u);
  EXPECT_TRUE(std::all_of(out.begin() + 25, out.end(), [](uint8_t b) { return b == 0; }));
  tag bad;
  bad.resetTag(2);
  EXPECT_THROW(Render(bad), writeError);
}

// The frames go straight from their bodies to the output, behind a header whose size is
// worked out first: the size announced beforehand, the size in the header and the bytes
// written agree for frames with and without unsynchronisation, and with padding.
TEST(ID3v2ParserTest, TheSizeWorkedOutBeforeWritingIsTheSizeWritten) {
  class Recording : public streamOut {
   public:
    void write(const void* bytes, size_t n) override {
      const auto* p = static_cast<const uint8_t*>(bytes);
      Data.insert(Data.end(), p, p + n);
    }
    // Adding up, not overwriting, makes a second announcement show up as a mismatch with the bytes
    // written.
    void reserve(size_t n) override { Reserved += n; }
    Bytes Data;
    size_t Reserved = 0;
  };
  Bytes cover(70000);
  // An FF stands at every seventh place and the bytes after it run through all values, so both
  // kinds of inserted zero occur, before a false sync and before an existing zero. The last index
  // leaves 6 when divided by 7, so the closing FF is set by hand.
  for (size_t i = 0; i < cover.size(); ++i)
    cover[i] = static_cast<uint8_t>(i % 7 == 0 ? 0xFF : i * 13);
  cover.back() = 0xFF;
  const struct {
    int Version;
    uint64_t Available;
    uint32_t Padding;
    uint32_t Alignment;
  } cases[] = {{3, 0, 0, 1}, {4, 0, 0, 1}, {3, 0, 1024, 2}, {4, 200000, 4096, 1}, {4, 0, 100, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.Version) + ", padding " + std::to_string(c.Padding));
    tag t;
    t.resetTag(c.Version);
    t.frames.push_back(Frame("TIT2", Text(0, {"title"})));
    t.frames.push_back(Frame("APIC", cover));
    t.frames.push_back(Frame("PRIV", {0x41, 0xFF, 0x00}));
    Recording out;
    t.renderTag(out, c.Available, c.Padding, c.Alignment);
    EXPECT_EQ(out.Reserved, out.Data.size());
    ASSERT_GE(out.Data.size(), 10u);
    const uint32_t announced = static_cast<uint32_t>(out.Data[6]) << 21 | static_cast<uint32_t>(out.Data[7]) << 14 |
                               static_cast<uint32_t>(out.Data[8]) << 7 | out.Data[9];
    // The size in the header leaves out the ten header bytes but takes in the padding.
    EXPECT_EQ(announced + 10u, out.Data.size());
    EXPECT_EQ(out.Data.size() % c.Alignment, 0u);
    // The same bytes as through the buffer, and the frames read back whole.
    EXPECT_EQ(out.Data, Render(t, c.Available, c.Padding, c.Alignment));
    const tag back = Parse(out.Data);
    ASSERT_EQ(back.frames.size(), 3u);
    auto frame = back.frames.begin();
    ++frame;
    EXPECT_EQ(frame->data, cover);
    ++frame;
    EXPECT_EQ(frame->data, (Bytes{0x41, 0xFF, 0x00}));
  }
}

TEST(ID3v2ParserTest, TagOperations) {
  tag t;
  t.resetTag(3);
  frame back, front, other;
  back.makePicture(4, "image/jpeg", "", "x", 1);
  front.makePicture(3, "image/jpeg", "", "y", 1);
  t.frames.push_back(back);
  t.frames.push_back(Frame("TIT2", Text(0, {"t"})));
  t.frames.push_back(front);
  frame smpb(fid("COMM"));
  smpb.setText("iTunSMPB", 0);
  smpb.appendText(" 00000000 00000840 000001CA 0000000000010000 00000000");
  t.frames.push_back(smpb);
  // The pictures move behind the other frames, and the front cover, type 3, goes ahead of type 4
  // although it was added later.
  t.orderPictures();
  ASSERT_EQ(t.frames.size(), 4u);
  EXPECT_EQ(t.frames.front().identifier, fid("TIT2"));
  EXPECT_EQ(std::next(t.frames.begin(), 2)->pictureType(), 3);
  EXPECT_EQ(t.frames.back().pictureType(), 4);
  uint64_t delay = 0, samples = 0;
  // The numbers in the comment are hexadecimal. The second gives the delay, 0x840 = 2112, and the
  // fourth the sample count, 0x10000 = 65536.
  EXPECT_TRUE(t.findItunSmpb(delay, samples));
  EXPECT_EQ(delay, 0x840u);
  EXPECT_EQ(samples, 0x10000u);
  std::string text;
  EXPECT_TRUE(t.getComment("iTunSMPB", text));
  EXPECT_TRUE(t.removeComments("iTunSMPB"));
  EXPECT_FALSE(t.findItunSmpb(delay, samples));
  EXPECT_EQ(t.removeFrames(fid("APIC")), 2u);
}

TEST(ID3v2ParserTest, ConvertingFramesOfVersion22) {
  tag t;
  t.resetTag(2);
  t.frames.push_back(Frame("TIT2", Text(0, {"t"})));
  t.frames.push_back(Frame("COMM", {3, 'e', 'n', 'g', 'd', 0, 0xC3, 0xA9}));
  t.frames.push_back(Frame("COMM", {3, 'e', 'n'}));
  t.frames.push_back(Frame("USLT", {0, 'f', 'r', 'a', 0, 'x'}));
  t.convertFramesToV23();
  // Of four frames two remain. The comment cut off inside its language is dropped, and so is the
  // text frame.
  ASSERT_EQ(t.frames.size(), 2u);
  const frame& comment = t.frames.front();
  // Encoding 3 does not exist in 2.3, so the comment is rewritten as UTF-16 with both strings
  // intact. The USLT frame already has encoding 0 and keeps its bytes.
  EXPECT_EQ(comment.data[0], 1);
  EXPECT_EQ(comment.getString(0), "d");
  EXPECT_EQ(comment.getString(1), "\xC3\xA9");
  EXPECT_EQ(t.frames.back().data, (Bytes{0, 'f', 'r', 'a', 0, 'x'}));
}

TEST(ID3v2ParserTest, AnExtendedHeaderFlagWithoutExtendedHeader) {
  // The flag is set but the frames start right after the tag header.
  const Bytes frames = Cat({Frame23("TIT2", Text(0, {"T"})), Frame23("TALB", Text(0, {"Al"}))});
  const tag t3 = Parse(Tag(3, 0x40, frames));
  // Where the size of an extended header should stand, the reader meets the letters "TIT2". Both
  // frames must come back, so those four bytes may not be lost.
  ASSERT_EQ(t3.frames.size(), 2u);
  EXPECT_EQ(t3.frames.back().getString(0), "Al");
  const tag t4 = Parse(Tag(4, 0x40, Cat({Frame24("TIT2", Text(0, {"T"})), Frame24("TALB", Text(0, {"Al"}))})));
  EXPECT_EQ(t4.version, 4);
  ASSERT_EQ(t4.frames.size(), 2u);
  // A real extended header is skipped.
  const tag ext = Parse(Tag(4, 0x40, Cat({Syncsafe(6), {1, 0}, Frame24("TIT2", Text(0, {"T"}))})));
  // In 2.4 the extended header's size counts its own four bytes, so 6 means two more. A size of 3
  // could not even cover the size field and is refused.
  ASSERT_EQ(ext.frames.size(), 1u);
  EXPECT_THROW(Parse(Tag(4, 0x40, Cat({Syncsafe(3), {1, 0}}))), parseError);
}
