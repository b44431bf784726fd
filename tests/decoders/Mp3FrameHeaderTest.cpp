// The MPEG frame headers and the stream-start figures: frames built byte by byte, so
// each field the analysis reads is one the test put there.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "decoders/Mp3TestSupport.h"
// The table of libmpg123 functions by its members' own names, for the watch below.
#define DECODERS_MPG123_TABLE_DEFINITION 1
#include "decoders/Mpg123Functions.h"
#include "decoders/clMpegFeedDecoder.h"
#include "engine/NStdReport.h"
#include "foundation/net/XFileHTTP.h"

using namespace mp3test;

namespace {

using Frame = std::vector<uint8_t>;

// An MPEG-1 Layer III header at 44.1 kHz: 128 kbit/s stereo unless told otherwise.
Frame Header(uint8_t b1 = 0xFB, uint8_t b2 = 0x90, uint8_t b3 = 0x00) {
  return Frame{0xFF, b1, b2, b3};
}

void Put32(Frame& f, size_t at, uint32_t v) {
  if (f.size() < at + 4)
    f.resize(at + 4);
  for (int i = 0; i < 4; ++i)
    f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void PutText(Frame& f, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  if (f.size() < at + n)
    f.resize(at + n);
  std::memcpy(f.data() + at, text, n);
}

// A LAME Info frame (MPEG-1 Layer III stereo, 417 bytes) with all four Xing fields.
Frame LameInfoFrame(uint32_t frames, uint32_t delay, uint32_t padding, uint8_t radio0, uint8_t radio1) {
  Frame f = Header();
  f.resize(417, 0);
  PutText(f, 36, "Info");
  Put32(f, 40, 0x0F);
  Put32(f, 44, frames);
  Put32(f, 48, 417 * frames);
  Put32(f, 152, 57);  // quality, behind the 100-byte table
  const size_t lame = 156;
  PutText(f, lame, "LAME3.100");
  f[lame + 15] = radio0;
  f[lame + 16] = radio1;
  f[lame + 21] = static_cast<uint8_t>(delay >> 4);
  f[lame + 22] = static_cast<uint8_t>((delay & 0x0F) << 4 | padding >> 8);
  f[lame + 23] = static_cast<uint8_t>(padding);
  f[lame + 26] = 0x01;  // preset 480 (-V 2) in the lower 11 bits
  f[lame + 27] = 0xE0;
  return f;
}

}  // namespace

TEST(Mp3FrameHeader, ParsesTheFieldsOfAHeader) {
  struct Case {
    const char* Name;
    Frame Bytes;
    uint32_t Version, Layer, Rate, Bitrate, Channels, Length, SamplesPerFrame;
  };
  const Case cases[] = {
      {"MPEG-1 Layer III 128k 44.1k", Header(), 3, 1, 44100, 128, 2, 417, 1152},
      {"with padding", Header(0xFB, 0x92), 3, 1, 44100, 128, 2, 418, 1152},
      {"MPEG-2 Layer III 8k 22.05k mono", Header(0xF3, 0x10, 0xC0), 2, 1, 22050, 8, 1, 26, 576},
      {"MPEG-2.5 Layer III 8 kHz", Header(0xE3, 0x18, 0xC0), 0, 1, 8000, 8, 1, 72, 576},
      {"MPEG-1 Layer II 48k 384k", Header(0xFD, 0xE4), 3, 2, 48000, 384, 2, 1152, 1152},
      // Layer I counts 4-byte slots: 12 x 384000 / 44100 = 104 slots.
      {"MPEG-1 Layer I 44.1k 384k padded", Header(0xFF, 0xC2), 3, 3, 44100, 384, 2, 420, 384},
  };
  for (const Case& c : cases) {
    Frame bytes = c.Bytes;
    bytes.resize(2000, 0);
    STMpegFrameInfo info;
    ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(bytes.data(), bytes.size(), info)) << c.Name;
    EXPECT_EQ(info.Version, c.Version) << c.Name;
    EXPECT_EQ(info.Layer, c.Layer) << c.Name;
    EXPECT_EQ(info.SampleRate, c.Rate) << c.Name;
    EXPECT_EQ(info.Bitrate, c.Bitrate) << c.Name;
    EXPECT_EQ(info.Channels, c.Channels) << c.Name;
    EXPECT_EQ(info.FrameLength, c.Length) << c.Name;
    EXPECT_EQ(info.SamplesPerFrame(), c.SamplesPerFrame) << c.Name;
  }
}

TEST(Mp3FrameHeader, RefusesReservedFieldsAndShortInput) {
  const Frame refused[] = {
      Header(0xEB),              // reserved version
      Header(0xF9),              // layer 0
      Header(0xFB, 0xF0),        // bit-rate index 15
      Header(0xFB, 0x9C),        // rate index 3
      Frame{0xFE, 0xFB, 0x90, 0x00},
  };
  for (const Frame& f : refused) {
    Frame bytes = f;
    bytes.resize(500, 0);
    EXPECT_FALSE(clMpegFeedDecoder::IsFrameHeader(bytes.data(), bytes.size(), nullptr));
  }
  const Frame header = Header();
  EXPECT_FALSE(clMpegFeedDecoder::IsFrameHeader(header.data(), 3, nullptr));
  STMpegFrameInfo info;
  // With parsing the frame must fit in what remains.
  Frame partial = Header();
  partial.resize(416, 0);
  EXPECT_FALSE(clMpegFeedDecoder::IsFrameHeader(partial.data(), partial.size(), &info));
  partial.resize(417, 0);
  EXPECT_TRUE(clMpegFeedDecoder::IsFrameHeader(partial.data(), partial.size(), &info));
}

TEST(Mp3FrameHeader, LameInfoFrameGivesDelayPaddingGainsAndTheTrimmedTotal) {
  const Frame f = LameInfoFrame(100, 576, 1200, 0x02, 62);
  STMpegFrameInfo info;
  ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(f.data(), f.size(), info));
  EXPECT_EQ(info.InfoPresent, 1u);
  EXPECT_EQ(info.XingPresent, 0u);
  EXPECT_EQ(info.XingFrames, 100u);
  EXPECT_EQ(info.XingQuality, 57u);
  ASSERT_EQ(info.LamePresent, 1u);
  EXPECT_EQ(info.LameEncoderDelay(), 576u);
  EXPECT_EQ(info.LamePadding(), 1200u);
  EXPECT_DOUBLE_EQ(info.LameRadioGain(), -6.2);
  EXPECT_EQ(info.LamePreset(), 480u);
  wchar_t text[16];
  info.LameEncoderText(text);
  EXPECT_EQ(Narrow(XStr(text)), "LAME 3.100");

  const auto figures = clMpegFeedDecoder::FiguresFromHeaders(info, 417 * 100);
  EXPECT_EQ(figures.TotalSamples, 100 * 1152 - 576 - 1200);
  EXPECT_EQ(figures.LengthMs, 113424 * 1000 / 44100);
  EXPECT_TRUE(figures.FromHeader);
}

TEST(Mp3FrameHeader, VbriDelayBelowOneFrameStopsAtZeroAndHeaderlessCbrCountsBytes) {
  Frame f = Header();
  f.resize(417, 0);
  PutText(f, 36, "VBRI");
  f[42] = 1105 >> 8;
  f[43] = 1105 & 0xFF;
  Put32(f, 50, 10);  // frames
  STMpegFrameInfo info;
  ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(f.data(), f.size(), info));
  ASSERT_EQ(info.VBRIPresent, 1u);
  EXPECT_EQ(info.VBRIDelay, 1105u);
  auto figures = clMpegFeedDecoder::FiguresFromHeaders(info, 4170);
  EXPECT_EQ(figures.Delay, 0u);
  EXPECT_EQ(figures.TotalSamples, 11520);

  const Frame plain = Header();
  STMpegFrameInfo cbr;
  Frame bytes = plain;
  bytes.resize(417, 0);
  ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(bytes.data(), bytes.size(), cbr));
  figures = clMpegFeedDecoder::FiguresFromHeaders(cbr, 41700);
  // (41700 x 8 / 128) x 44100 / 1000, divided in that order.
  EXPECT_EQ(figures.TotalSamples, 114924);
  EXPECT_FALSE(figures.FromHeader);
}

TEST(Mp3FrameHeader, XingFieldsAreNeverReadPastTheFrame) {
  // An MPEG-2 mono frame of 8 kbit/s is 26 bytes long: its "Xing" identifier, flags and
  // frame count fit, the byte count, table, quality and LAME extension do not. The bytes behind the frame hold
  // what a read past its end would take.
  Frame bytes = Header(0xF3, 0x10, 0xC0);
  bytes.resize(400, 0);
  PutText(bytes, 13, "Xing");
  Put32(bytes, 17, 0x0F);
  Put32(bytes, 21, 0x11111111);
  Put32(bytes, 25, 0x22222222);
  Put32(bytes, 129, 0x33333333);
  PutText(bytes, 133, "LAME3.100");
  STMpegFrameInfo info;
  ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(bytes.data(), bytes.size(), info));
  EXPECT_EQ(info.FrameLength, 26u);
  EXPECT_EQ(info.XingPresent, 1u);
  EXPECT_EQ(info.XingFrames, 0x11111111u);
  EXPECT_EQ(info.XingQuality, 0u);
  EXPECT_EQ(info.LamePresent, 0u);

  // A VBRI header needs 54 bytes of frame.
  Frame vbri = Header(0xF3, 0x10, 0xC0);
  vbri.resize(400, 0);
  PutText(vbri, 36, "VBRI");
  Put32(vbri, 50, 99);
  ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(vbri.data(), vbri.size(), info));
  EXPECT_EQ(info.VBRIPresent, 0u);
  EXPECT_EQ(info.VBRIFrames, 0u);
}

TEST(Mp3FrameHeader, FreeFormatBitrateIsFoundByTheNextHeader) {
  // Free format (index 0) at 400 kbit/s, MPEG-1 Layer III 44.1 kHz: 144 x 400000 / 44100
  // = 1306 bytes per frame.
  Frame bytes(1306 * 5, 0);
  for (int i = 0; i < 5; ++i) {
    bytes[1306 * i] = 0xFF;
    bytes[1306 * i + 1] = 0xFB;
    bytes[1306 * i + 2] = 0x00;
  }
  STMpegFrameInfo info;
  ASSERT_TRUE(clMpegFeedDecoder::ParseFrameHeader(bytes.data(), bytes.size(), info));
  EXPECT_EQ(info.Bitrate, 400u);
  EXPECT_EQ(info.FreeFormat, 1);
  EXPECT_EQ(info.FrameLength, 1306u);
  STMpegFrameInfo first;
  EXPECT_EQ(clMpegFeedDecoder::FindFrameChain(bytes.data(), bytes.size(), false, first), 0);
}

TEST(Mp3FrameHeader, TheStreamStartsWhereFourFramesAgree) {
  // bytes: a lone header in junk, a pair of frames in junk, then the stream (frames of
  // 417 bytes, MPEG-1 Layer III 128 kbit/s 44.1 kHz).
  auto frames = [](int count) {
    Frame out;
    for (int i = 0; i < count; ++i) {
      Frame f = Header();
      f.resize(417, 0x11);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  };
  auto join = [](std::initializer_list<Frame> parts) {
    Frame out;
    for (const Frame& p : parts)
      out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  Frame junk(100, 0x00);
  junk[10] = 0xFF;  // a header whose frame is not followed by another
  junk[11] = 0xFB;
  junk[12] = 0x90;
  Frame otherKind = Header(0xF3, 0x90, 0xC0);  // MPEG-2: not the stream's kind
  otherKind.resize(417, 0x22);
  const struct {
    const char* Name;
    Frame Bytes;
    bool AtEnd;
    int64_t Start;
  } cases[] = {
      {"lone header, then the stream", join({junk, frames(5)}), false, 100},
      {"a pair in junk, then the stream", join({frames(2), junk, frames(4)}), false, 2 * 417 + 100},
      {"three frames are not enough", join({junk, frames(3), junk}), false, -1},
      {"a kind change breaks the chain", join({frames(2), otherKind, frames(1), junk}), false, -1},
      {"one whole frame ends the file", join({junk, frames(1)}), true, 100},
      {"one frame, the file goes on", join({junk, frames(1)}), false, -1},
      {"two frames, a third cut by the end", [&] { Frame f = frames(3); f.resize(2 * 417 + 200); return join({junk, f}); }(),
       true, 100},
      {"one frame, a second cut by the end", [&] { Frame f = frames(2); f.resize(417 + 200); return join({junk, f}); }(),
       true, -1},
      {"one frame cut by the end", [&] { Frame f = frames(1); f.resize(300); return join({junk, f}); }(), true, -1},
      {"a frame followed by junk at the end", join({junk, frames(1), junk}), true, -1},
      {"two frames followed by junk at the end", join({junk, frames(2), junk}), true, 100},
      {"three frames and three bytes of a header at the end",
       [&] { Frame f = frames(4); f.resize(3 * 417 + 3); return join({junk, f}); }(), true, 100},
  };
  for (const auto& c : cases) {
    STMpegFrameInfo first;
    EXPECT_EQ(clMpegFeedDecoder::FindFrameChain(c.Bytes.data(), c.Bytes.size(), c.AtEnd, first), c.Start) << c.Name;
    if (c.Start >= 0) {
      EXPECT_EQ(first.Bitrate, 128u) << c.Name;
    }
  }
  // The signatures of other audio files.
  const std::string m4a = std::string("\0\0\0\x20", 4) + "ftypM4A ";
  EXPECT_NE(clMpegFeedDecoder::ForeignFormatAt(reinterpret_cast<const uint8_t*>(m4a.data()), m4a.size()), nullptr);
  EXPECT_NE(clMpegFeedDecoder::ForeignFormatAt(reinterpret_cast<const uint8_t*>("MPCK"), 4), nullptr);
  const Frame mpeg = frames(1);
  EXPECT_EQ(clMpegFeedDecoder::ForeignFormatAt(mpeg.data(), mpeg.size()), nullptr);
}

// The first frames of a stream, cut off by junk from the chain found behind it, are the
// stream's start when at least two of them agree with the chain's kind.
TEST(Mp3FrameHeader, FirstFramesBeforeJunkStartTheStreamWhenTwoAgree) {
  auto frames = [](int count, uint8_t b1 = 0xFB, uint8_t b2 = 0x90, uint8_t b3 = 0x00) {
    Frame out;
    for (int i = 0; i < count; ++i) {
      Frame f = Header(b1, b2, b3);
      f.resize(417, 0x11);
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  };
  auto join = [](std::initializer_list<Frame> parts) {
    Frame out;
    for (const Frame& p : parts)
      out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Frame junk(100, 0x00);
  Frame info = LameInfoFrame(100, 576, 1000, 0, 0);
  const struct {
    const char* Name;
    Frame Bytes;
    bool Leading;
  } cases[] = {
      {"two frames, junk, the stream", join({frames(2), junk, frames(4)}), true},
      {"an Info frame and two more, junk, the stream", join({info, frames(2), junk, frames(4)}), true},
      {"one frame, junk, the stream", join({frames(1), junk, frames(4)}), false},
      {"an Info frame alone, junk, the stream", join({info, junk, frames(4)}), false},
      {"junk first", join({junk, frames(2), junk, frames(4)}), false},
      // Mono frames of the same rate are another kind than the stereo stream.
      {"two frames of another kind, junk, the stream", join({frames(2, 0xFB, 0x90, 0xC0), junk, frames(4)}), false},
  };
  for (const auto& c : cases) {
    STMpegFrameInfo chainFirst;
    const int64_t chain = clMpegFeedDecoder::FindFrameChain(c.Bytes.data(), c.Bytes.size(), false, chainFirst);
    ASSERT_GT(chain, 0) << c.Name;
    STMpegFrameInfo first;
    EXPECT_EQ(clMpegFeedDecoder::FindLeadingRun(c.Bytes.data(), c.Bytes.size(), static_cast<size_t>(chain), first),
              c.Leading)
        << c.Name;
    if (c.Leading) {
      EXPECT_EQ(first.Bitrate, 128u) << c.Name;
    }
  }
  // A run that goes on into the chain is the chain's own start.
  const Frame whole = frames(6);
  STMpegFrameInfo first;
  EXPECT_FALSE(clMpegFeedDecoder::FindLeadingRun(whole.data(), whole.size(), 2 * 417, first));
  EXPECT_FALSE(clMpegFeedDecoder::FindLeadingRun(whole.data(), whole.size(), 0, first));
}

TEST(Mp3FrameHeader, ALeadingTagClaimingMoreThanTheFileIsCappedByTheFile) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  // "ID3" 2.3, size 0x7F7F7F7F (256 MB) in a file of 50 KB of frames.
  Frame bytes = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  for (int i = 0; i < 120; ++i) {
    Frame f = Header();
    f.resize(417, 0x55);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  const std::string path = scratch.File("big-claim.mp3");
  wvtest::WriteBytes(path, bytes);
  XFileHTTP source;
  ASSERT_TRUE(source.Open(XStr::FromUTF8(path.c_str()).p, 0));
  clMpegFeedDecoder decoder;
  const STNStdReport silent(0, 0, 0);
  // All of the file is tag: no frame is left to decode.
  EXPECT_FALSE(decoder.Init(&source, silent, clMpegFeedDecoder::kOutput16, 0, nullptr, false, 0, -1));
  EXPECT_LE(decoder.CapturedID3v2.allocated, bytes.size() + 65536);
  EXPECT_LE(decoder.CapturedID3v2.used, bytes.size());
  EXPECT_EQ(decoder.DataStart, static_cast<int64_t>(bytes.size()));
}

TEST(Mp3FrameHeader, AResyncTakesOnlyHeadersThatFramesFollow) {
  using Verdict = clMpegFeedDecoder::ResyncVerdict;
  // Frames of the given headers one after the other, each its full length, then tail
  // bytes of junk.
  const auto stream = [](std::initializer_list<Frame> headers, size_t tail) {
    Frame bytes;
    for (const Frame& h : headers) {
      Frame frame = h;
      const int64_t length = clMpegFeedDecoder::TableFrameLength(h.data(), 4);
      frame.resize(static_cast<size_t>(length), 0);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    bytes.resize(bytes.size() + tail, 0x55);
    return bytes;
  };
  const Frame stereo = Header();                     // 417 bytes
  const Frame at48 = Header(0xFB, 0x94);             // 384 bytes
  const Frame mono = Header(0xFB, 0x90, 0xC0);       // 417 bytes
  const uint32_t kind = clMpegFeedDecoder::StreamKindOf(stereo.data());
  struct Case {
    const char* Name;
    Frame Bytes;
    size_t Size;  // bytes at hand (0: all)
    bool Last;
    Verdict Expected;
  };
  const Case cases[] = {
      {"followed by a frame of its kind", stream({stereo, stereo}, 0), 0, false, Verdict::Accept},
      {"the padding bit and the channel mode's extension may change", stream({stereo, Header(0xFB, 0x92, 0x60)}, 0),
       0, false, Verdict::Accept},
      {"followed by junk", stream({stereo}, 100), 0, false, Verdict::Reject},
      {"followed by a header of another rate", stream({stereo, at48}, 0), 0, false, Verdict::Reject},
      {"followed by a mono header", stream({stereo, mono}, 0), 0, false, Verdict::Reject},
      {"another rate, one frame follows", stream({at48, at48}, 100), 0, false, Verdict::Reject},
      {"another rate, two frames follow", stream({at48, at48, at48}, 0), 0, false, Verdict::Accept},
      {"mono, two frames follow", stream({mono, mono, mono}, 0), 0, false, Verdict::Accept},
      {"the next header not read yet", stream({stereo, stereo}, 0), 200, false, Verdict::Undecided},
      {"the third header not read yet", stream({at48, at48, at48}, 0), 500, false, Verdict::Undecided},
      {"a header cut short", stream({stereo}, 0), 3, false, Verdict::Undecided},
      {"a header cut short at the end", stream({stereo}, 0), 3, true, Verdict::Reject},
      {"the last frame ends with the bytes", stream({stereo}, 0), 0, true, Verdict::Accept},
      {"the last frame is cut", stream({stereo}, 0), 300, true, Verdict::Reject},
      {"junk after the last frame", stream({stereo}, 2), 0, true, Verdict::Reject},
      {"free format", Header(0xFB, 0x00), 0, true, Verdict::Reject},
      {"no header", Frame{0xFF, 0x00, 0x90, 0x00}, 0, false, Verdict::Reject},
  };
  for (const Case& c : cases) {
    const size_t size = c.Size != 0 ? c.Size : c.Bytes.size();
    uint32_t found = 0;
    EXPECT_EQ(clMpegFeedDecoder::CheckResyncCandidate(c.Bytes.data(), size, 0, kind, c.Last, found), c.Expected)
        << c.Name;
  }
  // A header of another kind right behind a frame (files joined into one stream) needs
  // one header after its frame, of any kind, or the end of the bytes.
  const Case changes[] = {
      {"followed by a frame of its kind", stream({at48, at48}, 0), 0, false, Verdict::Accept},
      {"followed by a frame of the old kind", stream({mono, stereo}, 0), 0, false, Verdict::Accept},
      {"followed by junk", stream({at48}, 100), 0, true, Verdict::Reject},
      {"the last frame ends with the bytes", stream({mono}, 0), 0, true, Verdict::Accept},
      {"the last frame is cut", stream({mono}, 0), 300, true, Verdict::Accept},
      {"a few bytes after the last frame", stream({at48}, 2), 0, true, Verdict::Accept},
      {"the next header not read yet", stream({at48, at48}, 0), 386, false, Verdict::Undecided},
      {"the frame not read yet", stream({at48}, 0), 100, false, Verdict::Undecided},
      {"a header cut short at the end", stream({at48}, 0), 3, true, Verdict::Reject},
      {"free format", Header(0xFB, 0x00), 0, true, Verdict::Reject},
  };
  for (const Case& c : changes) {
    const size_t size = c.Size != 0 ? c.Size : c.Bytes.size();
    uint32_t found = 0;
    EXPECT_EQ(clMpegFeedDecoder::CheckKindChange(c.Bytes.data(), size, 0, c.Last, found), c.Expected) << c.Name;
    if (c.Expected == Verdict::Accept) {
      EXPECT_EQ(found, clMpegFeedDecoder::StreamKindOf(c.Bytes.data())) << c.Name;
    }
  }
  EXPECT_EQ(clMpegFeedDecoder::TableFrameLength(stereo.data(), 4), 417);
  EXPECT_EQ(clMpegFeedDecoder::TableFrameLength(at48.data(), 4), 384);
  EXPECT_EQ(clMpegFeedDecoder::TableFrameLength(stereo.data(), 3), -1);
  EXPECT_EQ(clMpegFeedDecoder::TableFrameLength(Header(0xFB, 0x00).data(), 4), 0);
  EXPECT_NE(clMpegFeedDecoder::StreamKindOf(mono.data()), kind);
  EXPECT_NE(clMpegFeedDecoder::StreamKindOf(at48.data()), kind);
  EXPECT_NE(clMpegFeedDecoder::StreamKindOf(Header(0xFD).data()), kind);
}

namespace {

// Decodes path to the end in blocks of blockBytes; every block must hold whole sample
// frames of the format the decoder states after it. Answers the frames decoded in each
// run of one format, as (channels, rate, frames).
struct FormatRun {
  uint16_t Channels;
  uint32_t Rate;
  uint64_t Frames;
};
std::vector<FormatRun> DecodeInBlocks(const std::string& path, int output, size_t blockBytes) {
  std::vector<FormatRun> runs;
  XFileHTTP source;
  EXPECT_TRUE(source.Open(XStr::FromUTF8(path.c_str()).p, 0));
  clMpegFeedDecoder decoder;
  const STNStdReport silent(0, 0, 0);
  if (!decoder.Init(&source, silent, output, 0, nullptr, false, 0, -1))
    return runs;
  std::vector<uint8_t> out(blockBytes);
  for (int blocks = 0; blocks < 100000 && !decoder.EndOfStream; ++blocks) {
    uint64_t produced = 0;
    int32_t bitrate = 0;
    if (!decoder.FillMp3Buffer(out.data(), out.size(), produced, bitrate))
      break;
    const uint32_t align = decoder.OutputFormat.GetBlockAlign();
    EXPECT_EQ(produced % align, 0u) << "block " << blocks << " of " << produced << " bytes, " << align << " a frame";
    if (produced == 0)
      continue;
    const uint16_t channels = decoder.OutputFormat.GetChannels();
    const uint32_t rate = decoder.OutputFormat.GetSampleRate();
    if (runs.empty() || runs.back().Channels != channels || runs.back().Rate != rate)
      runs.push_back({channels, rate, 0});
    runs.back().Frames += produced / align;
  }
  return runs;
}


// One format's samples as the decoder gives them, in the order of the stream.
struct SampleRun {
  uint16_t Channels;
  uint32_t Rate;
  Bytes Data;
};
std::vector<SampleRun> DecodeRuns(const std::string& path, int output, size_t blockBytes) {
  std::vector<SampleRun> runs;
  XFileHTTP source;
  EXPECT_TRUE(source.Open(XStr::FromUTF8(path.c_str()).p, 0));
  clMpegFeedDecoder decoder;
  const STNStdReport silent(0, 0, 0);
  if (!decoder.Init(&source, silent, output, 0, nullptr, false, 0, -1))
    return runs;
  std::vector<uint8_t> out(blockBytes);
  for (int blocks = 0; blocks < 100000 && !decoder.EndOfStream; ++blocks) {
    uint64_t produced = 0;
    int32_t bitrate = 0;
    if (!decoder.FillMp3Buffer(out.data(), out.size(), produced, bitrate))
      break;
    if (produced == 0)
      continue;
    const uint16_t channels = decoder.OutputFormat.GetChannels();
    const uint32_t rate = decoder.OutputFormat.GetSampleRate();
    if (runs.empty() || runs.back().Channels != channels || runs.back().Rate != rate)
      runs.push_back({channels, rate, {}});
    runs.back().Data.insert(runs.back().Data.end(), out.begin(), out.begin() + static_cast<long>(produced));
  }
  return runs;
}

// Where libmpg123 puts each decoded frame. The library's own output buffer is sized for
// the kind of frame it last set itself up for, and a larger frame decoded into it runs
// over its end inside the library, where AddressSanitizer does not look; so the decoder
// hands it a buffer of its own before every decode. While it lives, the watch stands in
// the decoder's table of libmpg123 functions and counts the frames that came back inside
// the buffer last handed over for their handle, and those that did not.
class FrameOutputWatch {
 public:
  FrameOutputWatch() {
    std::string error;
    EXPECT_TRUE(Mpg123Functions::Load(&error)) << error;
    // The table is the decoder's own object; Get() only hands it out read-only.
    auto& table = const_cast<Mpg123Functions&>(Mpg123Functions::Get());
    s_decode = table.mpg123_decode_frame;
    s_replace = table.mpg123_replace_buffer;
    table.mpg123_decode_frame = &Decode;
    table.mpg123_replace_buffer = &Replace;
    s_buffers.clear();
    s_inside = s_outside = 0;
  }
  ~FrameOutputWatch() {
    auto& table = const_cast<Mpg123Functions&>(Mpg123Functions::Get());
    table.mpg123_decode_frame = s_decode;
    table.mpg123_replace_buffer = s_replace;
  }
  FrameOutputWatch(const FrameOutputWatch&) = delete;
  FrameOutputWatch& operator=(const FrameOutputWatch&) = delete;

  static int Inside() { return s_inside; }
  static int Outside() { return s_outside; }

 private:
  static int Replace(mpg123_handle* handle, void* data, size_t size) {
    s_buffers[handle] = {static_cast<unsigned char*>(data), size};
    return s_replace(handle, data, size);
  }
  static int Decode(mpg123_handle* handle, off_t* number, unsigned char** audio, size_t* bytes) {
    const int result = s_decode(handle, number, audio, bytes);
    if (audio != nullptr && *audio != nullptr && bytes != nullptr && *bytes != 0) {
      const auto given = s_buffers.find(handle);
      const bool inside = given != s_buffers.end() && *audio >= given->second.first &&
                          *bytes <= given->second.second &&
                          static_cast<size_t>(*audio - given->second.first) <= given->second.second - *bytes;
      ++(inside ? s_inside : s_outside);
    }
    return result;
  }

  static inline decltype(&::mpg123_decode_frame) s_decode = nullptr;
  static inline decltype(&::mpg123_replace_buffer) s_replace = nullptr;
  static inline std::map<mpg123_handle*, std::pair<unsigned char*, size_t>> s_buffers;
  static inline int s_inside = 0;
  static inline int s_outside = 0;
};

}  // namespace

TEST(Mp3FrameHeader, AFormatChangeMidStreamStartsABlockOfItsOwn) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const auto F = [&](const std::string& name) { return scratch.File(name); };
  // Three files joined into one stream: stereo, mono, then stereo at 48 kHz. Without
  // an Info frame the decoder trims nothing, so every frame counts whole.
  struct Part {
    const char* Sox;
    uint16_t Channels;
    uint32_t Rate;
  };
  const Part parts[] = {{"-r 44100 -c 2", 2, 44100}, {"-r 44100 -c 1", 1, 44100}, {"-r 48000 -c 2", 2, 48000}};
  Bytes joined;
  std::vector<uint64_t> expected;
  for (size_t i = 0; i < 3; ++i) {
    const std::string wav = F("p" + std::to_string(i) + ".wav");
    const std::string mp3 = F("p" + std::to_string(i) + ".mp3");
    ASSERT_TRUE(Shell(std::string("sox -R -n ") + parts[i].Sox + " -b 16 " + wav + " synth 1.3 sine 440"));
    ASSERT_TRUE(Shell("lame --quiet -t -b 128 " + wav + " " + mp3));
    const Bytes bytes = ReadBytes(mp3);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    const WavParts reference = Mpg123Decode(mp3, false);
    ASSERT_TRUE(reference.Valid);
    expected.push_back(reference.Data.size() / 2 / parts[i].Channels);
  }
  wvtest::WriteBytes(F("joined.mp3"), joined);
  for (const int output : {clMpegFeedDecoder::kOutput16, clMpegFeedDecoder::kOutput24, clMpegFeedDecoder::kOutputFloat}) {
    // Block sizes that end inside a frame of either format, and one larger than a part.
    for (const size_t block : {size_t{4000}, size_t{6006}, size_t{1} << 20}) {
      const std::vector<FormatRun> runs = DecodeInBlocks(F("joined.mp3"), output, block);
      ASSERT_EQ(runs.size(), 3u) << "output " << output << ", blocks of " << block;
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].Channels, parts[i].Channels) << i;
        EXPECT_EQ(runs[i].Rate, parts[i].Rate) << i;
        EXPECT_EQ(runs[i].Frames, expected[i]) << i << ", output " << output << ", blocks of " << block;
      }
    }
  }
}

// Streams whose frames change kind: MPEG-2.5 Layer III mono at 8 kHz (576 samples a
// frame) growing to MPEG-1 Layer III stereo at 44.1 kHz (1152 samples of two channels)
// and back, and MPEG-2 Layer III to Layer II and back at 24 kHz mono (576 samples a
// frame to 1152, in one format). Every frame comes back inside the decoder's own buffer,
// and each format's part holds mpg123's samples. mpg123 writes the part after the last
// format change to its WAV, so the reference of a part is mpg123's decode of the stream
// up to its end.
TEST(Mp3FrameHeader, FramesThatChangeKindDecodeIntoTheDecodersOwnBufferAsMpg123Does) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const auto F = [&](const std::string& name) { return scratch.File(name); };
  ASSERT_TRUE(Shell("sox -R -n -r 8000 -c 1 -b 16 " + F("m8.wav") + " synth 0.4 sine 440 gain -3"));
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("s44.wav") + " synth 0.3 sine 550 sine 660 gain -3"));
  ASSERT_TRUE(Shell("sox -R -n -r 24000 -c 1 -b 16 " + F("m24.wav") + " synth 0.4 sine 330 gain -3"));
  // Without Info frames: nothing is trimmed, by mpg123 or by the decoder.
  ASSERT_TRUE(Shell("lame --quiet -t -m m -b 16 " + F("m8.wav") + " " + F("m8.mp3")));
  ASSERT_TRUE(Shell("lame --quiet -t -b 128 " + F("s44.wav") + " " + F("s44.mp3")));
  ASSERT_TRUE(Shell("lame --quiet -t -m m -b 32 --resample 24 " + F("m24.wav") + " " + F("m24.mp3")));
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + F("m24.wav") + " -c:a mp2 -b:a 64k -f mp2 " + F("m24.mp2")));
  const Bytes m8 = ReadBytes(F("m8.mp3")), s44 = ReadBytes(F("s44.mp3"));
  const Bytes l3 = ReadBytes(F("m24.mp3")), l2 = ReadBytes(F("m24.mp2"));
  ASSERT_GT(m8.size(), 4u);
  ASSERT_GT(s44.size(), 4u);
  ASSERT_GT(l3.size(), 4u);
  ASSERT_GT(l2.size(), 4u);
  // Version and layer: MPEG-2.5 and MPEG-1 Layer III; MPEG-2 Layer III and Layer II.
  ASSERT_EQ(m8[1] & 0x1E, 0x02);
  ASSERT_EQ(s44[1] & 0x1E, 0x1A);
  ASSERT_EQ(l3[1] & 0x1E, 0x12);
  ASSERT_EQ(l2[1] & 0x1E, 0x14);

  struct Part {
    Bytes Stream;
    uint16_t Channels;
    uint32_t Rate;
  };
  const struct {
    const char* Name;
    std::vector<Part> Parts;
    bool Watched;  // where each frame comes back is checked
  } cases[] = {
      {"MPEG-2.5 mono to MPEG-1 stereo and back", {{m8, 1, 8000}, {s44, 2, 44100}, {m8, 1, 8000}}, true},
      // At one format, libmpg123 1.31 hands the first frame of each new kind back in a
      // buffer of its own: here the samples are checked.
      {"Layer III to Layer II and back", {{l3, 1, 24000}, {l2, 1, 24000}, {l3, 1, 24000}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The expected runs: a part of the format before it joins that run.
    std::vector<SampleRun> expected;
    Bytes stream;
    for (const Part& part : c.Parts) {
      stream.insert(stream.end(), part.Stream.begin(), part.Stream.end());
      wvtest::WriteBytes(F("upto.mp3"), stream);
      const WavParts reference = Mpg123Decode(F("upto.mp3"), true);
      ASSERT_TRUE(reference.Valid);
      ASSERT_EQ(wvtest::LE32(reference.Fmt.data() + 2) & 0xFFFF, part.Channels);
      ASSERT_EQ(wvtest::LE32(reference.Fmt.data() + 4), part.Rate);
      if (!expected.empty() && expected.back().Channels == part.Channels && expected.back().Rate == part.Rate)
        expected.back().Data = reference.Data;
      else
        expected.push_back({part.Channels, part.Rate, reference.Data});
    }
    wvtest::WriteBytes(F("joined.mp3"), stream);
    for (const size_t block : {size_t{4000}, size_t{1} << 20}) {
      const FrameOutputWatch watch;
      const std::vector<SampleRun> runs = DecodeRuns(F("joined.mp3"), clMpegFeedDecoder::kOutputFloat, block);
      if (c.Watched) {
        EXPECT_EQ(FrameOutputWatch::Outside(), 0) << "blocks of " << block;
      }
      EXPECT_GT(FrameOutputWatch::Inside(), 20) << "blocks of " << block;
      ASSERT_EQ(runs.size(), expected.size()) << "blocks of " << block;
      for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].Channels, expected[i].Channels) << i;
        EXPECT_EQ(runs[i].Rate, expected[i].Rate) << i;
        EXPECT_EQ(runs[i].Data.size(), expected[i].Data.size()) << i << ", blocks of " << block;
        EXPECT_TRUE(runs[i].Data == expected[i].Data) << i << ", blocks of " << block;
      }
    }
  }
}

TEST(Mp3FrameHeader, AFuzzedStreamOfChangingFormatsGivesWholeSampleFramesInEachBlock) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  // The first byte chose the float output; the rest is the stream.
  const Bytes input = ReadBytes(ORBISYNC_SOURCE_DIR
                                "/tests/fixtures/fuzz/mpeg_frames-channel-change-mid-stream-mixes-formats-in-one-block.bin");
  ASSERT_GT(input.size(), 1000u);
  const std::string path = scratch.File("fuzzed.mp3");
  wvtest::WriteBytes(path, Bytes(input.begin() + 1, input.end()));
  const std::vector<FormatRun> runs = DecodeInBlocks(path, clMpegFeedDecoder::kOutputFloat, 65536);
  // Its frames come in more than one format.
  EXPECT_GE(runs.size(), 2u);
}

TEST(Mp3FrameHeader, APartOfAnotherKindKeepsAllItsFramesAtTheEndAndBetween) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  // MPEG-1 Layer III throughout: 1152 samples a frame, none trimmed without an Info frame.
  const std::vector<Bytes> a = LameFrames(scratch, "a", "-r 44100 -c 2", 0.9, 128);
  const std::vector<Bytes> b = LameFrames(scratch, "b", "-r 48000 -c 1", 0.3, 64);
  // Long enough that the change lies in the last of the decoder's 64 KB reads.
  const std::vector<Bytes> longA = LameFrames(scratch, "long", "-r 44100 -c 2", 5, 128);
  ASSERT_GT(a.size(), 20u);
  ASSERT_GT(b.size(), 5u);
  ASSERT_GT(JoinFrames(longA, 0, longA.size()).size(), 65536u);
  const size_t nA = a.size();
  const size_t nB = b.size();
  Bytes cut = b[1];
  cut.resize(50);
  struct Case {
    const char* Name;
    Bytes Stream;
    std::vector<FormatRun> Expected;  // frames counted in MPEG frames
  };
  const FormatRun stereo{2, 44100, 0}, mono{1, 48000, 0};
  const auto run = [](FormatRun kind, uint64_t frames) { return FormatRun{kind.Channels, kind.Rate, frames}; };
  const Case cases[] = {
      {"one frame of another kind ends the stream", Concat({JoinFrames(a, 0, nA), JoinFrames(b, 0, 1)}),
       {run(stereo, nA), run(mono, 1)}},
      {"two frames of another kind end the stream", Concat({JoinFrames(a, 0, nA), JoinFrames(b, 0, 2)}),
       {run(stereo, nA), run(mono, 2)}},
      {"a frame of another kind, then a cut one", Concat({JoinFrames(a, 0, nA), JoinFrames(b, 0, 1), cut}),
       {run(stereo, nA), run(mono, 1)}},
      {"a part of one frame between", Concat({JoinFrames(a, 0, 10), JoinFrames(b, 0, 1), JoinFrames(a, 10, nA)}),
       {run(stereo, 10), run(mono, 1), run(stereo, nA - 10)}},
      {"a part of two frames between", Concat({JoinFrames(a, 0, 10), JoinFrames(b, 0, 2), JoinFrames(a, 10, nA)}),
       {run(stereo, 10), run(mono, 2), run(stereo, nA - 10)}},
      {"the change in the last read", Concat({JoinFrames(longA, 0, longA.size()), JoinFrames(b, 0, nB)}),
       {run(stereo, longA.size()), run(mono, nB)}},
  };
  for (const Case& c : cases) {
    wvtest::WriteBytes(scratch.File("joined.mp3"), c.Stream);
    for (const size_t block : {size_t{4000}, size_t{1} << 20}) {
      const std::vector<FormatRun> runs = DecodeInBlocks(scratch.File("joined.mp3"), clMpegFeedDecoder::kOutput16, block);
      EXPECT_EQ(runs.size(), c.Expected.size()) << c.Name << ", blocks of " << block;
      if (runs.size() != c.Expected.size())
        continue;
      for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].Channels, c.Expected[i].Channels) << c.Name << ", run " << i;
        EXPECT_EQ(runs[i].Rate, c.Expected[i].Rate) << c.Name << ", run " << i;
        EXPECT_EQ(runs[i].Frames, c.Expected[i].Frames * 1152) << c.Name << ", run " << i << ", blocks of " << block;
      }
    }
  }
}
