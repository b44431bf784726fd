#pragma once

#include <cstdint>

#include "formats/aiff/clAIFFReaderCore.h"
#include "formats/riff/clStreamReader.h"

// Decodes an AIFF or AIFF-C source read from an http or https URL: the stream is read
// strictly forward, the chunks up to "SSND" are walked without a chunk table ("COMM" is
// kept, anything else is read and dropped; either letter case is taken), and the audio
// is then delivered as the file reader does. It reads no tags.
class clAIFFStreamDecoder : public clStreamReader<clAIFFReaderCore> {
 public:
  clAIFFStreamDecoder();
  ~clAIFFStreamDecoder() override;

  // Keeps the stream (not owned) and the range; nothing is read yet.
  bool Initialize(XFileHTTP* stream, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutCOMMnSSND() override;
  // Always an empty tag collection (the summary is emptied too).
  const XMemBuffer* ReadIDTags(XStr& summary) override;

  bool SSNDFound = false;

 protected:
  bool ReadSourceAudio(void* buffer, uint32_t size, uint32_t& got) override;
  bool PositionForDecoding() override;
  bool IsStream() const override { return true; }
  bool Walk() override;
  bool ReachAudio() override { return PullOutCOMMnSSND(); }
};
