#pragma once

#include <cstdint>

#include "formats/riff/clWaveReaderCore.h"

class XFileHTTP;

// Decodes a RIFF/WAVE source read from an http or https URL: the stream is read strictly
// forward, the chunks up to "data" are walked without a chunk table (anything before
// the audio is read and dropped), and the audio is then decoded as the file reader does.
// It reads no tags and does not take RF64.
class clWaveStreamDecoder : public clWaveReaderCore {
 public:
  // A chunk before the audio is read into memory to step over it; a larger one means a
  // stream this reader cannot walk.
  static constexpr uint64_t kMaxSkippedChunk = 10000000;
  // The data end of a stream whose "data" chunk states no length: beyond any stream.
  static constexpr uint64_t kUnknownLengthSpan = 4294967295000ull;

  clWaveStreamDecoder();
  ~clWaveStreamDecoder() override;

  // Keeps the stream (not owned) and the range; nothing is read yet.
  bool Initialize(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutFMTnDATA() override;
  // Always an empty tag collection (the summary is emptied too).
  const XMemBuffer* ReadIDTags(XStr& summary) override;

  XFileHTTP* Stream = nullptr;
  // The walk reached "data"; the stream then stands at its first byte.
  bool DataFound = false;
  // The "data" chunk gave no length on a stream that cannot seek: the audio runs to the
  // end of the stream.
  bool UnknownLength = false;

 protected:
  bool ReadRaw(void* buffer, uint32_t size) override;
  // With UnknownLength the end of the stream is the end of the audio: a clean end (not a
  // failed connection) gives a short count and success.
  bool ReadAudio(void* buffer, uint32_t size, uint32_t& got) override;
  bool PositionForDecoding() override;
  bool CanSetPosition() override;
  bool SeekSource(uint64_t offset) override;
  int64_t PositionMs(uint64_t bytesFromStart) const override;
  int64_t ReportedLengthMs() const override;
  int64_t FmtSizeForHeaderText() override;
  bool SampleCountProperty(uint64_t& count) const override;

 private:
  bool Walk();
  // Reads and drops count bytes of the stream.
  bool Skip(uint64_t count);
  // Reads and drops count bytes of audio; a stream that ends first leaves nothing of the
  // range to deliver (Remaining 0).
  bool SkipAudio(uint64_t count);

  // A stream can be walked once: what the walk found (or its failure) stands.
  bool Walked = false;
  bool WalkResult = false;
};
