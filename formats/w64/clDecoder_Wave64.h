#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/w64/clWave64FileDecoder.h"
#include "foundation/files/XFile.h"

// The body of the built-in decoder module "Wave64": local Wave64 files (".w64"). Besides
// decoding it writes the tags of a Wave64 file through Set("IDTags") and removes them
// through DeleteATag; both work by path and need no Open.
class clDecoder_Wave64 {
 public:
  explicit clDecoder_Wave64(const STNStdReport& report);
  ~clDecoder_Wave64();

  int Get(const wchar_t* key, STModuleValue* value);
  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  XFile File;
  STNStdReport Report;
  clWave64FileDecoder Reader;
  int64_t DecodeRangeStart = 0;
  int64_t DecodeRangeEnd = -1;
};

extern const STDecoderModule kDecoderModule_Wave64;
