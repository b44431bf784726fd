#pragma once
// What the tests of the library encoders share: shell commands for the outside tools
// that make and check audio, whole conversions through the built program, and PCM made
// in the test.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CLIEncoderTestSupport.h"

namespace libenc {

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  pclose(pipe);
  return out;
}

// "orbisync -transmuter <args>" in folder, with its own settings store and temporary
// folder; the exit status.
inline int Transmute(const std::string& folder, const std::string& args) {
  const std::string home = folder + "/home";
  Shell("mkdir -p '" + home + "'");
  const std::string command = "cd '" + folder + "' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME='" + home +
                              "' TMPDIR='" + home + "' XCLASS_XREGISTRY_LOCATION='" + home +
                              "/settings.json' '" ORBISYNC_PROGRAM_PATH "' -transmuter " + args +
                              " > /dev/null 2>&1; echo $?";
  return std::atoi(Shell(command).c_str());
}

// As Transmute, with what the program printed (standard output and error) in out.
inline int TransmuteSaying(const std::string& folder, const std::string& args, std::string& out) {
  const std::string home = folder + "/home";
  Shell("mkdir -p '" + home + "'");
  const std::string command = "cd '" + folder + "' && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME='" + home +
                              "' TMPDIR='" + home + "' XCLASS_XREGISTRY_LOCATION='" + home +
                              "/settings.json' '" ORBISYNC_PROGRAM_PATH "' -transmuter " + args +
                              " 2>&1; s=$?; echo; echo \"=$s\"";
  out = Shell(command);
  const size_t mark = out.rfind("\n=");
  if (mark == std::string::npos)
    return -1;
  const int status = std::atoi(out.c_str() + mark + 2);
  out.resize(mark);
  return status;
}

// A python3 script that replaces byte strings of a file by others of the same length
// (argv: the file, then pairs of hex strings, old and new; the first occurrence of each)
// and makes the page checksums of an Ogg file anew.
inline constexpr char kByteEditScript[] = R"(import sys
path = sys.argv[1]
d = bytearray(open(path, 'rb').read())
for i in range(2, len(sys.argv), 2):
    old, new = bytes.fromhex(sys.argv[i]), bytes.fromhex(sys.argv[i + 1])
    at = d.find(old)
    assert at >= 0 and len(old) == len(new), sys.argv[i]
    d[at:at + len(old)] = new
if d[:4] == b'OggS':
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    p = 0
    while p + 27 <= len(d) and d[p:p + 4] == b'OggS':
        segs = d[p + 26]
        size = 27 + segs + sum(d[p + 27:p + 27 + segs])
        d[p + 22:p + 26] = b'\0\0\0\0'
        c = 0
        for b in d[p:p + size]:
            c = ((c << 8) & 0xFFFFFFFF) ^ table[((c >> 24) ^ b) & 0xFF]
        d[p + 22:p + 26] = c.to_bytes(4, 'little')
        p += size
open(path, 'wb').write(d)
)";

// A WAV of one sine tone per channel (300 Hz, 500 Hz, ...), made by ffmpeg.
inline bool MakeToneWav(const std::string& path, int channels, int rate, const std::string& codec, double seconds,
                        const std::string& extra = std::string()) {
  std::string inputs, joins;
  for (int c = 0; c < channels; ++c) {
    inputs += " -f lavfi -i 'sine=f=" + std::to_string(300 + 200 * c) + ":d=" + std::to_string(seconds) +
              ":r=" + std::to_string(rate) + "'";
    joins += "[" + std::to_string(c) + "]";
  }
  const std::string filter =
      channels == 1 ? "-map 0" : "-filter_complex '" + joins + "amerge=inputs=" + std::to_string(channels) + "[a]' -map '[a]'";
  return Shell("ffmpeg -y -v error" + inputs + " " + filter + " -c:a " + codec + " " + extra + " '" + path +
               "'; echo $?") == "0\n";
}

// The decoded samples of a file as ffmpeg gives them in the sample format.
inline std::string Decoded(const std::string& path, const std::string& format) {
  return Shell("ffmpeg -v error -i '" + path + "' -f " + format + " -");
}

// Interleaved 16-bit noise-and-tone PCM, frames long.
inline std::vector<uint8_t> Music16(uint16_t channels, uint32_t rate, size_t frames, uint32_t seed = 1) {
  std::vector<uint8_t> data(frames * channels * 2);
  uint32_t state = seed;
  for (size_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<int32_t>(state >> 8) - (1 << 23)) / double(1 << 23);
      const double v = 0.25 * std::sin(2 * M_PI * (220.0 + 70.0 * c) * f / rate) + 0.1 * noise;
      const auto s = static_cast<int16_t>(std::lround(v * 32767));
      data[(f * channels + c) * 2] = static_cast<uint8_t>(s & 0xFF);
      data[(f * channels + c) * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
  return data;
}

}  // namespace libenc
