#pragma once

#include <cstdint>

#include "formats/riff/clWaveReaderCore.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

// What the AIFF file reader and the AIFF stream reader share on top of the WAV reader
// core (range arithmetic, whole-frame blocks of at most 64 KB, delivery to the engine):
// the format built from a "COMM" payload, the big-endian (or "sowt" little-endian)
// samples turned into the program's byte order as they are read, the refusal of
// compressed AIFF-C, and the AIFF property list.
class clAIFFReaderCore : public clWaveReaderCore {
 public:
  // A COMM payload outside this range is not a format record.
  static constexpr uint64_t kMinCOMMSize = 18;
  static constexpr uint64_t kMaxCOMMSize = 128000;

  clAIFFReaderCore();
  ~clAIFFReaderCore() override;

  // Finds COMM and SSND and builds the format; later calls answer at once.
  virtual bool PullOutCOMMnSSND() = 0;
  bool PullOutFMTnDATA() override { return PullOutCOMMnSSND(); }
  // Compressed AIFF-C (A-law, mu-law, unknown types) is refused here with an error line,
  // while its format and properties can still be read.
  bool PrepareToDecodeAudio(STkVAudioInfo& info) override;
  // The AIFF property list as a raw tag blob (owned by the reader), or null.
  const XMemBuffer* FillAudioProps(const wchar_t* tagSummary) override;

  XMemBuffer COMMBytes;
  XStr CompressionName;
  uint32_t CompressionType;
  bool LittleEndian = false;
  // "AIFF" or "AIFC" as the file's header says.
  uint32_t FormTypeCode = 0;

 protected:
  // The format of a COMM payload of size bytes in a file of that form type ("AIFF",
  // "AIFC"). A channel count, bit depth or sample rate that no audio can have is refused
  // with an error line.
  bool BuildFormat(const uint8_t* comm, uint64_t size, uint32_t formType, const wchar_t* fn);
  // Reads the next size bytes of audio as the source holds them; got as for ReadAudio.
  virtual bool ReadSourceAudio(void* buffer, uint32_t size, uint32_t& got) {
    got = size;
    return ReadRaw(buffer, size);
  }
  int64_t FmtSizeForHeaderText() override { return static_cast<int64_t>(COMMBytes.size); }
  virtual bool IsStream() const { return false; }
  static bool FourCCEquals(uint32_t code, const wchar_t* text);

 private:
  bool ReadAudio(void* buffer, uint32_t size, uint32_t& got) final;
};
