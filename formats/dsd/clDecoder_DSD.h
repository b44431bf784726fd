#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"
#include "tags/STID3v2Overrides.h"

struct DSDToPCMFilter;

// The body of the built-in decoder module "DSD-sacd": one-bit DSD audio from DSF
// (".dsf") and DSDIFF (".dff") files, delivered either decimated to 24-bit PCM at the
// rate of the settings, or packed unchanged into 24-bit PCM as DoP (DSD over PCM) for a
// device downstream that unpacks it.
class clDecoder_DSD {
 public:
  explicit clDecoder_DSD(const STNStdReport& report);
  ~clDecoder_DSD();
  clDecoder_DSD(const clDecoder_DSD&) = delete;
  clDecoder_DSD& operator=(const clDecoder_DSD&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);
  bool WriteIDTags(const wchar_t* path, const void* blob, int64_t size);

  // The filters, 16384 floats of output and the DoP packing hold at most this many
  // DSD bytes per channel in one read.
  static constexpr uint32_t kMaxBlockPerChannel = 16384;
  static constexpr uint16_t kMaxChannels = 32;
  // DSD rates read: a decimated rate of at least 8 kHz, and at most DSD2048.
  static constexpr uint32_t kMinDSDRate = 64000;
  static constexpr uint32_t kMaxDSDRate = 90316800;
  // The output rate of the "DSDDownSample1" setting.
  static uint32_t OutputRateForSetting(int64_t setting);

  STNStdReport Report;
  int64_t RangeStart = 0;
  int64_t RangeEnd = -1;
  int64_t CurrentFrame = 0;
  int64_t TotalFrames = 0;
  uint64_t DataStart = 0;
  uint32_t DSDRate = 2822400;
  uint64_t DataSize = 0;
  // Bytes of the data chunk still to be read from the file.
  int64_t BytesLeft = 0;
  // DSD samples of one channel the header states: a DSF file's sample count (its last
  // block is padded behind it), else all of the data chunk. AudioBytes of each channel
  // are decoded: the stated samples as far as the file holds them.
  uint64_t StatedSamples = 0;
  uint64_t AudioBytes = 0;
  // Bytes of each channel decoded so far (from the file's start) and still to decode.
  uint64_t ChannelBytesDone = 0;
  uint64_t ChannelBytesLeft = 0;
  bool CutShortReported = false;
  // 0: from the setting, 1: DoP, 2: PCM.
  int DoPMode = 0;
  uint16_t Channels = 2;
  clWaveFormat DecimatedFormat;
  clWaveFormat OutputFormat;
  clPCMConverter FinalConverter;
  clPCMConverter FirstConverter;
  clWaveFormat IntermediateFormat;
  bool HasIntermediate = false;
  XMemBuffer OutputBlock;
  XMemBuffer PropertyBlob;
  XMemBuffer TagBlob;
  XFileHTTP Source;
  bool IsDSF = false;
  bool DataFound = false;
  uint32_t DSFBlockPerChannel = 4096;
  uint32_t ReadBlockSize = 0;
  XMemBuffer ReadBuffer;
  XMemBuffer ScratchBuffer;
  XMemBuffer DecimatedBuffer;
  float* FilterOutput = nullptr;
  DSDToPCMFilter* Filters[kMaxChannels] = {};
  STID3v2Overrides Overrides;
  // The DoP marker alternates over the whole stream, not per call.
  bool DoPMarkerOdd = false;
  XStr TagKinds;
  // The ID3v2 tag of a DSF file, read by Open when tags or properties are asked for.
  NTag IDTags;

 private:
  static DSDToPCMFilter* CreateFilter();
  bool ParseDSF(const wchar_t* fn, uint32_t flags);
  bool ParseDSDIFF(const wchar_t* fn, const uint8_t (&magic)[4]);
  bool ReadExact(void* buffer, uint32_t size);
  bool SkipBytes(uint64_t count);
  bool CheckStreamFormat(const wchar_t* fn);
  bool SetUpPCM(const wchar_t* fn);
  void FillAudioInfo(STkVAudioInfo& info);
  const XMemBuffer* FillAudioProps();
  // Bytes of one channel that the data present in the file holds.
  uint64_t BytesPerChannelInFile(uint64_t available) const;
  // Reads the next DSD of every channel into ReadBuffer in the working layout (byte-
  // interleaved, most significant bit first); answers the bytes of each channel that are
  // audio (inside the stated length), and sets last when no audio follows them.
  uint32_t ReadAudioBlock(bool& last);
  // At the end of the audio: a warning when the file ended before the stated length.
  void CheckStatedLength();
  bool DecodeDoP(STAudioBlock& block);
  bool DecodePCM(STAudioBlock& block);
  bool AppendOutput(const clAudioBuffer& converted, uint32_t& outputLength);
  void FinishBlock(STAudioBlock& block, uint32_t outputLength);
};

extern const STDecoderModule kDecoderModule_DSD;
