#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcmconvert/clPCMConverterStage.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

class XFile;
struct STAudioBlock;
struct STDecoderOpen;
struct STkVAudioInfo;

// The decoding half that the WAV file reader and the WAV stream reader share: the
// requested range in bytes of the "data" payload, the reads of whole blocks of at most
// 64 KB, the conversion of PCM and float payloads to the announced output format, the
// MP3 sub-decoder for MPEG payloads, and the property list. The two readers differ in
// how they find "fmt " and "data" and in how they read and seek; those are the virtual
// steps.
class clWaveReaderCore {
 public:
  // Largest raw read: the blocks handed to the engine stay small enough to pass through
  // the DSP chain and the encoder without a second buffer.
  static constexpr uint32_t kMaxRawBlock = 65536;
  // "fmt " payloads outside this range are not format records.
  static constexpr uint64_t kMinFmtSize = 14;
  static constexpr uint64_t kMaxFmtSize = 128000;
  // The properties FillAudioProps can give, and those shown by default, as a decoder
  // module answers "Property Elements" and "Default Property Elements".
  static constexpr const wchar_t* kPropertyElements =
      L"Audio Quality\rChannel Mapping\rEncoder Settings\rWave Header\rRiff Chunks\rSample Count\rGapless\rID "
      L"Tag\rContains";
  static constexpr const wchar_t* kDefaultPropertyElements = L"Audio Quality\rEncoder Settings\rContains";

  clWaveReaderCore();
  virtual ~clWaveReaderCore();
  clWaveReaderCore(const clWaveReaderCore&) = delete;
  clWaveReaderCore& operator=(const clWaveReaderCore&) = delete;

  // Finds the format and the audio once; later calls answer true at once.
  virtual bool PullOutFMTnDATA() = 0;
  // The file's tags as a raw tag blob (owned by the reader), or null; summary names the
  // tag chunks found.
  virtual const XMemBuffer* ReadIDTags(XStr& summary) = 0;
  // The steps of a decoder module's Open that follow the scan, as its flags ask: tags,
  // properties, audio information, preparation to decode. False after an error line.
  bool RunOpenSteps(STDecoderOpen& request, const wchar_t* fn);
  // The steps themselves; a format's reader replaces those whose answers or checks are
  // its own.
  virtual bool FillAudioInfo(STkVAudioInfo& info);
  // The property list as a raw tag blob (owned by the reader), or null.
  virtual const XMemBuffer* FillAudioProps(const wchar_t* tagSummary);
  virtual bool PrepareToDecodeAudio(STkVAudioInfo& info);
  bool DecodeBlock(STAudioBlock& block);
  // Moves to a sample frame of the range (clamped to it); the sub-decoder and a pending
  // block stay as they are.
  bool SetPosition(int64_t frame);
  void Close();

  // The range in file offsets of the payload (see the readers for DataStart/DataEnd).
  uint64_t RangeStartByte() const;
  uint64_t RangeEndByte() const;
  uint64_t AudioBytes() const;
  int64_t LengthMs() const;

  STNStdReport Report;
  int64_t RangeStart = 0;
  int64_t RangeEnd = -1;
  uint64_t DataStart = 0;
  uint64_t DataEnd = 0;
  uint64_t ReadPosition = 0;
  uint64_t Remaining = 0;
  XMemBuffer FmtBytes;
  clWaveFormat SourceFormat;
  clWaveFormat OutputFormat;
  uint64_t FactSamples = 0;
  clPCMConverterStage Converter;
  clAudioBuffer RawBlock;
  bool UseSubDecoder = false;
  clkVDecoder SubDecoder;
  void* PendingData = nullptr;
  uint32_t PendingLength = 0;
  // The sub-decoder answered the last packet with LastBlock cleared: it still holds
  // output (the MP3 decoder after a format change) and is asked again with no bytes.
  bool SubDecoderHolds = false;
  XMemBuffer PropertyBlob;
  XMemBuffer TagBlob;
  NTag Tags;
  // Bytes of one sample's container in the file and of the sample itself, when they
  // differ; 0 when the payload is packed already.
  uint32_t ContainerBytes = 0;
  uint32_t PackedSampleBytes = 0;

 protected:
  // Reads exactly size bytes at the current source position; false on a short read.
  virtual bool ReadRaw(void* buffer, uint32_t size) = 0;
  // Reads the next size bytes of audio; got tells how many came. Fewer than size only
  // where the source may end the audio (a stream whose "data" size is a writer's
  // placeholder ends where the stream ends); any other short read is a failure.
  virtual bool ReadAudio(void* buffer, uint32_t size, uint32_t& got) {
    got = size;
    return ReadRaw(buffer, size);
  }
  // Brings the source to ReadPosition for PrepareToDecodeAudio; false after reporting.
  virtual bool PositionForDecoding() = 0;
  // SetPosition may move the source at all (false: it answers false, silently).
  virtual bool CanSetPosition() { return true; }
  virtual bool SeekSource(uint64_t offset) = 0;
  // Milliseconds of a byte distance from the range start, for block positions.
  virtual int64_t PositionMs(uint64_t bytesFromStart) const;
  // The length FillAudioInfo reports.
  virtual int64_t ReportedLengthMs() const { return LengthMs(); }
  // Whether a "fact" count gives the length of the whole file (PCM and float: their
  // data size does).
  virtual bool FactGivesLength() const;
  // Property hooks: the size the "Wave Header" property is judged by (-1: no "fmt "),
  // the "Riff Chunks" text (false: no property), and the "Sample Count" (false: no
  // property). By default PCM and float count the frames of the range, and other
  // formats their "fact" count when there is one.
  virtual int64_t FmtSizeForHeaderText() = 0;
  virtual bool RiffChunksText(XStr& text) { return false; }
  virtual bool SampleCountProperty(uint64_t& count) const;

  // Where a chunk's payload lies in the file; Found false when the file has none.
  struct STChunkPlace {
    bool Found = false;
    uint64_t DataPosition = 0;
    uint64_t Size = 0;
  };
  // The shared body of PullOutFMTnDATA for readers that have found their chunks: the
  // audio's extent, the format record read from "fmt " (which must be 14 to 128000
  // bytes) and the "fact" count when "fact" holds at least 4 bytes, read through
  // SeekSource and ReadRaw; the error lines name fn.
  bool LoadFormatChunks(const STChunkPlace& fmt, const STChunkPlace& data, const STChunkPlace& fact,
                        const wchar_t* fn);

  // The start of a file reader's Initialize: the report, the range and the module's
  // descriptor adopted (not owned) by file, traced as "Initialize".
  void AdoptFile(XFile& file, int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  // The format record as found in "fmt ": SourceFormat and OutputFormat from FmtBytes.
  // PCM and float samples are delivered in whole bytes, packed: OutputFormat then has
  // the container depth (16 bits for a 12-bit file) and no padding between samples.
  void AssignFormatsFromFmt();
  // A format that no block can be decoded from fails here, before the first block,
  // with an error line: a sample rate of 0, or PCM and float samples whose depth or
  // containers the sample conversion has no layout for.
  bool CheckDecodableFormat(const wchar_t* fn);
  // Copies OutputFormat into an audio information record: 40 bytes when extensible,
  // else the 18-byte header.
  void CopyOutputFormat(STkVAudioInfo& info) const;
  bool ReadDataBlock();
  // Drops the padding of samples that sit in containers wider than their bytes (24-bit
  // samples in the low bytes of 4-byte containers): RawBlock then holds packed frames.
  void PackContainers();
  bool InitializeExternalDecoder();
  bool ExternalDecodeData();

  void Debug(const wchar_t* message, const wchar_t* function) const;
  void Error(const wchar_t* message, const wchar_t* function) const;
  void Information(const wchar_t* message, const wchar_t* function) const;
  bool DebugOn() const;
};
