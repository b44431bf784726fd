// The item mapping, gapless data and track list of the file model, the movie-box writers
// (layouts, chunk offsets, refusals, and a crash after any single write), the atom scanner
// and the M4A item list reader and writer, on files built byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "Mp4TestSupport.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "mp4/clM4AAtomList.h"
#include "mp4/clM4AHandler.h"
#include "mp4/clM4ATagReader.h"
#include "mp4/clM4ATagWriter.h"
#include "mp4/mp4file.h"
#include "mp4/tag_writer.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

using namespace mp4test;

namespace {

// A file in memory that can be written; with a write budget it "crashes" (throws) at the
// write that passes it, keeping what was written before.
class MemoryRW : public lib4qv::file_reader_writer {
public:
  explicit MemoryRW(Bytes b = {}) : bytes(std::move(b)) {}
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
    ++truncates;
    bytes.resize(n);
  }
  void write(const void* d, size_t n) override {
    spend();
    ++writes;
    if (pos + n > bytes.size()) bytes.resize(pos + n);
    std::memcpy(bytes.data() + pos, d, n);
    pos += n;
  }
  Bytes bytes;
  uint64_t pos = 0;
  int budget = -1;
  int writes = 0;
  int truncates = 0;

private:
  void spend() {
    if (budget == 0) throw std::runtime_error("crash");
    if (budget > 0) --budget;
  }
};

class MemoryServer : public lib4qv::temporary_file_server {
public:
  lib4qv::file_reader_writer& provide() override {
    provided = true;
    return temp;
  }
  MemoryRW temp;
  bool provided = false;
};

Bytes Data(const char* type, uint32_t dataType, const Bytes& value) {
  return Box("data", Cat({U32(dataType), U32(0), value}));
}
Bytes Item(const Bytes& type, const Bytes& children) {
  return Cat({U32(uint32_t(children.size() + 8)), type, children});
}
Bytes C(const char* rest) { return Cat({U8(0xA9), Text(rest)}); }
Bytes Freeform(const char* mean, const char* name, const char* value) {
  return Item(Text("----"), Cat({FullBox("mean", 0, 0, Text(mean)), FullBox("name", 0, 0, Text(name)),
                                 Data("data", 1, Text(value))}));
}
Bytes Udta(const Bytes& items, const Bytes& more = {}) {
  return Box("udta", Cat({FullBox("meta", 0, 0, Cat({Box("hdlr", Zeros(25)), Box("ilst", items)})), more}));
}

lib4qv::mp4file Open(const Bytes& bytes) {
  MemoryFile f(bytes);
  lib4qv::mp4file m;
  m.open(f, true, lib4qv::kOptionAll);
  return m;
}

// Every sample of the first track, read through the model.
std::vector<Bytes> Samples(const Bytes& file) {
  MemoryFile f(file);
  lib4qv::mp4file m;
  m.open(f, true, lib4qv::kOptionAll);
  std::vector<Bytes> out;
  for (uint64_t i = 0; i < m.tracks[0]->sample_count; ++i) {
    Bytes s(m.sample_size(0, i));
    m.read_sample(0, i, f, s.data(), s.size());
    out.push_back(s);
  }
  return out;
}

const std::string kSmpb = " 00000000 00000840 000001CA 00000000003F31F6 00000000 00000000";

TEST(Mp4ItemMapping, ItemsKeysValuesAndOtherItems) {
  MovieSpec spec;
  spec.moovExtra = Udta(Cat({
      Item(C("ART"), Data("data", 1, Text("A"))),
      Item(C("ART"), Data("data", 1, Text("B"))),
      Freeform("com.apple.iTunes", "iTunSMPB", "first"),
      Freeform("com.apple.iTunes", "iTunSMPB", kSmpb.c_str()),
      Item(Text("trkn"), Data("data", 0, Cat({U16(0), U16(0), U16(10), U16(0)}))),
      Item(Text("tmpo"), Data("data", 21, U16(120))),
      Item(C("day"), Data("data", 1, Text("2019-05-01T00:00:00Z"))),
      Freeform("com.apple.iTunes", "cdec", "enc"),
      Freeform("com.example", "x", "y"),
      Item(C("cmt"), Data("data", 1, Cat({Text("a"), U8(0), Text("b")}))),
      Item(Text("gnre"), Data("data", 0, U16(18))),
      Item(Text("covr"), Cat({Data("data", 13, Text("JPEGDATA")), Data("data", 14, Text("PNG"))})),
  }));
  const lib4qv::mp4file m = Open(Movie(spec));
  ASSERT_TRUE(m.meta.present);
  const auto& items = m.meta.items;
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), items.at("artist").values);
  EXPECT_EQ((std::vector<std::string>{kSmpb}), items.at("ITUNSMPB").values);
  EXPECT_EQ("0", items.at("track").values.at(0));
  EXPECT_EQ("10", items.at("totaltracks").values.at(0));
  EXPECT_EQ("00120 BPM", items.at("tempo").values.at(0));
  EXPECT_EQ("2019-05-01", items.at("year").values.at(0));
  EXPECT_EQ("enc", items.at("codec").values.at(0));
  EXPECT_EQ("Rock", items.at("genre").values.at(0));
  EXPECT_EQ(0u, items.count("comment"));
  ASSERT_EQ(2u, m.meta.other_items.size());  // the foreign freeform item and the comment with a zero byte
  EXPECT_EQ(lib4qv::fourcc("----"), m.meta.other_items[0].type);
  ASSERT_EQ(2u, m.meta.covers.size());
  EXPECT_EQ("front cover", *m.meta.covers[0].name);
  EXPECT_EQ(Text("PNG"), m.meta.covers[1].bytes);
  EXPECT_TRUE(lib4qv::has_cover(m.covers, "BACK COVER", 0));
}

// Tags never decide whether the audio opens: an oversized picture, a damaged item or a
// damaged item list is skipped with a warning, and what can be read is.
TEST(Mp4ItemMapping, DamagedOrOversizedItemsAreSkippedWithAWarning) {
  struct Case {
    const char* what;
    Bytes udta;
    std::vector<std::string> artists;
    size_t covers;
    bool warned;
  };
  const Bytes before = Item(C("ART"), Data("data", 1, Text("A")));
  const Bytes after = Item(C("ART"), Data("data", 1, Text("B")));
  // An item whose data child states a size below its own header.
  const Bytes broken = Item(C("nam"), Cat({U32(3), Text("data"), Zeros(8)}));
  // QuickTime's "meta" without version and flags.
  const Bytes plainMeta =
      Box("udta", Box("meta", Cat({Box("hdlr", Zeros(25)), Box("ilst", Cat({before, after}))})));
  const Case cases[] = {
      {"oversized cover", Udta(Cat({before, Item(Text("covr"), Data("data", 13, Zeros(16777217))), after})),
       {"A", "B"}, 0, true},
      {"oversized cover among good ones",
       Udta(Cat({Item(Text("covr"), Cat({Data("data", 13, Text("JPEG")), Data("data", 13, Zeros(16777217))})),
                 before})),
       {"A"}, 1, true},
      {"damaged item", Udta(Cat({before, broken, after})), {"A", "B"}, 0, true},
      {"damaged list", Udta(Cat({before, U32(4), Text("junk")})), {"A"}, 0, true},
      {"plain meta box", plainMeta, {"A", "B"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieSpec spec;
    spec.moovExtra = c.udta;
    const Bytes file = Movie(spec);
    lib4qv::mp4file m;
    ASSERT_EQ("", ErrorOf([&] { m = Open(file); }));
    ASSERT_EQ(1u, m.track_count());
    EXPECT_EQ(Samples(file).size(), 3u);
    const auto found = m.meta.items.find("artist");
    EXPECT_EQ(c.artists, found == m.meta.items.end() ? std::vector<std::string>() : found->second.values);
    EXPECT_EQ(c.covers, m.meta.covers.size());
    EXPECT_EQ(c.warned, !m.meta.warnings.empty());
  }
}

TEST(Mp4TrackList, GaplessEditListAndDurations) {
  // 3 samples of 1024 at 44100: the durations give the end.
  EXPECT_EQ(lib4qv::to_ticks_100ns(3072, 44100), Open(Movie({})).track_list_stop(0));

  MovieSpec gapless;
  gapless.moovExtra = Udta(Freeform("com.apple.iTunes", "iTunSMPB", kSmpb.c_str()));
  lib4qv::mp4file m = Open(Movie(gapless));
  EXPECT_EQ(478912u, m.track_list_start(0));
  EXPECT_EQ(939607710u, m.track_list_stop(0));
  EXPECT_EQ(1u, m.track_list_count());

  MovieSpec zeroCount;
  zeroCount.moovExtra = Udta(Freeform("com.apple.iTunes", "iTunSMPB", " 0 840 0 0"));
  EXPECT_EQ(0u, Open(Movie(zeroCount)).track_list_start(0));

  // A single edit at a movie time scale equal to the sample rate.
  MovieSpec edit;
  edit.trakExtra = Box("edts", FullBox("elst", 0, 0, Cat({U32(1), U32(441000), U32(2112), U32(0x10000)})));
  Bytes file = Movie(edit);
  // The movie time scale of the built movie is 1000; make it 44100.
  for (size_t i = 0; i + 4 < file.size(); ++i)
    if (std::memcmp(file.data() + i, "mvhd", 4) == 0) {
      file[i + 16] = 0; file[i + 17] = 0; file[i + 18] = 0xAC; file[i + 19] = 0x44;
      break;
    }
  m = Open(file);
  EXPECT_EQ(478912u, m.track_list_start(0));
  EXPECT_EQ(478912u + 100000000u, m.track_list_stop(0));

  m.track_list_end = lib4qv::mp4file::kUnset;
  EXPECT_EQ("Incomplete chapter information", ErrorOf([&] { m.track_list_stop(0); }));
  EXPECT_EQ("array access out of range", ErrorOf([&] { m.track_list_start(1); }));
}

TEST(Mp4TrackList, NeroChaptersNumberTheirEntries) {
  MovieSpec spec;
  Bytes chpl = Cat({U8(1), U32(0), U32(3)});
  const char* titles[] = {"One", "", "Three"};
  for (int i = 0; i < 3; ++i)
    chpl = Cat({chpl, U64(uint64_t(i) * 10000000), U8(uint8_t(std::strlen(titles[i]))), Text(titles[i])});
  spec.moovExtra = Udta(Item(C("alb"), Data("data", 1, Text("Album"))), Box("chpl", chpl));
  const lib4qv::mp4file m = Open(Movie(spec));
  ASSERT_EQ(3u, m.track_list_count());
  for (uint64_t i = 0; i < 3; ++i) {
    const auto& items = m.track_list_items(i);
    EXPECT_EQ(std::to_string(i + 1), items.at("track").values.at(0));
    EXPECT_EQ("3", items.at("totaltracks").values.at(0));
    EXPECT_EQ("Album", items.at("album").values.at(0));
    EXPECT_EQ(i * 10000000, m.track_list_start(i));
  }
  EXPECT_EQ("Three", m.track_list_items(2).at("title").values.at(0));
  EXPECT_EQ(0u, m.track_list_items(1).count("title"));

  MovieSpec tooMany;
  tooMany.moovExtra = Udta({}, Box("chpl", Cat({U8(0), U32(0), U32(1025)})));
  EXPECT_EQ("invalid chapter count", ErrorOf([&] { Open(Movie(tooMany)); }));
}

// A movie whose track names a text track of `count` samples of 2 zero bytes (empty titles)
// as its chapter track; the samples lie in a free box behind the media.
Bytes ChapterMovie(uint32_t count) {
  auto build = [count](uint32_t offset) {
    MovieSpec spec;
    spec.trakExtra = Box("tref", Box("chap", U32(2)));
    const Bytes stbl = Cat({Stsd(Box("text", Zeros(40))), Stts({{count, 500}}), Stsc({{1, count, 1}}),
                            FullBox("stsz", 0, 0, Cat({U32(2), U32(count)})), Stco({offset})});
    spec.moovExtra = Box("trak", Box("mdia", Cat({Mdhd(1000, 0), Box("minf", Box("stbl", stbl))})));
    return Cat({Movie(spec), Box("free", Zeros(2 * count))});
  };
  const Bytes probe = build(0);
  return build(uint32_t(probe.size() - 2 * count));
}

TEST(Mp4TrackList, ChapterTrackEntriesAndTheirLimit) {
  lib4qv::mp4file m = Open(ChapterMovie(3));
  ASSERT_EQ(3u, m.track_chapters.size());
  ASSERT_EQ(3u, m.track_list_count());
  EXPECT_EQ(5000000u, m.track_list_start(1));
  EXPECT_EQ("2", m.track_list_items(1).at("track").values.at(0));
  // More samples than a chapter list may hold: the track is passed over, the file opens.
  m = Open(ChapterMovie(1025));
  EXPECT_TRUE(m.track_chapters.empty());
  EXPECT_EQ(1u, m.track_list_count());

  // The fuzzer's file (behind its three bytes of choices): a chapter track of millions of
  // samples of constant size.
  std::ifstream in(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/mp4_tag_write-chapter-track-of-millions-of-samples.bin",
                   std::ios::binary);
  const Bytes input((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(input.size(), 3u);
  try {
    m = Open(Bytes(input.begin() + 3, input.end()));
    EXPECT_LE(m.track_chapters.size(), 1024u);
  } catch (const lib4qv::exception&) {
  }
}

// ftyp, moov, [free], mdat as Movie builds it, with a free box of `pad` bytes after moov.
Bytes WithFree(const MovieSpec& spec, uint32_t pad) {
  Bytes plain = Movie(spec);
  if (pad == 0) return plain;
  MovieSpec shifted = spec;
  const Bytes ftyp = Ftyp();
  // Rebuild with the chunk offset moved by the free box.
  Bytes file = Movie(shifted);
  const size_t moovEnd = ftyp.size() + lib4qv::be32_at(file.data() + ftyp.size());
  Bytes out(file.begin(), file.begin() + std::ptrdiff_t(moovEnd));
  out = Cat({out, Box("free", Zeros(pad - 8)), Bytes(file.begin() + std::ptrdiff_t(moovEnd), file.end())});
  for (size_t i = 0; i + 4 < out.size(); ++i)
    if (std::memcmp(out.data() + i, "stco", 4) == 0) {
      const uint32_t old = lib4qv::be32_at(out.data() + i + 12);
      const Bytes moved = U32(old + pad);
      std::copy(moved.begin(), moved.end(), out.begin() + std::ptrdiff_t(i + 12));
      break;
    }
  return out;
}

std::vector<std::string> TopTypes(const Bytes& b) {
  std::vector<std::string> types;
  for (size_t at = 0; at + 8 <= b.size();) {
    const uint32_t size = lib4qv::be32_at(b.data() + at);
    types.emplace_back(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    if (size < 8) break;
    at += size;
  }
  return types;
}

TEST(Mp4TagWriter, RewriteMovesChunkOffsetsAndFreeSpaceIsReused) {
  const Bytes original = Movie({});
  const std::vector<Bytes> samples = Samples(original);
  const Bytes udta = Box("abcd", Zeros(100));
  MemoryRW file(original);
  MemoryServer server;
  lib4qv::padding_request pad{1000, 0};
  lib4qv::file_reader_writer* temp = lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), &pad);
  ASSERT_EQ(&server.temp, temp);
  EXPECT_EQ(original, file.bytes);  // the source is only read
  const Bytes rewritten = server.temp.bytes;
  EXPECT_EQ((std::vector<std::string>{"ftyp", "moov", "free", "mdat"}), TopTypes(rewritten));
  EXPECT_EQ(samples, Samples(rewritten));

  // The padding now takes a slightly larger movie box in place, in front of the old one.
  const Bytes bigger = Box("abcd", Zeros(300));
  MemoryRW again(rewritten);
  MemoryServer unused;
  EXPECT_EQ(nullptr, lib4qv::updateTagsRewrite(again, unused, bigger.data(), bigger.size(), &pad));
  EXPECT_FALSE(unused.provided);
  EXPECT_EQ(rewritten.size(), again.bytes.size());
  EXPECT_EQ(samples, Samples(again.bytes));
  MemoryFile check(again.bytes);
  EXPECT_EQ(bigger, lib4qv::extract_udta(check, true));
}

TEST(Mp4TagWriter, BehindTheMediaAndRefusals) {
  MovieSpec spec;
  const Bytes original = Movie(spec);
  const std::vector<Bytes> samples = Samples(original);
  const Bytes udta = Box("abcd", Zeros(40));
  MemoryRW file(original);
  lib4qv::updateTagsInPlace(file, udta.data(), udta.size());
  EXPECT_EQ((std::vector<std::string>{"ftyp", "free", "mdat", "moov"}), TopTypes(file.bytes));
  EXPECT_EQ(samples, Samples(file.bytes));
  // Again: the movie box behind the media is replaced, never left twice.
  lib4qv::updateTagsInPlace(file, udta.data(), udta.size());
  EXPECT_EQ(samples, Samples(file.bytes));
  MemoryFile check(file.bytes);
  EXPECT_EQ(udta, lib4qv::extract_udta(check, true));

  MemoryRW onlyMoov(Cat({Box("moov", Mvhd(1000, 10)), Box("free", Zeros(8))}));
  EXPECT_EQ("cannot update tag, would rewrite entire file",
            ErrorOf([&] { lib4qv::writeMoovInPlace(onlyMoov, udta.data(), udta.size()); }));

  // A chunk offset that points into no box cannot be moved.
  Bytes stray = original;
  for (size_t i = 0; i + 4 < stray.size(); ++i)
    if (std::memcmp(stray.data() + i, "stco", 4) == 0) {
      stray[i + 12] = 0x7F;
      break;
    }
  MemoryRW strayFile(stray);
  MemoryServer server;
  EXPECT_EQ("could not remap stco entry",
            ErrorOf([&] { lib4qv::updateTagsRewrite(strayFile, server, udta.data(), udta.size(), nullptr); }));

  // Bytes after the last box, and a media box "to the end of the file": refused untouched.
  for (Bytes damaged : {Cat({original, Text("garbage!!")}), original}) {
    if (damaged == original) {
      const size_t mdat = damaged.size() - SampleData(spec.sizes).size() - 8;
      std::memset(damaged.data() + mdat, 0, 4);
    }
    MemoryRW a(damaged), b(damaged);
    MemoryServer s;
    EXPECT_NE("", ErrorOf([&] { lib4qv::updateTagsInPlace(a, udta.data(), udta.size()); }));
    EXPECT_NE("", ErrorOf([&] { lib4qv::updateTagsRewrite(b, s, udta.data(), udta.size(), nullptr); }));
    EXPECT_EQ(damaged, a.bytes);
    EXPECT_EQ(damaged, b.bytes);
  }
}

// The file opens with all its samples. Between the new movie box's header and the old
// one's turning into free space the file holds two: players take the first, and each of
// the two must then describe the samples on its own.
void ExpectPlayable(const Bytes& file, const std::vector<Bytes>& samples, int budget) {
  std::vector<size_t> moovs;
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint32_t size = lib4qv::be32_at(file.data() + at);
    if (std::memcmp(file.data() + at + 4, "moov", 4) == 0) moovs.push_back(at);
    if (size < 8) break;
    at += size;
  }
  ASSERT_GE(moovs.size(), 1u) << "after " << budget << " writes";
  ASSERT_LE(moovs.size(), 2u) << "after " << budget << " writes";
  for (size_t keep = 0; keep < moovs.size(); ++keep) {
    Bytes one = file;
    for (size_t other = 0; other < moovs.size(); ++other)
      if (other != keep) std::memcpy(one.data() + moovs[other] + 4, "free", 4);
    EXPECT_EQ(samples, Samples(one)) << "after " << budget << " writes";
  }
}

// A crash after any number of writes leaves a file that opens with all its samples.
TEST(Mp4TagWriter, ACrashAtAnyWriteLeavesAPlayableFile) {
  const Bytes udta = Box("abcd", Zeros(64));
  struct Layout {
    const char* what;
    Bytes file;
    bool behind;
  };
  MovieSpec behind;
  behind.moovAtEnd = true;
  const std::vector<Layout> layouts = {
      {"free space in front of the media", WithFree({}, 2000), false},
      {"movie box behind the media", Movie(behind), true},
      {"movie box in front, written behind", Movie({}), true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const std::vector<Bytes> samples = Samples(l.file);
    for (int budget = 0;; ++budget) {
      MemoryRW file(l.file);
      file.budget = budget;
      MemoryServer server;
      bool finished = true;
      try {
        if (l.behind)
          lib4qv::updateTagsInPlace(file, udta.data(), udta.size());
        else
          EXPECT_EQ(nullptr, lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), nullptr));
      } catch (const std::runtime_error& e) {
        finished = false;
      }
      ExpectPlayable(file.bytes, samples, budget);
      if (finished) {
        MemoryFile check(file.bytes);
        EXPECT_EQ(udta, lib4qv::extract_udta(check, true));
        break;
      }
    }
  }
}

uint32_t MoovSize(const Bytes& file) { return lib4qv::be32_at(file.data() + Ftyp().size()); }

// A movie box that fits the old one and the free space behind it replaces both in place:
// the file keeps its size and its media, and no chunk offset changes. What changes in
// bytes readers see lies within one page here; the rest goes into the free space first.
// A gap the new box fills to within 1 to 7 bytes cannot hold the free box for the rest:
// the file is written anew and left untouched.
TEST(Mp4TagWriter, AMovieBoxThatFitsTheFreeSpaceBehindItIsWrittenInPlace) {
  const Bytes original = WithFree({}, 4000);
  const std::vector<Bytes> samples = Samples(original);
  const uint32_t oldMoov = MoovSize(original);
  struct Case {
    uint32_t growth;  // bytes the movie box grows by: the udta box's size
    bool inPlace;
    std::vector<std::string> types;
    uint32_t freeLeft;
  };
  const Case cases[] = {
      {100, true, {"ftyp", "moov", "free", "mdat"}, 3900},
      {4000, true, {"ftyp", "moov", "mdat"}, 0},
      {3992, true, {"ftyp", "moov", "free", "mdat"}, 8},
      {3996, false, {"ftyp", "moov", "free", "mdat"}, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.growth);
    const Bytes udta = Box("abcd", Zeros(c.growth - 16));
    MemoryRW file(original);
    MemoryServer server;
    lib4qv::file_reader_writer* temp = lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), nullptr);
    const Bytes& result = c.inPlace ? file.bytes : server.temp.bytes;
    if (c.inPlace) {
      EXPECT_EQ(nullptr, temp);
      EXPECT_FALSE(server.provided);
      EXPECT_LE(file.writes, 3);
      EXPECT_EQ(0, file.truncates);
      EXPECT_EQ(original.size(), result.size());
      // Everything from the media data on is as it was.
      const size_t mdat = Ftyp().size() + oldMoov + 4000;
      EXPECT_TRUE(std::equal(original.begin() + std::ptrdiff_t(mdat), original.end(), result.begin() + std::ptrdiff_t(mdat)));
    } else {
      EXPECT_EQ(&server.temp, temp);
      EXPECT_EQ(original, file.bytes);
      EXPECT_EQ(0, file.writes);
    }
    EXPECT_EQ(c.types, TopTypes(result));
    EXPECT_EQ(oldMoov + c.growth, MoovSize(result));
    if (c.freeLeft > 0) {
      const size_t free = Ftyp().size() + oldMoov + c.growth;
      EXPECT_EQ(c.freeLeft, lib4qv::be32_at(result.data() + free));
    }
    EXPECT_EQ(samples, Samples(result));
    MemoryFile check(result);
    EXPECT_EQ(udta, lib4qv::extract_udta(check, true));
  }
}

// Which movie box readers find in a file: its user data, or "none" when the file does
// not open with all its samples.
std::string MovieOf(const Bytes& file, const std::vector<Bytes>& samples) {
  try {
    if (Samples(file) != samples) return "none";
    MemoryFile check(file);
    const Bytes udta = lib4qv::extract_udta(check, true);
    return std::string(udta.begin(), udta.end());
  } catch (const std::exception&) {
    return "none";
  }
}

// A movie box larger than a page that goes into the free space behind the old one, or in
// front of it, behind the media or in front of it: written in place, so that a crash at
// any write leaves a file whose readers find the old box or the new one, never neither;
// what may follow (cutting free space off the end) keeps the file new.
TEST(Mp4TagWriter, ACrashLeavesTheOldMovieBoxOrTheNewOne) {
  // New bytes all through the box, so that no page holds all of the change.
  const Bytes udta = Box("abcd", Cat({Text("new"), Bytes(6000, 0x55)}));
  MovieSpec tagged;
  tagged.moovExtra = Box("udta", Box("abcd", Cat({Text("old"), Zeros(6000)})));
  MovieSpec taggedBehind = tagged;
  taggedBehind.moovAtEnd = true;
  const Bytes front = Movie(tagged);
  const Bytes behind = Movie(taggedBehind);
  const size_t ftyp = Ftyp().size();
  const uint32_t moov = lib4qv::be32_at(front.data() + ftyp);
  // Free space of 20000 bytes right behind the movie box, or right in front of it.
  const Bytes freeBehind = WithFree(tagged, 20000);
  Bytes freeInFront = Cat({Bytes(freeBehind.begin(), freeBehind.begin() + std::ptrdiff_t(ftyp)), Box("free", Zeros(19992)),
                           Bytes(freeBehind.begin() + std::ptrdiff_t(ftyp), freeBehind.begin() + std::ptrdiff_t(ftyp + moov)),
                           Bytes(freeBehind.begin() + std::ptrdiff_t(ftyp + moov + 20000), freeBehind.end())});
  const Bytes media = Bytes(behind.begin(), behind.begin() + std::ptrdiff_t(behind.size() - moov));
  const Bytes behindWithFree = Cat({media, Bytes(behind.end() - moov, behind.end()), Box("free", Zeros(19992))});
  const Bytes behindAfterFree = Cat({media, Box("free", Zeros(19992)), Bytes(behind.end() - moov, behind.end())});
  struct Layout {
    const char* what;
    Bytes file;
    bool behind;
    std::vector<std::string> types;
  };
  const std::vector<Layout> layouts = {
      {"free space behind the movie box", freeBehind, false, {"ftyp", "free", "moov", "free", "mdat"}},
      // The new box takes the start of the free space; the rest and the old box become one
      // free box.
      {"free space in front of the movie box", freeInFront, false, {"ftyp", "moov", "free", "mdat"}},
      {"free space behind the movie box behind the media", behindWithFree, true, {"ftyp", "mdat", "free", "moov", "free"}},
      // The same behind the media, where the free space left is then cut off.
      {"free space in front of the movie box behind the media", behindAfterFree, true, {"ftyp", "mdat", "moov"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    const std::vector<Bytes> samples = Samples(l.file);
    const std::string oldMovie = MovieOf(l.file, samples);
    ASSERT_NE("none", oldMovie);
    MemoryRW clean(l.file);
    MemoryServer unused;
    if (l.behind)
      EXPECT_EQ(nullptr, lib4qv::updateTagsInPlace(clean, udta.data(), udta.size(), &unused));
    else
      EXPECT_EQ(nullptr, lib4qv::updateTagsRewrite(clean, unused, udta.data(), udta.size(), nullptr));
    EXPECT_FALSE(unused.provided);
    EXPECT_EQ(l.types, TopTypes(clean.bytes));
    EXPECT_EQ(std::string(udta.begin(), udta.end()), MovieOf(clean.bytes, samples));
    for (int budget = 0; budget <= clean.writes + clean.truncates; ++budget) {
      MemoryRW file(l.file);
      file.budget = budget;
      MemoryServer server;
      try {
        if (l.behind)
          lib4qv::updateTagsInPlace(file, udta.data(), udta.size(), &server);
        else
          lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), nullptr);
      } catch (const std::runtime_error&) {
      }
      EXPECT_FALSE(server.provided) << budget;
      const std::string found = MovieOf(file.bytes, samples);
      EXPECT_TRUE(found == oldMovie || found == std::string(udta.begin(), udta.end())) << budget;
    }
  }
  // Without free space enough for the new box, the file is written anew.
  MemoryRW small(front);
  MemoryServer server;
  EXPECT_EQ(&server.temp, lib4qv::updateTagsRewrite(small, server, udta.data(), udta.size(), nullptr));
  EXPECT_EQ(front, small.bytes);
}

// Behind the media with the movie box in front: the old box must become free space and
// the new one go behind the media, two places no single write covers. Offered a copy,
// the writer makes the edit there and leaves the file itself untouched.
TEST(Mp4TagWriter, MovieBoxInFrontMovedBehindTheMediaOnACopy) {
  const Bytes original = Movie({});
  const Bytes udta = Box("abcd", Zeros(40));
  MemoryRW file(original);
  MemoryServer server;
  EXPECT_EQ(&server.temp, lib4qv::updateTagsInPlace(file, udta.data(), udta.size(), &server));
  EXPECT_EQ(original, file.bytes);
  EXPECT_EQ(0, file.writes);
  EXPECT_EQ((std::vector<std::string>{"ftyp", "free", "mdat", "moov"}), TopTypes(server.temp.bytes));
  EXPECT_EQ(Samples(original), Samples(server.temp.bytes));
  MemoryFile check(server.temp.bytes);
  EXPECT_EQ(udta, lib4qv::extract_udta(check, true));
}

// A fuzzer finding: a fragmented file whose fragments give absolute data offsets, with no
// free space in front of its media. Its first three bytes are the fuzz target's choices.
TEST(Mp4TagWriter, FragmentedFileIsNeitherMovedNorGivenAMovieBoxBehindItsFragments) {
  std::ifstream in(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/mp4_tag_write-rewrite-moves-fragments-with-absolute-offsets.bin",
                   std::ios::binary);
  const Bytes input((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(input.size(), 3u);
  const Bytes original(input.begin() + 3, input.end());
  // A movie box that fits the old one's room is replaced there, the fragments untouched.
  const Bytes fits = Box("abcd", {});
  MemoryRW inPlace(original);
  MemoryServer unused;
  EXPECT_EQ(nullptr, lib4qv::updateTagsRewrite(inPlace, unused, fits.data(), fits.size(), nullptr));
  EXPECT_FALSE(unused.provided);
  ASSERT_EQ(original.size(), inPlace.bytes.size());
  const uint32_t ftyp = lib4qv::be32_at(original.data());
  const size_t fragments = ftyp + lib4qv::be32_at(original.data() + ftyp);
  EXPECT_TRUE(std::equal(original.begin() + std::ptrdiff_t(fragments), original.end(),
                         inPlace.bytes.begin() + std::ptrdiff_t(fragments)));
  MemoryFile check(inPlace.bytes);
  EXPECT_EQ(fits, lib4qv::extract_udta(check, true));
  // One that does not fit would need the fragments moved.
  const Bytes udta = Box("abcd", Zeros(4096));
  MemoryRW file(original);
  MemoryServer server;
  EXPECT_EQ("cannot update tags, the fragments of the file would have to move",
            ErrorOf([&] { lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), nullptr); }));
  EXPECT_EQ(original, file.bytes);
  EXPECT_FALSE(server.provided);
  // Behind the fragments the movie box would come after the fragments that need it.
  EXPECT_EQ("cannot update tags, the movie box of a fragmented file must stay in front",
            ErrorOf([&] { lib4qv::updateTagsInPlace(file, udta.data(), udta.size()); }));
  EXPECT_EQ(original, file.bytes);
}

// Fuzzer findings: a track whose chunk offset table hides inside a damaged box, and one
// whose table is empty, read their samples from a fixed offset, which a rewrite moving the
// media data would break.
TEST(Mp4TagWriter, TrackWithoutChunkOffsetsIsNotMoved) {
  for (const char* name : {"mp4_tag_write-rewrite-moves-media-of-a-track-without-chunk-offsets.bin",
                           "mp4_tag_write-rewrite-moves-media-of-a-track-with-an-empty-chunk-offset-table.bin"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/") + name, std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(input.size(), 3u);
    const Bytes original(input.begin() + 3, input.end());
    const Bytes udta = Box("abcd", Zeros(32));
    MemoryRW file(original);
    MemoryServer server;
    EXPECT_EQ("cannot update tags, a track of the file has no chunk offsets",
              ErrorOf([&] { lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), nullptr); }));
    EXPECT_EQ(original, file.bytes);
  }
}

// Fuzzer findings: a chunk that starts in the ftyp box and runs into the media data (a
// rewrite would put the new movie box between the two), and a table of billions of samples
// of constant size in a small file (checking them one by one would never end).
TEST(Mp4TagWriter, SampleAcrossBoxesIsNotMoved) {
  for (const char* name : {"mp4_tag_write-rewrite-splits-a-chunk-that-runs-from-ftyp-into-mdat.bin",
                           "mp4_tag_write-rewrite-walks-billions-of-samples.bin"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/") + name, std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(input.size(), 3u);
    const Bytes original(input.begin() + 3, input.end());
    const Bytes udta = Box("abcd", Zeros(32));
    MemoryRW file(original);
    MemoryServer server;
    EXPECT_EQ("cannot update tags, a sample of the file lies outside its media data",
              ErrorOf([&] { lib4qv::updateTagsRewrite(file, server, udta.data(), udta.size(), nullptr); }));
    EXPECT_EQ(original, file.bytes);
  }
}

// A fuzzer finding: a table whose samples lie in a skip box behind the movie box, not in
// media data. An in-place write grows the movie box into that free space (only media
// boxes are promised to stay): the written file names a first sample past its end and is
// refused as cut when opened, with no fault, and its tags are the new ones.
TEST(Mp4TagWriter, SamplesInFreeSpaceAreNotKeptByAnInPlaceWrite) {
  std::ifstream in(ORBISYNC_SOURCE_DIR "/tests/fixtures/fuzz/mp4_tag_write-in-place-write-takes-free-space-holding-the-samples.bin",
                   std::ios::binary);
  const Bytes input((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(input.size(), 3u);
  const Bytes original(input.begin() + 3, input.end());
  auto open = [](const Bytes& bytes) {
    MemoryFile reader(bytes);
    lib4qv::mp4file model;
    return ErrorOf([&] { model.open(reader, true, lib4qv::kOptionAll); });
  };
  ASSERT_EQ("", open(original));
  const Bytes udta = Box("abcd", {});
  MemoryRW file(original);
  MemoryServer server;
  EXPECT_EQ(nullptr, lib4qv::updateTagsInPlace(file, udta.data(), udta.size(), &server));
  EXPECT_FALSE(server.provided);
  EXPECT_EQ((std::vector<std::string>{"ftyp", "moov", "skip"}), TopTypes(original));
  EXPECT_EQ((std::vector<std::string>{"ftyp", "moov"}), TopTypes(file.bytes));
  EXPECT_EQ("invalid or incomplete data", open(file.bytes));
  MemoryFile check(file.bytes);
  EXPECT_EQ(udta, lib4qv::extract_udta(check, true));
}

TEST(Mp4TagWriter, TrailingId3v1TagIsCut) {
  const Bytes original = Movie({});
  Bytes tagged = Cat({original, Text("TAG"), Zeros(125)});
  MemoryRW file(tagged);
  std::vector<std::string> notes;
  lib4qv::strip_trailing_garbage(file, notes);
  EXPECT_EQ(original, file.bytes);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ("Removed 128 bytes of trailing garbage.", notes.back());

  MemoryRW cut(Bytes(original.begin(), original.end() - 10));
  notes.clear();
  lib4qv::strip_trailing_garbage(cut, notes);
  EXPECT_EQ((std::vector<std::string>{"Object \"mdat\" at " + std::to_string(original.size() - 608) +
                                           " bytes is truncated.",
                                       "Media data is truncated, the file may not be playable completely."}),
            notes);
}

TEST(M4AAtomScanner, SizesPositionsAndCase) {
  ScratchFolder folder;
  const std::string path = folder.File("a.m4a");
  const Bytes file = Cat({Ftyp(), Box("udta", Zeros(4)), Box("UDTA", Zeros(4)), Box("Udta", Zeros(4)),
                          Cat({U32(1), Text("mdat"), U64(40), Zeros(24)}), BoxSized(0, "mdat", Zeros(30))});
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  FILE* r = fopen(path.c_str(), "rb");
  clM4AHandler handler;
  ASSERT_TRUE(handler.ScanAtoms(fileno(r), STNStdReport::Silent(), 0, -1));
  EXPECT_EQ(6, handler.Atoms.Count());
  EXPECT_NE(nullptr, handler.FindAtom("udta", true, 1));
  EXPECT_EQ(nullptr, handler.FindAtom("udta", true, 2));  // "Udta" is neither form
  STM4AAtom* wide = handler.FindAtom("mdat", false, 0);
  ASSERT_NE(nullptr, wide);
  EXPECT_TRUE(wide->Is64Bit);
  EXPECT_EQ(24u, wide->DataLength);
  EXPECT_EQ(handler.GetAtomHeaderPos(wide) + 16, handler.GetAtomDataPos(wide));
  Bytes payload(64);
  EXPECT_EQ(24u, handler.ReadAtom(wide, payload.data(), payload.size(), false, true));
  EXPECT_EQ(0u, handler.ReadAtom(wide, payload.data(), 10, false, true));
  STM4AAtom* toEnd = handler.FindAtom("mdat", false, 1);
  ASSERT_NE(nullptr, toEnd);
  EXPECT_EQ(38u, toEnd->Size);
  handler.Close();
  EXPECT_NE(-1, fcntl(fileno(r), F_GETFD));  // the descriptor stays the caller's
  fclose(r);

  clM4AAtomList list;
  const Bytes shortChild = Cat({U32(40), Text("abcd"), Zeros(4)});
  list.Initialize(shortChild.data(), shortChild.size(), STNStdReport::Silent());
  ASSERT_EQ(1, list.Count());
  EXPECT_EQ(4u, list.GetAt(0)->Data.used);
}

NTag ReadIlst(const Bytes& items, int mode, clM4AAtomList* keep = nullptr) {
  const Bytes udta = Udta(items);
  clM4ATagReader reader;
  reader.Initialize2(udta.data() + 8, udta.size() - 8, STNStdReport::Silent(), keep, mode);
  NTag out;
  out.CopyFrom(reader.Tags);
  return out;
}

TEST(M4ATagReaderWriter, MultiValueModesAndSlashNames) {
  const Bytes two = Cat({Item(C("ART"), Data("data", 1, Text("A"))), Item(C("ART"), Data("data", 1, Text("B")))});
  EXPECT_EQ(std::wstring(L"A\rB"), ReadIlst(two, 0).GetTag(L"Artist").p);
  EXPECT_EQ(std::wstring(L"B\rA"), ReadIlst(two, 1).GetTag(L"Artist").p);
  EXPECT_EQ(std::wstring(L"A\rB"), ReadIlst(two, 2).GetTag(L"Artist").p);
  EXPECT_EQ(std::wstring(L"ac / dc"), ReadIlst(Item(C("ART"), Data("data", 1, Text("ac / dc"))), 2).GetTag(L"Artist").p);
  EXPECT_EQ(std::wstring(L"Foo\rBar"), ReadIlst(Item(C("ART"), Data("data", 1, Text("Foo/Bar"))), 2).GetTag(L"Artist").p);
  EXPECT_EQ(std::wstring(L"X/Y Z"), ReadIlst(Item(C("nam"), Data("data", 1, Text("X/Y Z"))), 2).GetTag(L"Title").p);

  NTag tags;
  tags.AddTag(L"Artist", L"A\rB");
  for (int mode : {0, 1, 2}) {
    XMemBuffer ilst;
    ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, tags, ilst, mode));
    const Bytes expect = mode == 0   ? two
                         : mode == 1 ? Cat({Item(C("ART"), Data("data", 1, Text("B"))),
                                            Item(C("ART"), Data("data", 1, Text("A")))})
                                     : Item(C("ART"), Data("data", 1, Text("A/B")));
    EXPECT_EQ(expect, Bytes(ilst.data, ilst.data + ilst.used)) << mode;
  }
}

TEST(M4ATagReaderWriter, SpecialItemsRoundTrip) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    const wchar_t* back;  // what the reader gives
  };
  const std::vector<Case> cases = {
      {L"Track", L"/12", L"/12"},        {L"Track", L"3", L"3"},         {L"Disc", L"1/2", L"1/2"},
      {L"Genre", L"blues", L"Blues"},    {L"Genre", L"Chiptune", L"Chiptune"},
      {L"Tempo", L"120 BPM", L"120 BPM"}, {L"Compilation", L"1", L"1"}, {L"Content Rating", L"Explicit", L"Explicit"},
      {L"MediaType", L"Audiobook", L"Audiobook"}, {L"Grouping", L"G", L"G"}, {L"iTunNORM", L"N", L"N"},
      {L"Movement Number", L"4", L"4"},
  };
  for (const Case& c : cases) {
    NTag tags;
    tags.AddTag(c.name, c.value);
    XMemBuffer ilst;
    ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, tags, ilst, 0));
    const NTag back = ReadIlst(Bytes(ilst.data, ilst.data + ilst.used), 0);
    NTag copy;
    copy.CopyFrom(back);
    EXPECT_EQ(std::wstring(c.back), copy.GetTag(c.name).p) << XStr(c.name).GetUTF8();
  }
  // A 300-character comment is cut to 255, lyrics are not.
  NTag longText;
  const std::wstring text(300, L'x');
  longText.AddTag(L"Comment", text.c_str());
  longText.AddTag(L"Lyrics", text.c_str());
  XMemBuffer ilst;
  ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, longText, ilst, 0));
  NTag back = ReadIlst(Bytes(ilst.data, ilst.data + ilst.used), 0);
  EXPECT_EQ(255, back.GetTag(L"Comment").Length());
  EXPECT_EQ(300, back.GetTag(L"Lyrics").Length());

  // An item the reader does not map is kept and written again after the others.
  clM4AAtomList keep;
  const Bytes unknown = Item(Text("xyzw"), Data("data", 1, Text("kept")));
  ReadIlst(Cat({unknown, Item(C("nam"), Data("data", 1, Text("T")))}), 0, &keep);
  ASSERT_EQ(1, keep.Count());
  NTag title;
  title.AddTag(L"Title", L"T");
  XMemBuffer out;
  ASSERT_TRUE(clM4ATagWriter::BuildIlst(&keep, title, out, 0));
  EXPECT_EQ(Cat({Item(C("nam"), Data("data", 1, Text("T"))), unknown}), Bytes(out.data, out.data + out.used));
}

// An item that claims more room than the list has is measured by its own atoms. Measured
// too small to hold a value, it is dropped as an item that states such a size is; kept, it
// would be written with that size and dropped at the next read. Whatever is kept is kept
// again when the written list is read back, and the items behind it are read.
TEST(M4ATagReaderWriter, AnOverlongItemIsKeptOnlyWhenItsWrittenSizeReadsBack) {
  struct Case {
    const char* name;
    Bytes type;
    Bytes atoms;  // the overlong item's children
    int64_t kept;
  };
  const std::vector<Case> cases = {
      {"a data atom of 11 bytes", C("gen"), Cat({U32(11), Text("data"), Zeros(3)}), 0},
      {"a bare data atom", C("gen"), Cat({U32(8), Text("data")}), 0},
      {"an empty value of an unknown item", Text("xyzw"), Data("data", 0, {}), 1},
      {"a value of an unknown item", Text("xyzw"), Data("data", 0, Text("v")), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes overlong = Cat({U32(0x00F7001C), c.type, c.atoms});
    const Bytes title = Item(C("nam"), Data("data", 1, Text("T")));
    clM4AAtomList keep;
    NTag first = ReadIlst(Cat({overlong, title}), 0, &keep);
    EXPECT_EQ(std::wstring(L"T"), first.GetTag(L"Title").p);
    ASSERT_EQ(c.kept, keep.Count());
    XMemBuffer ilst;
    ASSERT_TRUE(clM4ATagWriter::BuildIlst(&keep, first, ilst, 0));
    clM4AAtomList keptAgain;
    NTag second = ReadIlst(Bytes(ilst.data, ilst.data + ilst.used), 0, &keptAgain);
    EXPECT_EQ(std::wstring(L"T"), second.GetTag(L"Title").p);
    EXPECT_EQ(keep.Count(), keptAgain.Count());
  }
}

// Several values of one item are several data atoms (two artists, two genres); all of
// them are read, in every multi-value mode, and from QuickTime's "meta" without version
// and flags as from the full box.
TEST(M4ATagReaderWriter, ItemsOfSeveralValuesAndPlainMetaBoxes) {
  const Bytes items = Cat({Item(C("ART"), Cat({Data("data", 1, Text("A")), Data("data", 1, Text("B"))})),
                           Item(C("gen"), Cat({Data("data", 1, Text("Rock")), Data("data", 1, Text("Pop"))})),
                           Freeform("com.apple.iTunes", "MOOD", "x"),
                           Item(Text("----"), Cat({FullBox("mean", 0, 0, Text("com.apple.iTunes")),
                                                   FullBox("name", 0, 0, Text("PERFORMER")),
                                                   Data("data", 1, Text("P1")), Data("data", 1, Text("P2"))}))});
  for (int mode : {0, 2}) {
    const NTag tags = ReadIlst(items, mode);
    NTag copy;
    copy.CopyFrom(tags);
    EXPECT_EQ(std::wstring(L"A\rB"), copy.GetTag(L"Artist").p) << mode;
    EXPECT_EQ(std::wstring(L"Rock\rPop"), copy.GetTag(L"Genre").p) << mode;
    EXPECT_EQ(std::wstring(L"P1\rP2"), copy.GetTag(L"PERFORMER").p) << mode;
  }
  EXPECT_EQ(std::wstring(L"B\rA"), ReadIlst(items, 1).GetTag(L"Artist").p);
  // Written back as one item per value, read as the same values.
  XMemBuffer written;
  ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, ReadIlst(items, 0), written, 0));
  NTag again = ReadIlst(Bytes(written.data, written.data + written.used), 0);
  EXPECT_EQ(std::wstring(L"A\rB"), again.GetTag(L"Artist").p);
  EXPECT_EQ(std::wstring(L"Rock\rPop"), again.GetTag(L"Genre").p);

  const Bytes plain = Box("udta", Box("meta", Cat({Box("hdlr", Zeros(25)), Box("ilst", items)})));
  clM4ATagReader reader;
  reader.Read(plain.data() + 8, plain.size() - 8, STNStdReport::Silent(), 0);
  EXPECT_EQ(std::wstring(L"A\rB"), reader.Tags.GetTag(L"Artist").p);
}

// Freeform items keep their name space ("mean") and name through a tag write; pictures
// an M4A reader would refuse are not written; a cover set on a file replaces its front
// cover instead of adding another.
TEST(M4ATagReaderWriter, FreeformNameSpacesPicturesAndCoverReplacement) {
  const Bytes items = Cat({Freeform("org.musicbrainz", "MusicBrainz Artist Id", "mb"), Freeform("com.example", "x", "y"),
                           Freeform("com.apple.iTunes", "iTunNORM", "n")});
  const Bytes udta = Udta(items);
  clM4ATagReader reader;
  reader.Initialize2(udta.data() + 8, udta.size() - 8, STNStdReport::Silent(), nullptr, 0);
  ASSERT_EQ(2u, reader.FreeformMeans.size());
  XMemBuffer written;
  ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, reader.Tags, written, 0, &reader.FreeformMeans));
  EXPECT_EQ(items, Bytes(written.data, written.data + written.used));

  // A JPEG by its signature is kept; one above the largest picture is not, nor are bytes
  // of no picture type, which "covr" has no type for.
  NTag pictures;
  const Bytes small = Cat({{0xFF, 0xD8, 0xFF, 0xE0}, Text("JPEGDATA")});
  pictures.AddTagData(L"_albumart_1", small.data(), small.size());
  const Bytes huge = Cat({{0xFF, 0xD8, 0xFF, 0xE0}, Bytes(clM4ATagWriter::kLargestPicture, 7)});
  pictures.AddTagData(L"_albumart_2", huge.data(), huge.size());
  const Bytes unknown = Text("NOPICTURE");
  pictures.AddTagData(L"_albumart_3", unknown.data(), unknown.size());
  XMemBuffer covers;
  ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, pictures, covers, 0));
  EXPECT_EQ(Item(Text("covr"), Data("data", 13, small)), Bytes(covers.data, covers.data + covers.used));

  struct Case {
    const char* what;
    std::vector<std::pair<const wchar_t*, const char*>> file, fresh;
    std::vector<const char*> result;
  };
  const Case cases[] = {
      {"a front cover replaces the first picture", {{L"_albumart_1", "old front"}, {L"_albumart_2", "other"}},
       {{L"_albumart_1_Front Album Cover", "new front"}}, {"new front", "other"}},
      {"an untyped picture is the front cover", {{L"_albumart_1", "old front"}}, {{L"_albumart_1", "new"}}, {"new"}},
      {"another type is added once", {{L"_albumart_1", "front"}, {L"_albumart_2", "back"}},
       {{L"_albumart_1_Front Album Cover", "front"}, {L"_albumart_2_Back Album Cover", "back"},
        {L"_albumart_3_Artist", "artist"}},
       {"front", "back", "artist"}},
      {"a file without pictures", {}, {{L"_albumart_1_Back Album Cover", "back"}}, {"back"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NTag file, fresh;
    file.AddTag(L"Title", L"old");
    for (const auto& [name, bytes] : c.file) file.AddTagData(name, bytes, std::strlen(bytes));
    fresh.AddTag(L"Title", L"new");
    for (const auto& [name, bytes] : c.fresh) fresh.AddTagData(name, bytes, std::strlen(bytes));
    clM4ATagWriter::MergeTags(file, fresh);
    EXPECT_EQ(std::wstring(L"new"), file.GetTag(L"Title").p);
    std::vector<std::string> found;
    for (int64_t i = 0; i < file.Count(); ++i)
      if (file.GetAt(i)->Data.used != 0)
        found.emplace_back(reinterpret_cast<const char*>(file.GetAt(i)->Data.data), file.GetAt(i)->Data.used);
    EXPECT_EQ(std::vector<std::string>(c.result.begin(), c.result.end()), found);
  }
}

TEST(M4ATagReaderWriter, DamagedItemsAreReportedAndPassedOver) {
  // An item claiming more than the list holds, then a tiny one.
  const Bytes items = Cat({Item(C("nam"), Data("data", 1, Text("T"))), U32(16), Text("abcd"), Zeros(8),
                           BoxSized(400, "\xA9" "ART", Data("data", 1, Text("A")))});
  const NTag tags = ReadIlst(items, 0);
  NTag copy;
  copy.CopyFrom(tags);
  EXPECT_EQ(std::wstring(L"T"), copy.GetTag(L"Title").p);
  EXPECT_EQ(std::wstring(L"A"), copy.GetTag(L"Artist").p);
}

// "covr" can say JPEG (13), PNG (14) and BMP (27) only: those keep their bytes and get
// their type; a WebP is stored converted to PNG, without loss; a GIF, a TIFF and an AVIF
// are left out, and so are bytes of no picture type known, which are never called JPEG.
TEST(Mp4TagUnit, CoversAreStoredAsWhatTheyAre) {
  ScratchFolder folder;
  ASSERT_TRUE(folder.Valid());
  struct Case {
    const char* What;
    const char* Make;     // {out} is the picture's path; nullptr: the bytes below
    const char* Bytes;
    int Type;             // 0: left out
    bool SameBytes;
  };
  const Case cases[] = {
      {"jpeg", "convert -size 8x6 xc:red {out}.jpg && mv {out}.jpg {out}", nullptr, 13, true},
      {"png", "convert -size 8x6 xc:red PNG24:{out}", nullptr, 14, true},
      {"bmp", "convert -size 8x6 xc:red BMP3:{out}", nullptr, 27, true},
      {"webp", "convert -size 8x6 xc:'rgba(0,0,255,0.5)' -define webp:lossless=true {out}.webp && mv {out}.webp {out}",
       nullptr, 14, false},
      {"gif", "convert -size 8x6 xc:red {out}.gif && mv {out}.gif {out}", nullptr, 0, false},
      {"tiff", "convert -size 8x6 xc:red -compress none {out}.tiff && mv {out}.tiff {out}", nullptr, 0, false},
      {"avif",
       "ffmpeg -v error -f lavfi -i testsrc=size=16x16:rate=1 -frames:v 1 -c:v libaom-av1 -still-picture 1 -f avif {out}",
       nullptr, 0, false},
      {"no picture", nullptr, "JPEGDATA", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes picture;
    if (c.Make != nullptr) {
      const std::string path = folder.File(c.What);
      std::string command = c.Make;
      for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, Quote(path));
      bool ok = false;
      mp4test::Run(command + " 2>&1", &ok);
      ASSERT_TRUE(ok) << command;
      std::ifstream in(path, std::ios::binary);
      picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      picture = Text(c.Bytes);
    }
    ASSERT_FALSE(picture.empty());
    NTag tags;
    tags.AddTagData(L"_albumart_1_Front Album Cover", picture.data(), picture.size());
    XMemBuffer ilst;
    ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, tags, ilst, 0));
    const Bytes written(ilst.data, ilst.data + ilst.used);
    if (c.Type == 0) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_GE(written.size(), 24u);
    EXPECT_EQ(std::string(written.begin() + 4, written.begin() + 8), "covr");
    EXPECT_EQ(written[16 + 3], c.Type);  // the data box's type word, after its header
    const Bytes stored(written.begin() + 24, written.end());
    if (c.SameBytes) {
      EXPECT_EQ(stored, picture);
    } else {
      // A PNG of the same pixels.
      const std::string png = folder.File(std::string(c.What) + ".stored.png");
      std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), stored.size());
      const std::string original = folder.File(c.What);
      bool ok = false;
      const std::string diff =
          mp4test::Run("compare -metric AE " + Quote(original) + " " + Quote(png) + " null: 2>&1", &ok);
      EXPECT_EQ(diff, "0") << diff;
      EXPECT_EQ(mp4test::Run("identify -format %m " + Quote(png)), "PNG");
    }
  }
  // A WebP that cannot be converted is left out too: one whose header is sound but whose
  // data does not decode, and one that declares more pixels than a picture may hold.
  const Bytes broken = Cat({Text("RIFF"), U32(0), Text("WEBPVP8L"), {13, 0, 0, 0, 0x2F, 2, 0x40, 0, 0}, Zeros(9)});
  const Bytes huge = Cat({Text("RIFF"), U32(0), Text("WEBPVP8X"), {10, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x3F, 0},
                          {0xFF, 0x3F, 0}, Zeros(8)});
  for (const Bytes* picture : {&broken, &huge}) {
    NTag tags;
    tags.AddTagData(L"_albumart_1_Front Album Cover", picture->data(), picture->size());
    XMemBuffer ilst;
    ASSERT_TRUE(clM4ATagWriter::BuildIlst(nullptr, tags, ilst, 0));
    EXPECT_EQ(ilst.used, 0u);
  }
}

}  // namespace
