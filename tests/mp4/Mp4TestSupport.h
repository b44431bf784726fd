#pragma once

// Helpers of the MP4 tests: building boxes byte by byte, a file_reader over bytes in
// memory, running ffmpeg and ffprobe, and listing a track's samples through the library.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mp4/exception.h"
#include "mp4/stream_reader.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;

inline Bytes U8(uint8_t v) { return {v}; }
inline Bytes U16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes U24(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes U64(uint64_t v) {
  Bytes b;
  for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
inline Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }
inline Bytes Zeros(size_t n) { return Bytes(n, 0); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box with a 32-bit size.
inline Bytes Box(const char* type, const Bytes& payload) {
  return Cat({U32(uint32_t(payload.size() + 8)), Text(type), payload});
}
// A box with a stated size that need not match its payload.
inline Bytes BoxSized(uint32_t size, const char* type, const Bytes& payload) {
  return Cat({U32(size), Text(type), payload});
}
// A full box: version and flags first.
inline Bytes FullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
  return Box(type, Cat({U8(version), U24(flags), payload}));
}

inline Bytes Mvhd(uint32_t timescale, uint32_t duration) {
  return FullBox("mvhd", 0, 0, Cat({U32(0), U32(0), U32(timescale), U32(duration), Zeros(80)}));
}
inline Bytes Mdhd(uint32_t timescale, uint32_t duration) {
  return FullBox("mdhd", 0, 0, Cat({U32(0), U32(0), U32(timescale), U32(duration), U16(0x55C4), U16(0)}));
}
// An "mp4a" audio sample entry of version 0 with its children.
inline Bytes AudioEntry(const char* type, uint16_t channels, uint16_t bits, uint16_t rate, const Bytes& children) {
  return Box(type, Cat({Zeros(6), U16(1), Zeros(8), U16(channels), U16(bits), U16(0), U16(0), U16(rate), U16(0),
                        children}));
}
inline Bytes Stsd(const Bytes& entries, uint32_t count = 1) { return FullBox("stsd", 0, 0, Cat({U32(count), entries})); }
inline Bytes Stts(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  Bytes p = U32(uint32_t(entries.size()));
  for (auto [count, delta] : entries) p = Cat({p, U32(count), U32(delta)});
  return FullBox("stts", 0, 0, p);
}
inline Bytes Stsz(uint32_t constant, const std::vector<uint32_t>& sizes) {
  Bytes p = Cat({U32(constant), U32(uint32_t(sizes.size()))});
  for (uint32_t s : sizes) p = Cat({p, U32(s)});
  return FullBox("stsz", 0, 0, p);
}
inline Bytes Stsc(const std::vector<std::array<uint32_t, 3>>& entries) {
  Bytes p = U32(uint32_t(entries.size()));
  for (const auto& e : entries) p = Cat({p, U32(e[0]), U32(e[1]), U32(e[2])});
  return FullBox("stsc", 0, 0, p);
}
inline Bytes Stco(const std::vector<uint32_t>& offsets) {
  Bytes p = U32(uint32_t(offsets.size()));
  for (uint32_t o : offsets) p = Cat({p, U32(o)});
  return FullBox("stco", 0, 0, p);
}
// A track of one "mp4a" entry with the given sample tables.
inline Bytes Trak(const Bytes& stblChildren, uint32_t timescale = 44100, uint32_t duration = 0) {
  return Box("trak", Box("mdia", Cat({Mdhd(timescale, duration), Box("minf", Box("stbl", stblChildren))})));
}
inline Bytes Ftyp() { return Box("ftyp", Cat({Text("M4A "), U32(0), Text("M4A isommp42")})); }

// The bytes as a seekable file; counts the reads it serves.
class MemoryFile : public lib4qv::file_reader {
public:
  explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  size_t read(void* destination, size_t count) override {
    ++reads;
    const size_t n = position_ >= bytes_.size() ? 0 : size_t(std::min<uint64_t>(count, bytes_.size() - position_));
    if (n) std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  uint64_t tell() override { return position_; }
  void seek(uint64_t position) override { position_ = position; }
  uint64_t size() override { return bytes_.size(); }
  int reads = 0;

private:
  Bytes bytes_;
  uint64_t position_ = 0;
};

// The text of a lib4qv exception thrown by f, or "" when none was thrown.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const lib4qv::exception& e) {
    return e.what();
  }
  return "";
}

// Runs a shell command; its standard output, or "" with ok false when it fails.
inline std::string Run(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

inline std::string Quote(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Sample {
  uint64_t offset;
  uint64_t size;
  bool operator==(const Sample&) const = default;
};

// The audio packets of a file as ffprobe lists them (offset, size), in order.
inline std::vector<Sample> ProbeSamples(const std::string& path, bool* ok) {
  // ffprobe prints the fields in its own order: size before pos.
  const std::string text = Run("ffprobe -v error -select_streams a -show_entries packet=pos,size -of csv " +
                                   Quote(path) + " 2>/dev/null",
                               ok);
  std::vector<Sample> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    unsigned long long size = 0, pos = 0;
    if (std::sscanf(line.c_str(), "packet,%llu,%llu", &size, &pos) == 2) out.push_back({pos, size});
    start = end + 1;
  }
  return out;
}

// "sample_rate=44100" style value of ffprobe -show_streams for the first audio stream.
inline std::string ProbeStreamField(const std::string& path, const char* field) {
  std::string value = Run(std::string("ffprobe -v error -select_streams a:0 -show_entries stream=") + field +
                          " -of default=noprint_wrappers=1:nokey=1 " + Quote(path) + " 2>/dev/null");
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace mp4test

namespace mp4test {

// An "esds" box around an AudioSpecificConfig.
inline Bytes Esds(const Bytes& asc, uint8_t objectType = 0x40) {
  const uint8_t dcd = uint8_t(13 + 2 + asc.size());
  const uint8_t es = uint8_t(3 + 2 + dcd + 3);
  return FullBox("esds", 0, 0,
                 Cat({U8(3), U8(es), U16(1), U8(0), U8(4), U8(dcd), U8(objectType), U8(0x15), U24(0), U32(128000),
                      U32(96000), U8(5), U8(uint8_t(asc.size())), asc, U8(6), U8(1), U8(2)}));
}

// A small movie: one AAC track whose samples (bytes of their own index) sit in one chunk.
struct MovieSpec {
  std::vector<uint32_t> sizes = {100, 200, 300};
  Bytes stsd = Stsd(AudioEntry("mp4a", 2, 16, 44100, Esds({0x12, 0x10})));
  Bytes moovExtra;      // more boxes inside the movie box
  Bytes trakExtra;      // more boxes inside the track box
  uint32_t movieDuration = 0;
  bool moovAtEnd = false;
};

inline Bytes SampleData(const std::vector<uint32_t>& sizes) {
  Bytes data;
  for (size_t i = 0; i < sizes.size(); ++i) data.insert(data.end(), sizes[i], uint8_t(i + 1));
  return data;
}

inline Bytes Movie(const MovieSpec& spec) {
  const Bytes data = SampleData(spec.sizes);
  auto moov = [&](uint32_t offset) {
    const Bytes stbl = Cat({spec.stsd, Stts({{uint32_t(spec.sizes.size()), 1024}}),
                            Stsc({{1, uint32_t(spec.sizes.size()), 1}}), Stsz(0, spec.sizes), Stco({offset})});
    const Bytes trak = Box("trak", Cat({spec.trakExtra, Box("mdia", Cat({Mdhd(44100, 0), Box("minf", Box("stbl", stbl))}))}));
    return Box("moov", Cat({Mvhd(1000, spec.movieDuration), trak, spec.moovExtra}));
  };
  const Bytes ftyp = Ftyp();
  if (spec.moovAtEnd) {
    const uint32_t offset = uint32_t(ftyp.size() + 8);
    return Cat({ftyp, Box("mdat", data), moov(offset)});
  }
  const uint32_t offset = uint32_t(ftyp.size() + moov(0).size() + 8);
  return Cat({ftyp, moov(offset), Box("mdat", data)});
}

}  // namespace mp4test
