#pragma once
// The encoder module "FLAC": writes native FLAC through libFLAC's stream encoder over the
// system's own file class. It reserves a seek table for the announced length and padding
// for the tags the engine writes afterwards, rebuilds the seek table when the audio ran
// well past the announcement, and can decode the finished file again to prove it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

class XListElementValue;

class clEncoder_FLAC {
 public:
  explicit clEncoder_FLAC(const STNStdReport& report);
  ~clEncoder_FLAC();
  clEncoder_FLAC(const clEncoder_FLAC&) = delete;
  clEncoder_FLAC& operator=(const clEncoder_FLAC&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // One row of the compression table.
  struct STLevel {
    bool MidSide;
    bool LooseMidSide;
    uint32_t MaxLPCOrder;
    bool ExhaustiveModelSearch;
    uint32_t MinPartitionOrder;
    uint32_t MaxPartitionOrder;
    // Bytes of FLAC per 474 bytes of PCM, for size estimates.
    uint32_t SizeFactor;
  };
  static const STLevel& LevelRow(int level);
  // The level the settings select (5 when none); uncompressed is set when no level is
  // named and "uncompressed" is.
  static int ChooseLevel(const XListElementValue& settings, bool& uncompressed);
  // Bytes of an encode of lengthMs of the format under the settings text.
  static int64_t EstimateSize(const wchar_t* settings, int64_t lengthMs, const tWAVEFORMATEX* format);
  // The padding the user chose for the tags, in bytes, and its choice name.
  static uint32_t PaddingSetting();
  static const wchar_t* PaddingChoiceName(int index);
  // Room the tags of a raw tag blob take in FLAC metadata, with 2048 bytes to spare.
  static uint64_t PaddingNeed(const void* tags, uint32_t tagsSize);
  // The sample frames the source announces, or twenty minutes' worth when it announces
  // too little to go by.
  static uint64_t ExpectedSamples(int64_t lengthMs, uint32_t sampleRate);
  // The Vorbis comment that names a speaker layout FLAC does not assume for the channel
  // count, and the mask it gives for a format: 0 when the format names no speakers or
  // names FLAC's own layout.
  static constexpr const char* kLayoutCommentName = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";
  static uint32_t LayoutComment(const clWaveFormat& format);

  // Reads the finished file at path once and writes a seek table with a point every ten
  // seconds over its real length in place of the old ones. Throws std::runtime_error
  // with the reason on failure; the file stays valid in every case.
  static void UpdateSeekTable(const wchar_t* path);

  // What libFLAC's callbacks reach.
  XFile Output;
  bool WriteFailed = false;
  XStr WriteFailure;

 private:
  struct STLib;

  void ReportInitFailure(int status);
  void ReportProcessFailure();

  STNStdReport Report;
  XStr OutputPath;
  clWaveFormat SourceFormat;
  std::vector<int32_t> Channels[8];
  std::unique_ptr<STLib> Lib;
  bool Verify = false;
  uint64_t ExpectedCount = 0;
  uint64_t EncodedCount = 0;
  XStr ActionText;
  XStr ExtensionText;
  XStr OptionLabel;
  XStr OptionKey;
  XStr OptionChoice;
};

extern const STEncoderModule kEncoderModule_FLAC;
