// Sample tables: reading the boxes, lookups by index and time, the cursor, fragment runs.
#include <gtest/gtest.h>

#include "Mp4TestSupport.h"
#include "mp4/mp4file.h"
#include "mp4/stream_reader_mem.h"

using namespace mp4test;
using namespace lib4qv;

namespace {

// The payload of a full box (behind its header), as a reader gets it.
template <typename F>
void ReadPayload(const Bytes& box, F read) {
  // Skips the 4-byte size and 4-byte type. The version and flags of a full box stay in, because
  // the read methods consume them themselves.
  stream_reader_mem in(box.data() + 8, box.size() - 8);
  read(in);
}

TEST(Mp4SampleTables, TimeToSampleLookups) {
  mp4track t;
  // Each pair is a sample count and a duration: samples 0 to 2 cover ticks 0 to 3071, and sample 3
  // covers 3072 to 3571.
  ReadPayload(Stts({{3, 1024}, {1, 500}}), [&](stream_reader& in) { t.read_stts(in); });
  EXPECT_EQ(t.sample_count, 4u);
  struct Case {
    uint64_t time;
    uint32_t sample, remainder;
  };
  // The times sit on both sides of each boundary. 3071 is the last tick of sample 2, so its
  // remainder is 3071 - 2 * 1024 = 1023.
  for (const Case& c : {Case{0, 0, 0}, Case{3071, 2, 1023}, Case{3072, 3, 0}, Case{3571, 3, 499}}) {
    const auto at = t.sample_at_time(c.time);
    EXPECT_EQ(at.sample, c.sample) << c.time;
    EXPECT_EQ(at.remainder, c.remainder) << c.time;
  }
  // The end of the track is exclusive: 3572 is the total duration, one tick past the last sample.
  EXPECT_EQ(ErrorOf([&] { t.sample_at_time(3572); }), "array access out of range");
  EXPECT_EQ(t.sample_decode_time(3), 3072u);
  EXPECT_EQ(ErrorOf([&] { t.sample_decode_time(4); }), "array access out of range");
  EXPECT_EQ(t.sample_duration(3), 500u);
  EXPECT_EQ(ErrorOf([&] { t.sample_duration(4); }), "frame index out of range");
  EXPECT_EQ(t.stts_duration(), 3572u);
  // A track takes this table once. A second read fails even though the new table is itself well
  // formed.
  EXPECT_EQ(ErrorOf([&] { ReadPayload(Stts({{1, 1}}), [&](stream_reader& in) { t.read_stts(in); }); }),
            "duplicate stts data");
}

TEST(Mp4SampleTables, ChunkLookupWithTwoEntries) {
  mp4track t;
  // Each triple is the first chunk (counted from 1), the samples per chunk and the description
  // index. Chunks 1 and 2 hold 10 samples each, so chunk 3 starts at sample 20, and the last entry
  // goes on for the chunks behind it: chunk 4 starts at 25.
  ReadPayload(Stsc({{1, 10, 1}, {3, 5, 1}}), [&](stream_reader& in) { t.read_stsc(in); });
  struct Case {
    uint64_t sample, chunk, first;
  };
  for (const Case& c : {Case{0, 1, 0}, Case{19, 2, 10}, Case{20, 3, 20}, Case{27, 4, 25}}) {
    // Reset for each case, so that no lookup depends on where the one before it ended.
    uint64_t entry = 0, before = 0;
    const auto where = t.find_chunk(c.sample, entry, before);
    EXPECT_EQ(where.chunk, c.chunk) << c.sample;
    EXPECT_EQ(where.first_sample, c.first) << c.sample;
  }
}

TEST(Mp4SampleTables, OffsetsWithoutChunkTablesFollowTheSizes) {
  mp4track t;
  t.sample_count = 3;
  t.sample_sizes = {10, 20, 30};
  // With no chunk offsets the samples lie end to end from byte 8, so sample 2 is at 8 + 10 + 20 =
  // 38.
  EXPECT_EQ(t.sample_offset(0), 8u);
  EXPECT_EQ(t.sample_offset(2), 38u);
  EXPECT_EQ(t.total_sample_bytes(), 60u);
  EXPECT_EQ(ErrorOf([&] { t.sample_size(3); }), "array access out of range");
  mp4track empty;
  // A sample count alone, with neither sizes nor chunk offsets, gives nothing to compute an offset
  // from.
  empty.sample_count = 1;
  EXPECT_EQ(ErrorOf([&] { empty.sample_offset(0); }), "Track contains no readable frames");
  // A chunk number past the table takes the last offset; chunk 0 does not exist.
  t.chunk_offsets = {100, 200};
  EXPECT_EQ(t.chunk_offset(5), 200u);
  EXPECT_EQ(ErrorOf([&] { t.chunk_offset(0); }), "array access out of range");
}

TEST(Mp4SampleTables, SyncSamplesAndCompositionOffsets) {
  mp4track t;
  ReadPayload(FullBox("stss", 0, 0, Cat({U32(3), U32(1), U32(5), U32(9)})), [&](stream_reader& in) { t.read_stss(in); });
  // The box counts samples from 1, the track from 0.
  EXPECT_EQ(t.sync_samples, (std::vector<uint32_t>{0, 4, 8}));
  EXPECT_EQ(t.nearest_sync_sample(4, false), 4u);
  // Sample 6 lies between the sync samples 4 and 8: false picks the one before, true the one
  // after.
  EXPECT_EQ(t.nearest_sync_sample(6, false), 4u);
  EXPECT_EQ(t.nearest_sync_sample(6, true), 8u);
  EXPECT_EQ(t.nearest_sync_sample(20, false), 8u);
  // The numbers must rise strictly, and 0 has no place in a count from 1.
  for (const Bytes& bad : {Cat({U32(2), U32(1), U32(1)}), Cat({U32(1), U32(0)})}) {
    mp4track u;
    EXPECT_EQ(ErrorOf([&] { ReadPayload(FullBox("stss", 0, 0, bad), [&](stream_reader& in) { u.read_stss(in); }); }),
              "invalid stss data");
  }
  // Samples 0 and 1 get offset 7 and sample 2 gets 9. Samples behind the last entry get 0 instead
  // of an error.
  ReadPayload(FullBox("ctts", 0, 0, Cat({U32(2), U32(2), U32(7), U32(1), U32(9)})),
              [&](stream_reader& in) { t.read_ctts(in); });
  EXPECT_EQ(t.sample_composition_offset(1), 7u);
  EXPECT_EQ(t.sample_composition_offset(2), 9u);
  EXPECT_EQ(t.sample_composition_offset(3), 0u);
  EXPECT_EQ(ErrorOf([&] { ReadPayload(FullBox("ctts", 0, 0, U32(0)), [&](stream_reader& in) { t.read_ctts(in); }); }),
            "duplicate ctts data");
}

TEST(Mp4SampleTables, CompactSizes) {
  mp4track t;
  // 4-bit sizes 1, 2, 3 in two bytes.
  ReadPayload(Box("stz2", Cat({Zeros(7), U8(4), U32(3), Bytes{0x12, 0x30}})), [&](stream_reader& in) { t.read_stz2(in); });
  EXPECT_EQ(t.sample_sizes, (std::vector<uint32_t>{1, 2, 3}));
  // A count the box cannot hold fails before anything is allocated.
  mp4track u;
  // Version and flags, constant size 0 (so a size per sample must follow), then a count with no
  // entries behind it. There is no box header here, so the reader is built directly.
  const Bytes lie = Cat({U32(0), U32(0), U32(0x40000000)});
  stream_reader_mem in(lie.data(), lie.size());
  EXPECT_EQ(ErrorOf([&] { u.read_stsz(in); }), "invalid or incomplete data");
  EXPECT_TRUE(u.sample_sizes.empty());
}

// A track of 12 samples with sizes 1..12 in chunks of 5, 5 and 2, with a composition table.
mp4file CursorFile() {
  mp4file f;
  auto t = std::make_shared<mp4track>();
  t->media_timescale = 1000;
  // The entry with count 0 in the middle covers no sample. The cursor has to step over it between
  // samples 3 and 4 and never report its duration of 99.
  ReadPayload(Stts({{4, 10}, {0, 99}, {8, 20}}), [&](stream_reader& in) { t->read_stts(in); });
  ReadPayload(Stsc({{1, 5, 1}, {3, 2, 1}}), [&](stream_reader& in) { t->read_stsc(in); });
  ReadPayload(Stco({1000, 2000, 3000}), [&](stream_reader& in) { t->read_stco(in); });
  std::vector<uint32_t> sizes;
  for (uint32_t i = 1; i <= 12; ++i) sizes.push_back(i);
  ReadPayload(Stsz(0, sizes), [&](stream_reader& in) { t->read_stsz(in); });
  // The runs of 3 and 9 break at sample 3, one sample before the duration changes, so the cursor
  // must track the two tables separately.
  ReadPayload(FullBox("ctts", 0, 0, Cat({U32(2), U32(3), U32(5), U32(9), U32(6)})),
              [&](stream_reader& in) { t->read_ctts(in); });
  f.tracks.push_back(t);
  return f;
}

TEST(Mp4SampleTables, CursorAgreesWithLookupsByIndex) {
  const mp4file f = CursorFile();
  sample_cursor c;
  f.cursor_init(c, 0, 0);
  // The cursor already stands on sample 0 after cursor_init, hence the do loop. The failing
  // advance at the end leaves it on sample 11, after 12 rounds.
  uint64_t steps = 0;
  do {
    const uint64_t i = c.sample;
    const sample_info info = f.cursor_info(c);
    EXPECT_EQ(info.offset, f.sample_offset(0, i)) << i;
    EXPECT_EQ(info.size, f.sample_size(0, i)) << i;
    EXPECT_EQ(info.duration, f.sample_duration(0, i)) << i;
    EXPECT_EQ(info.composition_offset, f.sample_composition_offset(0, i)) << i;
    // For sample 4 this is 4 * 10 + 6 = 46.
    EXPECT_EQ(info.composition_time, f.sample_decode_time(0, i) + info.composition_offset) << i;
    EXPECT_EQ(info.timescale, 1000u);
    // A cursor started anywhere says the same.
    sample_cursor fresh;
    f.cursor_init(fresh, 0, i);
    EXPECT_EQ(f.cursor_info(fresh).offset, info.offset) << i;
    ++steps;
  } while (f.cursor_advance(c));
  EXPECT_EQ(steps, 12u);
  EXPECT_EQ(c.sample, 11u);
  EXPECT_EQ(f.sample_offset(0, 5), 2000u);
  // Sample 11 is the second in chunk 3, behind sample 10 with its 11 bytes.
  EXPECT_EQ(f.sample_offset(0, 11), 3000u + 11);

  sample_cursor s;
  f.cursor_init(s, 0, 3);
  // The seeks go to the last sample of chunk 1, then of chunk 2, then of the track; one further is
  // an error.
  f.cursor_seek(s, 4);
  EXPECT_EQ(s.sample, 4u);
  f.cursor_seek(s, 9);
  EXPECT_EQ(f.cursor_info(s).offset, f.sample_offset(0, 9));
  f.cursor_seek(s, 11);
  EXPECT_EQ(ErrorOf([&] { f.cursor_seek(s, 12); }), "error advancing iterator");
  EXPECT_EQ(ErrorOf([&] { f.cursor_init(s, 1, 0); }), "array access out of range");
}

TEST(Mp4SampleTables, RunsOfConstantSizeSamples) {
  mp4file f;
  auto t = std::make_shared<mp4track>();
  t->media_timescale = 8000;
  ReadPayload(Stts({{10, 1}}), [&](stream_reader& in) { t->read_stts(in); });
  ReadPayload(Stsc({{1, 6, 1}, {2, 4, 1}}), [&](stream_reader& in) { t->read_stsc(in); });
  ReadPayload(Stco({100, 500}), [&](stream_reader& in) { t->read_stco(in); });
  ReadPayload(Stsz(4, {}), [&](stream_reader& in) { t->read_stsz(in); });
  f.tracks.push_back(t);
  sample_cursor c;
  f.cursor_init(c, 0, 2);
  // For a run, composition_offset carries the number of samples, not a time. The run ends with the
  // chunk, and its offset is 100 + 2 * 4 = 108.
  sample_info run = f.describe_run(c, ~uint64_t{0});
  EXPECT_EQ(run.composition_offset, 4u);  // the samples 2 to 5 of the first chunk
  EXPECT_EQ(run.size, 16u);
  EXPECT_EQ(run.offset, 108u);
  EXPECT_EQ(run.duration, 4u);
  // The second argument limits the bytes: 9 hold two whole samples of 4. A limit of 0 still yields
  // one sample.
  run = f.describe_run(c, 9);
  EXPECT_EQ(run.composition_offset, 2u);
  run = f.describe_run(c, 0);
  EXPECT_EQ(run.composition_offset, 1u);
  EXPECT_EQ(run.size, 4u);
}

TEST(Mp4SampleTables, FragmentRunsReplaceTheTables) {
  mp4track t;
  // Each inner list is a run and becomes one chunk; a sample is given as offset, size and
  // duration. The last one has duration 0: it counts as a sample but adds no time-to-sample entry,
  // so the duration stays 2 * 1024 = 2048.
  t.merge_fragments({{{1000, 300, 1024}, {1300, 300, 1024}}, {{5000, 300, 0}}});
  EXPECT_EQ(t.sample_count, 3u);
  EXPECT_EQ(t.constant_sample_size, 300u);
  EXPECT_TRUE(t.sample_sizes.empty());
  EXPECT_EQ(t.time_to_sample, (std::vector<uint32_t>{2, 1024}));
  EXPECT_EQ(t.chunk_offsets, (std::vector<uint64_t>{1000, 5000}));
  EXPECT_EQ(t.sample_to_chunk.values, (std::vector<uint32_t>{1, 2, 1, 2, 1, 1}));
  EXPECT_EQ(t.media_duration, 2048u);
  EXPECT_EQ(t.sample_offset(2), 5000u);

  mp4track u;
  // The sizes 7 and 9 differ, so the list is kept and the constant size stays 0.
  u.merge_fragments({{{10, 0, 5}, {10, 7, 5}, {17, 9, 6}}});
  EXPECT_EQ(u.constant_sample_size, 0u);
  EXPECT_EQ(u.sample_sizes, (std::vector<uint32_t>{0, 7, 9}));
  EXPECT_EQ(u.time_to_sample, (std::vector<uint32_t>{2, 5, 1, 6}));
  mp4track zeros;
  zeros.merge_fragments({{{10, 0, 5}, {10, 4, 5}, {14, 4, 5}}});
  EXPECT_EQ(zeros.constant_sample_size, 4u);

  mp4track v;
  EXPECT_EQ(ErrorOf([&] { v.merge_fragments({{}}); }), "array access out of range");
}

TEST(Mp4SampleTables, ReadSample) {
  mp4track t;
  t.sample_count = 2;
  t.sample_sizes = {4, 6};
  t.chunk_offsets = {2};
  // The only chunk starts at byte 2, so sample 0 is bytes 2 to 5. Sample 1 needs 6 bytes from byte
  // 6, but the file has 5 left.
  MemoryFile file(Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  uint8_t buffer[8];
  EXPECT_EQ(t.read_sample(0, file, buffer, 4), 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  // Sample 1 would also run past the end of the file; the error shows that the buffer size is
  // checked first.
  EXPECT_EQ(ErrorOf([&] { t.read_sample(1, file, buffer, 5); }), "passed buffer too small");
  EXPECT_EQ(ErrorOf([&] { t.read_sample(1, file, buffer, 8); }), "frame data incomplete");
}

}  // namespace
