#pragma once
// The encoder module "Opus": runs opusenc, which reads the WAV stream of the outside
// process base on its standard input. Every settings element becomes one of its long
// options; the source's tags are handed over as comments, each value one argument of
// its own. Sources it cannot read (32-bit integer, 64-bit float) go to it as 32-bit
// float.

#include "encoders/clEncoderExternal.h"
#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"

class clEncoder_Opus : public clEncoderExternal {
 public:
  explicit clEncoder_Opus(const STNStdReport& report);

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);

  void BuildCommandLine(const STEncoderBegin& begin, XStrList& args, XStr& program) override;
  void FitFormat(clWaveFormat& target) override;

  // Bytes of an encode of lengthMs under the settings text.
  static int64_t EstimateSize(const wchar_t* settings, int64_t lengthMs);

 private:
  XStr ExtensionText;
  XStr Program;
};

extern const STEncoderModule kEncoderModule_Opus;
