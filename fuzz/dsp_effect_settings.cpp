// The settings texts of the fade, length, throttle, karaoke, attribute and compression
// effects, and the karaoke page's reading and writing of its text.
//
// Input: a byte for the channel count (1..8), a byte choosing the sample format (8, 16,
// 24 bit PCM or 32-bit float), two bytes of announced length in 10 ms steps, then the
// settings text (one character per byte). Every effect starts or refuses without harm;
// one that starts leaves whole frames in the block and never more bytes than came in,
// "Maximum Length" never announces a length above the source's or below 0, and the
// compressor keeps the rendered file's length. The page's text, read back, gives the
// same buttons.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dsp/KVCDSPPageKaraoke.h"
#include "dsp/clDSP_CPUThrottle.h"
#include "dsp/clDSP_DynamicRange.h"
#include "dsp/clDSP_Fade.h"
#include "dsp/clDSP_Karaoke.h"
#include "dsp/clDSP_MaximumLength.h"
#include "dsp/clDSP_PreserveAttributes.h"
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
    FUZZ_CHECK(begin.AudioInfo != nullptr);
    FUZZ_CHECK(begin.AudioInfo->Lengthmsec >= 0 && begin.AudioInfo->Lengthmsec <= source.Lengthmsec);
    const tWAVEFORMATEX& in = source.WFXEx.Format;
    for (int round = 0; round < 3; ++round) {
      std::vector<uint8_t> data(static_cast<size_t>(64) * in.nBlockAlign, static_cast<uint8_t>(0x55 + round * 0x40));
      STAudioBlock block{};
      block.Data = data.data();
      block.DataLen = static_cast<uint32_t>(data.size());
      block.Info = source;
      // The throttle would sleep for the announced length; blocks here last no time.
      block.Info.Lengthmsec = 0;
      if (!module.PassAudioBlock(effect, &block))
        break;
      FUZZ_CHECK(block.DataLen % in.nBlockAlign == 0);
      FUZZ_CHECK(block.DataLen <= data.size());
      if (block.LastBlock)
        break;
    }
    module.EndConversion(effect, &begin);
  }
  module.Destroy(effect);
}

void RunCompressor(const STkVAudioInfo& source, const std::wstring& settings, const uint8_t* bytes, size_t size) {
  const std::string path = fuzz::ScratchFolder() + "/render.raw";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  const STNStdReport silent = STNStdReport::Silent();
  tModuleInstance effect = kDSPModule_DynamicRange.Create(&silent);
  STkVAudioInfo info = source;
  const std::wstring wide(path.begin(), path.end());
  if (kDSPModule_DynamicRange.PassNonLive(effect, wide.c_str(), &info, settings.c_str(), L"")) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    FUZZ_CHECK(static_cast<size_t>(in.tellg()) == size);
  }
  kDSPModule_DynamicRange.Destroy(effect);
  unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int channels = 1 + data[0] % 8;
  static const struct { uint16_t Tag; uint16_t Bits; } kFormats[] = {{1, 8}, {1, 16}, {1, 24}, {3, 32}};
  const auto& format = kFormats[data[1] % 4];
  const int64_t lengthMs = (data[2] | data[3] << 8) * 10;
  std::wstring settings;
  for (size_t i = 4; i < size && i < 4100; ++i) settings += static_cast<wchar_t>(data[i]);

  STkVAudioInfo source{};
  tWAVEFORMATEX& f = source.WFXEx.Format;
  f.wFormatTag = format.Tag;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = format.Bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * format.Bits / 8);
  f.nAvgBytesPerSec = 8000u * f.nBlockAlign;
  source.Lengthmsec = lengthMs;

  RunEffect(kDSPModule_Fade, source, settings);
  RunEffect(kDSPModule_MaximumLength, source, settings);
  RunEffect(kDSPModule_CPUThrottle, source, settings);
  RunEffect(kDSPModule_Karaoke, source, settings);
  RunEffect(kDSPModule_PreserveAttributes, source, settings);
  // A rendered file of up to a few thousand bytes: the settings text's own bytes.
  RunCompressor(source, settings, data + 4, size - 4);

  KVCDSPPageKaraoke page;
  page.setDspArgs(settings.c_str());
  const bool instrument = page.radioInstrument.checked();
  FUZZ_CHECK(instrument != page.radioKaraoke.checked());
  KVCDSPPageKaraoke again;
  again.setDspArgs(page.dspArgs().p);
  FUZZ_CHECK(again.radioInstrument.checked() == instrument);
  return 0;
}
