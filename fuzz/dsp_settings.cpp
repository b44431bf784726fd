// The settings texts of the DSP effects: the element list each effect reads and the
// Channel Mapper's per-channel gain lists ("source,dB,source,dB,...").
//
// Input: a byte for the source's channel count (1..12), a byte choosing the sample
// format (8, 16, 24 bit PCM or 32-bit float), then the settings text (one character per
// byte). Every effect starts or refuses without harm; one that starts turns a block of
// 64 frames into whole frames of the format it announced, and a parsed gain row holds
// only finite gains.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dsp/clDSP_BitDepth.h"
#include "dsp/clDSP_ChannelCount.h"
#include "dsp/clDSP_ChannelMapper.h"
#include "dsp/clDSP_HiddenTrackSilence.h"
#include "foundation/text/XStr.h"

namespace {

void RunEffect(const STDSPModule& module, const STkVAudioInfo& source, const std::wstring& settings) {
  const STNStdReport silent = STNStdReport::Silent();
  tModuleInstance effect = module.Create(&silent);
  FUZZ_CHECK(effect != nullptr);
  STkVAudioInfo info = source;
  STEncoderBegin begin{};
  begin.AudioInfo = &info;
  if (module.BeginConversion(effect, &begin, settings.c_str())) {
    const tWAVEFORMATEX& in = source.WFXEx.Format;
    std::vector<uint8_t> data(static_cast<size_t>(64) * in.nBlockAlign, 0x55);
    STAudioBlock block{};
    block.Data = data.data();
    block.DataLen = static_cast<uint32_t>(data.size());
    block.Info = source;
    if (module.PassAudioBlock(effect, &block)) {
      const tWAVEFORMATEX& out = begin.AudioInfo->WFXEx.Format;
      // Only the channel effects change the count, and never beyond eight.
      FUZZ_CHECK(out.nChannels == in.nChannels || (out.nChannels >= 1 && out.nChannels <= 8));
      FUZZ_CHECK(block.DataLen % out.nBlockAlign == 0);
      FUZZ_CHECK(block.DataLen <= 64u * out.nBlockAlign);
    }
    module.EndConversion(effect, &begin);
  }
  module.Destroy(effect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int channels = 1 + data[0] % 12;
  static const struct { uint16_t Tag; uint16_t Bits; } kFormats[] = {{1, 8}, {1, 16}, {1, 24}, {3, 32}};
  const auto& format = kFormats[data[1] % 4];
  std::wstring settings;
  for (size_t i = 2; i < size && i < 4098; ++i) settings += static_cast<wchar_t>(data[i]);

  STkVAudioInfo source{};
  tWAVEFORMATEX& f = source.WFXEx.Format;
  f.wFormatTag = format.Tag;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = 48000;
  f.wBitsPerSample = format.Bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * format.Bits / 8);
  f.nAvgBytesPerSec = 48000u * f.nBlockAlign;
  source.Lengthmsec = 60000;

  RunEffect(kDSPModule_ChannelMapper, source, settings);
  RunEffect(kDSPModule_ChannelCount, source, settings);
  RunEffect(kDSPModule_BitDepth, source, settings);
  RunEffect(kDSPModule_HiddenTrackSilence, source, settings);

  double row[8] = {};
  XStr problem;
  clDSP_ChannelMapper::ParseChannelGains(settings.c_str(), row, problem);
  for (double g : row) FUZZ_CHECK(std::isfinite(g));
  return 0;
}
