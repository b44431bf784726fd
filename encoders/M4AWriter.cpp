/*
 * Builds the file in one forward pass with a single patch at the end. Open writes the fixed
 * header, WriteFrame appends frame bytes and keeps a size record for each, and Finish goes back to
 * fill in the "mdat" size, then lays out "moov" in memory from those records and appends it. The
 * writer object carries the running totals between the calls. Room is a separate question the
 * caller asks before WriteFrame, which does not check the 32-bit limits itself.
 */
#include "encoders/M4AWriter.h"

#include <sys/types.h>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// The fixed part of "moov" (everything before "stsz" and "stco"), with a configuration
// of 24 bytes in the sample entry, and what a 48-byte cookie (configuration and "chan"
// box) adds to it.
constexpr uint32_t kMoovFixedBytes = 520;
constexpr uint32_t kLongCookieExtra = 24;
constexpr uint32_t kShortCookieBytes = 24;
constexpr uint32_t kLongCookieBytes = 48;
// A chunk holds this many frames once there are more than that.
constexpr uint32_t kFramesPerChunk = 5;

// The codec configuration the writer states without a cookie.
constexpr uint8_t kHistoryMult = 40;
constexpr uint8_t kInitialHistory = 10;
constexpr uint8_t kRiceLimit = 14;
constexpr uint16_t kMaxRun = 255;

constexpr uint32_t kMdatHeaderOffset = 32;

// One record per frame written. Bytes feeds the size table and the chunk offsets; of the
// SampleFrames values only the last frame's reaches the file, so each earlier frame must hold
// exactly FramesPerPacket sample frames.
struct STFrame {
  uint32_t Bytes;
  uint32_t SampleFrames;
};

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A box header: size and type.
void PutBox(uint8_t* p, uint32_t size, const char* type) {
  PutBE32(p, size);
  std::memcpy(p + 4, type, 4);
}

// The unity matrix of "mvhd" and "tkhd" (16.16 and 2.30 fixed point).
void PutMatrix(uint8_t* p) {
  const uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i)
    PutBE32(p + 4 * i, matrix[i]);
}

// Rounds up, with at least one chunk: 4 or 5 frames give 1 chunk, 6 give (6 + 4) / 5 = 2.
uint32_t ChunkCount(size_t frames) {
  return frames > kFramesPerChunk - 1 ? static_cast<uint32_t>((frames + kFramesPerChunk - 1) / kFramesPerChunk) : 1;
}

// Computed in 64 bits so that Room can compare a size that would no longer fit. The chunk rule
// must stay the same as in ChunkCount, or BuildMoov would fill more or less than it allocates.
uint64_t MoovBytes(uint64_t frames, bool longCookie) {
  const uint64_t chunks = frames > kFramesPerChunk - 1 ? (frames + kFramesPerChunk - 1) / kFramesPerChunk : 1;
  return kMoovFixedBytes + (longCookie ? kLongCookieExtra : 0) + (20 + 4 * frames) + (16 + 4 * chunks);
}

}  // namespace

struct M4AWriter {
  FILE* Stream = nullptr;
  // Counts the 8 header bytes of "mdat" too, since a box size includes its own header.
  uint32_t MdatSize = 8;
  uint32_t Channels = 0;
  uint32_t Bits = 0;
  uint32_t SampleRate = 0;
  uint32_t FramesPerPacket = 0;
  uint32_t LargestFrame = 0;
  uint64_t SampleFramesWritten = 0;
  std::vector<STFrame> Frames;
  std::vector<uint8_t> Cookie;
};

M4AWriter* M4AWriter_Open(FILE* stream, uint32_t channels, uint32_t bitsPerSample, uint32_t sampleRate,
                          uint32_t framesPerPacket) {
  if (stream == nullptr)
    return nullptr;
  auto* writer = new (std::nothrow) M4AWriter;
  if (writer == nullptr)
    return nullptr;
  writer->Stream = stream;
  writer->Channels = channels;
  writer->Bits = bitsPerSample;
  writer->SampleRate = sampleRate;
  writer->FramesPerPacket = framesPerPacket;
  uint8_t head[kM4AWriterHeaderBytes] = {};
  PutBox(head, 32, "ftyp");
  std::memcpy(head + 8, "M4A ", 4);
  std::memcpy(head + 16, "M4A mp42isom", 12);
  // The size stays 0 until Finish knows it.
  PutBox(head + kMdatHeaderOffset, 0, "mdat");
  if (fseeko(stream, 0, SEEK_SET) != 0 || fwrite(head, 1, sizeof head, stream) != sizeof head) {
    delete writer;
    return nullptr;
  }
  return writer;
}

void M4AWriter_SetCookie(M4AWriter* writer, const void* cookie, uint32_t length) {
  // A length of 0 passes and clears the cookie, which brings back the writer's own configuration.
  if (writer == nullptr || length % 4 != 0 || (cookie == nullptr && length > 0))
    return;
  try {
    const auto* bytes = static_cast<const uint8_t*>(cookie);
    writer->Cookie.assign(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    writer->Cookie.clear();
  }
}

bool M4AWriter_Room(const M4AWriter* writer, uint32_t length, uint32_t sampleFrames) {
  if (writer == nullptr)
    return false;
  const bool longCookie = writer->Cookie.size() == kLongCookieBytes;
  // The estimate includes the tables as they would be with the new frame. For a first frame of
  // 1000 bytes without a long cookie: 32 + 8 + 1000 + (520 + 24 + 20) = 1604.
  const uint64_t fileBytes = uint64_t{kMdatHeaderOffset} + writer->MdatSize + length +
                             MoovBytes(writer->Frames.size() + 1, longCookie);
  return fileBytes <= std::numeric_limits<uint32_t>::max() &&
         writer->SampleFramesWritten + sampleFrames <= std::numeric_limits<uint32_t>::max();
}

bool M4AWriter_WriteFrame(M4AWriter* writer, const void* frame, uint32_t length, uint32_t sampleFrames) {
  if (writer == nullptr || (frame == nullptr && length > 0))
    return false;
  if (length == 0)
    return true;
  const size_t written = fwrite(frame, 1, length, writer->Stream);
  if (written == 0)
    return false;
  const auto bytes = static_cast<uint32_t>(written);
  try {
    // The count actually written is recorded, not the length asked for, so that after a short
    // write the size table and "mdat" size still match the stream.
    writer->Frames.push_back(STFrame{bytes, sampleFrames});
  } catch (const std::bad_alloc&) {
    return false;
  }
  writer->MdatSize += bytes;
  writer->SampleFramesWritten += sampleFrames;
  if (bytes > writer->LargestFrame)
    writer->LargestFrame = bytes;
  return written == length;
}

namespace {

// The whole "moov" box of a writer with frames.
bool BuildMoov(const M4AWriter& w, uint32_t totalSampleFrames, std::vector<uint8_t>& moov) {
  // Needs at least one frame, which Finish checks: the time table below uses frames - 1 and the
  // last record.
  const uint32_t frames = static_cast<uint32_t>(w.Frames.size());
  const uint32_t chunks = ChunkCount(frames);
  const bool longCookie = w.Cookie.size() == kLongCookieBytes;
  const uint32_t extra = longCookie ? kLongCookieExtra : 0;
  const uint32_t stszBytes = 20 + 4 * frames;
  const uint32_t stcoBytes = 16 + 4 * chunks;
  const uint32_t tables = stszBytes + stcoBytes;
  const uint32_t moovBytes = static_cast<uint32_t>(MoovBytes(frames, longCookie));
  try {
    // Zero filling matters: versions, flags, times and other fields not set below are left at 0.
    moov.assign(moovBytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* m = moov.data();
  const uint32_t rate = w.SampleRate;

  PutBox(m, moovBytes, "moov");

  uint8_t* mvhd = m + 8;
  PutBox(mvhd, 108, "mvhd");
  PutBE32(mvhd + 20, rate);
  PutBE32(mvhd + 24, totalSampleFrames);
  PutBE32(mvhd + 28, 0x00010000);
  PutBE16(mvhd + 32, 0x0100);
  PutMatrix(mvhd + 44);
  PutBE32(mvhd + 104, 2);

  // Each enclosing box's size is the fixed bytes from its own start to offset 520, plus the longer
  // cookie and both tables. Here that is 520 - 116 = 404; a change to any inner box must be
  // carried into all of its parents.
  PutBox(m + 116, 404 + extra + tables, "trak");
  uint8_t* tkhd = m + 124;
  PutBox(tkhd, 92, "tkhd");
  PutBE32(tkhd + 8, 7);  // enabled, in movie, in preview
  PutBE32(tkhd + 20, 1);
  PutBE32(tkhd + 28, totalSampleFrames);
  PutBE16(tkhd + 44, 0x0100);
  PutMatrix(tkhd + 48);

  PutBox(m + 216, 304 + extra + tables, "mdia");
  uint8_t* mdhd = m + 224;
  PutBox(mdhd, 32, "mdhd");
  PutBE32(mdhd + 20, rate);
  PutBE32(mdhd + 24, totalSampleFrames);
  uint8_t* hdlr = m + 256;
  PutBox(hdlr, 36, "hdlr");
  std::memcpy(hdlr + 16, "soun", 4);

  PutBox(m + 292, 228 + extra + tables, "minf");
  PutBox(m + 300, 16, "smhd");
  PutBox(m + 316, 36, "dinf");
  uint8_t* dref = m + 324;
  PutBox(dref, 28, "dref");
  PutBE32(dref + 12, 1);
  PutBox(dref + 16, 12, "url ");
  PutBE32(dref + 24, 1);  // the media lie in this file

  PutBox(m + 352, 168 + extra + tables, "stbl");
  uint8_t* stsd = m + 360;
  PutBox(stsd, 88 + extra, "stsd");
  PutBE32(stsd + 12, 1);
  uint8_t* entry = m + 376;
  PutBox(entry, 72 + extra, "alac");
  PutBE16(entry + 14, 1);
  PutBE16(entry + 24, w.Channels);
  PutBE16(entry + 26, w.Bits);
  // 16.16 fixed point: rates above 65535 keep only the low 32 bits of the shifted
  // value; readers take the rate from the configuration below.
  PutBE32(entry + 32, static_cast<uint32_t>(uint64_t{rate} << 16));

  uint8_t* inner = m + 412;
  PutBox(inner, 36 + extra, "alac");
  // The configuration follows 12 bytes of box header, version and flags, hence the 36 bytes of the
  // inner box with a 24-byte configuration.
  uint8_t* config = m + 424;
  PutBE32(config, w.FramesPerPacket);
  config[5] = static_cast<uint8_t>(w.Bits);
  config[6] = kHistoryMult;
  config[7] = kInitialHistory;
  config[8] = kRiceLimit;
  config[9] = static_cast<uint8_t>(w.Channels);
  PutBE16(config + 10, kMaxRun);
  PutBE32(config + 12, w.LargestFrame);
  PutBE32(config + 20, rate);
  // The cookie replaces the fields just written, the largest frame among them. Other lengths are
  // ignored, because the sample entry has room for 24 or 48 bytes only. The average bit rate is
  // stored after this and so overrides the cookie's.
  if (longCookie || (!w.Cookie.empty() && w.Cookie.size() <= kShortCookieBytes))
    std::memcpy(config, w.Cookie.data(), w.Cookie.size());
  // The average bit rate over the frames' nominal duration.
  const float seconds = static_cast<float>(frames) * static_cast<float>(w.FramesPerPacket) / static_cast<float>(rate);
  // The 8 header bytes are not audio. Ten frames of 4096 at 44100 Hz last about 0.929 seconds, so
  // 100000 bytes give roughly 861328 bits per second.
  const float bitRate = static_cast<float>(w.MdatSize - 8) * 8.0f / seconds;
  uint32_t average = 0;
  // The limit is the largest float below 2^32, which keeps the cast in range; a duration of zero
  // leaves the average at 0.
  if (seconds > 0.0f && bitRate >= 0.0f)
    average = bitRate < 4294967040.0f ? static_cast<uint32_t>(bitRate) : std::numeric_limits<uint32_t>::max();
  PutBE32(config + 16, average);

  uint8_t* stts = m + 448 + extra;
  PutBox(stts, 32, "stts");
  // Always two entries, so the box size is fixed: all frames but the last at the nominal length,
  // then the last with its own. With a single frame the first entry counts 0.
  PutBE32(stts + 12, 2);
  PutBE32(stts + 16, frames - 1);
  PutBE32(stts + 20, w.FramesPerPacket);
  PutBE32(stts + 24, 1);
  PutBE32(stts + 28, w.Frames.back().SampleFrames);

  uint8_t* stsc = m + 480 + extra;
  PutBox(stsc, 40, "stsc");
  // A shorter last chunk needs a second entry. 12 frames make 3 chunks: chunks from 1 on hold 5
  // frames, chunk 3 holds 2. With 10 frames, or fewer than 5, one entry describes everything and
  // the box keeps its 40 bytes, so the tables behind it do not move.
  const uint32_t lastChunkFrames = frames > kFramesPerChunk - 1 ? frames % kFramesPerChunk : 0;
  PutBE32(stsc + 12, lastChunkFrames != 0 ? 2 : 1);
  PutBE32(stsc + 16, 1);
  PutBE32(stsc + 20, frames > kFramesPerChunk - 1 ? kFramesPerChunk : frames);
  PutBE32(stsc + 24, 1);
  PutBE32(stsc + 28, lastChunkFrames != 0 ? chunks : 0);
  PutBE32(stsc + 32, lastChunkFrames);
  PutBE32(stsc + 36, 1);

  uint8_t* stsz = m + kMoovFixedBytes + extra;
  PutBox(stsz, stszBytes, "stsz");
  PutBE32(stsz + 16, frames);
  for (uint32_t i = 0; i < frames; ++i)
    PutBE32(stsz + 20 + 4 * i, w.Frames[i].Bytes);

  uint8_t* stco = stsz + stszBytes;
  PutBox(stco, stcoBytes, "stco");
  PutBE32(stco + 12, chunks);
  // Frames lie back to back from the end of the header, so each chunk starts where the sizes
  // before it add up. Five frames totalling 1500 bytes put the second chunk at 1540.
  uint32_t offset = kM4AWriterHeaderBytes;
  for (uint32_t c = 0; c < chunks; ++c) {
    PutBE32(stco + 16 + 4 * c, offset);
    for (uint32_t i = c * kFramesPerChunk; i < (c + 1) * kFramesPerChunk && i < frames; ++i)
      offset += w.Frames[i].Bytes;
  }
  return true;
}

}  // namespace

int M4AWriter_Finish(M4AWriter* writer, uint32_t totalSampleFrames) {
  if (writer == nullptr)
    return -1;
  int result = -1;
  std::vector<uint8_t> moov;
  FILE* stream = writer->Stream;
  uint8_t size[4];
  PutBE32(size, writer->MdatSize);
  // The order counts: the size is patched in place first, then the stream returns to its end so
  // that "moov" lands behind the last frame.
  if (!writer->Frames.empty() && fseeko(stream, kMdatHeaderOffset, SEEK_SET) == 0 &&
      fwrite(size, 1, sizeof size, stream) == sizeof size && fseeko(stream, 0, SEEK_END) == 0 &&
      BuildMoov(*writer, totalSampleFrames, moov)) {
    // The bytes must reach the file: a disk that fills up while the stream empties its
    // buffer leaves a file without its movie.
    if (fwrite(moov.data(), 1, moov.size(), stream) == moov.size() && fflush(stream) == 0)
      result = 0;
  }
  delete writer;
  return result;
}

void M4AWriter_Discard(M4AWriter* writer) {
  delete writer;
}
