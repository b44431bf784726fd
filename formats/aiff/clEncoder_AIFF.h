#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "formats/aiff/clAIFFHandler.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

// The body of the built-in encoder module "AIFF": writes the blocks of a conversion into
// a new AIFF file, or an AIFF-C file with 32-bit big-endian float samples ("fl32") when
// the output is float. The command line's "freq", "channels" and "bits" change the
// output format; the engine's PCM converter does the conversion. Tags are not written
// here: the engine writes them afterwards through the AIFF decoder's Set("IDTags").
class clEncoder_AIFF {
 public:
  explicit clEncoder_AIFF(const STNStdReport& report);
  ~clEncoder_AIFF();

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin* begin);
  int EncodeBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);

  // Sample bytes of a conversion of that length (the header not counted); 0 when it
  // cannot be told.
  static int64_t EstimateFileSize(int64_t durationMs, const wchar_t* commandLine, const tWAVEFORMATEX* source);

  XStr OutputPath;
  STNStdReport Report;
  XFile Output;
  bool Opened = false;
  clPCMConverter Converter;
  clWaveFormat SourceFormat;
  clWaveFormat TargetFormat;
  // Bytes written into SSND behind its offset and block-size fields.
  uint64_t SoundBytes = 0;
  bool LastWriteOK = false;
  // The samples of one block in file byte order.
  XMemBuffer Work;
  clAIFFHandler AIFF;
};

extern const STEncoderModule kEncoderModule_AIFF;
