// The sample tables of a track: reading the "stbl" boxes, the lookups by sample index and
// by time, the forward cursor, and the merge of a fragmented file's runs.
#include <algorithm>

#include "mp4/exception.h"
#include "mp4/mp4file.h"
#include "mp4/mp4track.h"
#include "mp4/stream_io.h"

namespace lib4qv {

// Loads the (sample count, duration) pairs in file order, flattened into one vector with counts at
// even and durations at odd indexes. The track's sample_count comes from here: pairs (3, 100) and
// (2, 50) give 5. A second table is refused, and the flag is set before reading, so a table that
// fails halfway still counts as seen.
void mp4track::read_stts(stream_reader& in) {
  if (has_stts)
    throw exception("duplicate stts data");
  has_stts = true;
  read_u32(in);
  const uint32_t n = read_u32(in);
  // The count is widened before the multiplication, so 8 bytes an entry cannot wrap in 32 bits and
  // slip past the length check.
  in.require(8 * static_cast<uint64_t>(n));
  read_u32_pairs(in, time_to_sample, n);
  uint32_t total = 0;
  for (size_t i = 0; i < time_to_sample.size(); i += 2)
    total += time_to_sample[i];  // wraps, as the 32-bit count of the track does
  sample_count = total;
}

// A non-zero constant size means that no table follows, so n is then left unused and sample_sizes
// is not touched. Zero is the marker, here and in the lookups below, that sizes come from the
// table.
void mp4track::read_stsz(stream_reader& in) {
  read_u32(in);
  constant_sample_size = read_u32(in);
  const uint32_t n = read_u32(in);
  if (constant_sample_size == 0)
    read_u32_array(in, sample_sizes, n);
}

// The compact form of the size table. The 7 skipped bytes are the version and flags word and 3
// reserved bytes, which leaves the field width as the next byte; read_packed_bits rejects a width
// outside 1 to 32. The values land in the same sample_sizes as read_stsz fills, so the lookups
// need not know which box was present.
void mp4track::read_stz2(stream_reader& in) {
  in.skip_exact(7);
  const uint8_t width = read_u8(in);
  const uint32_t n = read_u32(in);
  read_packed_bits(in, sample_sizes, n, width);
}

// Each entry is (first chunk, samples per chunk, description index). An entry holds until the next
// one's first chunk, which is why find_chunk has to walk the table from the front.
void mp4track::read_stsc(stream_reader& in) {
  read_u32(in);
  const uint32_t n = read_u32(in);
  read_u32_triplets(in, sample_to_chunk, n);
}

// The 32-bit offsets are widened while reading, so that this box and co64 share one 64-bit
// chunk_offsets vector and chunk_offset needs a single path.
void mp4track::read_stco(stream_reader& in) {
  read_u32(in);
  const uint32_t n = read_u32(in);
  read_u32_array_wide(in, chunk_offsets, n);
}

void mp4track::read_co64(stream_reader& in) {
  read_u32(in);
  const uint32_t n = read_u32(in);
  read_u64_array(in, chunk_offsets, n);
}

void mp4track::read_ctts(stream_reader& in) {
  if (has_ctts)
    throw exception("duplicate ctts data");
  has_ctts = true;
  read_u32(in);
  const uint32_t n = read_u32(in);
  read_u32_pairs(in, composition_offsets, n);
}

// The file numbers samples from 1, while the rest of this code counts from 0, so each number is
// lowered by one once checked. The numbers must rise strictly: nearest_sync_sample runs a binary
// search over them.
void mp4track::read_stss(stream_reader& in) {
  read_u32(in);
  const uint32_t n = read_u32(in);
  read_u32_array(in, sync_samples, n);
  uint32_t previous = 0;
  for (uint32_t& number : sync_samples) {
    // With previous starting at 0 this also refuses a sample number of 0, so the subtraction below
    // cannot wrap.
    if (number <= previous)
      throw exception("invalid stss data");
    // Keeps the number as stored in the file, before it is lowered, since the next one is compared
    // in the same 1-based form.
    previous = number;
    number -= 1;
  }
}

// Finds the sample being shown at a decode time and how far into it that time lies. With pairs (3,
// 100) and (2, 50), time 320 passes the first entry, which ends at 300, and gives sample 3 + 20 /
// 50 = 3 with 20 left over. A time at or past the end of the table throws.
mp4track::time_position mp4track::sample_at_time(uint64_t time) const {
  uint64_t start = 0;
  uint64_t samples = 0;
  for (size_t i = 0; i + 1 < time_to_sample.size(); i += 2) {
    const uint64_t count = time_to_sample[i];
    const uint64_t delta = time_to_sample[i + 1];
    const uint64_t end = start + count * delta;
    if (end > time) {
      // end > start, so delta is not 0 here.
      return {static_cast<uint32_t>(samples + (time - start) / delta), static_cast<uint32_t>((time - start) % delta)};
    }
    start = end;
    samples += count;
  }
  throw exception_out_of_range();
}

// The inverse of sample_at_time: adds up whole entries before the sample, then the part of its own
// entry. With pairs (3, 100) and (2, 50), sample 4 starts at 300 + 50 * (4 - 3) = 350.
uint64_t mp4track::sample_decode_time(uint64_t sample) const {
  uint64_t time = 0;
  uint64_t before = 0;
  for (size_t i = 0; i + 1 < time_to_sample.size(); i += 2) {
    const uint64_t count = time_to_sample[i];
    const uint64_t delta = time_to_sample[i + 1];
    if (sample < before + count)
      return time + delta * (sample - before);
    time += count * delta;
    before += count;
  }
  throw exception_out_of_range();
}

// Here before already includes the current entry, so the first entry whose end lies beyond the
// sample is the one that holds it. Entries with a count of 0 never match.
uint32_t mp4track::sample_duration(uint64_t sample) const {
  uint64_t before = 0;
  for (size_t i = 0; i + 1 < time_to_sample.size(); i += 2) {
    before += time_to_sample[i];
    if (sample < before)
      return time_to_sample[i + 1];
  }
  throw exception("frame index out of range");
}

// Samples the table does not cover have an offset of 0, unlike sample_duration, which throws; a
// track without this table thus needs no special case.
uint32_t mp4track::sample_composition_offset(uint64_t sample) const {
  uint64_t before = 0;
  for (size_t i = 0; i + 1 < composition_offsets.size(); i += 2) {
    before += composition_offsets[i];
    if (sample < before)
      return composition_offsets[i + 1];
  }
  return 0;
}

// The index is checked only when a table is in use; a constant size answers for whatever index is
// passed.
uint32_t mp4track::sample_size(uint64_t sample) const {
  if (constant_sample_size != 0)
    return constant_sample_size;
  if (sample >= sample_sizes.size())
    throw exception_out_of_range();
  return sample_sizes[sample];
}

// Finds the chunk holding a sample and that chunk's first sample. The entry argument counts the
// entries already passed, so the one in force is entry - 1, and samples_before is the number of
// samples ahead of its first chunk. Both are updated so that a later call can resume from them;
// start with 0 and 0, and do not resume for a sample before samples_before. Entries (1, 10) and
// (3, 5) with sample 27 pass 2 * 10 = 20 samples, then give chunk 7 / 5 + 3 = 4, whose first
// sample is 25.
mp4track::chunk_position mp4track::find_chunk(uint64_t sample, uint64_t& entry, uint64_t& samples_before) const {
  const std::vector<uint32_t>& t = sample_to_chunk.values;
  const uint64_t entries = std::min<uint64_t>(sample_to_chunk.count, t.size() / 3);
  uint64_t spc = 0;
  uint64_t first = 1;
  if (entry > entries)
    throw exception_out_of_range();
  // When resuming, first and spc are restored from the entry in force, because the caller keeps
  // only the two counters.
  if (entry > 0) {
    first = t[3 * (entry - 1)];
    spc = t[3 * (entry - 1) + 1];
  }
  while (entry < entries) {
    const uint64_t next_first = t[3 * entry];
    // The samples ahead of the next entry: all chunks from first up to next_first hold spc samples
    // each. On a fresh start spc is 0, so the first entry is entered with nothing counted.
    const uint64_t before = samples_before + (next_first - first) * spc;
    if (before > sample)
      break;
    spc = t[3 * entry + 1];
    samples_before = before;
    entry += 1;
    first = next_first;
  }
  // A table whose first-chunk numbers run backwards can leave the count past the sample.
  if (sample < samples_before)
    throw exception_out_of_range();
  const uint64_t chunk = spc == 0 ? 1 : (sample - samples_before) / spc + first;
  return {chunk, (chunk - first) * spc + samples_before};
}

// Chunk numbers start at 1, hence the subtraction and the refusal of 0. The empty case has to come
// first, since back() needs at least one element; a number past the table takes the last offset.
uint64_t mp4track::chunk_offset(uint64_t chunk) const {
  if (chunk_offsets.empty())
    return 8;
  if (chunk > chunk_offsets.size())
    return chunk_offsets.back();
  if (chunk == 0)
    throw exception_out_of_range();
  return chunk_offsets[chunk - 1];
}

// Sums the sizes of samples first up to, but not including, end. With a table, end must itself be
// an existing sample, which suits the callers: they pass the sample whose position they want.
uint64_t mp4track::bytes_between(uint64_t first, uint64_t end) const {
  if (end < first)
    throw exception_out_of_range();
  if (constant_sample_size != 0)
    return (end - first) * constant_sample_size;
  if (sample_sizes.empty())
    throw exception("Track contains no readable frames");
  if (end >= sample_sizes.size())
    throw exception_out_of_range();
  uint64_t total = 0;
  for (uint64_t i = first; i < end; ++i)
    total += sample_sizes[i];
  return total;
}

// Only chunks have stored offsets, so a sample's place is its chunk's offset plus the sizes of the
// samples ahead of it in that chunk.
uint64_t mp4track::sample_offset(uint64_t sample) const {
  uint64_t entry = 0;
  uint64_t before = 0;
  const chunk_position where = find_chunk(sample, entry, before);
  return chunk_offset(where.chunk) + bytes_between(where.first_sample, sample);
}

// The capacity is checked before the reader is moved or the buffer written. The reader is left
// after the sample, not put back to its earlier position.
uint32_t mp4track::read_sample(uint64_t sample, file_reader& reader, void* buffer, uint64_t capacity) const {
  const uint32_t size = sample_size(sample);
  if (capacity < size)
    throw exception("passed buffer too small");
  reader.seek(sample_offset(sample));
  if (reader.read(buffer, size) != size)
    throw exception("frame data incomplete");
  return size;
}

// Widening before the multiplication keeps the product of two 32-bit values from wrapping.
uint64_t mp4track::total_sample_bytes() const {
  if (constant_sample_size != 0)
    return static_cast<uint64_t>(constant_sample_size) * sample_count;
  uint64_t total = 0;
  for (uint32_t size : sample_sizes)
    total += size;
  return total;
}

uint64_t mp4track::stts_duration() const {
  uint64_t total = 0;
  for (size_t i = 0; i + 1 < time_to_sample.size(); i += 2)
    total += static_cast<uint64_t>(time_to_sample[i]) * time_to_sample[i + 1];
  return total;
}

// With sync samples 0, 10 and 20, sample 13 gives 20 going forward and 10 going back. The
// direction gives way at both ends: past the last one the answer is the last, before the first one
// it is the first. Without a table each sample is its own answer.
uint64_t mp4track::nearest_sync_sample(uint64_t sample, bool forward) const {
  if (sync_samples.empty())
    return sample;
  const auto at_or_after = std::lower_bound(sync_samples.begin(), sync_samples.end(), sample);
  if (at_or_after == sync_samples.end())
    return sync_samples.back();
  if (*at_or_after == sample || forward || at_or_after == sync_samples.begin())
    return *at_or_after;
  return *(at_or_after - 1);
}

// Rebuilds the tables from fragment runs so that the ordinary lookups work on a fragmented file.
// Empty runs are refused because each run becomes a chunk and its first sample supplies the
// offset. Both the run lengths and their total must fit the 32-bit counts stored below, and this
// is checked before a member is changed.
void mp4track::merge_fragments(const std::vector<fragment_run>& runs) {
  uint64_t total = 0;
  for (const fragment_run& run : runs) {
    if (run.empty())
      throw exception_out_of_range();
    if (run.size() > 0xFFFFFFFFu)
      throw exception_overflow();
    total += run.size();
  }
  if (total > 0xFFFFFFFFu)
    throw exception_overflow();
  sample_count = static_cast<uint32_t>(total);

  // One size for every sample (zero sizes ahead of the first real one do not count) is
  // kept as a constant instead of a table.
  uint32_t common = 0;
  bool uniform = true;
  for (const fragment_run& run : runs)
    for (const fragment_sample& s : run) {
      if (common == 0)
        common = s.size;
      else if (s.size != common)
        uniform = false;
    }
  sample_sizes.clear();
  // All-zero sizes also go to the table, since a constant of 0 would mean that a table is in use.
  // Sizes 0, 512, 512 become the constant 512, while 512, 0, 512 need a table.
  if (uniform && common > 0) {
    constant_sample_size = common;
  } else {
    constant_sample_size = 0;
    sample_sizes.reserve(static_cast<size_t>(total));
    for (const fragment_run& run : runs)
      for (const fragment_sample& s : run)
        sample_sizes.push_back(s.size);
  }

  // Equal neighbouring durations are folded into (count, duration) pairs, across run borders too:
  // 100, 100, 50 becomes (2, 100) and (1, 50).
  time_to_sample.clear();
  uint64_t duration_sum = 0;
  uint32_t run_count = 0;
  uint32_t run_delta = 0;
  for (const fragment_run& run : runs)
    for (const fragment_sample& s : run) {
      duration_sum += s.duration;
      if (run_count > 0 && s.duration == run_delta) {
        ++run_count;
        continue;
      }
      if (run_count > 0) {
        time_to_sample.push_back(run_count);
        time_to_sample.push_back(run_delta);
      }
      run_count = 1;
      run_delta = s.duration;
    }
  // No change of duration follows the last group to push it out, so it is written here, unless its
  // duration is 0.
  if (run_count > 0 && run_delta != 0) {
    time_to_sample.push_back(run_count);
    time_to_sample.push_back(run_delta);
  }

  // Each run becomes one chunk with its own entry. Only the first sample's offset is kept; the
  // others are found by adding sizes, so a run's samples have to lie back to back.
  chunk_offsets.clear();
  sample_to_chunk.values.clear();
  uint32_t number = 0;
  for (const fragment_run& run : runs) {
    chunk_offsets.push_back(run.front().offset);
    sample_to_chunk.values.push_back(++number);
    sample_to_chunk.values.push_back(static_cast<uint32_t>(run.size()));
    sample_to_chunk.values.push_back(1);
  }
  sample_to_chunk.count = runs.size();
  media_duration = duration_sum;
}

// ---- the forward cursor -------------------------------------------------------------

namespace {

// The entry of a (count, value) table holding `sample`, with the position inside it.
bool locate(const std::vector<uint32_t>& pairs, uint64_t sample, uint64_t& entry, uint64_t& position,
            uint64_t* time) {
  uint64_t before = 0;
  uint64_t elapsed = 0;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const uint64_t count = pairs[i];
    // The sums are 64-bit, so a table whose 32-bit counts add up past 32 bits is still searched
    // correctly.
    if (sample < before + count) {
      entry = i / 2;
      position = sample - before;
      if (time != nullptr)
        *time = elapsed + position * pairs[i + 1];
      return true;
    }
    before += count;
    elapsed += count * pairs[i + 1];
  }
  // Both fields take the kNone marker, which step keeps and which cursor_info and describe_run
  // test before they index the table.
  entry = sample_cursor::kNone;
  position = sample_cursor::kNone;
  if (time != nullptr)
    *time = 0;
  return false;
}

// One step along a (count, value) table; entries of count 0 are passed over.
void step(const std::vector<uint32_t>& pairs, uint64_t& entry, uint64_t& position) {
  if (entry == sample_cursor::kNone)
    return;
  const uint64_t entries = pairs.size() / 2;
  ++position;
  // The loop, rather than a single test, is what skips empty entries: with counts 2, 0, 3, leaving
  // position 1 of entry 0 lands on position 0 of entry 2.
  while (entry < entries && position >= pairs[2 * entry]) {
    ++entry;
    position = 0;
  }
  if (entry >= entries) {
    entry = sample_cursor::kNone;
    position = sample_cursor::kNone;
  }
}

}  // namespace

// Places the cursor from scratch with a full search of each table. It stores the entry and
// position in both count tables, the resume state of find_chunk, and the byte distance from the
// chunk's start, which are the values cursor_advance then moves by one sample.
void mp4file::cursor_init(sample_cursor& c, uint64_t track, uint64_t sample) const {
  const mp4track& t = track_at(track);
  c = sample_cursor{};
  c.track = track;
  c.sample = sample;
  locate(t.composition_offsets, sample, c.ctts_entry, c.ctts_pos, nullptr);
  locate(t.time_to_sample, sample, c.stts_entry, c.stts_pos, &c.decode_time);
  c.stsc_entry = 0;
  c.stsc_samples_before = 0;
  const mp4track::chunk_position where = t.find_chunk(sample, c.stsc_entry, c.stsc_samples_before);
  c.chunk = where.chunk;
  c.chunk_first_sample = where.first_sample;
  c.chunk_distance = t.bytes_between(where.first_sample, sample);
}

// Moves one sample on without searching from the front. At the last sample it answers false and
// leaves the cursor as it was.
bool mp4file::cursor_advance(sample_cursor& c) const {
  const mp4track& t = track_at(c.track);
  const uint64_t next = c.sample + 1;
  if (next >= t.sample_count)
    return false;
  c.sample = next;
  step(t.composition_offsets, c.ctts_entry, c.ctts_pos);
  if (c.stts_entry != sample_cursor::kNone) {
    if (2 * c.stts_entry + 1 >= t.time_to_sample.size())
      throw exception_out_of_range();
    // The duration added is that of the sample being left, so this must happen before step moves
    // stts_entry.
    c.decode_time += t.time_to_sample[2 * c.stts_entry + 1];
  }
  step(t.time_to_sample, c.stts_entry, c.stts_pos);
  const mp4track::chunk_position where = t.find_chunk(next, c.stsc_entry, c.stsc_samples_before);
  // Inside the same chunk the distance grows by the size of the sample just left. In a new chunk
  // it is counted afresh from that chunk's first sample.
  if (where.first_sample == c.chunk_first_sample)
    c.chunk_distance += t.sample_size(next - 1);
  else
    c.chunk_distance = t.bytes_between(where.first_sample, next);
  c.chunk = where.chunk;
  c.chunk_first_sample = where.first_sample;
  return true;
}

// Reading in order takes the cheap step; other moves, backwards included, search again. The cursor
// must have been through cursor_init, since a matching index returns without looking anything up.
void mp4file::cursor_seek(sample_cursor& c, uint64_t sample) const {
  if (sample == c.sample)
    return;
  if (sample == c.sample + 1) {
    if (!cursor_advance(c))
      throw exception("error advancing iterator");
    return;
  }
  // The track number is passed by value, so it survives cursor_init resetting the cursor it came
  // from.
  cursor_init(c, c.track, sample);
}

sample_info mp4file::cursor_info(const sample_cursor& c) const {
  const mp4track& t = track_at(c.track);
  sample_info info;
  info.timescale = t.media_timescale;
  if (c.stts_entry != sample_cursor::kNone) {
    if (2 * c.stts_entry + 1 >= t.time_to_sample.size())
      throw exception_out_of_range();
    info.duration = t.time_to_sample[2 * c.stts_entry + 1];
    // The composition offset is looked up only for a sample that has a timing entry.
    if (c.ctts_entry != sample_cursor::kNone) {
      if (2 * c.ctts_entry + 1 >= t.composition_offsets.size())
        throw exception_out_of_range();
      info.composition_offset = t.composition_offsets[2 * c.ctts_entry + 1];
    }
    info.composition_time = c.decode_time + info.composition_offset;
  }
  info.offset = t.chunk_offset(c.chunk) + c.chunk_distance;
  info.size = t.sample_size(c.sample);
  return info;
}

// Describes several samples of constant size in one chunk as a single block, with the sample count
// in composition_offset. Without a constant size or timing entry, or with a limit of 0, it falls
// back to one sample, and the count is then 1.
sample_info mp4file::describe_run(const sample_cursor& c, uint64_t byte_limit) const {
  const mp4track& t = track_at(c.track);
  if (t.constant_sample_size == 0 || c.stts_entry == sample_cursor::kNone || byte_limit == 0) {
    sample_info one = cursor_info(c);
    one.composition_offset = 1;
    return one;
  }
  if (2 * c.stts_entry + 1 >= t.time_to_sample.size())
    throw exception_out_of_range();
  const uint64_t delta = t.time_to_sample[2 * c.stts_entry + 1];
  uint64_t available;
  const uint64_t entries = std::min<uint64_t>(t.sample_to_chunk.count, t.sample_to_chunk.values.size() / 3);
  // The entry in force is stsc_entry - 1, as in find_chunk. The block ends with its chunk, because
  // the next chunk may lie elsewhere: a chunk of 1024 samples starting at 1024 leaves 2048 - 1500
  // = 548 for sample 1500.
  if (c.stsc_entry > 0 && c.stsc_entry <= entries) {
    const uint64_t spc = t.sample_to_chunk.values[3 * (c.stsc_entry - 1) + 1];
    const uint64_t end = c.chunk_first_sample + spc;
    available = end > c.sample ? end - c.sample : 1;
  } else {
    available = t.sample_count > c.sample ? t.sample_count - c.sample : 1;
  }
  uint64_t n = available;
  // A limit of all ones means no limit. Otherwise whole samples are counted, and at least one even
  // if it exceeds the limit: 1000 bytes at 4 bytes a sample allow 250.
  if (byte_limit != ~uint64_t{0})
    n = std::min(available, std::max<uint64_t>(1, byte_limit / t.constant_sample_size));
  sample_info run;
  run.duration = static_cast<uint32_t>(n * delta);
  run.composition_time = c.decode_time;
  run.composition_offset = static_cast<uint32_t>(n);
  run.timescale = t.media_timescale;
  run.offset = t.chunk_offset(c.chunk) + c.chunk_distance;
  run.size = static_cast<uint32_t>(n * t.constant_sample_size);
  return run;
}

}  // namespace lib4qv
