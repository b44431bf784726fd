// The "Resample" and "Lowpass" effects alone, in memory, and the measuring half of
// run.sh.
//
//   dsp2_bench speed [SECONDS]
//       SECONDS (default 120) of 44.1 kHz stereo white noise in 500 ms blocks, as the
//       converter's block loop hands them on: 32-bit float through "Resample" to 48 kHz,
//       24-bit PCM through "Lowpass" at 16 kHz and through "Graphic Equalizer" with
//       alternating +-6 dB bands. Prints the time and the speed against real time of each.
//   dsp2_bench response IN.wav OUT.wav FROM TO [FROM TO ...]
//       The gain of OUT over IN (white noise in, a filtered or resampled file out), in dB,
//       averaged over each band FROM..TO Hz, from averaged Kaiser-windowed spectra; the
//       files may have different rates. Reads PCM 16/24/32-bit and 32-bit float WAV.
//   dsp2_bench peak FILE.wav FROM TO [FROM TO ...]
//       The highest level of a single frequency in each band, in dBFS.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dsp/clDSP_GraphicEQ.h"
#include "dsp/clDSP_Lowpass.h"
#include "dsp/clDSP_Resample.h"
#include "dsp/ssrc/clRealFFT.h"

namespace {

STkVAudioInfo Info(int channels, uint32_t rate, int bits, uint16_t tag) {
  STkVAudioInfo info{};
  tWAVEFORMATEX& f = info.WFXEx.Format;
  f.wFormatTag = tag;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return info;
}

// Seconds spent in PassAudioBlock for `seconds` of noise in 500 ms blocks.
double TimeEffect(const STDSPModule& module, const wchar_t* settings, const STkVAudioInfo& info, int seconds) {
  const STNStdReport silent = STNStdReport::Silent();
  tModuleInstance effect = module.Create(&silent);
  STkVAudioInfo copy = info;
  STEncoderBegin begin{};
  begin.AudioInfo = &copy;
  if (!module.BeginConversion(effect, &begin, settings)) {
    std::fprintf(stderr, "dsp2_bench: the effect did not start\n");
    std::exit(1);
  }
  const uint32_t rate = info.WFXEx.Format.nSamplesPerSec;
  const size_t frames = rate / 2;
  const int channels = info.WFXEx.Format.nChannels;
  const int bits = info.WFXEx.Format.wBitsPerSample;
  std::vector<uint8_t> block(frames * info.WFXEx.Format.nBlockAlign);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  double busy = 0.0;
  const int blocks = seconds * 2;
  for (int b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < frames * channels; ++i) {
      const float v = noise(rng);
      if (bits == 32) {
        std::memcpy(&block[i * 4], &v, 4);
      } else {
        const auto s = static_cast<int32_t>(std::lround(v * 8388607.0));
        block[i * 3] = static_cast<uint8_t>(s);
        block[i * 3 + 1] = static_cast<uint8_t>(s >> 8);
        block[i * 3 + 2] = static_cast<uint8_t>(s >> 16);
      }
    }
    STAudioBlock audio{};
    audio.Data = block.data();
    audio.DataLen = static_cast<uint32_t>(block.size());
    audio.Info = info;
    audio.LastBlock = b == blocks - 1;
    const auto start = std::chrono::steady_clock::now();
    if (!module.PassAudioBlock(effect, &audio)) {
      std::fprintf(stderr, "dsp2_bench: a block failed\n");
      std::exit(1);
    }
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  module.EndConversion(effect, &begin);
  module.Destroy(effect);
  return busy;
}

struct Wave {
  int Channels = 0, Bits = 0, Tag = 0;
  uint32_t Rate = 0;
  std::vector<uint8_t> Data;
  size_t Frames() const { return Data.size() / (Channels * Bits / 8); }
  double Sample(size_t frame, int c) const {
    const uint8_t* p = &Data[(frame * Channels + c) * (Bits / 8)];
    if (Tag == 3) {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    if (Bits == 16) return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0;
    if (Bits == 24) return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) / 2147483648.0;
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) / 2147483648.0;
  }
};

bool ReadWave(const char* path, Wave& w) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24; };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = u32(at + 4);
    if (!std::memcmp(&b[at], "fmt ", 4) && at + 24 <= b.size()) {
      w.Tag = b[at + 8] | b[at + 9] << 8;
      if (w.Tag == 0xFFFE && at + 34 <= b.size()) w.Tag = b[at + 32] | b[at + 33] << 8;
      w.Channels = b[at + 10] | b[at + 11] << 8;
      w.Rate = u32(at + 12);
      w.Bits = b[at + 22] | b[at + 23] << 8;
    } else if (!std::memcmp(&b[at], "data", 4)) {
      w.Data.assign(b.begin() + at + 8, b.begin() + std::min<size_t>(b.size(), at + 8 + size));
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return w.Channels > 0 && (w.Bits == 16 || w.Bits == 24 || w.Bits == 32);
}

// Power per hertz-wide bin position of the first channel, averaged over windows.
struct Spectrum {
  std::vector<double> Power;
  double BinHz = 0;
  double Band(double from, double to) const {
    double sum = 0;
    int n = 0;
    for (auto k = static_cast<size_t>(from / BinHz); k <= static_cast<size_t>(to / BinHz) && k < Power.size(); ++k, ++n)
      sum += Power[k];
    return sum / (n ? n : 1);
  }
};

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 500 && term > sum * 1e-18; ++k) {
    term *= (x / 2 / k) * (x / 2 / k);
    sum += term;
  }
  return sum;
}

Spectrum Measure(const Wave& w) {
  // Windows of about 0.1 s, so both rates give bins of about 10 Hz.
  size_t n = 1;
  while (n < w.Rate / 10) n *= 2;
  clRealFFT fft;
  fft.Init(n);
  clRealFFT::Array data = clRealFFT::Allocate(n);
  // A Kaiser window (beta 20): its side lobes lie some 190 dB down, so the pass band's
  // noise does not leak into the stop band being measured.
  std::vector<double> window(n);
  double squares = 0;
  for (size_t j = 0; j < n; ++j) {
    const double r = 2.0 * j / (n - 1) - 1.0;
    window[j] = BesselI0(20 * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(20);
    squares += window[j] * window[j];
  }
  Spectrum s;
  s.Power.assign(n / 2 + 1, 0.0);
  s.BinHz = static_cast<double>(w.Rate) / n;
  size_t count = 0;
  // Skip the first and last second: filter delays and start-up lie there.
  for (size_t at = w.Rate; at + n + w.Rate <= w.Frames(); at += n / 2, ++count) {
    for (size_t j = 0; j < n; ++j) data[j] = w.Sample(at + j, 0) * window[j];
    data[n] = data[n + 1] = 0;
    fft.Forward(data.get());
    for (size_t k = 0; k <= n / 2; ++k) s.Power[k] += data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];
  }
  // Power per hertz: spectra of different rates and window sizes compare.
  for (double& p : s.Power) p /= (count ? count : 1) * squares * w.Rate;
  return s;
}

// The highest level of one frequency (dBFS of a sine) between from and to Hz, over
// every channel and half-overlapping Kaiser window (beta 20) of 16384 frames: how far
// below full scale anything a tone leaves in a stop band lies.
double PeakLevelDB(const Wave& w, double from, double to) {
  const size_t n = 16384;
  std::vector<double> window(n);
  double sum = 0;
  for (size_t j = 0; j < n; ++j) {
    const double r = 2.0 * j / (n - 1) - 1.0;
    window[j] = BesselI0(20 * std::sqrt(std::max(0.0, 1 - r * r))) / BesselI0(20);
    sum += window[j];
  }
  clRealFFT fft;
  fft.Init(n);
  clRealFFT::Array data = clRealFFT::Allocate(n);
  double peak = 0;
  for (int c = 0; c < w.Channels; ++c)
    for (size_t at = 0; at + n <= w.Frames(); at += n / 2) {
      for (size_t j = 0; j < n; ++j) data[j] = w.Sample(at + j, c) * window[j];
      data[n] = data[n + 1] = 0;
      fft.Forward(data.get());
      for (auto k = static_cast<size_t>(from * n / w.Rate); k <= static_cast<size_t>(to * n / w.Rate) && k <= n / 2; ++k)
        peak = std::max(peak, std::hypot(data[2 * k], data[2 * k + 1]) * 2 / sum);
    }
  return 20 * std::log10(peak + 1e-300);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "speed";
  if (mode == "speed") {
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    const double resample = TimeEffect(kDSPModule_Resample, L"-frequency=48000", Info(2, 44100, 32, 3), seconds);
    std::printf("Resample 44.1 -> 48 kHz, float stereo: %.3f s for %d s (%.0fx real time)\n", resample, seconds,
                seconds / resample);
    const double lowpass = TimeEffect(kDSPModule_Lowpass, L"-freq=16000", Info(2, 44100, 24, 1), seconds);
    std::printf("Lowpass 16 kHz, 24-bit stereo:        %.3f s for %d s (%.0fx real time)\n", lowpass, seconds,
                seconds / lowpass);
    const double eq = TimeEffect(kDSPModule_GraphicEQ,
                                 L"-EQ=\"60, -60, 60, -60, 60, -60, 60, -60, 60, -60, 60, -60, 60, -60, 60, -60, 60, -60\"",
                                 Info(2, 44100, 24, 1), seconds);
    std::printf("Graphic equaliser, 24-bit stereo:     %.3f s for %d s (%.0fx real time)\n", eq, seconds, seconds / eq);
    return 0;
  }
  if (mode == "response" && argc >= 6 && argc % 2 == 0) {
    Wave in, out;
    if (!ReadWave(argv[2], in) || !ReadWave(argv[3], out)) {
      std::fprintf(stderr, "dsp2_bench: cannot read the files\n");
      return 1;
    }
    const Spectrum a = Measure(in), b = Measure(out);
    for (int i = 4; i + 1 < argc; i += 2) {
      const double from = std::atof(argv[i]), to = std::atof(argv[i + 1]);
      // The input's level over the same band where the input reaches it, else over its
      // flat middle (white noise is flat, but not quite up to its Nyquist frequency).
      const double nyquist = in.Rate / 2.0;
      const bool inside = to <= nyquist;
      const double reference = inside ? a.Band(from, to) : a.Band(1000, 0.8 * nyquist);
      const double gain = 10 * std::log10((b.Band(from, to) + 1e-300) / reference);
      std::printf("  %6.0f..%-6.0f Hz: %8.1f dB\n", from, to, gain);
    }
    return 0;
  }
  if (mode == "peak" && argc >= 5 && argc % 2 == 1) {
    Wave w;
    if (!ReadWave(argv[2], w)) {
      std::fprintf(stderr, "dsp2_bench: cannot read the file\n");
      return 1;
    }
    for (int i = 3; i + 1 < argc; i += 2) {
      const double from = std::atof(argv[i]), to = std::atof(argv[i + 1]);
      std::printf("  %6.0f..%-6.0f Hz: peak %8.1f dBFS\n", from, to, PeakLevelDB(w, from, to));
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: dsp2_bench speed [SECONDS] | response IN.wav OUT.wav FROM TO [FROM TO ...] |\n"
               "       peak FILE.wav FROM TO [FROM TO ...]\n");
  return 2;
}
