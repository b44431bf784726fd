#pragma once
// "Apple AAC": the command-line encoder module with knowledge of its AAC program's
// options: the target format is held to 8000..96000 Hz and six channels, the bit rate
// ("-b") to what the data format ("-d") can carry, and the size estimate follows from
// the bit rate or the VBR quality ("-u vbrq").

#include "encoders/clEncoder_CLI.h"

class clEncoder_AppleAAC : public clEncoder_CLI {
 public:
  explicit clEncoder_AppleAAC(const STNStdReport& report);
  clEncoder_AppleAAC(const STNStdReport& report, const XStr& moduleFolder);

  int Get(const wchar_t* key, STModuleValue* value) override;
  void AdjustCommandLine(clWaveFormat& target, XStr& commandLine) override;
  // The gapless "iTunSMPB" item of an M4A output (M4AGaplessItem).
  bool FinishOutput(const XStr& outputName) override;

  // Estimated kbit/s for two channels at a VBR quality (0..127) of a mode (0 "aac",
  // 1 "aach", 2 "aacp").
  static int32_t EstimateKbps(int64_t quality, int mode);
  int64_t EstimateFileSize(const wchar_t* settings, int64_t lengthMs, const void* format);
};

extern const STEncoderModule kEncoderModule_AppleAAC;
