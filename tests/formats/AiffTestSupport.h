#pragma once
// Helpers of the AIFF tests: big-endian AIFF bytes built piece by piece (the files the
// code under test reads, made without any of its own code), the "AIFF" decoder driven
// the way the engine drives it, and the program run on a command line.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModuleRecords.h"
#include "formats/WaveTestSupport.h"
#include "formats/aiff/clDecoder_AIFF.h"
#include "tags/NTag.h"

namespace aifftest {

using wavetest::Narrow;
using wavetest::Shell;

// The ten bytes of an 80-bit extended value, computed independently of the handler:
// sign and biased exponent, then the 64-bit mantissa with its explicit leading bit.
inline Bytes Extended(double value) {
  Bytes out(10, 0);
  if (value == 0) return out;
  if (std::isnan(value) || std::isinf(value)) {
    out[0] = 0x7F;
    out[1] = 0xFF;
    if (std::isnan(value)) out[2] = 0xC0;
    return out;
  }
  const bool negative = value < 0;
  int exponent = 0;
  const double mantissa = std::frexp(negative ? -value : value, &exponent);  // 0.5 <= m < 1
  const uint16_t biased = static_cast<uint16_t>(exponent - 1 + 16383);
  out[0] = static_cast<uint8_t>(biased >> 8 | (negative ? 0x80 : 0));
  out[1] = static_cast<uint8_t>(biased);
  const uint64_t bits = static_cast<uint64_t>(std::ldexp(mantissa, 64));
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return out;
}

// Big-endian AIFF bytes.
class AiffBytes {
 public:
  AiffBytes& Tag(const char* fourcc) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(fourcc[i]));
    return *this;
  }
  AiffBytes& U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  AiffBytes& U32(uint32_t v) {
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  AiffBytes& Raw(const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  AiffBytes& Fill(size_t n, uint8_t value) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  // A whole chunk of n bytes of the given value, with its pad byte when n is odd.
  AiffBytes& Chunk(const char* fourcc, uint32_t n, uint8_t value = 0) {
    Tag(fourcc).U32(n).Fill(n, value);
    if (n & 1) bytes.push_back(0);
    return *this;
  }
  // An 18-byte COMM with a rate given as its extended bytes.
  AiffBytes& Comm(int16_t channels, uint32_t frames, int16_t bits, const Bytes& rate) {
    return Tag("COMM").U32(18).U16(static_cast<uint16_t>(channels)).U32(frames).U16(static_cast<uint16_t>(bits))
        .Raw(rate);
  }
  AiffBytes& Comm(int16_t channels, uint32_t frames, int16_t bits, double rate) {
    return Comm(channels, frames, bits, Extended(rate));
  }
  // An AIFF-C COMM with a compression type and name (a counted string, padded even).
  AiffBytes& CommC(int16_t channels, uint32_t frames, int16_t bits, double rate, const char* type,
                   const std::string& name) {
    const uint32_t nameBytes = static_cast<uint32_t>(1 + name.size());
    Tag("COMM").U32(22 + nameBytes).U16(static_cast<uint16_t>(channels)).U32(frames);
    U16(static_cast<uint16_t>(bits)).Raw(Extended(rate)).Tag(type);
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
    if (nameBytes & 1) bytes.push_back(0);
    return *this;
  }
  // SSND with offset and block size 0 and the given sample bytes.
  AiffBytes& Ssnd(const Bytes& samples) {
    Tag("SSND").U32(static_cast<uint32_t>(samples.size() + 8)).U32(0).U32(0).Raw(samples);
    if (samples.size() & 1) bytes.push_back(0);
    return *this;
  }
  AiffBytes& FixFormSize() {
    const uint32_t size = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    return *this;
  }

  Bytes bytes;
};

inline uint32_t ReadBe32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | static_cast<uint32_t>(b[at + 3]);
}

// A plain AIFF file of 16-bit samples whose sample n (per channel) is n, big-endian.
inline Bytes CountingAiff(uint16_t channels, double rate, uint32_t frames, const char* form = "AIFF") {
  Bytes samples;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) {
      samples.push_back(static_cast<uint8_t>((f & 0x7FFF) >> 8));
      samples.push_back(static_cast<uint8_t>(f));
    }
  AiffBytes a;
  a.Tag("FORM").U32(0).Tag(form).Comm(static_cast<int16_t>(channels), frames, 16, rate).Ssnd(samples);
  return a.FixFormSize().bytes;
}

struct Opened {
  std::unique_ptr<clDecoder_AIFF> Decoder;
  STDecoderOpen Request{};
  bool Ok = false;
  std::wstring Name;
};

constexpr uint32_t kAll = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                          STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

inline std::unique_ptr<Opened> OpenAiff(const std::string& path, uint32_t flags, const STNStdReport& report,
                                        int64_t rangeStart = 0, int64_t rangeEnd = -1) {
  auto opened = std::make_unique<Opened>();
  opened->Decoder = std::make_unique<clDecoder_AIFF>(report);
  if (rangeStart != 0 || rangeEnd != -1) {
    STModuleValue range{};
    range.InValue = rangeStart;
    range.OutValue = rangeEnd;
    opened->Decoder->Set(L"Set Decode Range", &range);
  }
  opened->Name.assign(path.begin(), path.end());
  opened->Request.FileName = opened->Name.c_str();
  opened->Request.Flags = flags;
  opened->Ok = opened->Decoder->Open(&opened->Request) != 0;
  return opened;
}

struct Decoded {
  Bytes Audio;
  std::vector<int64_t> Positions;
  bool Ok = true;
};

inline Decoded DecodeAll(clDecoder_AIFF& decoder) {
  Decoded out;
  for (int guard = 0; guard < 100000; ++guard) {
    STAudioBlock block{};
    if (!decoder.DecodeBlock(&block, 0.0)) {
      out.Ok = false;
      break;
    }
    if (block.Data && block.DataLen) {
      const auto* p = static_cast<const uint8_t*>(block.Data);
      out.Audio.insert(out.Audio.end(), p, p + block.DataLen);
      out.Positions.push_back(block.Position);
    }
    if (block.LastBlock) break;
  }
  return out;
}

// One line of a report channel, as the report writes it.
inline std::string Line(const std::string& text, const char* function) {
  return text + "  [" + function + "]\r\n";
}

inline std::string Prop(const STDecoderOpen& request, const wchar_t* name) {
  NTag properties;
  properties.FromRawData(request.Properties, request.PropertiesSize);
  return Narrow(properties.GetTag(name));
}

// Runs "orbisync -transmuter" with the given arguments (each quoted), its settings
// store and temporary files in home; the exit status.
inline int RunTransmuter(const std::string& home, const std::string& args) {
  int status = 0;
  RunCommand("cd '" + home + "' && XCLASS_XREGISTRY_LOCATION='" + home + "/XRegistry' HOME='" + home + "' TMPDIR='" +
                 home + "' '" + std::string(ORBISYNC_BINARY_DIR) + "/app/orbisync' -transmuter " + args +
                 " -silent >/dev/null 2>&1",
             &status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The samples of a file as a tool decodes them, as 64-bit floats (an MD5 of them).
inline std::string SoxSamples(const std::string& path) {
  return RunCommand("sox '" + path + "' -t f64 - 2>/dev/null | md5sum");
}
inline std::string FfmpegSamples(const std::string& path) {
  return RunCommand("ffmpeg -v error -i '" + path + "' -map 0:a -f f64le - 2>/dev/null | md5sum");
}

}  // namespace aifftest
