#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/caf/clCAFFileDecoder.h"
#include "foundation/net/XFileHTTP.h"

// The body of the built-in decoder module "CAF": Core Audio Format files (".caf") of
// linear PCM, integer or float, either byte order. Any CAF file reports its format,
// length, properties and "info" tags; only linear PCM decodes. Local files only.
class clDecoder_CAF : public XFileHTTP {
 public:
  explicit clDecoder_CAF(const STNStdReport& report);
  ~clDecoder_CAF();

  int Get(const wchar_t* key, STModuleValue* value);
  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  STNStdReport Report;
  clCAFFileDecoder Reader;
  int64_t DecodeRangeStart = 0;
  int64_t DecodeRangeEnd = -1;
};

extern const STDecoderModule kDecoderModule_CAF;
