// The movie-box writers on the input as a file, differentially: the trailing-tag cut, then
// a new user data written behind the media (in place) or in front of it (into free space,
// or anew into a temporary file), with the file crashing after a fuzzed number of writes.
// An update of the file itself writes into free space first and makes the new data part
// of the file with one header last: a crash leaves it old or with the new data.
//
// Besides ASan/UBSan faults it checks the one promise a tag write makes about media: a
// refused write leaves the file as it was, and after any write, finished or cut short by
// the crash, every box other than free space and movie boxes is byte for byte what it was,
// in the same order. When the input opened as a movie before, with its samples in media,
// the written file opens too; whenever it opens, every sample (up to a bound) reads back
// the same bytes.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "FuzzSupport.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"
#include "mp4/tag_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Crash : std::runtime_error {
  Crash() : std::runtime_error("crash") {}
};

class MemoryFile : public lib4qv::file_reader_writer {
public:
  explicit MemoryFile(Bytes b) : bytes(std::move(b)) {}
  size_t read(void* d, size_t n) override {
    const size_t k = pos >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - pos);
    if (k) std::memcpy(d, bytes.data() + pos, k);
    pos += k;
    return k;
  }
  uint64_t tell() override { return pos; }
  void seek(uint64_t p) override { pos = p; }
  uint64_t size() override { return bytes.size(); }
  void truncate(uint64_t n) override {
    spend();
    FUZZ_CHECK(n <= (uint64_t{1} << 26));
    bytes.resize(n);
  }
  void write(const void* d, size_t n) override {
    spend();
    FUZZ_CHECK(pos + n <= (uint64_t{1} << 26));
    if (pos + n > bytes.size()) bytes.resize(pos + n);
    std::memcpy(bytes.data() + pos, d, n);
    pos += n;
  }
  Bytes bytes;
  uint64_t pos = 0;
  int budget = -1;

private:
  void spend() {
    if (budget == 0) throw Crash();
    if (budget > 0) --budget;
  }
};

class Server : public lib4qv::temporary_file_server {
public:
  lib4qv::file_reader_writer& provide() override { return temp; }
  MemoryFile temp{{}};
};

struct Range {
  uint64_t begin, end;
};

// The top-level boxes that are neither free space nor movie boxes, as bytes (and where).
std::vector<Bytes> MediaBoxes(const Bytes& file, std::vector<Range>* ranges = nullptr) {
  std::vector<Bytes> out;
  uint64_t at = 0;
  while (file.size() - at >= 8) {
    uint64_t size = lib4qv::be32_at(file.data() + at);
    uint64_t header = 8;
    if (size == 1) {
      if (file.size() - at < 16) break;
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | file[at + 8 + i];
      header = 16;
    }
    if (size < header || size > file.size() - at) break;
    const char* type = reinterpret_cast<const char*>(file.data() + at + 4);
    if (std::memcmp(type, "free", 4) != 0 && std::memcmp(type, "skip", 4) != 0 && std::memcmp(type, "moov", 4) != 0) {
      if (ranges) ranges->push_back({at, at + size});
      out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    at += size;
  }
  return out;
}

constexpr uint64_t kSamplesCompared = 256;

// The first samples of every track, or false when the file does not open. A sample that
// does not lie inside a media box (a hostile table may point into the movie box or free
// space) counts as empty: only media is promised to stay. inMedia tells whether every
// sample looked at lies inside one.
bool Samples(const Bytes& file, std::vector<Bytes>& out, bool* inMedia = nullptr) {
  if (inMedia)
    *inMedia = true;
  std::vector<Range> media;
  MediaBoxes(file, &media);
  MemoryFile reader(file);
  lib4qv::mp4file model;
  try {
    model.open(reader, true, lib4qv::kOptionAll);
    for (uint64_t t = 0; t < model.track_count(); ++t) {
      const uint64_t n = std::min<uint64_t>(model.track_at(t).sample_count, kSamplesCompared);
      for (uint64_t i = 0; i < n; ++i) {
        const uint64_t offset = model.sample_offset(t, i);
        const uint32_t length = model.sample_size(t, i);
        bool inside = false;
        for (const Range& r : media)
          inside = inside || (offset >= r.begin && offset <= r.end && length <= r.end - offset);
        if (!inside) {
          if (inMedia)
            *inMedia = false;
          out.emplace_back();
          continue;
        }
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(offset),
                         file.begin() + static_cast<std::ptrdiff_t>(offset + length));
      }
    }
  } catch (const lib4qv::exception&) {
    return false;
  }
  return true;
}

// The user data of the file's movie box; empty when it cannot be read.
Bytes UdtaOf(const Bytes& file) {
  MemoryFile reader(file);
  try {
    return lib4qv::extract_udta(reader, true);
  } catch (const lib4qv::exception&) {
    return {};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const fuzz::AllocationCap cap(size * 4 + (1u << 20));
  const uint8_t how = data[0];
  const int budget = data[1] == 0xFF ? -1 : data[1] % 24;
  const size_t udtaSize = data[2] * 16u;
  Bytes original(data + 3, data + size);

  MemoryFile file(original);
  std::vector<std::string> notes;
  try {
    lib4qv::strip_trailing_garbage(file, notes);
  } catch (const lib4qv::exception&) {
    return 0;
  }
  const Bytes before = file.bytes;
  std::vector<Bytes> samplesBefore;
  bool inMedia = true;
  const bool opened = Samples(before, samplesBefore, &inMedia);
  // A table that points into free space or the movie box names bytes a write may use or
  // cut: the file that opened with such samples may not open after the write (a first
  // sample that ends up past the end of the file is a cut file). Only samples in media
  // promise the written file opens; when it opens, its samples must still match.
  const bool mustOpen = opened && inMedia;

  Bytes udta(udtaSize + 8, 0);
  udta[2] = static_cast<uint8_t>((udtaSize + 8) >> 8);
  udta[3] = static_cast<uint8_t>(udtaSize + 8);
  std::memcpy(udta.data() + 4, "abcd", 4);
  lib4qv::padding_request padding{static_cast<uint32_t>((how >> 2) * 64), static_cast<uint32_t>((how >> 5) * 512)};

  file.budget = budget;
  Server server;
  bool refused = false, crashed = false;
  lib4qv::file_reader_writer* temp = nullptr;
  try {
    if (how & 1)
      temp = lib4qv::updateTagsInPlace(file, udta.data(), udta.size(), (how & 2) ? &server : nullptr);
    else
      temp = lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), (how & 2) ? &padding : nullptr);
  } catch (const Crash&) {
    crashed = true;
  } catch (const lib4qv::exception&) {
    refused = true;
  } catch (const std::bad_alloc&) {
    refused = true;
  }
  if (refused) {
    FUZZ_CHECK(file.bytes == before);
    return 0;
  }
  const Bytes& result = temp && !crashed ? server.temp.bytes : file.bytes;
  if (temp)
    FUZZ_CHECK(file.bytes == before);  // a rewrite only reads its source
  // Offered a copy, no writer edits the file itself in steps that readers could see: a
  // crash leaves it with its old user data (new bytes only in its free space) or with
  // the new user data already in place (only free space may be left to cut).
  if ((how & 1) == 0 || (how & 2) != 0) {
    FUZZ_CHECK(file.bytes == before || UdtaOf(file.bytes) == UdtaOf(before) || UdtaOf(file.bytes) == Bytes(udta));
    std::vector<Bytes> samplesNow;
    if (opened && crashed) {
      const bool reopened = Samples(file.bytes, samplesNow);
      FUZZ_CHECK(reopened || !mustOpen);
      if (reopened)
        FUZZ_CHECK(samplesNow == samplesBefore);
    }
  }
  FUZZ_CHECK(MediaBoxes(result) == MediaBoxes(before));
  if (opened && !crashed) {
    std::vector<Bytes> samplesAfter;
    const bool reopened = Samples(result, samplesAfter);
    FUZZ_CHECK(reopened || !mustOpen);
    if (reopened)
      FUZZ_CHECK(samplesAfter == samplesBefore);
  }
  return 0;
}
