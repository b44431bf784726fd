#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/riff/clUncompressedDecoder.h"
#include "formats/w64/clWave64FileDecoder.h"
#include "foundation/files/XFile.h"

// The body of the built-in decoder module "Wave64": local Wave64 files (".w64"). Besides
// decoding it writes the tags of a Wave64 file through Set("IDTags") and removes them
// through DeleteATag; both work by path and need no Open.
class clDecoder_Wave64 : public clFileOnlyDecoder<clWave64FileDecoder> {
 public:
  explicit clDecoder_Wave64(const STNStdReport& report);
  ~clDecoder_Wave64() override;

  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  XFile File;

 protected:
  bool OpenSource(const wchar_t* name) override;
  bool InitializeReader() override;
  void CloseSource() override;
};

extern const STDecoderModule kDecoderModule_Wave64;
