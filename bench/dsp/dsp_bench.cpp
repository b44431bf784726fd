// The "Bit Depth" effect alone, in memory: SECONDS of 48 kHz 24-bit stereo (a quiet
// tone) dithered to 16 bits with TPDF in 500 ms blocks, as the converter's block loop
// hands them on. Prints the time, the speed against real time and the RMS of the added
// noise in dBFS.
//
//   dsp_bench [SECONDS]      (default 600)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/clDSP_BitDepth.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  constexpr int kRate = 48000;
  constexpr int kBlockFrames = kRate / 2;
  STkVAudioInfo info{};
  tWAVEFORMATEX& f = info.WFXEx.Format;
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = kRate;
  f.wBitsPerSample = 24;
  f.nBlockAlign = 6;
  f.nAvgBytesPerSec = kRate * 6;
  info.Lengthmsec = seconds * 1000LL;

  const STNStdReport silent = STNStdReport::Silent();
  tModuleInstance effect = kDSPModule_BitDepth.Create(&silent);
  STEncoderBegin begin{};
  begin.AudioInfo = &info;
  if (!kDSPModule_BitDepth.BeginConversion(effect, &begin, L"-depth=16 -dither=tpdf")) {
    std::fprintf(stderr, "dsp_bench: the effect did not start\n");
    return 1;
  }
  std::vector<uint8_t> block(kBlockFrames * 6);
  std::vector<int32_t> source(kBlockFrames * 2);
  double noise = 0.0;
  uint64_t counted = 0;
  double busy = 0.0;
  for (int64_t done = 0; done < static_cast<int64_t>(seconds) * kRate; done += kBlockFrames) {
    for (int i = 0; i < kBlockFrames; ++i) {
      const auto v = static_cast<int32_t>(std::lround(83886.08 * std::sin(2 * M_PI * 997.0 * (done + i) / kRate)));
      for (int c = 0; c < 2; ++c) {
        source[i * 2 + c] = v;
        uint8_t* p = &block[(i * 2 + c) * 3];
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
      }
    }
    STAudioBlock audio{};
    audio.Data = block.data();
    audio.DataLen = static_cast<uint32_t>(block.size());
    audio.Info = info;
    const auto start = std::chrono::steady_clock::now();
    kDSPModule_BitDepth.PassAudioBlock(effect, &audio);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto* out = static_cast<const uint8_t*>(audio.Data);
    for (size_t i = 0; i < source.size(); ++i) {
      int16_t s;
      std::memcpy(&s, out + i * 2, 2);
      const double d = s / 32768.0 - source[i] / 8388608.0;
      noise += d * d;
      ++counted;
    }
  }
  kDSPModule_BitDepth.EndConversion(effect, &begin);
  kDSPModule_BitDepth.Destroy(effect);
  std::printf("dither %d s of 48000 Hz 24-bit stereo to 16 bits (TPDF): %.3f s, x%.0f real time\n", seconds, busy,
              seconds / (busy > 0 ? busy : 1e-9));
  std::printf("added noise: %.2f dBFS RMS\n", 10 * std::log10(noise / static_cast<double>(counted)));
  return 0;
}
