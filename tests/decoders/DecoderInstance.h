#pragma once
// One instance of a decoder module behind its record, as the engine holds one: created
// with a report whose error and information lines go to "<tag>-error.txt" and
// "<tag>-info.txt" in a folder, where a test reads them back. The module tests of each
// format derive their drivers from it and add what their format needs.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"

namespace wvtest {

class DecoderInstance {
 public:
  DecoderInstance(const STDecoderModule& record, const std::string& folder, const std::string& tag)
      : Record(record), errorPath_(folder + "/" + tag + "-error.txt"), infoPath_(folder + "/" + tag + "-info.txt") {
    errorFd_ = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    infoFd_ = open(infoPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const STNStdReport report(errorFd_, infoFd_, 0);
    Instance = Record.Create(&report);
  }
  ~DecoderInstance() {
    Record.Destroy(Instance);
    close(errorFd_);
    close(infoFd_);
  }
  DecoderInstance(const DecoderInstance&) = delete;
  DecoderInstance& operator=(const DecoderInstance&) = delete;

  int Open(const std::string& path, uint32_t flags, STDecoderOpen& request) {
    name_ = XStr::FromUTF8(path.c_str());
    request = STDecoderOpen{};
    request.FileName = name_.p;
    request.Flags = flags;
    return Record.Open(Instance, &request);
  }
  int Get(const wchar_t* key, STModuleValue& value) { return Record.Get(Instance, key, &value); }
  int Set(const wchar_t* key, STModuleValue& value) { return Record.Set(Instance, key, &value); }
  int SetPosition(int64_t frame) { return Record.SetPosition(Instance, frame); }
  int Close() { return Record.Close(Instance, nullptr); }

  // Every block to the end, the audio of each appended to pcm and each block handed to
  // seen; false when a block fails or no last block comes within maxBlocks.
  template <class Seen>
  bool DecodeEach(std::vector<uint8_t>& pcm, int maxBlocks, Seen seen) {
    for (int i = 0; i < maxBlocks; ++i) {
      STAudioBlock block{};
      if (Record.DecodeBlock(Instance, &block, 0.0) == 0)
        return false;
      if (block.Data != nullptr && block.DataLen != 0) {
        const auto* bytes = static_cast<const uint8_t*>(block.Data);
        pcm.insert(pcm.end(), bytes, bytes + block.DataLen);
      }
      seen(block);
      if (block.LastBlock)
        return true;
    }
    return false;
  }

  std::string Errors() const { return ReadReport(errorPath_); }
  std::string Infos() const { return ReadReport(infoPath_); }

  const STDecoderModule& Record;
  tModuleInstance Instance = nullptr;

 private:
  static std::string ReadReport(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string errorPath_;
  std::string infoPath_;
  int errorFd_ = -1;
  int infoFd_ = -1;
  XStr name_;
};

}  // namespace wvtest
