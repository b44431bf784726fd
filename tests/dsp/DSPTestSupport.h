#pragma once
// Helpers of the effect tests: an effect driven through its module record the way the
// engine drives it, report lines captured in files, PCM made and read back in memory.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ModuleRecords.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "fixtures/ScratchFolder.h"

namespace dsptest {

using Bytes = std::vector<uint8_t>;

// A stream description of plain PCM (tag 1) or float (tag 3) audio.
inline STkVAudioInfo MakeInfo(int channels, uint32_t rate, int bits, uint16_t tag = kWaveFormatPCM,
                              int64_t lengthMs = 0) {
  STkVAudioInfo info{};
  tWAVEFORMATEX& f = info.WFXEx.Format;
  f.wFormatTag = tag;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<uint16_t>(bits);
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = 0;
  info.bps = static_cast<int32_t>(f.nAvgBytesPerSec * 8);
  info.Lengthmsec = lengthMs;
  return info;
}

// Report lines of one effect instance, each descriptor into its own file.
class ReportFiles {
public:
  ReportFiles() {
    error = open(scratch.File("error").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    info = open(scratch.File("info").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    debug = open(scratch.File("debug").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  }
  ~ReportFiles() {
    close(error);
    close(info);
    close(debug);
  }
  STNStdReport Report() const { return STNStdReport(error, info, debug); }
  std::string Errors() const { return Read("error"); }
  std::string Infos() const { return Read("info"); }
  std::string Debugs() const { return Read("debug"); }
  const ScratchFolder& Folder() const { return scratch; }

private:
  std::string Read(const char* name) const {
    std::ifstream in(scratch.File(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ScratchFolder scratch;
  int error = -1;
  int info = -1;
  int debug = -1;
};

// One effect instance created through its record.
class EffectRun {
public:
  explicit EffectRun(const STDSPModule& module) : record(module) {
    const STNStdReport report = files.Report();
    instance = record.Create(&report);
  }
  ~EffectRun() { record.Destroy(instance); }
  EffectRun(const EffectRun&) = delete;
  EffectRun& operator=(const EffectRun&) = delete;

  // BeginConversion over a copy of info; Announced() is what the record points at after.
  int Begin(const wchar_t* settings, const STkVAudioInfo& info) {
    source = info;
    begin = STEncoderBegin{};
    begin.AudioInfo = &source;
    return record.BeginConversion(instance, &begin, settings);
  }
  const STkVAudioInfo& Announced() const { return *begin.AudioInfo; }
  bool AnnouncedOwnCopy() const { return begin.AudioInfo != &source; }

  // One block of the given bytes in the source format; out gets the block's bytes after.
  int Pass(const Bytes& data, Bytes& out, STkVAudioInfo* blockInfo = nullptr, bool last = false) {
    held = data;
    STAudioBlock block{};
    block.Data = held.empty() ? nullptr : held.data();
    block.DataLen = static_cast<uint32_t>(held.size());
    block.Info = source;
    block.LastBlock = last ? 1 : 0;
    const int result = record.PassAudioBlock(instance, &block);
    out.assign(static_cast<const uint8_t*>(block.Data), static_cast<const uint8_t*>(block.Data) + block.DataLen);
    if (blockInfo)
      *blockInfo = block.Info;
    return result;
  }
  int End() { return record.EndConversion(instance, &begin); }
  int Get(const wchar_t* key) {
    STModuleValue value{};
    return record.Get(instance, key, &value);
  }
  int NonLive(const std::string& path, const wchar_t* settings, const STkVAudioInfo& info,
              const wchar_t* quit = L"") {
    source = info;
    const std::wstring wide(path.begin(), path.end());
    return record.PassNonLive(instance, wide.c_str(), &source, settings, quit);
  }

  ReportFiles files;

private:
  const STDSPModule& record;
  tModuleInstance instance = nullptr;
  STkVAudioInfo source{};
  STEncoderBegin begin{};
  Bytes held;
};

inline void Put16(Bytes& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void Put24(Bytes& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 16) & 0xFF));
}
inline void PutFloat(Bytes& out, float v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}
inline int Get16(const Bytes& in, size_t i) {
  return static_cast<int16_t>(static_cast<uint16_t>(in[i * 2] | (in[i * 2 + 1] << 8)));
}
inline int Get24(const Bytes& in, size_t i) {
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(in[i * 3]) << 8 |
                                         static_cast<uint32_t>(in[i * 3 + 1]) << 16 |
                                         static_cast<uint32_t>(in[i * 3 + 2]) << 24);
  return v >> 8;
}
inline float GetFloat(const Bytes& in, size_t i) {
  float v;
  std::memcpy(&v, &in[i * 4], 4);
  return v;
}

}  // namespace dsptest
