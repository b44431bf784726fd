#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "formats/riff/clWaveStreamDecoder.h"
#include "foundation/net/XFileHTTP.h"

// The body of the built-in decoder module "Wave": WAV, RF64 and broadcast-wave files
// (".wav", ".bwf") and WAV streams over HTTP. A local source goes to the file reader, a
// URL to the stream reader. Besides decoding, the engine writes the tags of a WAV file
// it has just encoded through Set("IDTags"), and removes tags through DeleteATag; both
// work by path and need no Open.
class clDecoder_Wave : public XFileHTTP {
 public:
  explicit clDecoder_Wave(const STNStdReport& report);
  ~clDecoder_Wave();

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
  clWaveFileDecoder FileReader;
  clWaveStreamDecoder StreamReader;
  int64_t DecodeRangeStart = 0;
  int64_t DecodeRangeEnd = -1;

 private:
  clWaveReaderCore& Reader();
};

extern const STDecoderModule kDecoderModule_Wave;
