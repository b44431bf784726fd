#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/riff/clUncompressedDecoder.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "formats/riff/clWaveStreamDecoder.h"

// The body of the built-in decoder module "Wave": WAV, RF64 and broadcast-wave files
// (".wav", ".bwf") and WAV streams over HTTP. A local source goes to the file reader, a
// URL to the stream reader. Besides decoding, the engine writes the tags of a WAV file
// it has just encoded through Set("IDTags"), and removes tags through DeleteATag; both
// work by path and need no Open.
class clDecoder_Wave : public clFileOrStreamDecoder<clWaveFileDecoder, clWaveStreamDecoder, clWaveReaderCore> {
 public:
  explicit clDecoder_Wave(const STNStdReport& report);
  ~clDecoder_Wave() override;

  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);
};

extern const STDecoderModule kDecoderModule_Wave;
