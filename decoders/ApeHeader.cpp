#include "decoders/ApeHeader.h"

#include <cstring>

namespace {

uint16_t LE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The encoder's fixed frame lengths before the header stated them.
uint32_t OldBlocksPerFrame(int version, int level) {
  if (version >= 3950)
    return 73728 * 4;
  if (version >= 3900 || (version >= 3800 && level >= 4000))
    return 73728;
  return 9216;
}

// The highest rate the decoder is asked to take: anything beyond is a damaged header.
constexpr uint32_t kMaxSampleRate = 1536000;

}  // namespace

uint64_t ApeHeader::ID3v2Size(const uint8_t* bytes, size_t count) {
  if (count < 10 || std::memcmp(bytes, "ID3", 3) != 0)
    return 0;
  // The size is four 7-bit bytes; a footer adds ten more bytes.
  for (int i = 6; i < 10; ++i)
    if ((bytes[i] & 0x80) != 0)
      return 0;
  const uint64_t body = static_cast<uint64_t>(bytes[6]) << 21 | static_cast<uint64_t>(bytes[7]) << 14 |
                        static_cast<uint64_t>(bytes[8]) << 7 | bytes[9];
  return 10 + body + ((bytes[5] & 0x10) != 0 ? 10 : 0);
}

int ApeHeader::Read(const uint8_t* bytes, size_t count, int64_t fileSize) {
  *this = ApeHeader();
  Start = ID3v2Size(bytes, count);
  if (Start >= count || count - Start < 6)
    return count < 6 ? kInputFileTooSmall : kInvalidInputFile;
  const uint8_t* p = bytes + Start;
  const size_t left = count - static_cast<size_t>(Start);
  if (std::memcmp(p, "MAC ", 4) != 0)
    return kInvalidInputFile;
  Version = LE16(p + 4);
  if (Version < kOldestVersion)
    return kUnsupportedOlderVersion;
  if (Version > kNewestVersion)
    return kUnsupportedFileType;

  if (Version >= 3980) {
    // Descriptor: its own length, then the header's, the seek table's, the stored WAV
    // header's, the audio's (64 bits), the stored WAV tail's and an MD5 of 16 bytes.
    if (left < 52)
      return kInputFileTooSmall;
    const uint32_t descriptorBytes = LE32(p + 8);
    const uint32_t headerBytes = LE32(p + 12);
    SeekTableBytes = LE32(p + 16);
    if (descriptorBytes < 52 || headerBytes < 24 || descriptorBytes > left || left - descriptorBytes < 24)
      return descriptorBytes > left || left - descriptorBytes < 24 ? kInputFileTooSmall : kInvalidInputFile;
    const uint8_t* h = p + descriptorBytes;
    CompressionLevel = LE16(h);
    Flags = LE16(h + 2);
    BlocksPerFrame = LE32(h + 4);
    FinalFrameBlocks = LE32(h + 8);
    TotalFrames = LE32(h + 12);
    BitsPerSample = LE16(h + 16);
    Channels = LE16(h + 18);
    SampleRate = LE32(h + 20);
  } else {
    if (left < 32)
      return kInputFileTooSmall;
    CompressionLevel = LE16(p + 6);
    Flags = LE16(p + 8);
    Channels = LE16(p + 10);
    SampleRate = LE32(p + 12);
    TotalFrames = LE32(p + 24);
    FinalFrameBlocks = LE32(p + 28);
    size_t at = 32;
    if ((Flags & kFlagPeakLevel) != 0)
      at += 4;
    if ((Flags & kFlagSeekElements) != 0) {
      if (left < at + 4)
        return kInputFileTooSmall;
      SeekTableBytes = static_cast<uint64_t>(LE32(p + at)) * 4;
    } else {
      SeekTableBytes = static_cast<uint64_t>(TotalFrames) * 4;
    }
    BitsPerSample = (Flags & kFlag8Bit) != 0 ? 8 : (Flags & kFlag24Bit) != 0 ? 24 : 16;
    BlocksPerFrame = OldBlocksPerFrame(Version, CompressionLevel);
  }

  if (TotalFrames == 0 || BlocksPerFrame == 0 || FinalFrameBlocks == 0 || FinalFrameBlocks > BlocksPerFrame)
    return kInvalidInputFile;
  // Every frame has its entry in the seek table, and the table lies inside the file.
  if (SeekTableBytes / 4 < TotalFrames)
    return kInvalidInputFile;
  if (fileSize >= 0 && (SeekTableBytes > static_cast<uint64_t>(fileSize) ||
                        static_cast<uint64_t>(TotalFrames) > static_cast<uint64_t>(fileSize) / 4))
    return kInputFileTooSmall;
  if (Channels < 1 || Channels > 2)
    return kUnsupportedChannelCount;
  if (BitsPerSample != 8 && BitsPerSample != 16 && BitsPerSample != 24)
    return kUnsupportedBitDepth;
  if (SampleRate == 0 || SampleRate > kMaxSampleRate)
    return kUnsupportedSampleRate;
  TotalBlocks = static_cast<int64_t>(TotalFrames - 1) * BlocksPerFrame + FinalFrameBlocks;
  return kOk;
}
