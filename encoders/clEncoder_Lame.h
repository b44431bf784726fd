#pragma once
// The encoder module "mp3 (Lame)": runs the lame program and feeds it raw little-endian
// PCM through its standard input. The settings text becomes lame's options; the PCM
// format is fitted to what mp3 allows (rate, at most two channels, the rates a bit rate
// permits). With the output name "[memory]" lame writes to its standard output and the
// encoded bytes come back with the blocks (the Wave encoder embeds mp3 that way).

#include <cstdint>
#include <vector>

#include "encoders/clEncoderProgram.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class clEncoder_Lame {
 public:
  explicit clEncoder_Lame(const STNStdReport& report);
  ~clEncoder_Lame();
  clEncoder_Lame(const clEncoder_Lame&) = delete;
  clEncoder_Lame& operator=(const clEncoder_Lame&) = delete;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // Fits target (a copy of the source format) to mp3 and answers lame's options for
  // the settings text, without the leading blank.
  static XStr BuildOptions(const wchar_t* settings, clWaveFormat& target);
  // The lame arguments of the settings text for a source of that format: the options,
  // then, with an output file, " - " and the file name in double quotes (lame reads the
  // audio from its standard input). fitted, when given, receives the format lame is fed.
  // The encoder runs lame with these options; the mp3 settings page shows them.
  static XStr BuildCommandLine(const wchar_t* settings, const wchar_t* outputFile, const clWaveFormat& source,
                               clWaveFormat* fitted = nullptr);
  // The arguments lame gets for the tags of a raw tag blob: one option and one value
  // argument per tag, never split.
  static XStrList TagArguments(const void* tags, uint32_t tagsSize);
  // Bytes of an encode of lengthMs under the settings text.
  static int64_t EstimateSize(const wchar_t* settings, int64_t lengthMs);
  // A bit rate in kbit/s snapped to the mp3 table (160 for a value not in it).
  static int32_t SnapBitrate(int64_t kbps);

  // The folder of the lame program; empty for the tool folder beside the program.
  XStr ProgramFolder;
  // How long lame may take to finish after the end of its input.
  int ExitWaitMs = 90000;

  STNStdReport Report;
  XStr Priority;

 private:
  bool Finish(const wchar_t* functionName);

  clWaveFormat SourceFormat;
  clWaveFormat TargetFormat;
  clPCMConverter Converter;
  clEncoderProgram Program;
  bool MemoryOutput = false;
  bool Finished = false;
  bool Failed = false;
  bool WriteFailed = false;
  XStr OutputName;
  STkVAudioInfo MemoryInfo{};
  std::vector<uint8_t> HandOut;
  XStr ExtensionText;
};

extern const STEncoderModule kEncoderModule_Lame;
