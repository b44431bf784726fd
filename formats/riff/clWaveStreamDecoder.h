#pragma once

#include <cstdint>

#include "formats/riff/clStreamReader.h"
#include "formats/riff/clWaveReaderCore.h"

// Decodes a RIFF/WAVE source read from an http or https URL: the stream is read strictly
// forward, the chunks up to "data" are walked without a chunk table (anything before
// the audio is read and dropped), and the audio is then decoded as the file reader does.
// It reads no tags and does not take RF64.
class clWaveStreamDecoder : public clStreamReader<clWaveReaderCore> {
 public:
  clWaveStreamDecoder();
  ~clWaveStreamDecoder() override;

  // Keeps the stream (not owned) and the range; nothing is read yet.
  bool Initialize(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutFMTnDATA() override;
  // Always an empty tag collection (the summary is emptied too).
  const XMemBuffer* ReadIDTags(XStr& summary) override;

  // The walk reached "data"; the stream then stands at its first byte.
  bool DataFound = false;

 protected:
  // With UnknownLength the end of the stream is the end of the audio: a clean end (not a
  // failed connection) gives a short count and success.
  bool ReadAudio(void* buffer, uint32_t size, uint32_t& got) override;
  bool PositionForDecoding() override;
  int64_t FmtSizeForHeaderText() override;
  bool SampleCountProperty(uint64_t& count) const override;

 private:
  bool Walk() override;
  bool ReachAudio() override { return PullOutFMTnDATA(); }
  // Reads and drops count bytes of audio; a stream that ends first leaves nothing of the
  // range to deliver (Remaining 0).
  bool SkipAudio(uint64_t count);
};
