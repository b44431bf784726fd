#pragma once
// Helpers of the loudness tests: tones made in memory, audio made by sox, and what
// ffmpeg's loudness filters say about a file.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace loudtest {

// Interleaved frames of a sine of `hz` at `dbfs` peak level in the listed channels
// (others silent).
inline std::vector<float> Sine(int channels, int rate, double seconds, double hz, const std::vector<double>& dbfs) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> out(frames * channels);
  for (size_t f = 0; f < frames; ++f) {
    const double s = std::sin(2 * M_PI * hz * static_cast<double>(f) / rate);
    for (int c = 0; c < channels; ++c)
      out[f * channels + c] =
          static_cast<float>(c < static_cast<int>(dbfs.size()) && !std::isnan(dbfs[c]) ? s * std::pow(10.0, dbfs[c] / 20) : 0);
  }
  return out;
}

inline std::string Capture(const std::string& command) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}

// The number after the last `label` in ffmpeg's output; NaN when absent.
inline double LastNumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.rfind(label);
  if (at == std::string::npos) return NAN;
  const char* start = text.c_str() + at + label.size();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  return end == start ? NAN : value;
}

// Integrated loudness of a file by ffmpeg's ebur128 filter.
inline double FfmpegLoudness(const std::string& path) {
  // Debian's ffmpeg 5.1 has no "quiet" frame log: the per-frame lines go to the
  // verbose level, and the summary comes last at the info level.
  return LastNumberAfter(Capture("ffmpeg -nostats -hide_banner -i '" + path + "' -af ebur128=framelog=verbose -f null -"),
                         "I:");
}

// Track gain of a file by ffmpeg's replaygain filter.
inline double FfmpegTrackGain(const std::string& path) {
  return LastNumberAfter(Capture("ffmpeg -nostats -hide_banner -i '" + path + "' -af replaygain -f null -"),
                         "track_gain =");
}

// A file's audio as interleaved 32-bit floats (by sox).
inline std::vector<float> ReadFloats(const std::string& path, const std::string& rawPath) {
  std::vector<float> out;
  if (std::system(("sox '" + path + "' -t f32 -e floating-point '" + rawPath + "' 2>/dev/null").c_str()) != 0)
    return out;
  std::ifstream in(rawPath, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out.resize(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The true peak of a file by ffmpeg's ebur128 filter, in dBTP. Its metadata gives the
// linear peak to three decimals; the summary line has the decibels to one.
inline double FfmpegTruePeak(const std::string& path, const std::string& metaPath) {
  Capture("ffmpeg -nostats -hide_banner -i '" + path + "' -af ebur128=peak=true:metadata=1,ametadata=print:file='" +
          metaPath + "' -f null -");
  std::ifstream in(metaPath);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return 20 * std::log10(LastNumberAfter(text, "lavfi.r128.true_peak="));
}

// A WAV file of interleaved frames (full scale 1.0): 24-bit PCM (clipped) in a
// WAVE_FORMAT_EXTENSIBLE record whose channels feed the speakers of mask, or, with mask
// 0, plain 32-bit IEEE float.
inline bool WriteWave(const std::string& path, int channels, int rate, uint32_t mask, const std::vector<float>& frames) {
  std::string b;
  auto u16 = [&](uint32_t v) { b += static_cast<char>(v & 0xFF); b += static_cast<char>((v >> 8) & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const bool pcm = mask != 0;
  const uint32_t bytes = pcm ? 3 : 4, format = pcm ? 40 : 16;
  const uint32_t data = static_cast<uint32_t>(frames.size() * bytes);
  b += "RIFF";
  u32(4 + 8 + format + 8 + data);
  b += "WAVEfmt ";
  u32(format);
  u16(pcm ? 0xFFFE : 3);
  u16(static_cast<uint32_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels) * bytes);
  u16(static_cast<uint32_t>(channels) * bytes);
  u16(bytes * 8);
  if (pcm) {
    u16(22);
    u16(24);
    u32(mask);
    const unsigned char subFormat[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    b.append(reinterpret_cast<const char*>(subFormat), 16);
  }
  b += "data";
  u32(data);
  for (float v : frames) {
    if (!pcm) {
      char raw[4];
      std::memcpy(raw, &v, 4);
      b.append(raw, 4);
      continue;
    }
    const long x = std::lround(std::max(-1.0, std::min(8388607.0 / 8388608.0, static_cast<double>(v))) * 8388608.0);
    b += static_cast<char>(x & 0xFF);
    b += static_cast<char>((x >> 8) & 0xFF);
    b += static_cast<char>((x >> 16) & 0xFF);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

}  // namespace loudtest
