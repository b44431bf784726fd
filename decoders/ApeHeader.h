#pragma once

#include <cstddef>
#include <cstdint>

// The descriptor and header at the start of a Monkey's Audio file, read before the file
// is handed to the demuxer: the figures the module reports (version, compression level,
// flags) and the sizes a hostile header could inflate (frame count, seek table), checked
// against the file's size so that nothing is allocated for data the file cannot hold.
class ApeHeader {
 public:
  // What Read found wrong, as the codec library's error numbers.
  static constexpr int kOk = 0;
  static constexpr int kInvalidInputFile = 1002;
  static constexpr int kUnsupportedBitDepth = 1005;
  static constexpr int kUnsupportedSampleRate = 1006;
  static constexpr int kUnsupportedChannelCount = 1007;
  static constexpr int kInputFileTooSmall = 1008;
  static constexpr int kUnsupportedFileType = 1013;
  static constexpr int kUnsupportedOlderVersion = 1014;

  // Bits of the format flags.
  static constexpr uint16_t kFlag8Bit = 1;
  static constexpr uint16_t kFlagCRC = 2;
  static constexpr uint16_t kFlagPeakLevel = 4;
  static constexpr uint16_t kFlag24Bit = 8;
  static constexpr uint16_t kFlagSeekElements = 16;
  static constexpr uint16_t kFlagCreateWavHeader = 32;

  // The oldest and newest stream versions the decoder reads.
  static constexpr int kOldestVersion = 3800;
  static constexpr int kNewestVersion = 3990;

  // Reads the header from the first bytes of the file (at least what Needed() says, or
  // the whole file when it is shorter). fileSize is the file's full size, or -1 for a
  // stream that does not state it (the size checks are then left to the reads). The
  // answer is kOk or the number of the failure.
  int Read(const uint8_t* bytes, size_t count, int64_t fileSize);

  // Bytes the header may take, a leading ID3v2 tag aside: Read needs the ID3v2 tag's
  // size (TagBytes) plus this much.
  static constexpr size_t kHeaderBytes = 128;
  // The size of an ID3v2 tag that starts bytes (10 bytes or more), 0 when there is none.
  static uint64_t ID3v2Size(const uint8_t* bytes, size_t count);

  uint64_t Start = 0;  // where "MAC " stands
  int Version = 0;
  int CompressionLevel = 0;
  uint16_t Flags = 0;
  int Channels = 0;
  uint32_t SampleRate = 0;
  int BitsPerSample = 0;
  uint32_t BlocksPerFrame = 0;
  uint32_t FinalFrameBlocks = 0;
  uint32_t TotalFrames = 0;
  uint64_t SeekTableBytes = 0;
  // Sample frames in the file.
  int64_t TotalBlocks = 0;
};
