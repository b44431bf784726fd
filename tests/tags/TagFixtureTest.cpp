// Files with unusual tags written by other programs (tests/fixtures/tags, see SOURCES.md):
// each reads without harm, and the sound ones read as mutagen reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "tags/TagTestSupport.h"

using namespace tagtest;

namespace {

struct Fixture {
  const char* file;
  std::string ape;
  std::string id3v1;
  // Files shorter than an ID3v1 block and the three bytes before it fail its read.
  bool id3v1Read = true;
};

const Fixture kFixtures[] = {
    // A file of only an APE tag whose footer flags also carry the read-only bit.
    {"apev2/brokentag.apev2",
     "Track=07|Artist=AnArtist|Title=Some Music|Album=A test case|TagVersion=APEv2", ""},
    {"id3/ape-id3v1.mp3", "TITLE=Title|TagVersion=APEv2", "Title=Title|TagVersion=ID3v1.0"},
    // Several values of one item separated by a zero byte.
    {"id3/ape-no-v1.mp3",
     "COMMENT iTunNORM= 000003F0 0000039D 00000BB5 00000AE0 0000105A 0000105A 00001202 0000114D 000010E4 000010E4|"
     "ENCODEDBY=Exact Audio Copy   (Secure mode)|Tracknumber=01/16|Album=13 Blues for Thirteen Moons|"
     "Artist=artist1\rartist2|Genre=Post Rock|Title=test|Track=1|"
     "BAND=Thee Silver Mt. Zion Memorial Orchestra & Tra-La-La Band|DATE=2008|TagVersion=APEv2",
     ""},
    // An APE tag before an ID3v1 block whose fields are all empty.
    {"id3/v2.4-ape.mp3",
     "ALBUM=Album Name|APE_TAGS_SUCK=1|ARTIST=Artist Name|tempo=120|GENRE=Ambient|"
     "POPULARIMETER=foo@foo.com|150|1234567890\rfoo2@foo.com|30|7|TAGGINGTIME=2009-03-16T18:22:28|"
     "TITLE=Track Title|TRACK=02/10|UNIQUEFILEID=foo@foo.com|da39a3ee5e6b4b0d3255bfef95601890afd80709\x4|"
     "User Frame=User Data|WWW User URL=http://www.google.com|"
     "WWWARTIST=http://www.artist.com\rhttp://www.artist2.com|WWWCOMMERCIALINFO=http://www.google.com|"
     "TagVersion=APEv2",
     ""},
    {"id3/silence-44-s-v1.mp3", "",
     "Title=Silence|Artist=piman|Album=Quod Libet Test Data|Year=2004|Genre=Darkwave|Track=2|TagVersion=ID3v1.1"},
    // UTF-8 bytes in a block read as the Windows-1252 the format prescribes.
    {"id3/v1-utf8.mp3", "",
     "Title=r\xc3\x83\xc2\xa4ksm\xc3\x83\xc2\xb6rg\xc3\x83\xc2\xa5s|Artist=r\xc3\x83\xc2\xa4ksm\xc3\x83\xc2\xb6rg\xc3\x83\xc2\xa5s|"
     "Album=r\xc3\x83\xc2\xa4ksm\xc3\x83\xc2\xb6rg\xc3\x83\xc2\xa5s|Year=2003|"
     "Comment=r\xc3\x83\xc2\xa4ksm\xc3\x83\xc2\xb6rg\xc3\x83\xc2\xa5s|Genre=Blues|TagVersion=ID3v1.0"},
    {"id3/v2-v1.mp3", "",
     "Title=Back In Black|Artist=AC/DC|Album=Back In Black [ReMaster]|Year=1980|Genre=Rock|TagVersion=ID3v1.0"},
    // An ID3v2 tag follows the APE tag: neither is at the end where these readers look.
    {"id3/audacious-trailing-id32-apev2.mp3", "", ""},
    // An item count of billions over two bytes of items.
    {"ape/longloop.ape", "", ""},
    {"ape/mac-396.ape", "", "", false},
    {"ape/zerodiv.ape", "", ""},
};

std::string FixturePath(const char* file) { return std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/tags/" + file; }

TEST(TagFixtureTest, OddFilesReadAsTheyShould) {
  for (const Fixture& f : kFixtures) {
    const XStr path = Wide(FixturePath(f.file));
    TagAPEv2 ape(path.p, false);
    NTag tags;
    EXPECT_TRUE(ape.ReadTags(tags, true)) << f.file;
    EXPECT_EQ(Dump(tags), f.ape) << f.file;
    EXPECT_EQ(ape.HasTag(), ape.Version != 0) << f.file;
    TagID3v1 id3(path.p, false);
    NTag v1;
    EXPECT_EQ(id3.ReadTags(v1, true), f.id3v1Read) << f.file;
    EXPECT_EQ(Dump(v1), f.id3v1) << f.file;
  }
}

}  // namespace

namespace {

// A merged write into a copy of each file keeps everything before the old tag, and the
// result reads back with the new field among the old ones.
TEST(TagFixtureTest, MergedWritesKeepTheAudio) {
  ScratchFolder scratch;
  for (const Fixture& f : kFixtures) {
    const Bytes original = ReadBytes(FixturePath(f.file));
    const std::string path = scratch.File("copy");
    WriteBytes(path, original);
    int64_t start = -1;
    int64_t expectedCount = 0;
    {
      TagAPEv2 ape(Wide(path).p, true);
      NTag before;
      ape.ReadTags(before, false);
      start = ape.TagStart;
      expectedCount = before.Count() + (before.FindTag(L"Title") ? 0 : 1);
      NTag tags;
      tags.AddTag(L"Title", L"New");
      ASSERT_TRUE(ape.WriteTags(tags, true)) << f.file;
    }
    const Bytes after = ReadBytes(path);
    ASSERT_GE(start, 0) << f.file;
    ASSERT_GE(after.size(), static_cast<size_t>(start)) << f.file;
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + start, after.begin())) << f.file;
    TagAPEv2 reader(Wide(path).p, false);
    NTag tags;
    ASSERT_TRUE(reader.ReadTags(tags, false)) << f.file;
    EXPECT_EQ(Narrow(tags.GetTag(L"Title")), "New") << f.file;
    EXPECT_EQ(tags.Count(), expectedCount) << f.file;
  }
}

}  // namespace

namespace {

// Fuzzer findings, kept whole in tests/fixtures/fuzz/: the mode byte of the ape_tags
// target, then the file.
TEST(TagFixtureTest, AHeaderTheFooterDoesNotAnnounceLeavesWithTheTag) {
  const Bytes input = ReadBytes(std::string(ORBISYNC_SOURCE_DIR) +
                                "/tests/fixtures/fuzz/ape_tags-header-without-footer-flag-left-behind-by-rewrite.bin");
  ASSERT_GT(input.size(), 200u);
  ScratchFolder scratch;
  const std::string path = scratch.File("finding");
  WriteBytes(path, Bytes(input.begin() + 1, input.end()));
  TagAPEv2 ape(Wide(path).p, true);
  NTag first;
  ASSERT_TRUE(ape.ReadTagsEx(first, false, true));
  const int64_t start = ape.TagStart;
  ASSERT_TRUE(ape.WriteTags(first, false));
  const Bytes after = ReadBytes(path);
  EXPECT_EQ(after, Bytes(input.begin() + 1, input.begin() + 1 + start));
  ASSERT_GE(after.size(), 32u);
  EXPECT_NE(std::string(after.end() - 32, after.end() - 24), "APETAGEX");
  NTag second;
  EXPECT_TRUE(ape.ReadTagsEx(second, false, true));
}

}  // namespace
