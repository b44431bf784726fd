// The M4A writer of Apple Lossless files: the fixed boxes, the sample tables for
// several frame counts, the codec configuration with and without a cookie, high rates,
// and the failures that must not leave a file taken for good.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CLIEncoderTestSupport.h"
#include "M4ABoxes.h"
#include "encoders/M4AWriter.h"

using m4abox::Be16;
using m4abox::Be32;
using m4abox::Find;

namespace {

std::string Cookie(uint32_t frameLength, uint8_t bits, uint8_t channels, uint32_t maxFrame, uint32_t rate) {
  std::string c(24, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      c[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0, frameLength);
  c[5] = static_cast<char>(bits);
  c[6] = 41;
  c[7] = 11;
  c[8] = 15;
  c[9] = static_cast<char>(channels);
  c[10] = 0;
  c[11] = static_cast<char>(200);
  put(12, maxFrame);
  put(16, 12345);
  put(20, rate);
  return c;
}

class M4AWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }

  // Writes frames of the given sizes (each of 4096 sample frames, the last of
  // lastFrames) and finishes; the file's bytes.
  std::string Write(const std::vector<uint32_t>& sizes, uint32_t lastFrames, uint32_t channels = 2,
                    uint32_t rate = 44100, const std::string& cookie = std::string(), int* finish = nullptr) {
    const std::string path = scratch.File("w.m4a");
    FILE* stream = fopen(path.c_str(), "wb");
    EXPECT_NE(stream, nullptr);
    M4AWriter* writer = M4AWriter_Open(stream, channels, 16, rate, 4096);
    EXPECT_NE(writer, nullptr);
    if (!cookie.empty())
      M4AWriter_SetCookie(writer, cookie.data(), static_cast<uint32_t>(cookie.size()));
    uint32_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const uint32_t samples = i + 1 == sizes.size() ? lastFrames : 4096;
      const std::string frame(sizes[i], static_cast<char>('a' + i % 26));
      EXPECT_TRUE(M4AWriter_WriteFrame(writer, frame.data(), sizes[i], samples));
      total += samples;
    }
    const int result = M4AWriter_Finish(writer, total);
    if (finish != nullptr)
      *finish = result;
    else
      EXPECT_EQ(result, 0);
    fclose(stream);
    return ReadFile(path);
  }

  ScratchFolder scratch;
};

TEST_F(M4AWriterTest, SampleTablesForEveryFrameCount) {
  const struct {
    uint32_t Frames;
    uint32_t Last;
    uint32_t Chunks;
    uint32_t StscEntries;
    uint32_t FirstChunkFrames;
    uint32_t LastChunk;
    uint32_t LastChunkFrames;
  } cases[] = {
      {1, 1808, 1, 1, 1, 0, 0},     {4, 4096, 1, 1, 4, 0, 0},     {5, 100, 1, 1, 5, 0, 0},
      {7, 1808, 2, 2, 5, 2, 2},     {10, 4096, 2, 1, 5, 0, 0},    {1022, 77, 205, 2, 5, 205, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Frames);
    std::vector<uint32_t> sizes;
    uint32_t sum = 0, largest = 0;
    for (uint32_t i = 0; i < c.Frames; ++i) {
      sizes.push_back(300 + (i * 37) % 101);
      sum += sizes.back();
      largest = std::max(largest, sizes.back());
    }
    const std::string file = Write(sizes, c.Last);
    // ftyp and mdat.
    EXPECT_EQ(file.substr(0, 32), std::string("\0\0\0\x20" "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0", 32));
    EXPECT_EQ(Be32(file, 32), 8 + sum);
    EXPECT_EQ(file.substr(36, 4), "mdat");
    EXPECT_EQ(file.substr(40, 3), "aaa");
    const size_t moovAt = 40 + sum;
    const uint32_t moovSize = 520 + 20 + 4 * c.Frames + 16 + 4 * c.Chunks;
    EXPECT_EQ(Be32(file, moovAt), moovSize);
    EXPECT_EQ(file.size(), moovAt + moovSize);
    const uint32_t duration = (c.Frames - 1) * 4096 + c.Last;

    const auto mvhd = Find(file, "moov/mvhd");
    ASSERT_TRUE(mvhd.Found);
    EXPECT_EQ(mvhd.At, moovAt + 8);
    EXPECT_EQ(Be32(file, mvhd[20]), 44100u);
    EXPECT_EQ(Be32(file, mvhd[24]), duration);
    EXPECT_EQ(Be32(file, mvhd[104]), 2u);
    const auto tkhd = Find(file, "moov/trak/tkhd");
    EXPECT_EQ(Be32(file, tkhd[8]), 7u);
    EXPECT_EQ(Be32(file, tkhd[28]), duration);
    const auto mdhd = Find(file, "moov/trak/mdia/mdhd");
    EXPECT_EQ(mdhd.At, moovAt + 224);
    EXPECT_EQ(Be32(file, mdhd[24]), duration);
    EXPECT_EQ(file.substr(Find(file, "moov/trak/mdia/hdlr")[16], 4), "soun");
    EXPECT_EQ(Find(file, "moov/trak").Size, 404 + moovSize - 520);

    const auto stbl = Find(file, "moov/trak/mdia/minf/stbl");
    EXPECT_EQ(stbl.At, moovAt + 352);
    const auto stts = Find(file, "moov/trak/mdia/minf/stbl/stts");
    EXPECT_EQ(stts.At, moovAt + 448);
    EXPECT_EQ(Be32(file, stts[12]), 2u);
    EXPECT_EQ(Be32(file, stts[16]), c.Frames - 1);
    EXPECT_EQ(Be32(file, stts[20]), 4096u);
    EXPECT_EQ(Be32(file, stts[24]), 1u);
    EXPECT_EQ(Be32(file, stts[28]), c.Last);

    const auto stsc = Find(file, "moov/trak/mdia/minf/stbl/stsc");
    EXPECT_EQ(stsc.Size, 40u);
    EXPECT_EQ(Be32(file, stsc[12]), c.StscEntries);
    EXPECT_EQ(Be32(file, stsc[16]), 1u);
    EXPECT_EQ(Be32(file, stsc[20]), c.FirstChunkFrames);
    EXPECT_EQ(Be32(file, stsc[28]), c.LastChunk);
    EXPECT_EQ(Be32(file, stsc[32]), c.LastChunkFrames);
    EXPECT_EQ(Be32(file, stsc[36]), 1u);

    const auto stsz = Find(file, "moov/trak/mdia/minf/stbl/stsz");
    ASSERT_EQ(stsz.Size, 20 + 4 * c.Frames);
    EXPECT_EQ(Be32(file, stsz[12]), 0u);
    EXPECT_EQ(Be32(file, stsz[16]), c.Frames);
    for (uint32_t i = 0; i < c.Frames; ++i)
      ASSERT_EQ(Be32(file, stsz[20 + 4 * i]), sizes[i]) << i;

    const auto stco = Find(file, "moov/trak/mdia/minf/stbl/stco");
    ASSERT_EQ(stco.Size, 16 + 4 * c.Chunks);
    EXPECT_EQ(Be32(file, stco[12]), c.Chunks);
    uint32_t offset = 40;
    for (uint32_t chunk = 0; chunk < c.Chunks; ++chunk) {
      ASSERT_EQ(Be32(file, stco[16 + 4 * chunk]), offset) << chunk;
      // The chunk's first frame lies there.
      EXPECT_EQ(file[offset], static_cast<char>('a' + (chunk * 5) % 26));
      for (uint32_t i = chunk * 5; i < chunk * 5 + 5 && i < c.Frames; ++i)
        offset += sizes[i];
    }

    // The writer's own configuration, with the measured largest frame and bit rate.
    const auto alac = Find(file, "moov/trak/mdia/minf/stbl/stsd/alac");
    EXPECT_EQ(alac.At, moovAt + 376);
    EXPECT_EQ(Be16(file, alac[14]), 1u);
    EXPECT_EQ(Be16(file, alac[24]), 2u);
    EXPECT_EQ(Be16(file, alac[26]), 16u);
    EXPECT_EQ(Be32(file, alac[32]), 44100u << 16);
    const size_t config = moovAt + 424;
    EXPECT_EQ(Be32(file, config), 4096u);
    EXPECT_EQ(file.substr(config + 4, 8), std::string("\0\x10\x28\x0a\x0e\x02\0\xff", 8));
    EXPECT_EQ(Be32(file, config + 12), largest);
    const float seconds = static_cast<float>(c.Frames) * 4096.0f / 44100.0f;
    EXPECT_EQ(Be32(file, config + 16), static_cast<uint32_t>(static_cast<float>(sum) * 8.0f / seconds));
    EXPECT_EQ(Be32(file, config + 20), 44100u);
  }
}

TEST_F(M4AWriterTest, CookiesAndTheChannelLayoutBox) {
  // A 24-byte cookie replaces the configuration; the bit rate is still the writer's.
  const std::string shortCookie = Cookie(4096, 16, 2, 0, 44100);
  std::string file = Write({500, 600}, 10, 2, 44100, shortCookie);
  size_t config = Find(file, "moov").At + 424;
  EXPECT_EQ(file.substr(config, 16), shortCookie.substr(0, 16));
  EXPECT_NE(Be32(file, config + 16), 12345u);
  EXPECT_EQ(Be32(file, config + 20), 44100u);

  // A 48-byte cookie (configuration and "chan" box) makes every box from the sample
  // entry on 24 bytes larger.
  std::string chan("\0\0\0\x18" "chan\0\0\0\0\0\x7c\0\x06\0\0\0\0\0\0\0\0", 24);
  const std::string longCookie = Cookie(4096, 16, 6, 0, 48000) + chan;
  file = Write({500, 600, 700}, 10, 6, 48000, longCookie);
  const auto moov = Find(file, "moov");
  EXPECT_EQ(moov.Size, 544u + 20 + 12 + 16 + 4);
  EXPECT_EQ(Find(file, "moov/trak/mdia/minf/stbl/stsd").Size, 112u);
  EXPECT_EQ(Find(file, "moov/trak/mdia/minf/stbl/stsd/alac").Size, 96u);
  const auto inner = Find(file, "moov/trak/mdia/minf/stbl/stsd/alac/alac");
  ASSERT_TRUE(inner.Found);
  EXPECT_EQ(inner.Size, 60u);
  EXPECT_EQ(file.substr(inner[12], 16), longCookie.substr(0, 16));
  EXPECT_EQ(file.substr(inner[36], 24), chan);
  EXPECT_EQ(Find(file, "moov/trak/mdia/minf/stbl/stts").At, moov.At + 472);
  EXPECT_EQ(Find(file, "moov/trak/mdia/minf/stbl/stsc").At, moov.At + 504);
  EXPECT_EQ(Be16(file, Find(file, "moov/trak/mdia/minf/stbl/stsd/alac")[24]), 6u);

  // Other lengths: one that is no multiple of 4 is ignored, and one longer than 24 bytes
  // but not 48 is not copied into the 24 bytes there are.
  for (const std::string& odd : {shortCookie.substr(0, 22), Cookie(4096, 16, 2, 0, 44100) + std::string(12, 'x')}) {
    file = Write({500}, 10, 2, 44100, odd);
    config = Find(file, "moov").At + 424;
    EXPECT_EQ(Find(file, "moov").Size, 520u + 24 + 20);
    EXPECT_EQ(file.substr(config + 4, 8), std::string("\0\x10\x28\x0a\x0e\x02\0\xff", 8));
  }
}

TEST_F(M4AWriterTest, RatesAbove65535Hz) {
  const std::string file = Write({800, 900}, 4096, 2, 96000);
  EXPECT_EQ(Be32(file, Find(file, "moov/mvhd")[20]), 96000u);
  EXPECT_EQ(Be32(file, Find(file, "moov/trak/mdia/mdhd")[20]), 96000u);
  EXPECT_EQ(Be32(file, Find(file, "moov").At + 424 + 20), 96000u);
  // The sample entry's 16.16 field keeps the low 32 bits.
  EXPECT_EQ(Be32(file, Find(file, "moov/trak/mdia/minf/stbl/stsd/alac")[32]),
            static_cast<uint32_t>(uint64_t{96000} << 16));
}

TEST_F(M4AWriterTest, FailuresLeaveNoMovie) {
  EXPECT_EQ(M4AWriter_Open(nullptr, 2, 16, 44100, 4096), nullptr);
  EXPECT_EQ(M4AWriter_Finish(nullptr, 0), -1);
  EXPECT_FALSE(M4AWriter_WriteFrame(nullptr, "x", 1, 1));

  // No frames: no movie, and Finish fails.
  const std::string path = scratch.File("empty.m4a");
  FILE* stream = fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  M4AWriter* writer = M4AWriter_Open(stream, 2, 16, 44100, 4096);
  ASSERT_NE(writer, nullptr);
  // A frame of no bytes records nothing.
  EXPECT_TRUE(M4AWriter_WriteFrame(writer, "", 0, 4096));
  EXPECT_EQ(M4AWriter_Finish(writer, 0), -1);
  fclose(stream);
  EXPECT_EQ(ReadFile(path).size(), 40u);

  // A stream that cannot take the bytes: the full device accepts them into the buffer
  // and refuses them when they are flushed.
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  writer = M4AWriter_Open(full, 2, 16, 44100, 4096);
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(M4AWriter_WriteFrame(writer, "abcd", 4, 4096));
  EXPECT_EQ(M4AWriter_Finish(writer, 4096), -1);
  fclose(full);

  // The 32-bit duration: a frame that would carry it past 2^32 sample frames does not fit.
  stream = fopen(path.c_str(), "wb");
  writer = M4AWriter_Open(stream, 2, 16, 44100, 4096);
  EXPECT_TRUE(M4AWriter_Room(writer, 100, 4096));
  EXPECT_TRUE(M4AWriter_WriteFrame(writer, "abcd", 4, 0xFFFFF000u));
  EXPECT_TRUE(M4AWriter_Room(writer, 100, 0xFFFu));
  EXPECT_FALSE(M4AWriter_Room(writer, 100, 0x1001u));
  // Nor does a frame that would carry the file past 4 GB.
  EXPECT_FALSE(M4AWriter_Room(writer, 0xFFFFFF00u, 1));
  M4AWriter_Discard(writer);
  fclose(stream);
}

}  // namespace
