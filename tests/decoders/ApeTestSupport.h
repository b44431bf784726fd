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
class ApeModule : public wvtest::DecoderInstance {
 public:
  explicit ApeModule(const ScratchFolder& scratch, const std::string& tag = "m")
      : DecoderInstance(kDecoderModule_APE, scratch.Path(), tag) {}

  int SetRange(int64_t first, int64_t last) {
    STModuleValue v{};
    v.InValue = first;
    v.OutValue = last;
    return Set(L"Set Decode Range", v);
  }

  // Every block to the end; false when a block fails. The blocks' positions go to
  // positions when given.
  bool DecodeAll(Bytes& pcm, std::vector<int64_t>* positions = nullptr, int maxBlocks = 100000) {
    return DecodeEach(pcm, maxBlocks, [&](const STAudioBlock& block) {
      if (positions != nullptr && block.Data != nullptr && block.DataLen != 0)
        positions->push_back(block.Position);
    });
  }
};

constexpr uint32_t kAllFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                               STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

}  // namespace apetest
