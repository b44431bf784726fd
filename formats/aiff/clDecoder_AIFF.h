#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/aiff/clAIFFFileDecoder.h"
#include "formats/aiff/clAIFFStreamDecoder.h"
#include "foundation/net/XFileHTTP.h"

// The body of the built-in decoder module "AIFF": AIFF and AIFF-C files whose samples
// are uncompressed (big-endian PCM, "sowt" little-endian PCM, "fl32"/"fl64" float), and
// such streams over HTTP. A local source goes to the file reader, a URL to the stream
// reader. The engine also writes the tags of an AIFF file it has just encoded through
// Set("IDTags"), and removes tags through DeleteATag; both work by path without Open.
class clDecoder_AIFF : public XFileHTTP {
 public:
  explicit clDecoder_AIFF(const STNStdReport& report);
  ~clDecoder_AIFF();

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
  clAIFFFileDecoder FileReader;
  clAIFFStreamDecoder StreamReader;
  int64_t DecodeRangeStart = 0;
  int64_t DecodeRangeEnd = -1;

 private:
  clAIFFReaderCore& Reader();
};

extern const STDecoderModule kDecoderModule_AIFF;
