#pragma once
// "m4a FDK (AAC)": the command-line encoder module with knowledge of its AAC program's
// options: the VBR mode ("-m") is held to what the profile ("-p") allows, and the size
// estimate follows from the bit rate ("-b") or the mode.

#include "encoders/clEncoder_CLI.h"

class clEncoder_FDKAAC : public clEncoder_CLI {
 public:
  explicit clEncoder_FDKAAC(const STNStdReport& report);
  clEncoder_FDKAAC(const STNStdReport& report, const XStr& moduleFolder);

  int Get(const wchar_t* key, STModuleValue* value) override;
  void AdjustCommandLine(clWaveFormat& target, XStr& commandLine) override;
  // The gapless "iTunSMPB" item of an M4A output (M4AGaplessItem).
  bool FinishOutput(const XStr& outputName) override;

  // Estimated kbit/s of a VBR mode for the profile and channel count.
  static int32_t EstimateKbps(int64_t profile, int64_t mode, int64_t channels);
  // Bytes for lengthMs of the settings text's "cli_cmd" and the source format.
  int64_t EstimateFileSize(const wchar_t* settings, int64_t lengthMs, const void* format);
};

extern const STEncoderModule kEncoderModule_FDKAAC;
