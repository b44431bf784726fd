#pragma once
// Helpers of the WavPack tests: WavPack files made at test time with Debian's tools
// (sox, wavpack, wvunpack, wvtag) or through libwavpack's encoder where a test needs a
// stored WAV header that the tools would never write, WAV files taken apart, the
// converter run as a child process, and the module driven through its record.

#include <unistd.h>

#include <wavpack/wavpack.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoders/DecoderInstance.h"
#include "decoders/clDecoder_WavPack.h"
#include "engine/ModuleRecords.h"
#include "fixtures/ConverterChild.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace wvtest {

using Bytes = std::vector<uint8_t>;

// The file in blocks: taken byte by byte, a megabyte of reference audio costs a tenth of
// a second in a sanitizer build, and tests read many.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.insert(bytes.end(), block, block + in.gcount());
  return bytes;
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// A shell command; true when it exits 0. Paths here are scratch paths without quotes.
inline bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The chunks of a WAV file: identifiers in order, the "fmt " payload and the audio.
struct WavParts {
  std::vector<std::string> Chunks;
  Bytes Fmt;
  Bytes Data;
  bool Valid = false;
};

inline WavParts SplitWav(const std::string& path) {
  WavParts parts;
  const Bytes b = ReadBytes(path);
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return parts;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id(reinterpret_cast<const char*>(b.data() + at), 4);
    const uint64_t size = LE32(b.data() + at + 4);
    const size_t end = static_cast<size_t>(std::min<uint64_t>(at + 8 + size, b.size()));
    parts.Chunks.push_back(id);
    if (id == "fmt ")
      parts.Fmt.assign(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(end));
    if (id == "data") {
      parts.Data.assign(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(end));
      parts.Valid = true;
    }
    at = static_cast<size_t>(at + 8 + size + (size & 1));
  }
  return parts;
}

struct RunResult {
  int Exit = -1;
  std::string Errors;
  // Standard output: the console lines, information lines among them.
  std::string Output;
};

// "orbisync -transmuter" from the build tree, with its settings store and temporary
// files in home and its error lines in home/e.txt.
inline RunResult RunConverter(const std::string& home, const std::string& in, const std::string& out,
                              const std::vector<std::string>& extra = {}) {
  const std::string errors = home + "/e.txt";
  ConverterChild child;
  child.Args = {"-infile=" + in, "-outfile=" + out, "-convert_to=Wave", "-errorfile=" + errors};
  child.Args.insert(child.Args.end(), extra.begin(), extra.end());
  child.OutFile = home + "/stdout.txt";
  RunResult result;
  result.Exit = child.Run(home);
  result.Errors = ReadText(errors);
  result.Output = ReadText(child.OutFile);
  return result;
}

// One instance of the module behind its record, its report lines in files.
class ModuleUnderTest : public DecoderInstance {
 public:
  explicit ModuleUnderTest(const ScratchFolder& scratch, const std::string& tag = "m")
      : DecoderInstance(kDecoderModule_WavPack, scratch.Path(), tag) {}

  // Every block to the end; false when a block fails. The blocks' positions go to
  // positions when given.
  bool DecodeAll(Bytes& pcm, std::vector<int64_t>* positions = nullptr, int maxBlocks = 100000) {
    return DecodeEach(pcm, maxBlocks, [&](const STAudioBlock& block) {
      if (positions != nullptr && block.Data != nullptr && block.DataLen != 0)
        positions->push_back(block.Position);
    });
  }
};

inline NTag BlobTags(const void* data, uint32_t size) {
  NTag tags;
  if (data != nullptr)
    tags.FromRawData(data, size);
  return tags;
}

// A WavPack file written through libwavpack's encoder: 16-bit stereo 44.1 kHz samples
// (a ramp), with the given bytes stored as the file's WAV header.
inline bool WriteWavPackWithHeader(const std::string& path, const Bytes& header, uint32_t frames) {
  struct Sink {
    Bytes Out;
  } sink;
  auto output = [](void* id, void* data, int32_t count) -> int {
    auto* s = static_cast<Sink*>(id);
    const auto* bytes = static_cast<const uint8_t*>(data);
    s->Out.insert(s->Out.end(), bytes, bytes + count);
    return 1;
  };
  WavpackContext* context = WavpackOpenFileOutput(output, &sink, nullptr);
  if (context == nullptr)
    return false;
  WavpackConfig config{};
  config.bytes_per_sample = 2;
  config.bits_per_sample = 16;
  config.channel_mask = 3;
  config.num_channels = 2;
  config.sample_rate = 44100;
  std::vector<int32_t> samples(static_cast<size_t>(frames) * 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int32_t>((i * 37) % 65536) - 32768;
  bool ok = WavpackSetConfiguration64(context, &config, frames, nullptr) &&
            (header.empty() || WavpackAddWrapper(context, const_cast<uint8_t*>(header.data()),
                                                 static_cast<uint32_t>(header.size()))) &&
            WavpackPackInit(context) && WavpackPackSamples(context, samples.data(), frames) &&
            WavpackFlushSamples(context);
  WavpackCloseFile(context);
  if (ok)
    WriteBytes(path, sink.Out);
  return ok;
}

// The PCM bytes of WriteWavPackWithHeader's samples.
inline Bytes RampPCM(uint32_t frames) {
  Bytes pcm;
  for (size_t i = 0; i < static_cast<size_t>(frames) * 2; ++i) {
    const auto v = static_cast<uint16_t>(static_cast<int32_t>((i * 37) % 65536) - 32768);
    pcm.push_back(static_cast<uint8_t>(v));
    pcm.push_back(static_cast<uint8_t>(v >> 8));
  }
  return pcm;
}

inline void PutLE32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PutLE16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutId(Bytes& b, const char* id) {
  b.insert(b.end(), id, id + 4);
}

// A 16-byte PCM "fmt " chunk with the given figures.
inline void PutFmt(Bytes& b, uint16_t channels, uint32_t rate, uint16_t bits) {
  PutId(b, "fmt ");
  PutLE32(b, 16);
  PutLE16(b, 1);
  PutLE16(b, channels);
  PutLE32(b, rate);
  PutLE32(b, rate * channels * (bits / 8));
  PutLE16(b, static_cast<uint16_t>(channels * (bits / 8)));
  PutLE16(b, bits);
}

}  // namespace wvtest

#include "foundation/settings/XRegistry.h"

namespace wvtest {

// Points the settings store at a file of the test's own; Codec sets a decoding option.
class ScopedSettings {
 public:
  explicit ScopedSettings(const std::string& path) {
    setenv("XCLASS_XREGISTRY_LOCATION", path.c_str(), 1);
    XRegistry::SetFileLocation(XStr(path.c_str(), true).p, true);
  }
  static void Codec(const wchar_t* name, uint32_t value) {
    XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\CodecOptions");
  }
};

}  // namespace wvtest
