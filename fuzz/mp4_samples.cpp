// The sample accessors of the MP4 library over tables made up from the input: time-to-
// sample, composition offsets, sample-to-chunk, chunk offsets, sizes (constant or one per
// sample) and sync samples, as the box readers could have left them (none of the readers'
// own checks apply). Then lookups by time and by index, the cursor from several starting
// points, runs, and the fragment merge.
//
// Besides ASan/UBSan faults it checks that every lookup either answers or throws a library
// exception, and that the cursor agrees with the lookups by index wherever both answer.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"

namespace {

template <typename T>
std::vector<T> Table(FuzzedDataProvider& in, size_t most) {
  std::vector<T> out(in.ConsumeIntegralInRange<size_t>(0, most));
  for (T& value : out) value = in.ConsumeIntegral<T>();
  return out;
}

// Small values make tables that hold together; large ones find the edges.
uint32_t Number(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 12) : in.ConsumeIntegral<uint32_t>();
}

std::vector<uint32_t> Pairs(FuzzedDataProvider& in, size_t most) {
  std::vector<uint32_t> out(2 * in.ConsumeIntegralInRange<size_t>(0, most));
  for (uint32_t& value : out) value = Number(in);
  return out;
}

constexpr uint64_t kSamplesWalked = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  FuzzedDataProvider in(data, size);
  lib4qv::mp4file model;
  auto track = std::make_shared<lib4qv::mp4track>();
  track->media_timescale = Number(in);
  track->time_to_sample = Pairs(in, 8);
  track->composition_offsets = Pairs(in, 8);
  const size_t entries = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < 3 * entries; ++i) track->sample_to_chunk.values.push_back(Number(in));
  track->sample_to_chunk.count = in.ConsumeBool() ? entries : in.ConsumeIntegralInRange<uint64_t>(0, 10);
  for (uint32_t offset : Table<uint32_t>(in, 8)) track->chunk_offsets.push_back(offset);
  track->constant_sample_size = in.ConsumeBool() ? 0 : Number(in);
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 64); i > 0; --i) track->sample_sizes.push_back(Number(in));
  track->sample_count = in.ConsumeBool() ? uint32_t(track->sample_sizes.size()) : Number(in);
  uint32_t sync = 0;
  for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 8); i > 0; --i) track->sync_samples.push_back(sync += 1 + Number(in) % 5);
  model.tracks.push_back(track);

  const uint64_t count = std::min<uint64_t>(track->sample_count, kSamplesWalked);
  for (int pass = 0; pass < 3 && in.remaining_bytes() > 0; ++pass) {
    const uint64_t start = in.ConsumeIntegralInRange<uint64_t>(0, count + 2);
    lib4qv::sample_cursor cursor;
    try {
      model.cursor_init(cursor, 0, start);
    } catch (const lib4qv::exception&) {
      continue;
    }
    for (uint64_t i = start; i < count + 2; ++i) {
      try {
        if (i > start && !model.cursor_advance(cursor)) break;
      } catch (const lib4qv::exception&) {
        break;
      }
      FUZZ_CHECK(cursor.sample == i);
      try {
        const lib4qv::sample_info info = model.cursor_info(cursor);
        const uint64_t offset = model.sample_offset(0, i);
        FUZZ_CHECK(info.offset == offset);
        FUZZ_CHECK(info.size == model.sample_size(0, i));
        (void)model.describe_run(cursor, in.ConsumeBool() ? ~uint64_t{0} : Number(in));
      } catch (const lib4qv::exception&) {
      }
      try {
        FUZZ_CHECK(model.cursor_info(cursor).duration == model.sample_duration(0, i));
      } catch (const lib4qv::exception&) {
      }
    }
    try {
      model.cursor_seek(cursor, in.ConsumeIntegralInRange<uint64_t>(0, count + 2));
    } catch (const lib4qv::exception&) {
    }
  }
  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    const uint64_t sample = in.ConsumeIntegral<uint32_t>();
    try {
      (void)model.sample_at_time(0, in.ConsumeIntegral<uint64_t>());
    } catch (const lib4qv::exception&) {
    }
    try {
      (void)model.sample_decode_time(0, sample);
    } catch (const lib4qv::exception&) {
    }
    try {
      (void)model.sample_composition_offset(0, sample);
      (void)model.nearest_sync_sample(0, sample, in.ConsumeBool());
      (void)model.track_audio_info(0);
      (void)model.total_sample_bytes(0);
      (void)model.stts_duration(0);
    } catch (const lib4qv::exception&) {
    }
  }

  // Fragment runs made from the rest.
  std::vector<lib4qv::fragment_run> runs(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (lib4qv::fragment_run& run : runs) {
    // A run's samples follow each other in the file, as a "trun" lays them out.
    uint64_t offset = in.ConsumeIntegral<uint32_t>();
    for (size_t i = in.ConsumeIntegralInRange<size_t>(0, 16); i > 0; --i) {
      const uint32_t sampleSize = Number(in);
      run.push_back({offset, sampleSize, Number(in)});
      offset += sampleSize;
    }
  }
  lib4qv::mp4track merged;
  try {
    merged.merge_fragments(runs);
  } catch (const lib4qv::exception&) {
    return 0;
  }
  uint64_t total = 0;
  for (const lib4qv::fragment_run& run : runs) total += run.size();
  FUZZ_CHECK(merged.sample_count == total);
  // Zero sizes ahead of the first real one read as the common size; otherwise every
  // sample keeps its size and place.
  bool exact = true;
  for (const lib4qv::fragment_run& run : runs)
    for (const lib4qv::fragment_sample& s : run)
      exact = exact && (merged.constant_sample_size == 0 || s.size == merged.constant_sample_size);
  if (!exact) return 0;
  uint64_t i = 0;
  for (const lib4qv::fragment_run& run : runs)
    for (const lib4qv::fragment_sample& s : run) {
      FUZZ_CHECK(merged.sample_size(i) == s.size);
      FUZZ_CHECK(merged.sample_offset(i) == s.offset);
      ++i;
    }
  return 0;
}
