#pragma once
// "m4a FDK (AAC)": the command-line encoder module with knowledge of its AAC program's
// options: the VBR mode ("-m") is held to what the profile ("-p") allows, and the size
// estimate follows from the bit rate ("-b") or the mode.

#include "encoders/clEncoderAAC.h"

class clEncoder_FDKAAC : public clEncoderAAC {
 public:
  explicit clEncoder_FDKAAC(const STNStdReport& report);
  clEncoder_FDKAAC(const STNStdReport& report, const XStr& moduleFolder);

  void AdjustCommandLine(clWaveFormat& target, XStr& commandLine) override;

  // Estimated kbit/s of a VBR mode for the profile and channel count.
  static int32_t EstimateKbps(int64_t profile, int64_t mode, int64_t channels);

 protected:
  int64_t BitRate(const CommandLineWords& words, const clWaveFormat& target, uint32_t sourceChannels) override;
};

extern const STEncoderModule kEncoderModule_FDKAAC;
