#pragma once
// What the two AAC modules that run an outside program ("m4a FDK (AAC)" and "Apple
// AAC") share: the size estimate of the settings' "cli_cmd", answered to the engine's
// "Estimated File Size" question, and the gapless "iTunSMPB" item of the finished M4A
// (M4AGaplessItem). Each module says what bit rate its program's options mean.

#include <cstdint>

#include "encoders/clEncoder_CLI.h"

class CommandLineWords;

class clEncoderAAC : public clEncoder_CLI {
 public:
  using clEncoder_CLI::clEncoder_CLI;

  int Get(const wchar_t* key, STModuleValue* value) override;
  bool FinishOutput(const XStr& outputName) override;
  // The AAC programs hand ffmpeg's encoder a layout it describes with every speaker in
  // its place (SpeakerLayouts::AacLayout); others are mixed into one it does.
  EncoderConventions::LayoutNamer LayoutNames() const override;

  // Bytes for lengthMs of the settings text's "cli_cmd" and the source format.
  int64_t EstimateFileSize(const wchar_t* settings, int64_t lengthMs, const void* format);

 protected:
  // The bit rate (bit/s) that the command line, fitted to target by AdjustCommandLine,
  // asks for a source of sourceChannels; 0 when the options do not tell.
  virtual int64_t BitRate(const CommandLineWords& words, const clWaveFormat& target, uint32_t sourceChannels) = 0;
};
