#pragma once

#include <cstdint>

#include "formats/aiff/clAIFFReaderCore.h"

class XFileHTTP;

// Decodes an AIFF or AIFF-C source read from an http or https URL: the stream is read
// strictly forward, the chunks up to "SSND" are walked without a chunk table ("COMM" is
// kept, anything else is read and dropped; either letter case is taken), and the audio
// is then delivered as the file reader does. It reads no tags.
class clAIFFStreamDecoder : public clAIFFReaderCore {
 public:
  // A chunk before the audio is read to step over it; a larger one means a stream this
  // reader cannot walk.
  static constexpr uint64_t kMaxSkippedChunk = 10000000;
  // The sound end of a stream whose SSND states no length: beyond any stream.
  static constexpr uint64_t kUnknownLengthSpan = 4294967295000ull;

  clAIFFStreamDecoder();
  ~clAIFFStreamDecoder() override;

  // Keeps the stream (not owned) and the range; nothing is read yet.
  bool Initialize(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutCOMMnSSND() override;
  // Always an empty tag collection (the summary is emptied too).
  const XMemBuffer* ReadIDTags(XStr& summary) override;

  XFileHTTP* Stream = nullptr;
  bool SSNDFound = false;
  bool UnknownLength = false;

 protected:
  bool ReadRaw(void* buffer, uint32_t size) override;
  bool ReadSourceAudio(void* buffer, uint32_t size, uint32_t& got) override;
  bool PositionForDecoding() override;
  bool CanSetPosition() override;
  bool SeekSource(uint64_t offset) override;
  int64_t PositionMs(uint64_t bytesFromStart) const override;
  int64_t ReportedLengthMs() const override;
  bool IsStream() const override { return true; }

 private:
  bool Walk();
  bool Skip(uint64_t count);

  // A stream can be walked once: what the walk found (or its failure) stands.
  bool Walked = false;
  bool WalkResult = false;
};
