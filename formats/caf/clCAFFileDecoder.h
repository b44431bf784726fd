#pragma once

#include <cstdint>

#include "formats/caf/clCAFHandler.h"
#include "formats/riff/clFileReader.h"
#include "formats/riff/clWaveReaderCore.h"
#include "foundation/files/XFile.h"

class XStrList;

// Decodes a local CAF file: the chunk handler finds the audio description and the
// "data" chunk, the shared reader core delivers the requested range in blocks of whole
// frames, and big-endian samples are turned little-endian as they are read. Compressed
// files (AAC, ALAC, Opus...) report their format, length and tags but are not decoded.
// The tag functions rewrite the "info" chunk by path, with a descriptor and handler of
// their own.
class clCAFFileDecoder : public clFileReader<clWaveReaderCore> {
 public:
  clCAFFileDecoder();
  ~clCAFFileDecoder() override;

  bool Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool CAFScanFile();
  bool PullOutFMTnDATA() override { return CAFScanFile(); }
  bool FillAudioInfo(STkVAudioInfo& info) override;
  const XMemBuffer* FillAudioProps(const wchar_t* tagKinds) override;
  const XMemBuffer* ReadIDTags(XStr& tagKinds) override;
  bool PrepareToDecodeAudio(STkVAudioInfo& info) override;

  // Padding behind a new or grown "info" chunk for the "CAFInfoPaddingSize" setting.
  static uint32_t PaddingForSetting(int64_t value);
  static bool IDTagWriter(const wchar_t* path, NTag& tags, bool removeItems, bool removeAll,
                          const STNStdReport& report);
  static bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report);
  static bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll, const STNStdReport& report);
  // Turns size bytes of big-endian samples of the given width little-endian in place.
  static void SwapSampleBytes(uint8_t* buffer, uint64_t size, uint32_t bitsPerSample);

  clCAFHandler Handler;

 protected:
  // The samples turned little-endian as they are read.
  bool ReadRaw(void* buffer, uint32_t size) override;
  int64_t FmtSizeForHeaderText() override { return 18; }

 private:
  void FailScan(const wchar_t* message, const wchar_t* fn);
  bool Scanned = false;
};
