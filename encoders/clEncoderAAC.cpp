/*
 * Answers the engine's size question for AAC programs and finishes their M4A output. Get picks out
 * the estimate and leaves other keys to the base class; the estimate fits the command line to the
 * format before the subclass reads a bit rate from it.
 */
#include "encoders/clEncoderAAC.h"

#include "encoders/CommandLineWords.h"
#include "encoders/EncoderConventions.h"
#include "encoders/M4AGaplessItem.h"
#include "engine/pcm/SpeakerLayouts.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/os/XListElementValue.h"

int64_t clEncoderAAC::EstimateFileSize(const wchar_t* settingsText, int64_t lengthMs, const void* format) {
  const XListElementValue settings(settingsText ? settingsText : L"", 1);
  if (!settings.Exists(L"cli_cmd", true) || lengthMs <= 0)
    return 0;
  XStr commandLine = EncoderConventions::Element(settings, L"cli_cmd");
  // Without a source format the estimate assumes 16-bit stereo at 44100 Hz.
  clWaveFormat target(2, 44100, 16);
  if (format != nullptr)
    target.Assign(static_cast<const tWAVEFORMATEX*>(format));
  // Taken before AdjustCommandLine sees target, so BitRate gets the source's own count.
  const uint32_t channels = target.GetChannels();
  AdjustCommandLine(target, commandLine);
  const int64_t bitRate = BitRate(CommandLineWords(commandLine), target, channels);
  if (bitRate <= 0)
    return 0;
  // The 128-bit product cannot overflow. 256000 bit/s over 10000 ms gives 10000 * 32000 / 1000 =
  // 320000 bytes.
  return static_cast<int64_t>(static_cast<__int128>(lengthMs) * (bitRate / 8) / 1000);
}

int clEncoderAAC::Get(const wchar_t* key, STModuleValue* value) {
  if (value != nullptr && EncoderConventions::KeyIs(key, EncoderConventions::kEstimatedFileSize))
    return EncoderConventions::AnswerEstimate(value, EstimateFileSize(value->Text1, value->InValue, value->Data));
  return clEncoder_CLI::Get(key, value);
}

namespace {
bool AacNamesLayout(uint32_t named, int channels) {
  int map[SpeakerLayouts::kMaxChannels];
  return SpeakerLayouts::AacLayout(named, channels, map) != 0;
}
}  // namespace

EncoderConventions::LayoutNamer clEncoderAAC::LayoutNames() const {
  return AacNamesLayout;
}

bool clEncoderAAC::FinishOutput(const XStr& outputName) {
  return M4AGaplessItem::Write(outputName.p, Report);
}
