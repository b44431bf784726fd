/*
 * Holds an AAC command line to what its data format can carry and estimates the size from the same
 * options. AdjustCommandLine changes the target format and the command line together, so both must
 * be read again after the call. BitRate takes the bit rate from the command line as it stands, or
 * derives one from the VBR quality through EstimateKbps.
 */
#include "encoders/clEncoder_AppleAAC.h"

#include "encoders/CommandLineWords.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr2Number.h"

namespace {

const wchar_t* const kModuleName = L"Apple AAC";

}  // namespace

clEncoder_AppleAAC::clEncoder_AppleAAC(const STNStdReport& report) : clEncoderAAC(report, kModuleName) {}

clEncoder_AppleAAC::clEncoder_AppleAAC(const STNStdReport& report, const XStr& moduleFolder)
    : clEncoderAAC(report, kModuleName, moduleFolder) {}

// Finds the segment that holds the quality and interpolates linearly in it, rounding to the
// nearest. Quality 64 in mode 0 lies in 63..79 and gives 128 + 32 * 1 / 16 = 130. A quality
// outside 1..127 gives the row's first value, an unknown mode uses row 0.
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
  // Channels and rate are bounded first because the bit rate limits below are computed from them.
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
    // Stereo at 22050 Hz with 160000 asked exceeds 128000, so the rate becomes 44100, the limit
    // 320000, and the request stands.
    if (rate > 12000 && rate <= 24000 && bitRate > 64000 * channels)
      target.SetSampleRate(rate * 2);
    limit = target.GetSampleRate() <= 24000 ? 64000 * channels : 160000 * channels;
  }
  if (bitRate > limit) {
    words.SetValue(L"-b", XStr2Number::Int64_Str(limit));
    commandLine = words.Join();
  }
}

int64_t clEncoder_AppleAAC::BitRate(const CommandLineWords& words, const clWaveFormat&, uint32_t sourceChannels) {
  if (words.HasValue(L"-b"))
    return words.Number(L"-b");
  if (words.HasValue(L"-u vbrq") && words.HasValue(L"-d")) {
    const XStr mode = words.Value(L"-d");
    const int index = mode == XStr(L"aach") ? 1 : mode == XStr(L"aacp") ? 2 : 0;
    const uint32_t kbps = static_cast<uint32_t>(EstimateKbps(words.Number(L"-u vbrq"), index));
    // The table holds stereo figures, so the result scales by channels / 2: 130 kbit/s becomes
    // 390000 bit/s for six channels.
    return static_cast<uint32_t>(sourceChannels * kbps * 1000u / 2u);
  }
  return 0;
}

// The format the module writes.
constexpr STFormatDescription kFormat_AppleAAC = {L"m4a [AAC Lossy]", STFormatDescription::Lossy, L".m4a"};

extern const STEncoderModule kEncoderModule_AppleAAC = MakeEncoderModule<clEncoder_AppleAAC>(&kFormat_AppleAAC);
