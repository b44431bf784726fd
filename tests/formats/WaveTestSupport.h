#pragma once
// Helpers of the WAV reader, writer and conversion tests: a small independent WAV
// parser (the oracle the code under test is checked against), settings isolated per
// test, and module bodies driven the way the engine drives them.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/ModuleRecords.h"
#include "foundation/settings/XRegistry.h"
#include "tags/NTag.h"
#include "formats/RIFFTestSupport.h"

namespace wavetest {

// What a WAV file holds, parsed without any of the system's own code.
struct ParsedWave {
  bool Ok = false;
  bool RF64 = false;
  std::string Error;
  std::vector<std::string> ChunkIds;
  std::map<std::string, Bytes> Payloads;  // the first chunk of each identifier
  uint16_t StoredTag = 0;
  uint16_t Tag = 0;  // the sub-format's tag for WAVE_FORMAT_EXTENSIBLE
  uint16_t Channels = 0;
  uint32_t Rate = 0;
  uint16_t Bits = 0;
  uint16_t BlockAlign = 0;
  uint32_t FmtSize = 0;
  uint64_t DataSize = 0;
  Bytes Data;

  uint64_t Frames() const { return BlockAlign ? DataSize / BlockAlign : 0; }
  std::string Layout() const {
    std::string all;
    for (const auto& id : ChunkIds) all += (all.empty() ? "" : "|") + id;
    return all;
  }
};

inline ParsedWave ParseWave(const Bytes& b) {
  ParsedWave w;
  if (b.size() < 12) {
    w.Error = "short";
    return w;
  }
  const std::string outer = FourCC(b, 0);
  w.RF64 = outer == "RF64";
  if ((outer != "RIFF" && !w.RF64) || FourCC(b, 8) != "WAVE") {
    w.Error = "not RIFF/WAVE";
    return w;
  }
  uint64_t ds64Data = 0;
  // Only the first ds64 chunk of an RF64 file holds its sizes.
  bool ds64Seen = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = FourCC(b, at);
    uint64_t size = ReadLe32(b, at + 4);
    if (id == "data" && w.RF64 && size == 0xFFFFFFFFu) size = ds64Data;
    if (id == "ds64" && w.RF64 && !ds64Seen) {
      ds64Seen = true;
      if (size >= 28 && at + 8 + 28 <= b.size()) ds64Data = ReadLe64(b, at + 16);
    }
    w.ChunkIds.push_back(id);
    const size_t start = at + 8;
    const size_t end = std::min<uint64_t>(b.size(), start + size);
    if (!w.Payloads.count(id)) w.Payloads[id] = Bytes(b.begin() + start, b.begin() + end);
    if (id == "fmt " && size >= 16) {
      w.FmtSize = static_cast<uint32_t>(size);
      w.StoredTag = static_cast<uint16_t>(b[start] | b[start + 1] << 8);
      w.Channels = static_cast<uint16_t>(b[start + 2] | b[start + 3] << 8);
      w.Rate = ReadLe32(b, start + 4);
      w.BlockAlign = static_cast<uint16_t>(b[start + 12] | b[start + 13] << 8);
      w.Bits = static_cast<uint16_t>(b[start + 14] | b[start + 15] << 8);
      w.Tag = w.StoredTag;
      if (w.StoredTag == 0xFFFE && size >= 40) w.Tag = static_cast<uint16_t>(b[start + 24] | b[start + 25] << 8);
    }
    if (id == "data" && w.Data.empty()) {
      w.DataSize = size;
      w.Data.assign(b.begin() + start, b.begin() + end);
    }
    at = start + size + (size & 1);
  }
  w.Ok = w.FmtSize != 0 && !w.ChunkIds.empty();
  return w;
}

inline ParsedWave ParseWaveFile(const std::string& path) { return ParseWave(ReadFileBytes(path)); }

// Each sample as its exact value in steps of a 24-bit signed sample (full scale 2^23):
// every integer and float source the tests make is exactly representable this way.
inline std::vector<double> SamplesAt24Bits(const ParsedWave& w) {
  std::vector<double> out;
  const size_t bytes = w.Bits / 8;
  if (bytes == 0) return out;
  for (size_t at = 0; at + bytes <= w.Data.size(); at += bytes) {
    const uint8_t* p = &w.Data[at];
    double v = 0;
    if (w.Tag == 3 && bytes == 4) {
      float f;
      std::memcpy(&f, p, 4);
      v = std::ldexp(static_cast<double>(f), 23);
    } else if (w.Tag == 3 && bytes == 8) {
      double d;
      std::memcpy(&d, p, 8);
      v = std::ldexp(d, 23);
    } else if (bytes == 1) {
      v = (static_cast<int>(p[0]) - 128) * 65536.0;
    } else {
      int64_t s = 0;
      for (size_t i = 0; i < bytes; ++i) s |= static_cast<int64_t>(p[i]) << (8 * i);
      const int shift = 64 - static_cast<int>(bytes) * 8;
      s = static_cast<int64_t>(static_cast<uint64_t>(s) << shift) >> shift;
      v = std::ldexp(static_cast<double>(s), 24 - static_cast<int>(bytes) * 8);
    }
    out.push_back(v);
  }
  return out;
}

// The whole-number samples of a 24-bit PCM payload.
inline std::vector<int32_t> Samples24(const ParsedWave& w) {
  std::vector<int32_t> out;
  for (size_t at = 0; at + 3 <= w.Data.size(); at += 3) {
    int32_t s = w.Data[at] | w.Data[at + 1] << 8 | w.Data[at + 2] << 16;
    if (s & 0x800000) s -= 0x1000000;
    out.push_back(s);
  }
  return out;
}

// Points the settings store at a file of the test's own and sets tagging and codec
// values in it.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::string& path) {
    setenv("XCLASS_XREGISTRY_LOCATION", path.c_str(), 1);
    XRegistry::SetFileLocation(XStr(path.c_str(), true).p, true);
  }
  static void Tagging(const wchar_t* name, uint32_t value) {
    XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
  }
  static void Codec(const wchar_t* name, uint32_t value) {
    XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
  }
};

// The raw tag blob of a list of (name, value) pairs.
inline XMemBuffer TagBlob(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& items) {
  NTag tags;
  for (const auto& [name, value] : items) tags.AddTag(name, value);
  XMemBuffer blob;
  tags.ToRawData(blob);
  return blob;
}

inline std::string Narrow(const XStr& text) {
  XStr copy(text);
  return copy.GetUTF8();
}

// Runs a shell command, true when it exited 0.
inline bool Shell(const std::string& command) {
  int status = 0;
  RunCommand(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

}  // namespace wavetest
