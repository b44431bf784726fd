// The settings texts of the filtering effects ("Resample", "Lowpass", "Graphic
// Equalizer") and the equaliser's band list.
//
// Input: a byte for the source's channel count (1..8), a byte choosing the sample format
// (8, 16, 24 bit PCM or 32-bit float), a byte choosing the source rate, then the settings
// text (one character per byte). Every effect starts or refuses without harm; one that
// starts turns two blocks (the second the last) into whole frames of the format it
// announced, the equaliser and the low-pass filter giving back as many frames as they
// took over the two.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dsp/clDSP_GraphicEQ.h"
#include "dsp/clDSP_Lowpass.h"
#include "dsp/clDSP_Resample.h"

namespace {

void RunEffect(const STDSPModule& module, const STkVAudioInfo& source, const std::wstring& settings,
               bool keepsLength) {
  const STNStdReport silent = STNStdReport::Silent();
  tModuleInstance effect = module.Create(&silent);
  FUZZ_CHECK(effect != nullptr);
  STkVAudioInfo info = source;
  STEncoderBegin begin{};
  begin.AudioInfo = &info;
  if (module.BeginConversion(effect, &begin, settings.c_str())) {
    const tWAVEFORMATEX& in = source.WFXEx.Format;
    const tWAVEFORMATEX& out = begin.AudioInfo->WFXEx.Format;
    FUZZ_CHECK(out.nChannels == in.nChannels && out.wBitsPerSample == in.wBitsPerSample);
    size_t taken = 0, given = 0;
    bool passed = true;
    for (int round = 0; round < 2; ++round) {
      std::vector<uint8_t> data(static_cast<size_t>(300 + 200 * round) * in.nBlockAlign, 0x55);
      taken += data.size();
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + round);
      STAudioBlock block{};
      block.Data = data.data();
      block.DataLen = static_cast<uint32_t>(data.size());
      block.Info = source;
      block.LastBlock = round == 1 ? 1 : 0;
      if (!module.PassAudioBlock(effect, &block)) {
        passed = false;
        break;
      }
      FUZZ_CHECK(block.DataLen % out.nBlockAlign == 0);
      given += block.DataLen;
    }
    if (keepsLength && passed)
      FUZZ_CHECK(given == taken);
    module.EndConversion(effect, &begin);
  }
  module.Destroy(effect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int channels = 1 + data[0] % 8;
  static const struct { uint16_t Tag; uint16_t Bits; } kFormats[] = {{1, 8}, {1, 16}, {1, 24}, {3, 32}};
  static const uint32_t kRates[] = {0, 1, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 4000000000u};
  const auto& format = kFormats[data[1] % 4];
  const uint32_t rate = kRates[data[2] % 10];
  std::wstring settings;
  for (size_t i = 3; i < size && i < 4099; ++i) settings += static_cast<wchar_t>(data[i]);

  STkVAudioInfo source{};
  tWAVEFORMATEX& f = source.WFXEx.Format;
  f.wFormatTag = format.Tag;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = format.Bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * format.Bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  source.Lengthmsec = 60000;

  RunEffect(kDSPModule_Resample, source, settings, false);
  RunEffect(kDSPModule_Lowpass, source, settings, true);
  RunEffect(kDSPModule_GraphicEQ, source, settings, true);

  int32_t bands[clGraphicEQFilter::kBands];
  clDSP_GraphicEQ::ParseBands(settings.c_str(), bands);
  for (int32_t b : bands) FUZZ_CHECK(clGraphicEQFilter::BandGain(b) >= 0.0 && clGraphicEQFilter::BandGain(b) <= 1e6);
  return 0;
}
