#pragma once
// Helpers of the Ogg Vorbis and Opus tests: any decoder module driven through its
// record with its report lines in files, the settings store pointed at a file of the
// test, tone detection per channel, and Ogg pages taken apart.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "engine/ModuleRecords.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr.h"

namespace oggtest {

using wvtest::Bytes;

// Points the settings store at a file of the test's own.
inline void UseSettings(const std::string& path) {
  setenv("XCLASS_XREGISTRY_LOCATION", path.c_str(), 1);
  XRegistry::SetFileLocation(XStr(path.c_str(), true).p, true);
}

inline void Codec(const wchar_t* name, uint32_t value) {
  XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
}

inline void Tagging(const wchar_t* name, uint32_t value) {
  XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
}

// One instance of a decoder module behind its record.
class Module : public wvtest::DecoderInstance {
 public:
  Module(const STDecoderModule& record, const std::string& folder, const std::string& tag = "m")
      : DecoderInstance(record, folder, tag) {}

  int Open(const std::string& path, uint32_t flags) { return DecoderInstance::Open(path, flags, Request); }
  int DeleteATag(const std::string& path, const wchar_t* names) {
    const XStr name = XStr::FromUTF8(path.c_str());
    return Record.DeleteATag(Instance, name.p, names);
  }
  // Set("IDTags") with the raw blob of tags.
  int WriteTags(const std::string& path, const NTag& tags) {
    XMemBuffer blob;
    tags.ToRawData(blob);
    const XStr name = XStr::FromUTF8(path.c_str());
    STModuleValue value{};
    value.Text1 = name.p;
    value.Data = blob.data;
    value.Choice = static_cast<int32_t>(blob.size);
    return Set(L"IDTags", value);
  }
  int Block(STAudioBlock& block) {
    block = STAudioBlock{};
    return Record.DecodeBlock(Instance, &block, 0.0);
  }
  // Every block to the end; false when a block fails.
  bool DecodeAll(Bytes& pcm, std::vector<STAudioBlock>* blocks = nullptr, int maxBlocks = 200000) {
    return DecodeEach(pcm, maxBlocks, [&](const STAudioBlock& block) {
      if (blocks != nullptr)
        blocks->push_back(block);
    });
  }
  NTag Tags() const { return wvtest::BlobTags(Request.Tags, Request.TagsSize); }
  NTag Properties() const { return wvtest::BlobTags(Request.Properties, Request.PropertiesSize); }

  STDecoderOpen Request{};
};

inline std::string Utf8(XStr text) {
  return std::string(text.GetUTF8());
}

// One channel of interleaved 16-bit or float samples as doubles.
inline std::vector<double> Channel(const Bytes& pcm, int channels, int channel, bool floats) {
  std::vector<double> out;
  const size_t width = floats ? 4 : 2;
  for (size_t at = static_cast<size_t>(channel) * width; at + width <= pcm.size(); at += width * channels) {
    if (floats) {
      float f;
      std::memcpy(&f, pcm.data() + at, 4);
      out.push_back(f);
    } else {
      out.push_back(static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8) / 32768.0);
    }
  }
  return out;
}

// The strength of one frequency in samples (Goertzel).
inline double ToneLevel(const std::vector<double>& samples, double frequency, double rate) {
  const double w = 2 * M_PI * frequency / rate;
  const double k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double x : samples) {
    const double s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / std::max<size_t>(1, samples.size());
}

// Of the candidate frequencies, the index of the strongest in samples.
inline int StrongestTone(const std::vector<double>& samples, const std::vector<double>& frequencies, double rate) {
  int best = -1;
  double level = 0;
  for (size_t i = 0; i < frequencies.size(); ++i) {
    const double l = ToneLevel(samples, frequencies[i], rate);
    if (l > level) {
      level = l;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The pages of an Ogg file: where each starts, its serial number, sequence number and
// flags, and whether its checksum holds.
struct Page {
  size_t Offset = 0;
  size_t Size = 0;
  uint32_t Serial = 0;
  uint32_t Sequence = 0;
  uint8_t Flags = 0;
  bool ChecksumOk = false;
};

inline uint32_t OggCRC(const uint8_t* data, size_t size) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int j = 0; j < 8; ++j)
        r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      table[i] = r;
    }
    ready = true;
  }
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i)
    crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
  return crc;
}

inline std::vector<Page> Pages(const Bytes& file) {
  std::vector<Page> pages;
  size_t at = 0;
  while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
    const uint8_t segments = file[at + 26];
    if (at + 27 + segments > file.size())
      break;
    size_t body = 0;
    for (int i = 0; i < segments; ++i)
      body += file[at + 27 + i];
    Page page;
    page.Offset = at;
    page.Size = 27 + segments + body;
    if (at + page.Size > file.size())
      break;
    page.Flags = file[at + 5];
    page.Serial = wvtest::LE32(file.data() + at + 14);
    page.Sequence = wvtest::LE32(file.data() + at + 18);
    Bytes copy(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + page.Size));
    const uint32_t stored = wvtest::LE32(copy.data() + 22);
    std::memset(copy.data() + 22, 0, 4);
    page.ChecksumOk = OggCRC(copy.data(), copy.size()) == stored;
    pages.push_back(page);
    at += page.Size;
  }
  return pages;
}

// Sets the checksum of the page at offset after its bytes were changed.
inline void FixChecksum(Bytes& file, size_t offset, size_t size) {
  std::memset(file.data() + offset + 22, 0, 4);
  const uint32_t crc = OggCRC(file.data() + offset, size);
  for (int i = 0; i < 4; ++i)
    file[offset + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// The files one after the other in one file at path (a chained stream).
inline void Concatenate(const std::string& path, const std::vector<std::string>& parts) {
  Bytes all;
  for (const std::string& part : parts) {
    const Bytes bytes = wvtest::ReadBytes(part);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  wvtest::WriteBytes(path, all);
}

// What a shell command writes to its standard output.
inline std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, got);
  pclose(pipe);
  return out;
}

}  // namespace oggtest
