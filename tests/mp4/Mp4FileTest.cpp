// The top-level walk, the movie tree, the duration rules and fragments, over files built
// byte by byte.
#include <gtest/gtest.h>

#include "Mp4TestSupport.h"
#include "mp4/mp4file.h"

using namespace mp4test;
using namespace lib4qv;

namespace {

std::string Open(const Bytes& bytes, mp4file& model, bool seekable = true) {
  MemoryFile file(bytes);
  return ErrorOf([&] { model.open(file, seekable, kOptionAll); });
}

std::string OpenError(const Bytes& bytes, bool seekable = true) {
  mp4file model;
  return Open(bytes, model, seekable);
}

// Replaces the first occurrence of `from` with `to` (same length).
Bytes Patch(Bytes bytes, const Bytes& from, const Bytes& to) {
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  EXPECT_NE(at, bytes.end());
  if (at != bytes.end()) std::copy(to.begin(), to.end(), at);
  return bytes;
}

TEST(Mp4File, OpensEitherLayout) {
  for (bool atEnd : {false, true}) {
    SCOPED_TRACE(atEnd);
    MovieSpec spec;
    spec.moovAtEnd = atEnd;
    const Bytes bytes = Movie(spec);
    mp4file m;
    ASSERT_EQ(Open(bytes, m), "");
    ASSERT_EQ(m.track_count(), 1u);
    EXPECT_EQ(m.track_codec(0), kCodecMP4A);
    EXPECT_EQ(m.timescale, 1000u);
    EXPECT_EQ(m.walked_size, bytes.size());
    // Three samples of 1024 ticks at 44100 Hz, in movie ticks of 1/1000 s.
    EXPECT_EQ(m.duration, 70u);
    EXPECT_EQ(m.tracks[0]->media_duration, 3072u);
    const uint64_t first = m.sample_offset(0, 0);
    EXPECT_EQ(bytes[first], 1);
    EXPECT_EQ(m.sample_offset(0, 2), first + 300);
    EXPECT_EQ(bytes[m.sample_offset(0, 2)], 3);
    const audio_info info = m.track_audio_info(0);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(m.moov_offset, atEnd ? bytes.size() - m.moov_size : Ftyp().size());
    EXPECT_EQ(ErrorOf([&] { m.track_codec(1); }), "array access out of range");
    EXPECT_EQ(m.find_track(kCodecMP4A), (std::pair<bool, uint64_t>{true, 0}));
    EXPECT_FALSE(m.find_track(kCodecALAC).first);
  }
}

TEST(Mp4File, StreamsOnlyFilesWithTheMovieFirst) {
  MovieSpec spec;
  EXPECT_EQ(OpenError(Movie(spec), false), "");
  spec.moovAtEnd = true;
  EXPECT_EQ(OpenError(Movie(spec), false), "attempting to stream a non-optimized file");
}

TEST(Mp4File, StructuralErrors) {
  const Bytes good = Movie(MovieSpec{});
  const Bytes moov = Box("moov", Mvhd(1000, 0));
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {"no movie box", Cat({Ftyp(), Box("mdat", Zeros(4))}), "moov box not found"},
      {"two movie boxes", Cat({good, Box("moov", {})}), "duplicate moov box"},
      {"no movie header", Cat({Ftyp(), Box("moov", Trak(Stts({{1, 1024}})))}), "invalid or missing mvhd data"},
      {"movie header of version 2", Cat({Ftyp(), Box("moov", FullBox("mvhd", 2, 0, Zeros(96)))}), "unknown mvhd version"},
      {"media header of version 2",
       Cat({Ftyp(), Box("moov", Cat({Mvhd(1000, 0), Box("trak", Box("mdia", FullBox("mdhd", 2, 0, Zeros(20))))}))}),
       "unknown mdhd version"},
      {"media time scale 0", Cat({Ftyp(), Box("moov", Cat({Mvhd(1000, 0), Trak(Stts({{1, 1}}), 0)}))}),
       "invalid time scale value"},
      {"track without media header", Cat({Ftyp(), Box("moov", Cat({Mvhd(1000, 0), Box("trak", {})}))}),
       "Invalid track time scale"},
      {"no duration anywhere", Cat({Ftyp(), Box("moov", Cat({Mvhd(1000, 0), Trak({})}))}),
       "could not determine file duration"},
      {"a 0-sized child", Cat({Ftyp(), Box("moov", Cat({Mvhd(1000, 0), BoxSized(0, "trak", Zeros(8))}))}),
       "invalid box/atom header"},
      // A movie box nested in itself is an unknown child of the outer one: no header there.
      {"a movie box inside a movie box", Cat({Ftyp(), Box("moov", moov)}), "invalid or missing mvhd data"},
      {"a 0-sized box ends the walk", Cat({Ftyp(), BoxSized(0, "free", Zeros(8)), moov}), "moov box not found"},
      {"cut inside a box before the media data", Cat({Ftyp(), BoxSized(100, "free", Zeros(8))}),
       "invalid or incomplete data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OpenError(c.bytes), c.error);
  }
}

TEST(Mp4File, DurationRulesAndEditLists) {
  MovieSpec spec;
  spec.movieDuration = 5000;
  spec.trakExtra = Box("edts", FullBox("elst", 0, 0, Cat({U32(1), U32(69), U32(2112), U32(0x00010000)})));
  mp4file m;
  ASSERT_EQ(Open(Movie(spec), m), "");
  EXPECT_EQ(m.duration, 5000u);
  EXPECT_EQ(m.tracks[0]->edit_duration, 69u);
  EXPECT_EQ(m.tracks[0]->edit_media_time, 2112u);
  const auto edit = m.track_edit_seconds(0);
  EXPECT_DOUBLE_EQ(edit.first, 2112.0 / 44100);

  // Two entries: the edit fields stay 0.
  spec.trakExtra = Box("edts", FullBox("elst", 0, 0, Cat({U32(2), U32(1), U32(2), U32(0x00010000), U32(1), U32(2),
                                                          U32(0x00010000)})));
  mp4file two;
  ASSERT_EQ(Open(Movie(spec), two), "");
  EXPECT_EQ(two.tracks[0]->edit_media_time, 0u);

  // An unset media duration stays unset: the table's sum does not replace it.
  const Bytes unset = Patch(Movie(MovieSpec{}), Mdhd(44100, 0), Mdhd(44100, 0xFFFFFFFF));
  mp4file u;
  ASSERT_EQ(Open(unset, u), "");
  EXPECT_EQ(u.tracks[0]->media_duration, mp4file::kUnset);
}

TEST(Mp4File, ChapterTrackReference) {
  MovieSpec spec;
  spec.trakExtra = Box("tref", Box("chap", U32(2)));
  mp4file m;
  ASSERT_EQ(Open(Movie(spec), m), "");
  EXPECT_EQ(m.tracks[0]->chapter_track_id, 2u);
}

TEST(Mp4File, CutFiles) {
  const Bytes whole = Movie(MovieSpec{});
  mp4file m;
  ASSERT_EQ(Open(whole, m), "");
  const size_t media = m.moov_offset + m.moov_size;
  // Inside the media data: opens, the samples past the cut just cannot be read.
  mp4file cut;
  ASSERT_EQ(Open(Bytes(whole.begin(), whole.begin() + media + 150), cut), "");
  MemoryFile file(Bytes(whole.begin(), whole.begin() + media + 150));
  uint8_t buffer[300];
  EXPECT_EQ(cut.read_sample(0, 0, file, buffer, sizeof buffer), 100u);
  EXPECT_EQ(ErrorOf([&] { cut.read_sample(0, 1, file, buffer, sizeof buffer); }), "frame data incomplete");
  // Before the media data, or inside the movie box: incomplete.
  for (size_t at : {size_t(12), size_t(m.moov_offset + 20), media - 1, media, media + 4}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(OpenError(Bytes(whole.begin(), whole.begin() + at)), "invalid or incomplete data");
  }
  // Less than a header is no box at all.
  EXPECT_EQ(OpenError(Bytes(whole.begin(), whole.begin() + 4)), "moov box not found");
}

// A movie box whose stated size passes the end of the file is cut short, not trusted: its
// tables would otherwise be bounded only by the claimed size.
TEST(Mp4File, MovieBoxLargerThanTheFileIsIncomplete) {
  Bytes bytes = Movie(MovieSpec{});
  mp4file m;
  ASSERT_EQ(Open(bytes, m), "");
  const uint32_t size = uint32_t(m.moov_size);
  EXPECT_EQ(OpenError(Patch(bytes, Cat({U32(size), Text("moov")}), Cat({U32(size + 5000), Text("moov")}))),
            "invalid or incomplete data");
  // The same with a 64-bit size far past the end and a table that claims a billion entries.
  const Bytes huge = Cat({Ftyp(), U32(1), Text("moov"), U64(uint64_t(1) << 40), Mvhd(1000, 0),
                          Trak(Cat({Stts({{1, 1}}), FullBox("stsz", 0, 0, Cat({U32(0), U32(0x40000000)}))}))});
  EXPECT_EQ(OpenError(huge), "invalid or incomplete data");
  // A table count larger than its box fails before the table is allocated.
  const Bytes bigCount = Cat({Ftyp(), Box("moov", Cat({Mvhd(1000, 0), Trak(Cat({Stts({{1, 1}}),
                                                                                 FullBox("stsz", 0, 0, Cat({U32(0), U32(0x40000000), U32(1)}))}))}))});
  EXPECT_EQ(OpenError(bigCount), "invalid or incomplete data");
}

// ---- fragments ------------------------------------------------------------------------

Bytes Trex(uint32_t id, uint32_t duration, uint32_t size) {
  return FullBox("trex", 0, 0, Cat({U32(id), U32(1), U32(duration), U32(size), U32(0)}));
}
Bytes Tfhd(uint32_t id) { return FullBox("tfhd", 0, 0x020000, U32(id)); }
// A run with per-sample durations and sizes.
Bytes Trun(int32_t dataOffset, const std::vector<std::pair<uint32_t, uint32_t>>& samples) {
  Bytes p = Cat({U32(uint32_t(samples.size())), U32(uint32_t(dataOffset))});
  for (auto [duration, size] : samples) p = Cat({p, U32(duration), U32(size)});
  return FullBox("trun", 0, 0x301, p);
}

Bytes FragmentedMovie(const Bytes& traf, uint32_t tracks = 2) {
  Bytes traks;
  for (uint32_t i = 0; i < tracks; ++i)
    traks = Cat({traks, Trak(Cat({Stsd(AudioEntry("mp4a", 2, 16, 44100, Esds({0x12, 0x10}))), Stts({}), Stsc({}),
                                  Stsz(0, {}), Stco({})}))});
  const Bytes moov = Box("moov", Cat({Mvhd(1000, 0), traks, Box("mvex", Cat({Trex(1, 1024, 0), Trex(3, 1024, 0)}))}));
  return Cat({Ftyp(), moov, Box("moof", Cat({FullBox("mfhd", 0, 0, U32(1)), traf})), Box("mdat", Zeros(2000))});
}

TEST(Mp4File, FragmentsGoToTheTrackOfTheirId) {
  // Track ID 1 is the first track; ID 3 would be a third track and is dropped.
  const Bytes traf = Cat({Box("traf", Cat({Tfhd(1), Trun(200, {{1024, 300}, {1024, 300}, {512, 10}})})),
                          Box("traf", Cat({Tfhd(3), Trun(1000, {{1024, 7}})}))});
  const Bytes bytes = FragmentedMovie(traf);
  mp4file m;
  ASSERT_EQ(Open(bytes, m), "");
  ASSERT_EQ(m.track_count(), 2u);
  const mp4track& first = *m.tracks[0];
  EXPECT_EQ(first.sample_count, 3u);
  EXPECT_EQ(first.sample_sizes, (std::vector<uint32_t>{300, 300, 10}));
  EXPECT_EQ(first.media_duration, 2560u);
  // Data offsets count from the start of the fragment box.
  EXPECT_EQ(m.sample_offset(0, 0), m.moov_offset + m.moov_size + 200);
  EXPECT_EQ(m.sample_offset(0, 2), m.moov_offset + m.moov_size + 800);
  EXPECT_EQ(m.tracks[1]->sample_count, 0u);
  EXPECT_TRUE(m.trex_defaults.empty());
  EXPECT_TRUE(m.fragment_runs.empty());
}

TEST(Mp4File, FragmentErrors) {
  struct Case {
    const char* what;
    Bytes traf;
    const char* error;
  };
  const Case cases[] = {
      {"unknown track ID", Box("traf", Tfhd(2)), "Invalid track ID"},
      {"run ahead of its header", Box("traf", Trun(0, {{1, 1}})), "Got trun, expected tfhd first"},
      {"run with more sizes than its box holds",
       Box("traf", Cat({Tfhd(1), FullBox("trun", 0, 0x200, Cat({U32(1000000), U32(4)}))})), "invalid or incomplete data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OpenError(FragmentedMovie(c.traf)), c.error);
  }
}

// A run without per-sample fields has nothing in its box that bounds its count; its samples
// take their default size in the file, so more of them than the file has bytes cannot be.
TEST(Mp4File, RunCountWithoutSampleFieldsIsBoundByTheFile) {
  const Bytes traf = Box("traf", Cat({FullBox("tfhd", 0, 0x020010, Cat({U32(1), U32(4)})),
                                      FullBox("trun", 0, 0, U32(0xFFFFFFFF))}));
  EXPECT_EQ(OpenError(FragmentedMovie(traf)), "invalid or incomplete data");
  // A count the file can hold is taken.
  const Bytes fits = Box("traf", Cat({FullBox("tfhd", 0, 0x020010, Cat({U32(1), U32(4)})), FullBox("trun", 0, 0, U32(100))}));
  mp4file m;
  ASSERT_EQ(Open(FragmentedMovie(fits), m), "");
  EXPECT_EQ(m.tracks[0]->sample_count, 100u);
  EXPECT_EQ(m.tracks[0]->constant_sample_size, 4u);
}

TEST(Mp4File, MovieBoxBytes) {
  MovieSpec spec;
  spec.moovExtra = Box("udta", Box("meta", Zeros(4)));
  const Bytes bytes = Movie(spec);
  MemoryFile file(bytes);
  EXPECT_EQ(extract_udta(file, true), Box("meta", Zeros(4)));
  mp4file m;
  ASSERT_EQ(Open(bytes, m), "");
  const Bytes payload = read_moov_payload(file, true);
  EXPECT_EQ(payload.size(), m.moov_size - 8);
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), Bytes(bytes.begin() + m.moov_offset + 8, bytes.begin() + m.moov_offset + 12));

  spec.moovExtra = Cat({Box("udta", {}), Box("udta", {})});
  MemoryFile twice(Movie(spec));
  EXPECT_EQ(ErrorOf([&] { extract_udta(twice, true); }), "duplicate udta box");
  MemoryFile none(Cat({Ftyp(), Box("mdat", {})}));
  EXPECT_EQ(ErrorOf([&] { extract_udta(none, true); }), "moov box not found");
  EXPECT_EQ(ErrorOf([&] { read_moov_payload(none, true); }), "moov box not found");
  MemoryFile two(Cat({Movie(MovieSpec{}), Box("moov", {})}));
  EXPECT_EQ(ErrorOf([&] { read_moov_payload(two, true); }), "duplicate moov box");
  spec.moovAtEnd = true;
  spec.moovExtra = {};
  MemoryFile late(Movie(spec));
  EXPECT_EQ(ErrorOf([&] { extract_udta(late, false); }), "attempting to stream a non-optimized file");
}

}  // namespace
