#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/aiff/clAIFFFileDecoder.h"
#include "formats/aiff/clAIFFStreamDecoder.h"
#include "formats/riff/clUncompressedDecoder.h"

// The body of the built-in decoder module "AIFF": AIFF and AIFF-C files whose samples
// are uncompressed (big-endian PCM, "sowt" little-endian PCM, "fl32"/"fl64" float), and
// such streams over HTTP. A local source goes to the file reader, a URL to the stream
// reader. The engine also writes the tags of an AIFF file it has just encoded through
// Set("IDTags"), and removes tags through DeleteATag; both work by path without Open.
class clDecoder_AIFF : public clFileOrStreamDecoder<clAIFFFileDecoder, clAIFFStreamDecoder, clAIFFReaderCore> {
 public:
  explicit clDecoder_AIFF(const STNStdReport& report);
  ~clDecoder_AIFF() override;

  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);
};

extern const STDecoderModule kDecoderModule_AIFF;
