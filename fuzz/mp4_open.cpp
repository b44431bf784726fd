// The MP4 file open as the M4A decoder drives it: the bytes are read as a whole file
// (seekable) and as a stream, every box kind the library reads is parsed (sample
// descriptions with esds, alac and dfLa, the sample tables, movie fragments, tag items,
// chapter lists and chapter tracks), and the samples of each track are then walked with
// the cursor and looked up by index.
//
// Besides ASan/UBSan faults it checks that the cursor and the lookups by index agree on
// every sample, that a sample read back is the file's own bytes, that the raw movie and
// user-data payloads fit in the file, and that no table allocates beyond the cap.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "mp4/clM4AGapless.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"

namespace {

class MemoryReader : public lib4qv::file_reader {
public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t read(void* destination, size_t count) override {
    const size_t n = position_ >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(count, size_ - position_));
    if (n > 0) std::memcpy(destination, data_ + position_, n);
    position_ += n;
    return n;
  }
  uint64_t tell() override { return position_; }
  void seek(uint64_t position) override { position_ = position; }
  uint64_t size() override { return size_; }

private:
  const uint8_t* data_;
  size_t size_;
  uint64_t position_ = 0;
};

// Walks at most this many samples a track: a constant sample size lets a tiny file name
// four billion samples, and walking them all is not a fault.
constexpr uint64_t kSamplesWalked = 2048;

void WalkTracks(const lib4qv::mp4file& model, const uint8_t* data, size_t size) {
  MemoryReader reader(data, size);
  std::vector<uint8_t> buffer;
  for (uint64_t t = 0; t < model.track_count(); ++t) {
    const lib4qv::mp4track& track = model.track_at(t);
    (void)model.track_audio_info(t);
    (void)model.track_edit_seconds(t);
    (void)model.nearest_sync_sample(t, 3, true);
    try {
      (void)model.sample_at_time(t, track.media_duration / 2);
    } catch (const lib4qv::exception&) {
    }
    const uint64_t count = std::min<uint64_t>(track.sample_count, kSamplesWalked);
    if (count == 0) continue;
    lib4qv::sample_cursor cursor;
    try {
      model.cursor_init(cursor, t, 0);
    } catch (const lib4qv::exception&) {
      continue;
    }
    for (uint64_t i = 0; i < count; ++i) {
      try {
        if (i > 0 && !model.cursor_advance(cursor)) break;
      } catch (const lib4qv::exception&) {
        break;
      }
      FUZZ_CHECK(cursor.sample == i);
      lib4qv::sample_info info;
      uint64_t offset = 0;
      try {
        info = model.cursor_info(cursor);
        offset = model.sample_offset(t, i);
      } catch (const lib4qv::exception&) {
        continue;
      }
      FUZZ_CHECK(info.offset == offset);
      FUZZ_CHECK(info.size == model.sample_size(t, i));
      try {
        FUZZ_CHECK(info.duration == model.sample_duration(t, i));
        FUZZ_CHECK(info.composition_time == model.sample_decode_time(t, i) + model.sample_composition_offset(t, i));
      } catch (const lib4qv::exception&) {
      }
      (void)model.describe_run(cursor, 4096);
      if (info.size <= 1u << 20 && offset < size && info.size <= size - offset) {
        buffer.resize(info.size);
        FUZZ_CHECK(model.read_sample(t, i, reader, buffer.data(), buffer.size()) == info.size);
        FUZZ_CHECK(info.size == 0 || std::memcmp(buffer.data(), data + offset, info.size) == 0);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  for (const bool seekable : {true, false}) {
    MemoryReader reader(data, size);
    lib4qv::mp4file model;
    try {
      model.open(reader, seekable, lib4qv::kOptionAll);
    } catch (const lib4qv::exception&) {
      continue;
    }
    FUZZ_CHECK(model.timescale != 0);
    FUZZ_CHECK(model.duration != 0);
    if (seekable) {
      FUZZ_CHECK(model.moov_offset + model.moov_size <= size);
      WalkTracks(model, data, size);
    }
    // The gapless figures of the first AAC track, as the AAC encoders write them.
    clM4AGapless::STFigures figures;
    if (clM4AGapless::FromTables(model, figures))
      FUZZ_CHECK(figures.Length != 0 && !clM4AGapless::ItemText(figures).IsEmpty());
  }
  for (const bool seekable : {true, false}) {
    MemoryReader reader(data, size);
    try {
      FUZZ_CHECK(lib4qv::extract_udta(reader, seekable).size() <= size);
    } catch (const lib4qv::exception&) {
    }
    MemoryReader again(data, size);
    try {
      FUZZ_CHECK(lib4qv::read_moov_payload(again, seekable).size() <= size);
    } catch (const lib4qv::exception&) {
    }
  }
  return 0;
}
