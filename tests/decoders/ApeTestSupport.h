#pragma once
// Helpers of the Monkey's Audio tests: the fixture files (no Debian tool writes .ape, so
// the tests use real files with reference decodes kept beside them), files damaged or cut
// at test time, and the module driven through its record.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoder_APE.h"
#include "engine/ModuleRecords.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr.h"

namespace apetest {

using wvtest::Bytes;
using wvtest::ReadBytes;
using wvtest::Shell;
using wvtest::WriteBytes;

inline std::string Fixture(const std::string& name) {
  return std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/ape/" + name;
}

// The file's samples as ffmpeg decodes them, raw in the given format ("s16le", "s24le").
inline Bytes FfmpegPCM(const std::string& file, const std::string& format, const std::string& scratchFile) {
  if (!Shell("ffmpeg -v error -y -i " + file + " -f " + format + " " + scratchFile))
    return {};
  return ReadBytes(scratchFile);
}

// A copy of a fixture in the scratch folder, writable.
inline std::string CopyFixture(const ScratchFolder& scratch, const std::string& name, const std::string& as) {
  const std::string path = scratch.File(as);
  WriteBytes(path, ReadBytes(Fixture(name)));
  return path;
}

// One instance of the module behind its record, its report lines in files.
class ApeModule {
 public:
  explicit ApeModule(const ScratchFolder& scratch, const std::string& tag = "m")
      : errorPath_(scratch.File(tag + "-error.txt")), infoPath_(scratch.File(tag + "-info.txt")) {
    errorFd_ = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    infoFd_ = open(infoPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const STNStdReport report(errorFd_, infoFd_, 0);
    Instance = Module.Create(&report);
  }
  ~ApeModule() {
    Module.Destroy(Instance);
    close(errorFd_);
    close(infoFd_);
  }
  ApeModule(const ApeModule&) = delete;
  ApeModule& operator=(const ApeModule&) = delete;

  int Open(const std::string& path, uint32_t flags, STDecoderOpen& request) {
    name_ = XStr::FromUTF8(path.c_str());
    request = STDecoderOpen{};
    request.FileName = name_.p;
    request.Flags = flags;
    return Module.Open(Instance, &request);
  }
  int Get(const wchar_t* key, STModuleValue& value) { return Module.Get(Instance, key, &value); }
  int Set(const wchar_t* key, STModuleValue& value) { return Module.Set(Instance, key, &value); }
  int SetPosition(uint64_t frame) { return Module.SetPosition(Instance, frame); }
  int Close() { return Module.Close(Instance, nullptr); }
  int SetRange(int64_t first, int64_t last) {
    STModuleValue v{};
    v.InValue = first;
    v.OutValue = last;
    return Set(L"Set Decode Range", v);
  }

  // Every block to the end; false when a block fails. The blocks' positions go to
  // positions when given.
  bool DecodeAll(Bytes& pcm, std::vector<int64_t>* positions = nullptr, int maxBlocks = 100000) {
    for (int i = 0; i < maxBlocks; ++i) {
      STAudioBlock block{};
      if (Module.DecodeBlock(Instance, &block, 0.0) == 0)
        return false;
      if (block.Data != nullptr && block.DataLen != 0) {
        const auto* bytes = static_cast<const uint8_t*>(block.Data);
        pcm.insert(pcm.end(), bytes, bytes + block.DataLen);
        if (positions != nullptr)
          positions->push_back(block.Position);
      }
      if (block.LastBlock)
        return true;
    }
    return false;
  }

  std::string Errors() const { return wvtest::ReadText(errorPath_); }
  std::string Infos() const { return wvtest::ReadText(infoPath_); }

  const STDecoderModule& Module = kDecoderModule_APE;
  tModuleInstance Instance = nullptr;

 private:
  std::string errorPath_;
  std::string infoPath_;
  int errorFd_ = -1;
  int infoFd_ = -1;
  XStr name_;
};

constexpr uint32_t kAllFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                               STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

}  // namespace apetest
