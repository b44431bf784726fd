#pragma once
// Helpers of the Wave64 tests: Wave64 files built byte by byte, and a small independent
// Wave64 parser (the oracle the code under test is checked against).

#include <cstdint>
#include <string>
#include <vector>

#include "formats/RIFFTestSupport.h"

namespace w64test {

// The GUID of a chunk named by four characters: the name, then the Wave64 tail.
inline Bytes ChunkGuid(const char* name) {
  Bytes g(name, name + 4);
  const uint8_t tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
  g.insert(g.end(), tail, tail + 12);
  return g;
}

inline Bytes RiffGuid() {
  return Bytes{0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
}

inline Bytes SummaryGuid() {
  return Bytes{0xBC, 0x94, 0x5F, 0x92, 0x5A, 0x52, 0xD2, 0x11, 0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
}

inline void PutLe(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A Wave64 file assembled chunk by chunk; the file size field is filled in by Bytes()
// unless it is given.
class W64Builder {
 public:
  // A chunk with its payload, the size field = 24 + payload unless sizeField is given,
  // and zero bytes up to the next multiple of 8.
  W64Builder& Chunk(const Bytes& guid, const Bytes& payload, int64_t sizeField = -1) {
    body_.insert(body_.end(), guid.begin(), guid.end());
    PutLe(body_, sizeField >= 0 ? static_cast<uint64_t>(sizeField) : 24 + payload.size(), 8);
    body_.insert(body_.end(), payload.begin(), payload.end());
    while (body_.size() % 8 != 0) body_.push_back(0);
    return *this;
  }
  W64Builder& Chunk(const char* name, const Bytes& payload, int64_t sizeField = -1) {
    return Chunk(ChunkGuid(name), payload, sizeField);
  }
  // A PCM "fmt " chunk.
  W64Builder& Fmt(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1) {
    Bytes f;
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    PutLe(f, tag, 2);
    PutLe(f, channels, 2);
    PutLe(f, rate, 4);
    PutLe(f, static_cast<uint64_t>(rate) * align, 4);
    PutLe(f, align, 2);
    PutLe(f, bits, 2);
    return Chunk("fmt ", f);
  }
  Bytes Build(int64_t sizeField = -1) const {
    Bytes out = RiffGuid();
    PutLe(out, sizeField >= 0 ? static_cast<uint64_t>(sizeField) : 40 + body_.size(), 8);
    const Bytes wave = ChunkGuid("wave");
    out.insert(out.end(), wave.begin(), wave.end());
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
  }

 private:
  Bytes body_;
};

// One chunk as the oracle reads it.
struct ParsedChunk {
  std::string Name;  // the first four GUID bytes; "SUMMARYLIST" for the tag chunk
  uint64_t Position = 0;
  uint64_t Size = 0;  // payload bytes
  Bytes Payload;
};

// The chunks of a Wave64 file in order; empty when the header is not Wave64's.
inline std::vector<ParsedChunk> ParseW64(const Bytes& b) {
  std::vector<ParsedChunk> chunks;
  if (b.size() < 40 || Bytes(b.begin(), b.begin() + 16) != RiffGuid()) return chunks;
  const uint64_t fileSize = ReadLe64(b, 16);
  uint64_t at = 40;
  while (at + 24 <= b.size() && at + 24 <= fileSize) {
    ParsedChunk c;
    const Bytes guid(b.begin() + at, b.begin() + at + 16);
    c.Name = guid == SummaryGuid() ? "SUMMARYLIST" : std::string(b.begin() + at, b.begin() + at + 4);
    const uint64_t size = ReadLe64(b, at + 16);
    if (size < 24) break;
    c.Position = at;
    c.Size = size - 24;
    const uint64_t end = std::min<uint64_t>(b.size(), at + size);
    c.Payload.assign(b.begin() + at + 24, b.begin() + end);
    chunks.push_back(c);
    at += (size + 7) / 8 * 8;
  }
  return chunks;
}

inline std::string Layout(const std::vector<ParsedChunk>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += (all.empty() ? "" : "|") + c.Name + ":" + std::to_string(c.Size);
  return all;
}

inline const ParsedChunk* Find(const std::vector<ParsedChunk>& chunks, const std::string& name) {
  for (const auto& c : chunks)
    if (c.Name == name) return &c;
  return nullptr;
}

}  // namespace w64test
