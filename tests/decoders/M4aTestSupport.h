#pragma once
// Helpers of the M4A tests: ALAC files made at test time with ffmpeg, their boxes found and
// patched, tags written and read back with mutagen, and the "M4A" module driven through
// its record. The general helpers (shell, WAV parts, the converter run, settings) are the
// WavPack tests' own.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoder_M4A.h"

namespace m4atest {

using wvtest::Bytes;

// The offset of the n-th (from 0) occurrence of a four-character type in the file's
// bytes (the position of the type, 4 bytes after the box start); npos when absent.
inline size_t FindType(const Bytes& bytes, const char* type, int n = 0) {
  for (size_t i = 4; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, type, 4) == 0 && n-- == 0)
      return i;
  }
  return std::string::npos;
}

inline uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The position of the ALAC cookie (behind the configuration box's version and flags):
// the "alac" box of 36 bytes inside the "alac" sample entry.
inline size_t CookieAt(const Bytes& bytes) {
  for (int n = 0;; ++n) {
    const size_t at = FindType(bytes, "alac", n);
    if (at == std::string::npos)
      return at;
    if (BE32(bytes.data() + at - 4) == 36)
      return at + 8;
  }
}

// A command's standard output; empty when it fails.
inline std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  if (pclose(pipe) != 0)
    return std::string();
  return out;
}

// One instance of the "M4A" module behind its record, its report lines in files.
class M4AModule : public wvtest::DecoderInstance {
 public:
  explicit M4AModule(const ScratchFolder& scratch, const std::string& tag = "m")
      : DecoderInstance(kDecoderModule_M4A, scratch.Path(), tag) {}

  // Every block to the end; false when a block fails.
  bool DecodeAll(Bytes& pcm, std::vector<STAudioBlock>* blocks = nullptr, int maxBlocks = 100000) {
    return DecodeEach(pcm, maxBlocks, [&](const STAudioBlock& block) {
      if (blocks != nullptr)
        blocks->push_back(block);
    });
  }
};

}  // namespace m4atest
