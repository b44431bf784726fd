#include "encoders/clEncoder_FDKAAC.h"

#include "encoders/CommandLineWords.h"
#include "encoders/M4AGaplessItem.h"
#include "encoders/EncoderConventions.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/os/XListElementValue.h"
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

clEncoder_FDKAAC::clEncoder_FDKAAC(const STNStdReport& report) : clEncoder_CLI(report, kModuleName) {}

clEncoder_FDKAAC::clEncoder_FDKAAC(const STNStdReport& report, const XStr& moduleFolder)
    : clEncoder_CLI(report, kModuleName, moduleFolder) {}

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

int64_t clEncoder_FDKAAC::EstimateFileSize(const wchar_t* settingsText, int64_t lengthMs, const void* format) {
  const XListElementValue settings(settingsText ? settingsText : L"", 1);
  if (!settings.Exists(L"cli_cmd", true) || lengthMs <= 0)
    return 0;
  XStr commandLine = EncoderConventions::Element(settings, L"cli_cmd");
  clWaveFormat target(2, 44100, 16);
  if (format != nullptr)
    target.Assign(static_cast<const tWAVEFORMATEX*>(format));
  AdjustCommandLine(target, commandLine);
  const CommandLineWords words(commandLine);
  int64_t bitRate = 0;
  if (words.HasValue(L"-b")) {
    bitRate = words.Number(L"-b");
  } else {
    const int64_t mode = words.Number(L"-m");
    if (mode >= 1)
      bitRate = 1000 * static_cast<int64_t>(EstimateKbps(words.Number(L"-p"), mode, target.GetChannels()));
  }
  if (bitRate <= 0)
    return 0;
  return static_cast<int64_t>(static_cast<__int128>(lengthMs) * (bitRate / 8) / 1000);
}

int clEncoder_FDKAAC::Get(const wchar_t* key, STModuleValue* value) {
  if (value != nullptr && EncoderConventions::KeyIs(key, EncoderConventions::kEstimatedFileSize))
    return EncoderConventions::AnswerEstimate(value, EstimateFileSize(value->Text1, value->InValue, value->Data));
  return clEncoder_CLI::Get(key, value);
}

bool clEncoder_FDKAAC::FinishOutput(const XStr& outputName) {
  return M4AGaplessItem::Write(outputName.p, Report);
}

extern const STEncoderModule kEncoderModule_FDKAAC = MakeEncoderModule<clEncoder_FDKAAC>();
