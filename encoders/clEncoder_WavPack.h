#pragma once
// The encoder module "WavPack": lossless, or hybrid at a bit rate with or without a
// ".wvc" correction file, from PCM, IEEE float or DSD passed through as PCM. The file
// keeps a RIFF header made from the source's own chunks, an MD5 of the PCM and, once the
// end is known, the real sample count in its first block; it can be verified, and the
// correction file follows the output when the engine wrote it under a temporary name.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XStr.h"

class clEncoder_WavPack {
 public:
  explicit clEncoder_WavPack(const STNStdReport& report);
  ~clEncoder_WavPack();
  clEncoder_WavPack(const clEncoder_WavPack&) = delete;
  clEncoder_WavPack& operator=(const clEncoder_WavPack&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // Bytes of an encode of lengthMs of the format under the settings text.
  static int64_t EstimateSize(const wchar_t* settings, int64_t lengthMs, const tWAVEFORMATEX* format);
  // The correction file that belongs to an output path.
  static XStr CorrectionPath(const XStr& outputPath);
  // The chunks stored before the audio: RIFF, the source's chunks up to "data" (its own
  // "fmt " in place of the source's), "data" with length 0.
  static void BuildHeader(const void* tags, uint32_t tagsSize, const clWaveFormat& format,
                          std::vector<uint8_t>& header);
  // The source's chunks that followed its "data" chunk, each with its header.
  static void BuildTrailer(const void* tags, uint32_t tagsSize, std::vector<uint8_t>& trailer);

  // A file the library writes blocks into, and the length of the first block.
  struct STOutput {
    XFile File;
    int64_t FirstBlock = -1;
  };

 private:
  struct STLib;
  struct STPacker;

  bool PatchFirstBlock(STOutput& output);
  // Waits for the block the packer holds; false (once) when packing any block failed.
  bool PackerDone();
  void StopPacker();
  void ReportLibraryError(const wchar_t* message, const wchar_t* function);

  STNStdReport Report;
  std::unique_ptr<STLib> Lib;
  STOutput Main;
  STOutput Correction;
  XStr OutputPath;
  XStr CorrectionName;
  clWaveFormat SourceFormat;
  bool DSDPassthrough = false;
  bool Verify = false;
  bool MD5On = false;
  // Two sample buffers: one filled by EncodeBlock while the packer reads the other.
  std::vector<int32_t> Samples[2];
  int NextSamples = 0;
  std::unique_ptr<STPacker> Packer;
  XMD5 MD5;
  uint64_t SamplesPassed = 0;
  XStr ActionText;
  XStr ExtensionText;
};

extern const STEncoderModule kEncoderModule_WavPack;
