// Integrated loudness of a PCM WAV file the way the loudness effects measure it: the
// samples read one-second chunk by chunk, turned into floats and fed to the meter; with
// -truepeak also through the true-peak meter (4x oversampling), as clipping prevention does.
//
//   loud_bench file.wav              prints "I: <LUFS> LUFS"
//   loud_bench -truepeak file.wav    prints "I: <LUFS> LUFS" and "Peak: <dBTP> dBTP"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/clEbuR128.h"
#include "dsp/clTruePeak.h"
#include "engine/pcm/clPCMSamples.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int main(int argc, char** argv) {
  const bool truePeak = argc == 3 && std::strcmp(argv[1], "-truepeak") == 0;
  if (argc != 2 && !truePeak) {
    std::fprintf(stderr, "usage: loud_bench [-truepeak] file.wav\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  uint8_t header[12];
  if (std::fread(header, 1, 12, f) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    std::fprintf(stderr, "not a WAV file\n");
    return 1;
  }
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  uint8_t chunk[8];
  while (std::fread(chunk, 1, 8, f) == 8) {
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (size < 16 || std::fread(fmt, 1, 16, f) != 16) return 1;
      tag = Le16(fmt);
      channels = Le16(fmt + 2);
      rate = Le32(fmt + 4);
      bits = Le16(fmt + 14);
      std::fseek(f, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      break;
    } else {
      std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR);
    }
  }
  // Extensible files of the benchmark hold integer PCM.
  if (tag == 0xFFFE) tag = 1;
  if (channels == 0 || rate == 0 || bits % 8 != 0) {
    std::fprintf(stderr, "unsupported format\n");
    return 1;
  }
  const size_t frameBytes = static_cast<size_t>(channels) * bits / 8;
  std::vector<uint8_t> bytes(frameBytes * rate);
  std::vector<double> doubles(static_cast<size_t>(channels) * rate);
  std::vector<float> floats(doubles.size());
  clEbuR128* meter = clEbuR128::Create(channels, rate);
  clPCMSamples view(bytes.data(), tag, bits, channels, nullptr);
  clTruePeak peak;
  peak.Init(channels);
  size_t got;
  while ((got = std::fread(bytes.data(), 1, bytes.size(), f)) > 0) {
    const size_t samples = got / (bits / 8);
    view.GetSamples(0, samples, doubles.data());
    for (size_t i = 0; i < samples; ++i) floats[i] = static_cast<float>(doubles[i]);
    if (truePeak)
      for (size_t i = 0; i < samples; ++i) peak.Add(doubles[i]);
    meter->AddFramesFloat(floats.data(), samples / channels);
  }
  std::fclose(f);
  std::printf("I: %.2f LUFS\n", meter->LoudnessGlobal());
  if (truePeak) {
    peak.Flush();
    std::printf("Peak: %.2f dBTP\n", 20 * std::log10(peak.Peak()));
  }
  clEbuR128::Destroy(meter);
  return 0;
}
