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
class M4AModule {
 public:
  explicit M4AModule(const ScratchFolder& scratch, const std::string& tag = "m")
      : errorPath_(scratch.File(tag + "-error.txt")), infoPath_(scratch.File(tag + "-info.txt")) {
    errorFd_ = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    infoFd_ = open(infoPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const STNStdReport report(errorFd_, infoFd_, 0);
    Instance = Module.Create(&report);
  }
  ~M4AModule() {
    Module.Destroy(Instance);
    close(errorFd_);
    close(infoFd_);
  }
  M4AModule(const M4AModule&) = delete;
  M4AModule& operator=(const M4AModule&) = delete;

  int Open(const std::string& path, uint32_t flags, STDecoderOpen& request) {
    name_ = XStr::FromUTF8(path.c_str());
    request = STDecoderOpen{};
    request.FileName = name_.p;
    request.Flags = flags;
    return Module.Open(Instance, &request);
  }
  int Get(const wchar_t* key, STModuleValue& value) { return Module.Get(Instance, key, &value); }
  int Set(const wchar_t* key, STModuleValue& value) { return Module.Set(Instance, key, &value); }
  int Close() { return Module.Close(Instance, nullptr); }
  int SetPosition(int64_t frame) { return Module.SetPosition(Instance, frame); }

  // Every block to the end; false when a block fails.
  bool DecodeAll(Bytes& pcm, std::vector<STAudioBlock>* blocks = nullptr, int maxBlocks = 100000) {
    for (int i = 0; i < maxBlocks; ++i) {
      STAudioBlock block{};
      if (Module.DecodeBlock(Instance, &block, 0.0) == 0)
        return false;
      if (blocks != nullptr)
        blocks->push_back(block);
      if (block.Data != nullptr && block.DataLen != 0) {
        const auto* bytes = static_cast<const uint8_t*>(block.Data);
        pcm.insert(pcm.end(), bytes, bytes + block.DataLen);
      }
      if (block.LastBlock)
        return true;
    }
    return false;
  }

  std::string Errors() const { return wvtest::ReadText(errorPath_); }
  std::string Infos() const { return wvtest::ReadText(infoPath_); }

  const STDecoderModule& Module = kDecoderModule_M4A;
  tModuleInstance Instance = nullptr;

 private:
  std::string errorPath_;
  std::string infoPath_;
  int errorFd_ = -1;
  int infoFd_ = -1;
  XStr name_;
};

}  // namespace m4atest
