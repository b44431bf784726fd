/*
 * Checks how TagID3v1 finds, reads, writes and removes the 128-byte block at the end of a file. A
 * typical test builds a small file of audio bytes plus a block, works on it through a TagID3v1
 * object, and compares either the raw bytes or the fields dumped as one line of text. Fields
 * travel in an NTag collection, where a carriage return separates several values. The
 * constructor's second argument asks for write access; without it writes and removals fail and the
 * file stays as it was.
 */
#include "tags/TagID3v1.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"
#include "tags/TagTestSupport.h"

using namespace tagtest;

namespace {

class TagID3v1Test : public ::testing::Test {
 protected:
  // The default name gives the same path at each call, so a loop that calls this again starts from
  // fresh contents, not from what the last case left.
  std::string MakeFile(const Bytes& bytes, const std::string& name = "t.mp3") {
    const std::string path = scratch_.File(name);
    WriteBytes(path, bytes);
    return path;
  }
  // Opens the file anew and read-only, so the dump shows what is on disk, not what a writing
  // object may remember.
  std::string Read(const std::string& path, bool addVersion = true) {
    TagID3v1 tag(Wide(path).p, false);
    NTag tags;
    EXPECT_TRUE(tag.ReadTags(tags, addVersion));
    return Dump(tags);
  }
  ScratchFolder scratch_;
};

// The version follows from the track: track 7 reads as ID3v1.1, a block without one as ID3v1.0.
// "A; B" comes back as two values, and genres 127 and 255 both give no Genre field, while 126 is a
// real entry named Undefined.
TEST_F(TagID3v1Test, ReadsBlocksOfBothVersions) {
  struct Case {
    Bytes block;
    std::string expected;
  };
  Bytes v10 = ID3v1Block("Title", "A; B", "Album", "1999", "  padded comment  ", 0, 17);
  Bytes v11 = ID3v1Block("T", "", "", "", "note", 7, 126);
  Bytes noGenre127 = ID3v1Block("T", "", "", "", "", 0, 127);
  Bytes noGenre255 = ID3v1Block("T", "", "", "", "", 0, 255);
  // Byte 28 of the comment is not zero: a 1.0 comment of 30 bytes, no track.
  Bytes longComment = ID3v1Block("", "", "", "", std::string(30, 'c'), 0, 255);
  // The fields take 3 + 30 + 30 + 30 + 4 + 30 + 1 bytes, so the comment fills bytes 97 to 126.
  // Byte 125 holds a 'c', which makes byte 126 the comment's last letter instead of a track
  // number.
  longComment[126] = 'd';
  Bytes windows1252 = ID3v1Block("caf\xe9 \x80", "", "", "", "", 0, 255);
  const Case cases[] = {
      {v10, "Title=Title|Artist=A\rB|Album=Album|Year=1999|Comment=padded comment|Genre=Rock|TagVersion=ID3v1.0"},
      {v11, "Title=T|Comment=note|Genre=Undefined|Track=7|TagVersion=ID3v1.1"},
      {noGenre127, "Title=T|TagVersion=ID3v1.0"},
      {noGenre255, "Title=T|TagVersion=ID3v1.0"},
      {longComment, "Comment=" + std::string(29, 'c') + "d|TagVersion=ID3v1.0"},
      {windows1252, "Title=caf\xc3\xa9 \xe2\x82\xac|TagVersion=ID3v1.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(MakeFile(Concat({Audio(300), c.block}))), c.expected);
  }
}

TEST_F(TagID3v1Test, FilesWithoutABlockReadEmpty) {
  // "TAG" 128 bytes before the end that ends an APE preamble is no block.
  Bytes apeEnd = Concat({Audio(200), Text("APETAGEX"), Audio(123)});
  // The file has 331 bytes, so 128 before the end is position 203, the T of the APETAGEX that
  // starts at 200. This check keeps the sample on that exact spot if its sizes change.
  ASSERT_EQ(std::string(apeEnd.end() - 128 - 3, apeEnd.end() - 125), "APETAG");
  for (const Bytes& bytes : {apeEnd, Audio(500), Text("TAG"), Bytes()}) {
    const std::string path = MakeFile(bytes);
    TagID3v1 tag(Wide(path).p, false);
    EXPECT_FALSE(tag.HasTag());
    NTag tags;
    // The collection starts with a field in it, so the count of 0 below shows that reading empties
    // it first, even when the read fails.
    tags.AddTag(L"stale", L"x");
    // A file shorter than the block and its three-byte lead fails the read, the others
    // read as empty.
    EXPECT_EQ(tag.ReadTags(tags, true), bytes.size() >= 131);
    EXPECT_EQ(tags.Count(), 0);
  }
}

// The cases hold the rules for values that do not fit: text is cut at 30 bytes, characters outside
// Windows-1252 become underscores, "3/12" keeps only the 3, and a genre not in the table is stored
// as 255. Field and genre names match in either case, and of several genres the first counts.
TEST_F(TagID3v1Test, WritesBlocksFieldByField) {
  struct Case {
    std::vector<std::pair<std::wstring, std::wstring>> items;
    bool write10;
    Bytes expected;
  };
  const std::string title40(40, 't');
  const std::wstring wideTitle40(40, L't');
  const Case cases[] = {
      {{{L"title", L"Song"}, {L"ARTIST", L"A\rB"}, {L"Year", L"2001"}, {L"Genre", L"rock"}, {L"Track", L"3/12"}},
       false,
       ID3v1Block("Song", "A; B", "", "2001", "", 3, 17)},
      {{{L"Title", wideTitle40}, {L"Comment", L"c"}}, false,
       ID3v1Block(title40.substr(0, 30), "", "", "", "c", 0, 255)},
      {{{L"Title", L"\x4e2d\x6587 caf\xe9"}, {L"Genre", L"[No Genre]"}}, false,
       ID3v1Block("__ caf\xe9", "", "", "", "", 0, 255)},
      {{{L"Genre", L"Not A Genre"}, {L"Album", L"X"}}, false, ID3v1Block("", "", "X", "", "", 0, 255)},
      {{{L"Track", L"5"}, {L"Comment", std::wstring(30, L'k')}}, true,
       ID3v1Block("", "", "", "", std::string(30, 'k'), 0, 255)},
      {{{L"Track", L"5"}, {L"Comment", std::wstring(30, L'k')}}, false,
       ID3v1Block("", "", "", "", std::string(28, 'k'), 5, 255)},
      {{{L"Genre", L"Undefined\rRock"}}, false, ID3v1Block("", "", "", "", "", 0, 126)},
  };
  for (const Case& c : cases) {
    const std::string path = MakeFile(Audio(400));
    NTag tags;
    for (const auto& [name, value] : c.items) tags.AddTag(name.c_str(), value.c_str());
    TagID3v1 tag(Wide(path).p, true);
    // In a 1.0 block the comment keeps all 30 letters and the track is lost; without this option
    // the same input gives 28 letters and track 5.
    if (c.write10) tag.SetOption(L"ID3v1Write10");
    ASSERT_TRUE(tag.WriteTags(tags, false));
    EXPECT_EQ(ReadBytes(path), Concat({Audio(400), c.expected})) << Dump(tags);
  }
}

TEST_F(TagID3v1Test, MergeKeepsFieldsAndReplaceDropsThem) {
  const Bytes original = Concat({Audio(300), ID3v1Block("Old", "", "X", "", "", 0, 255)});
  NTag tags;
  tags.AddTag(L"Title", L"New");
  // The file is made again for each round, so the second one starts from the old title and album
  // too.
  for (bool merge : {true, false}) {
    const std::string path = MakeFile(original);
    TagID3v1 tag(Wide(path).p, true);
    ASSERT_TRUE(tag.WriteTags(tags, merge));
    EXPECT_EQ(Read(path, false), merge ? "Title=New|Album=X" : "Title=New");
    EXPECT_EQ(ReadBytes(path).size(), original.size());
  }
}

// A block with no fields still counts as one: the write replaces it, leaving 428 bytes, not 556.
// Lyrics has no place in the block, so that write has nothing to store and cuts the file back to
// 300 bytes.
TEST_F(TagID3v1Test, AnEmptyBlockIsReplacedAndNothingToWriteRemovesIt) {
  const std::string path = MakeFile(Concat({Audio(300), ID3v1Block("", "", "", "", "", 0, 255)}));
  TagID3v1 tag(Wide(path).p, true);
  NTag tags;
  tags.AddTag(L"Title", L"One");
  ASSERT_TRUE(tag.WriteTags(tags, false));
  EXPECT_EQ(ReadBytes(path), Concat({Audio(300), ID3v1Block("One", "", "", "", "", 0, 255)}));
  NTag none;
  none.AddTag(L"Lyrics", L"not a block field");
  ASSERT_TRUE(tag.WriteTags(none, false));
  EXPECT_EQ(ReadBytes(path), Audio(300));
}

TEST_F(TagID3v1Test, RemovesTheBlockAndDeletesOneField) {
  const Bytes original = Concat({Audio(300), ID3v1Block("T", "A", "", "", "", 4, 17)});
  const std::string path = MakeFile(original);
  {
    TagID3v1 tag(Wide(path).p, true);
    EXPECT_TRUE(tag.DeleteATag(L"artist"));
    EXPECT_EQ(Read(path, false), "Title=T|Genre=Rock|Track=4");
    // Deleting a field the block cannot hold counts as success; removing a block that is already
    // gone, below, does not.
    EXPECT_TRUE(tag.DeleteATag(L"Composer"));
    EXPECT_TRUE(tag.RemoveTag());
    EXPECT_EQ(ReadBytes(path), Audio(300));
    EXPECT_FALSE(tag.RemoveTag());
  }
}

TEST_F(TagID3v1Test, DeletingTheLastFieldCutsTheBlockOff) {
  struct Case {
    size_t lead;
    Bytes block;
    // The file afterwards, and the fields read back when it is long enough to read.
    Bytes expected;
    std::string fields;
  };
  const Bytes onlyTitle = ID3v1Block(std::string(30, 'T'), "", "", "", "", 0, 255);
  const Bytes titleAndAlbum = ID3v1Block("T", "", "X", "", "", 0, 255);
  const Case cases[] = {
      // What stays is shorter than a block and its three-byte lead: the read fails as
      // one of a short file, and no title comes back.
      {103, onlyTitle, Audio(103), ""},
      {300, onlyTitle, Audio(300), ""},
      {3, titleAndAlbum, Concat({Audio(3), ID3v1Block("", "", "X", "", "", 0, 255)}), "Album=X"},
  };
  for (const Case& c : cases) {
    const std::string path = MakeFile(Concat({Audio(c.lead), c.block}));
    TagID3v1 tag(Wide(path).p, true);
    EXPECT_TRUE(tag.DeleteATag(L"title")) << c.lead;
    EXPECT_EQ(ReadBytes(path), c.expected) << c.lead;
    NTag tags;
    // 131 is the 128-byte block plus the three bytes before it. The case with a lead of 3 has
    // exactly that length and still reads.
    const bool readable = c.expected.size() >= 131;
    EXPECT_EQ(tag.ReadTags(tags, false), readable) << c.lead;
    EXPECT_EQ(tag.FailedForShortFile(), !readable) << c.lead;
    EXPECT_EQ(tag.HasTag(), !c.fields.empty()) << c.lead;
    EXPECT_EQ(Dump(tags), c.fields) << c.lead;
  }
}

TEST_F(TagID3v1Test, ObjectsWithoutAWritableFileFail) {
  const Bytes original = Concat({Audio(300), ID3v1Block("T", "", "", "", "", 0, 255)});
  const std::string path = MakeFile(original);
  NTag tags;
  tags.AddTag(L"Title", L"Longer title");
  TagID3v1 readOnly(Wide(path).p, false);
  EXPECT_TRUE(readOnly.HasTag());
  EXPECT_FALSE(readOnly.WriteTags(tags, false));
  EXPECT_FALSE(readOnly.RemoveTag());
  EXPECT_EQ(ReadBytes(path), original);

  // Without a file each operation fails, but the type name is still answered.
  TagID3v1 missing(Wide(scratch_.File("missing.mp3")).p, false);
  NTag out;
  EXPECT_FALSE(missing.ReadTags(out, true));
  EXPECT_FALSE(missing.HasTag());
  EXPECT_FALSE(missing.WriteTags(tags, true));
  EXPECT_FALSE(missing.DeleteATag(L"Title"));
  EXPECT_EQ(missing.GetTagType(), XStr(L"ID3v1"));
}

TEST_F(TagID3v1Test, GenreTableIsComplete) {
  EXPECT_STREQ(TagID3v1::GenreName(0), L"Blues");
  EXPECT_STREQ(TagID3v1::GenreName(17), L"Rock");
  EXPECT_STREQ(TagID3v1::GenreName(125), L"Dance Hall");
  EXPECT_STREQ(TagID3v1::GenreName(126), L"Undefined");
  EXPECT_STREQ(TagID3v1::GenreName(127), L"[No Genre]");
  // Index 127 is the last with a name; one past it gives a null pointer, which callers must check
  // for.
  EXPECT_EQ(TagID3v1::GenreName(128), nullptr);
}

}  // namespace
