#include "encoders/clEncoder_AppleAAC.h"

#include "encoders/CommandLineWords.h"
#include "encoders/M4AGaplessItem.h"
#include "encoders/EncoderConventions.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"

namespace {

const wchar_t* const kModuleName = L"Apple AAC";

}  // namespace

clEncoder_AppleAAC::clEncoder_AppleAAC(const STNStdReport& report) : clEncoder_CLI(report, kModuleName) {}

clEncoder_AppleAAC::clEncoder_AppleAAC(const STNStdReport& report, const XStr& moduleFolder)
    : clEncoder_CLI(report, kModuleName, moduleFolder) {}

int32_t clEncoder_AppleAAC::EstimateKbps(int64_t quality, int mode) {
  static const int32_t kPoints[9] = {0, 15, 31, 47, 63, 79, 95, 111, 127};
  static const int32_t kRows[3][9] = {{30, 55, 70, 90, 128, 160, 192, 256, 320},
                                      {20, 30, 40, 70, 95, 128, 150, 200, 230},
                                      {12, 16, 20, 35, 50, 65, 80, 95, 120}};
  const int32_t* row = kRows[mode >= 0 && mode <= 2 ? mode : 0];
  if (quality <= 0 || quality > 127)
    return row[0];
  for (int i = 0; i < 8; ++i) {
    if (quality > kPoints[i + 1])
      continue;
    const double span = kPoints[i + 1] - kPoints[i];
    const double value = row[i] + (row[i + 1] - row[i]) * (static_cast<double>(quality) - kPoints[i]) / span;
    return static_cast<int32_t>(value + 0.5);
  }
  return row[8];
}

void clEncoder_AppleAAC::AdjustCommandLine(clWaveFormat& target, XStr& commandLine) {
  if (target.GetChannels() > 6)
    target.SetChannels(6);
  if (target.GetSampleRate() > 96000)
    target.SetSampleRate(96000);
  else if (target.GetSampleRate() < 8000)
    target.SetSampleRate(8000);

  CommandLineWords words(commandLine);
  if (!words.HasValue(L"-b"))
    return;
  const int64_t bitRate = words.Number(L"-b");
  const int64_t channels = target.GetChannels();
  const XStr format = words.Value(L"-d");
  int64_t limit = 0;
  if (format == XStr(L"aacp")) {
    limit = 24000 * channels;
  } else if (format == XStr(L"aach")) {
    limit = 32000 * channels;
  } else {
    // Low rates cap AAC-LC at 64 kbit/s a channel; a higher request is served by
    // doubling the rate instead.
    const uint32_t rate = target.GetSampleRate();
    if (rate > 12000 && rate <= 24000 && bitRate > 64000 * channels)
      target.SetSampleRate(rate * 2);
    limit = target.GetSampleRate() <= 24000 ? 64000 * channels : 160000 * channels;
  }
  if (bitRate > limit) {
    words.SetValue(L"-b", XStr2Number::Int64_Str(limit));
    commandLine = words.Join();
  }
}

int64_t clEncoder_AppleAAC::EstimateFileSize(const wchar_t* settingsText, int64_t lengthMs, const void* format) {
  const XListElementValue settings(settingsText ? settingsText : L"", 1);
  if (!settings.Exists(L"cli_cmd", true) || lengthMs <= 0)
    return 0;
  XStr commandLine = EncoderConventions::Element(settings, L"cli_cmd");
  clWaveFormat target(2, 44100, 16);
  if (format != nullptr)
    target.Assign(static_cast<const tWAVEFORMATEX*>(format));
  const uint32_t channels = target.GetChannels();
  AdjustCommandLine(target, commandLine);
  const CommandLineWords words(commandLine);
  int64_t bitRate = 0;
  if (words.HasValue(L"-b")) {
    bitRate = words.Number(L"-b");
  } else if (words.HasValue(L"-u vbrq") && words.HasValue(L"-d")) {
    const XStr mode = words.Value(L"-d");
    const int index = mode == XStr(L"aach") ? 1 : mode == XStr(L"aacp") ? 2 : 0;
    const uint32_t kbps = static_cast<uint32_t>(EstimateKbps(words.Number(L"-u vbrq"), index));
    bitRate = static_cast<uint32_t>(channels * kbps * 1000u / 2u);
  }
  if (bitRate <= 0)
    return 0;
  return static_cast<int64_t>(static_cast<__int128>(lengthMs) * (bitRate / 8) / 1000);
}

int clEncoder_AppleAAC::Get(const wchar_t* key, STModuleValue* value) {
  if (value != nullptr && EncoderConventions::KeyIs(key, EncoderConventions::kEstimatedFileSize))
    return EncoderConventions::AnswerEstimate(value, EstimateFileSize(value->Text1, value->InValue, value->Data));
  return clEncoder_CLI::Get(key, value);
}

bool clEncoder_AppleAAC::FinishOutput(const XStr& outputName) {
  return M4AGaplessItem::Write(outputName.p, Report);
}

extern const STEncoderModule kEncoderModule_AppleAAC = MakeEncoderModule<clEncoder_AppleAAC>();
