/*
 * Adds knowledge of one AAC program's options to the command-line encoder. AdjustCommandLine
 * lowers a VBR mode that the chosen profile does not have, and BitRate turns the same options into
 * the bit rate behind the size estimate. Both read the line through CommandLineWords and keep
 * nothing between calls.
 */
#include "encoders/clEncoder_FDKAAC.h"

#include "encoders/CommandLineWords.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr2Number.h"

namespace {

const wchar_t* const kModuleName = L"m4a FDK (AAC)";

// Profiles with spectral band replication (HE-AAC and HE-AAC v2) have fewer VBR modes.
int64_t HighestMode(int64_t profile) {
  if (profile == 5)
    return 4;
  if (profile == 29)
    return 2;
  return 5;
}

}  // namespace

clEncoder_FDKAAC::clEncoder_FDKAAC(const STNStdReport& report) : clEncoderAAC(report, kModuleName) {}

clEncoder_FDKAAC::clEncoder_FDKAAC(const STNStdReport& report, const XStr& moduleFolder)
    : clEncoderAAC(report, kModuleName, moduleFolder) {}

// Modes count from 1, and one past the end of its profile's table gives 0. Profile 29 with mode 2
// and six channels gives 46 * 6 / 2 = 138.
int32_t clEncoder_FDKAAC::EstimateKbps(int64_t profile, int64_t mode, int64_t channels) {
  static const int32_t kHE[] = {50, 80, 90, 100};
  static const int32_t kHEv2[] = {36, 46};
  static const int32_t kOther[] = {115, 120, 135, 160, 240};
  if (mode < 1)
    return 0;
  int32_t stereo = 0;
  if (profile == 5)
    stereo = mode <= 4 ? kHE[mode - 1] : 0;
  else if (profile == 29)
    stereo = mode <= 2 ? kHEv2[mode - 1] : 0;
  else
    stereo = mode <= 5 ? kOther[mode - 1] : 0;
  // The figures are for stereo: one channel needs about two thirds of them.
  if (channels == 1)
    return stereo * 2 / 3;
  if (channels == 2)
    return stereo;
  if (channels <= 0)
    return 0;
  return static_cast<int32_t>(stereo * channels / 2);
}

// With "-p 29 -m 5" the mode becomes 2; a line without "-m", or with a mode within the limit,
// stays exactly as it was.
void clEncoder_FDKAAC::AdjustCommandLine(clWaveFormat&, XStr& commandLine) {
  CommandLineWords words(commandLine);
  const int64_t profile = words.Number(L"-p");
  if (!words.HasValue(L"-m"))
    return;
  const int64_t mode = words.Number(L"-m");
  const int64_t highest = HighestMode(profile);
  if (mode > highest) {
    words.SetValue(L"-m", XStr2Number::Int64_Str(highest));
    commandLine = words.Join();
  }
}

// An explicit "-b" wins over the mode and is returned as given, while the mode's kbit/s figure is
// multiplied by 1000 to give bits per second.
int64_t clEncoder_FDKAAC::BitRate(const CommandLineWords& words, const clWaveFormat& target, uint32_t) {
  if (words.HasValue(L"-b"))
    return words.Number(L"-b");
  const int64_t mode = words.Number(L"-m");
  if (mode >= 1)
    return 1000 * static_cast<int64_t>(EstimateKbps(words.Number(L"-p"), mode, target.GetChannels()));
  return 0;
}

// The format the module writes.
constexpr STFormatDescription kFormat_FDKAAC = {L"m4a [AAC Lossy]", STFormatDescription::Lossy, L".m4a"};

extern const STEncoderModule kEncoderModule_FDKAAC = MakeEncoderModule<clEncoder_FDKAAC>(&kFormat_FDKAAC);
