#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "formats/caf/clCAFFileDecoder.h"
#include "formats/riff/clUncompressedDecoder.h"
#include "foundation/net/XFileHTTP.h"

// The body of the built-in decoder module "CAF": Core Audio Format files (".caf") of
// linear PCM, integer or float, either byte order. Any CAF file reports its format,
// length, properties and "info" tags; only linear PCM decodes. Local files only.
class clDecoder_CAF : public XFileHTTP, public clFileOnlyDecoder<clCAFFileDecoder> {
 public:
  explicit clDecoder_CAF(const STNStdReport& report);
  ~clDecoder_CAF() override;

  using clUncompressedDecoder::Close;
  using clUncompressedDecoder::Open;

  // The file-type lists, which need no instance.
  static int ListTypes(const wchar_t* key, STModuleValue* value);

 protected:
  bool OpenSource(const wchar_t* name) override;
  // A URL source is refused with an error line.
  bool InitializeReader() override;
  void CloseSource() override;
};

extern const STDecoderModule kDecoderModule_CAF;
