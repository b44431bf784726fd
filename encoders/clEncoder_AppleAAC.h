#pragma once
// "Apple AAC": the command-line encoder module with knowledge of its AAC program's
// options: the target format is held to 8000..96000 Hz and six channels, the bit rate
// ("-b") to what the data format ("-d") can carry, and the size estimate follows from
// the bit rate or the VBR quality ("-u vbrq").

#include "encoders/clEncoderAAC.h"

class clEncoder_AppleAAC : public clEncoderAAC {
 public:
  explicit clEncoder_AppleAAC(const STNStdReport& report);
  clEncoder_AppleAAC(const STNStdReport& report, const XStr& moduleFolder);

  void AdjustCommandLine(clWaveFormat& target, XStr& commandLine) override;

  // Estimated kbit/s for two channels at a VBR quality (0..127) of a mode (0 "aac",
  // 1 "aach", 2 "aacp").
  static int32_t EstimateKbps(int64_t quality, int mode);

 protected:
  int64_t BitRate(const CommandLineWords& words, const clWaveFormat& target, uint32_t sourceChannels) override;
};

extern const STEncoderModule kEncoderModule_AppleAAC;
