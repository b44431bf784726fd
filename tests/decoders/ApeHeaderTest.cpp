// The header check in front of the demuxer: the figures of real files, and the answers
// for headers that are damaged, hostile or of a kind the decoder does not read.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "decoders/ApeHeader.h"
#include "decoders/ApeTestSupport.h"

using namespace apetest;

namespace {

// Both helpers store the low byte first, as the format does, and overwrite in place; the buffer
// must already reach past the field.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The default of -2 means the size of the buffer. It cannot be -1, because that value is passed on
// to Read as a stream of unknown size.
int ReadWhole(const Bytes& b, ApeHeader& header, int64_t size = -2) {
  return header.Read(b.data(), b.size(), size == -2 ? static_cast<int64_t>(b.size()) : size);
}

TEST(ApeHeaderTest, RealFilesGiveTheirFigures) {
  const struct {
    const char* File;
    int Level, Channels, Bits;
    uint32_t Rate, BlocksPerFrame;
    int64_t Blocks;
    uint64_t Start;
  } cases[] = {
      {"sine_16s_c1000.ape", 1000, 2, 16, 44100, 73728, 44100, 0},
      {"sine_16s_c5000.ape", 5000, 2, 16, 44100, 1179648, 44100, 0},
      {"noise-c4000-s24.ape", 4000, 2, 24, 48000, 294912, 6000, 0},
      {"mac-399-id3v2.ape", 3000, 2, 16, 44100, 73728, 156556, 3943},
  };
  for (const auto& c : cases) {
    const Bytes b = ReadBytes(Fixture(c.File));
    ApeHeader h;
    ASSERT_EQ(ReadWhole(b, h), ApeHeader::kOk) << c.File;
    EXPECT_EQ(h.Version, 3990);
    EXPECT_EQ(h.CompressionLevel, c.Level) << c.File;
    EXPECT_EQ(h.Channels, c.Channels) << c.File;
    EXPECT_EQ(h.BitsPerSample, c.Bits) << c.File;
    EXPECT_EQ(h.SampleRate, c.Rate) << c.File;
    EXPECT_EQ(h.BlocksPerFrame, c.BlocksPerFrame) << c.File;
    // The total is the full frames plus the last one. For the three-frame file, 2 x 73,728 =
    // 147,456, which leaves 9,100 blocks of the 156,556 for its final frame.
    EXPECT_EQ(h.TotalBlocks, c.Blocks) << c.File;
    // Start is where the audio header begins: 0 for a bare file, or the length of the leading
    // ID3v2 tag.
    EXPECT_EQ(h.Start, c.Start) << c.File;
  }
}

TEST(ApeHeaderTest, DamagedAndUnsupportedHeadersAreRefused) {
  const Bytes good = ReadBytes(Fixture("sine_16s_c2000.ape"));
  // The header of version 3990 files follows the 52-byte descriptor.
  constexpr size_t h = 52;
  // Offsets below 52 change the descriptor, and h plus an offset changes the header behind it. A
  // row names the one answer expected, so where several checks could object, their order in Read
  // matters.
  const struct {
    const char* What;
    std::function<void(Bytes&)> Change;
    int Result;
  } cases[] = {
      {"magic", [](Bytes& b) { b[0] = 'X'; }, ApeHeader::kInvalidInputFile},
      {"old version", [](Bytes& b) { Put16(b, 4, 3700); }, ApeHeader::kUnsupportedOlderVersion},
      {"new version", [](Bytes& b) { Put16(b, 4, 4100); }, ApeHeader::kUnsupportedFileType},
      {"descriptor too long", [](Bytes& b) { Put32(b, 8, 0x7FFFFFFF); }, ApeHeader::kInputFileTooSmall},
      {"descriptor too short", [](Bytes& b) { Put32(b, 8, 20); }, ApeHeader::kInvalidInputFile},
      {"seek table beyond the file", [](Bytes& b) { Put32(b, 16, 0xFFFFFFF0); }, ApeHeader::kInputFileTooSmall},
      {"more frames than the file holds",
       [](Bytes& b) {
         // Both fields are raised together: 10,000 frames need 10,000 seek entries of 4 bytes,
         // which is 40,000. Raising the frame count alone gives the next case, with another
         // answer.
         Put32(b, 16, 40000);
         Put32(b, h + 12, 10000);
       },
       ApeHeader::kInputFileTooSmall},
      {"frames without seek entries", [](Bytes& b) { Put32(b, h + 12, 2); }, ApeHeader::kInvalidInputFile},
      {"no frames", [](Bytes& b) { Put32(b, h + 12, 0); }, ApeHeader::kInvalidInputFile},
      {"final frame longer than a frame", [](Bytes& b) { Put32(b, h + 8, 80000); }, ApeHeader::kInvalidInputFile},
      {"no blocks per frame", [](Bytes& b) { Put32(b, h + 4, 0); }, ApeHeader::kInvalidInputFile},
      {"three channels", [](Bytes& b) { Put16(b, h + 18, 3); }, ApeHeader::kUnsupportedChannelCount},
      {"no channels", [](Bytes& b) { Put16(b, h + 18, 0); }, ApeHeader::kUnsupportedChannelCount},
      {"32 bits", [](Bytes& b) { Put16(b, h + 16, 32); }, ApeHeader::kUnsupportedBitDepth},
      {"12 bits", [](Bytes& b) { Put16(b, h + 16, 12); }, ApeHeader::kUnsupportedBitDepth},
      {"rate 0", [](Bytes& b) { Put32(b, h + 20, 0); }, ApeHeader::kUnsupportedSampleRate},
      {"rate absurd", [](Bytes& b) { Put32(b, h + 20, 0xFFFFFFFF); }, ApeHeader::kUnsupportedSampleRate},
  };
  // Every case starts from a fresh copy, so one change does not carry over into the next.
  for (const auto& c : cases) {
    Bytes b = good;
    c.Change(b);
    ApeHeader header;
    EXPECT_EQ(ReadWhole(b, header), c.Result) << c.What;
  }
  ApeHeader header;
  // The buffer length and the file size are separate arguments. The file is long enough here, but
  // the 40 bytes at hand do not hold the 52-byte descriptor.
  EXPECT_EQ(header.Read(good.data(), 40, static_cast<int64_t>(good.size())), ApeHeader::kInputFileTooSmall);
  EXPECT_EQ(header.Read(good.data(), 3, 3), ApeHeader::kInputFileTooSmall);
  // A stream of unknown size is checked by what its header says alone.
  EXPECT_EQ(ReadWhole(good, header, -1), ApeHeader::kOk);
}

TEST(ApeHeaderTest, OlderHeadersTakeTheirFrameLengthFromTheVersion) {
  // The header of version 3970: level, flags, channels, rate, WAV header and tail
  // lengths, frames, blocks of the last frame.
  Bytes b(32 + 4 * 3, 0);
  std::memcpy(b.data(), "MAC ", 4);
  Put16(b, 4, 3970);
  Put16(b, 6, 2000);
  Put16(b, 8, ApeHeader::kFlag24Bit);
  Put16(b, 10, 1);
  Put32(b, 12, 96000);
  Put32(b, 24, 3);
  Put32(b, 28, 100);
  ApeHeader h;
  // The buffer holds just the header and three seek entries; the size of 100,000 stands for the
  // rest of the file, which Read does not need to see.
  ASSERT_EQ(ReadWhole(b, h, 100000), ApeHeader::kOk);
  EXPECT_EQ(h.BitsPerSample, 24);
  EXPECT_EQ(h.Channels, 1);
  EXPECT_EQ(h.BlocksPerFrame, 73728u * 4);
  // Two full frames of 73,728 x 4 = 294,912 blocks and a last one of 100 make 589,924.
  EXPECT_EQ(h.TotalBlocks, 2 * 73728 * 4 + 100);
  Put16(b, 4, 3900);
  // This assignment replaces the 24-bit flag. At version 3900 and level 2000, a frame is a quarter
  // as long as at 3970.
  Put16(b, 8, ApeHeader::kFlag8Bit | ApeHeader::kFlagPeakLevel);
  ASSERT_EQ(ReadWhole(b, h, 100000), ApeHeader::kOk);
  EXPECT_EQ(h.BitsPerSample, 8);
  EXPECT_EQ(h.BlocksPerFrame, 73728u);
  // A seek-element count below the frame count is damage.
  Put16(b, 8, ApeHeader::kFlagSeekElements);
  // Offset 32 is the first field after the fixed header, and with this flag it holds the
  // seek-element count: 1 against three frames.
  Put32(b, 32, 1);
  EXPECT_EQ(ReadWhole(b, h, 100000), ApeHeader::kInvalidInputFile);
}

TEST(ApeHeaderTest, LeadingID3v2TagIsSteppedOver) {
  const Bytes b = ReadBytes(Fixture("mac-399-id3v2.ape"));
  EXPECT_EQ(ApeHeader::ID3v2Size(b.data(), b.size()), 3943u);
  // The flag 0x10 announces a footer. The size bytes hold seven bits each, so 0 0 1 0 is 128, to
  // which the 10-byte header and the 10-byte footer are added.
  const uint8_t footer[10] = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0};
  EXPECT_EQ(ApeHeader::ID3v2Size(footer, 10), 10u + 128 + 10);
  // A size byte may not have its top bit set. With 0x80 in it the tag does not count as one, and
  // nothing is skipped.
  const uint8_t broken[10] = {'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0};
  EXPECT_EQ(ApeHeader::ID3v2Size(broken, 10), 0u);
  ApeHeader h;
  // The tag alone, without the audio header after it.
  EXPECT_EQ(h.Read(b.data(), 3943, static_cast<int64_t>(b.size())), ApeHeader::kInvalidInputFile);
}

}  // namespace
