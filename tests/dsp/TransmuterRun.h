#pragma once
// Conversions through the built program ("orbisync -transmuter") for the effect tests:
// the program run with a private home, and the fmt and data chunks of a WAV file read
// back.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/ConverterChild.h"

namespace dsptest {

struct WaveData {
  int Channels = 0;
  int Bits = 0;
  uint32_t Rate = 0;
  bool Extensible = false;
  uint32_t Mask = 0;  // the speaker mask of an extensible record
  std::vector<uint8_t> Data;
};

// The fmt and data chunks of a RIFF/WAVE file; empty on anything else.
inline WaveData ReadWaveFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
  };
  WaveData w;
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      w.Channels = b[at + 10] | b[at + 11] << 8;
      w.Rate = u32(at + 12);
      w.Bits = b[at + 22] | b[at + 23] << 8;
      w.Extensible = (b[at + 8] | b[at + 9] << 8) == 0xFFFE;
      if (w.Extensible && at + 8 + 24 <= b.size()) w.Mask = u32(at + 8 + 20);
    } else if (id == "data") {
      const size_t end = std::min(b.size(), at + 8 + size);
      w.Data.assign(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(end));
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return w;
}

inline bool RunShell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs "orbisync -transmuter" with the arguments; its standard output and error go to
// out. extraEnv ("NAME=value") is added to the program's small environment. The exit
// code, -1 when it did not exit normally.
inline int RunTransmuter(const std::vector<std::string>& args, const std::string& home, std::string& out,
                         const std::vector<std::string>& extraEnv = {}) {
  const std::string outPath = home + "/stdout.txt";
  ConverterChild child;
  child.Args = args;
  child.Env = extraEnv;
  child.OutFile = child.ErrFile = outPath;
  const int exitCode = child.Run(home);
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  out = text.str();
  return exitCode;
}

}  // namespace dsptest
