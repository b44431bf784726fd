#include "tags/TagAPEv2.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"
#include "tags/TagTestSupport.h"

using namespace tagtest;

namespace {

// Only the leading signature bytes matter for telling the type. The lengths differ, 7 and 9, so a
// dump showing #7 or #9 tells which picture was read.
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
const Bytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 9};

// Builds the value of a cover item: a file name or description, a zero byte, then the picture. An
// empty text still leaves the zero byte in front.
Bytes WithZero(const std::string& text, const Bytes& rest) {
  Bytes bytes = Text(text);
  bytes.push_back(0);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

class TagAPEv2Test : public ::testing::Test {
 protected:
  // The running number gives each call a new path, so one test can use several files without one
  // overwriting another.
  std::string MakeFile(const Bytes& bytes) {
    const std::string path = scratch_.File("t" + std::to_string(++files_) + ".wv");
    WriteBytes(path, bytes);
    return path;
  }
  // Opens the file for reading only and returns the dump. With addVersion a TagVersion entry is
  // appended when a tag was found; raw leaves rating items with the names and numbers stored in
  // the file. The read itself must succeed, so damaged tags that are refused need their own
  // reader.
  std::string Read(const std::string& path, bool addVersion = true, bool raw = false) {
    TagAPEv2 tag(Wide(path).p, false);
    NTag tags;
    EXPECT_TRUE(tag.ReadTagsEx(tags, addVersion, raw));
    return Dump(tags);
  }
  // Opens the file for writing; merge keeps items the collection does not mention, otherwise the
  // collection replaces the tag. The tag object is gone on return, so a following Read starts
  // afresh.
  bool Write(const std::string& path, const NTag& tags, bool merge, bool ape1 = false) {
    TagAPEv2 tag(Wide(path).p, true);
    if (ape1) tag.SetOption(L"APEWriteAPE1Tag");
    return tag.WriteTags(tags, merge);
  }
  ScratchFolder scratch_;
  int files_ = 0;
};

TEST_F(TagAPEv2Test, ReadsItemsWithTheirCollectionNames) {
  // The third value of an item is its flags: 2 marks binary data, 4 a link, 6 the reserved type.
  // Links, reserved items, empty values, empty keys and covers without a zero byte or without a
  // picture are expected to be skipped.
  const Bytes tag = ApeTag({
      {"Tool Name", Text("enc")},
      {"BPM", Text("120")},
      {"CRC", Text("1234ABCD")},
      {"Comment", Text(std::string("A\0B\0", 4))},
      {"Artist", Text("T\xc3\xa9st")},
      {"Cover Art (front)", WithZero("cover.jpg", kJpeg), 2},
      {"Cover Art (back)", WithZero("", kPng), 2},
      {"Cover Art (no zero)", Text("abc"), 2},
      {"Cover Art (artist)", WithZero("a.jpg", kJpeg), 2},
      {"Cover Art (empty)", WithZero("x", {}), 2},
      {"Blob", Bytes{0, 1, 2}, 2},
      {"Empty", {}, 0},
      {"", Text("no key")},
      {"Link", Text("http://x"), 4},
      {"Reserved", Text("r"), 6},
      {"Media JukeBox: Rating", Text("3")},
      {"rating", Text("2.7")},
  });
  const std::string path = MakeFile(Concat({Audio(500), tag}));
  // Ratings in the file are on half the collection's scale: 3 is read as 6, and 2.7 doubles to 5.4
  // and is kept as 5. The cover without a zero byte is dropped but still uses up number 3, which
  // is why the artist picture is number 4. Zero bytes between values become carriage returns, and
  // a closing one is dropped.
  EXPECT_EQ(Read(path),
            "Encoded by=enc|tempo=120|_crc=1234ABCD|Comment=A\rB|Artist=T\xc3\xa9st|"
            "_albumart_1_Front Album Cover<subdesc>cover.jpg=#7|_albumart_2_Back Album Cover=#9|"
            "_albumart_4_Artist<subdesc>a.jpg=#7|Blob=#3|"
            "Rating=6|rating=5|TagVersion=APEv2");
  // Raw reading affects the ratings only; the other names are still translated.
  EXPECT_EQ(Read(path, false, true),
            "Encoded by=enc|tempo=120|_crc=1234ABCD|Comment=A\rB|Artist=T\xc3\xa9st|"
            "_albumart_1_Front Album Cover<subdesc>cover.jpg=#7|_albumart_2_Back Album Cover=#9|"
            "_albumart_4_Artist<subdesc>a.jpg=#7|Blob=#3|"
            "Media JukeBox: Rating=3|rating=2.7");
  NTag tags;
  TagAPEv2 reader(Wide(path).p, false);
  ASSERT_TRUE(reader.ReadTags(tags, false));
  // The text in front of a picture is its description.
  const STInternalTag* front = tags.FindTag(L"_albumart_1_Front Album Cover<subdesc>cover.jpg");
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(Bytes(front->Data.data, front->Data.data + front->Data.used), kJpeg);
  EXPECT_EQ(reader.Version, 2000);
  // The tag starts at its header, directly behind the 500 bytes of audio.
  EXPECT_EQ(reader.TagStart, 500);
  EXPECT_TRUE(reader.HasTag());
}

TEST_F(TagAPEv2Test, TagsWithAndWithoutHeaderOrID3v1) {
  // The last argument is the genre, which is the block's final byte. The 255 there lets the loop
  // below recognise files that end in an ID3v1 block.
  const Bytes id3v1 = ID3v1Block("v1 title", "", "", "", "", 0, 255);
  struct Case {
    Bytes file;
    int64_t start;
    int version;
    std::string items;
  };
  // A file without an APE tag is not a failure: reading succeeds with nothing found, version 0,
  // and TagStart at the place a new tag would go. That is before an ID3v1 block, or at the end of
  // the file, even when the file is shorter than a footer. The APEv1 case has no header and stores
  // its text in a single-byte encoding.
  const Case cases[] = {
      {Concat({Audio(300), ApeTag({{"Title", Text("x")}})}), 300, 2000, "Title=x|TagVersion=APEv2"},
      {Concat({Audio(300), ApeTag({{"Title", Text("x")}}), id3v1}), 300, 2000, "Title=x|TagVersion=APEv2"},
      {Concat({Audio(300), ApeTag({{"Title", Text("caf\xe9")}}, 1000, false)}), 300, 1000,
       "Title=caf\xc3\xa9|TagVersion=APEv1"},
      {Concat({Audio(300), id3v1}), 300, 0, ""},
      {Audio(300), 300, 0, ""},
      {Audio(20), 20, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string path = MakeFile(c.file);
    TagAPEv2 tag(Wide(path).p, false);
    NTag tags;
    EXPECT_TRUE(tag.ReadTags(tags, true));
    EXPECT_EQ(Dump(tags), c.items);
    EXPECT_EQ(tag.TagStart, c.start);
    EXPECT_EQ(tag.Version, c.version);
    EXPECT_EQ(tag.HasTag(), c.version != 0);
    // The ID3v1 block is kept aside while reading. It is expected when the file has room for 300
    // bytes of audio and the 128-byte block and ends in 255; the block without an APE tag just
    // meets the size with 428.
    EXPECT_EQ(tag.SavedID3v1[0] != 0, c.file.size() >= 300 + 128 && c.file.back() == 255);
  }
}

TEST_F(TagAPEv2Test, DamagedTagsFailOrStopTheWalk) {
  Bytes badVersion = ApeTag({{"Title", Text("x")}}, 3000);
  Bytes tooBig = ApeTag({{"Title", Text("x")}});
  // Bytes 12 to 15 of the footer hold the tag size, low byte first. Setting the lower two to FF
  // claims at least 65535 bytes, far more than the file has.
  tooBig[tooBig.size() - 32 + 12] = 0xFF;
  tooBig[tooBig.size() - 32 + 13] = 0xFF;
  Bytes tooSmall = ApeTag({{"Title", Text("x")}});
  // The size includes the 32-byte footer, so 31 is impossible for any tag.
  tooSmall[tooSmall.size() - 32 + 12] = 31;
  tooSmall[tooSmall.size() - 32 + 13] = 0;
  for (const Bytes& tag : {badVersion, tooBig, tooSmall}) {
    TagAPEv2 reader(Wide(MakeFile(Concat({Audio(100), tag}))).p, false);
    NTag tags;
    EXPECT_FALSE(reader.ReadTags(tags, true));
    // A refused tag leaves the collection empty, without even the version entry that was asked
    // for.
    EXPECT_EQ(tags.Count(), 0);
  }
  // A value size above 16 MiB ends the walk; the items before it stay.
  Bytes huge = ApeTag({{"A", Text("1")}, {"B", Text("2")}, {"C", Text("3")}});
  // Finds the size field of item B: 32 bytes of header, then item A with 8 bytes of size and
  // flags, a two-byte key with its zero, and a one-byte value, giving 43. The bytes set below make
  // the size 0x01000001, one more than 16 MiB.
  const size_t second = 32 + 8 + 2 + 1;
  huge[second + 3] = 0x01;
  huge[second + 0] = 0x01;
  EXPECT_EQ(Read(MakeFile(Concat({Audio(100), huge}))), "A=1|TagVersion=APEv2");
  // An item count larger than the items, and a key without its zero byte.
  EXPECT_EQ(Read(MakeFile(Concat({Audio(100), ApeTag({{"A", Text("1")}}, 2000, true, 1000000)}))),
            "A=1|TagVersion=APEv2");
  Bytes noZero = ApeTag({{"A", Text("1")}, {"BBBB", {}}});
  // The last item has no value, so the byte in front of the footer is the zero that ends its key.
  // Overwriting it lets the key run up to the end of the items.
  noZero[noZero.size() - 32 - 1] = 'B';
  EXPECT_EQ(Read(MakeFile(Concat({Audio(100), noZero}))), "A=1|TagVersion=APEv2");
}

TEST_F(TagAPEv2Test, WritesTheLayoutByteForByte) {
  NTag tags;
  // In most fields a carriage return separates values and is written as a zero byte. In Comment it
  // is a line break and is written unchanged, as the next field shows.
  tags.AddTag(L"Artist", L"A\rB");
  tags.AddTag(L"Comment", L"x\ry");
  tags.AddTag(L"Encoded by", L"enc");
  tags.AddTag(L"tempo", L"98");
  tags.AddTag(L"_crc", L"00FF");
  tags.AddTagData(L"_albumart_1_Front Album Cover", kJpeg.data(), kJpeg.size());
  tags.AddTagData(L"_albumart_2_Back Album Cover", kPng.data(), kPng.size());
  // Each picture type has its own key; a second front cover goes under "other", and a
  // third has no key left.
  tags.AddTagData(L"_albumart_3_Artist", kJpeg.data(), kJpeg.size());
  tags.AddTagData(L"_albumart_4", kJpeg.data(), kJpeg.size());
  // The expected tag holds the picture of number 4 under "other" and does not hold this one at
  // all.
  tags.AddTagData(L"_albumart_5_Front Album Cover", kPng.data(), kPng.size());
  tags.AddTagData(L"Blob", kJpeg.data(), kJpeg.size());
  tags.AddTag(L"Title", L"T\xe9st");
  const std::string path = MakeFile(Audio(300));
  ASSERT_TRUE(Write(path, tags, true));
  const Bytes expected = ApeTag({
      {"Artist", Text(std::string("A\0B", 3))},
      {"Comment", Text("x\ry")},
      {"Tool Name", Text("enc")},
      {"BPM", Text("98")},
      {"CRC", Text("00FF")},
      {"Cover Art (front)", WithZero("C:\\Pretend.jpg", kJpeg), 2},
      {"Cover Art (back)", WithZero("C:\\Pretend.png", kPng), 2},
      {"Cover Art (artist)", WithZero("C:\\Pretend.jpg", kJpeg), 2},
      {"Cover Art (other)", WithZero("C:\\Pretend.jpg", kJpeg), 2},
      {"Blob", kJpeg, 2},
      {"Title", Text("T\xc3\xa9st")},
  });
  EXPECT_EQ(ReadBytes(path), Concat({Audio(300), expected}));
  // The numbers are given out again on reading, and the picture stored under "other" comes back
  // with the type Undefined.
  EXPECT_EQ(Read(path, false),
            "Artist=A\rB|Comment=x\ry|Encoded by=enc|tempo=98|_crc=00FF|_albumart_1_Front Album Cover=#7|"
            "_albumart_2_Back Album Cover=#9|_albumart_3_Artist=#7|_albumart_4_Undefined=#7|Blob=#7|Title=T\xc3\xa9st");
}

// A picture's stand-in file name says its type by its bytes, and reads back as no
// description, whatever the type. Bytes of no type known have no name to give and are
// left out, counted for the caller's warning.
TEST_F(TagAPEv2Test, PictureStandInNamesSayTheType) {
  // A lossless WebP of 3 x 2 pixels' header, a BMP's header, a HEIC's file type box, a
  // JPEG XL code stream's signature, and bytes of no picture.
  const Bytes webp = Concat({Text("RIFF"), {26, 0, 0, 0}, Text("WEBPVP8L"), {13, 0, 0, 0, 0x2F, 2, 0x40, 0, 0},
                             Bytes(9, 0)});
  // A 14-byte file header is followed by a 40-byte info header for 3 by 2 pixels at 24 bits, 54
  // bytes in total.
  const Bytes bmp = Concat({Text("BM"), Bytes(12, 0), {40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0}, Bytes(24, 0)});
  // The first box is 20 bytes: its size, "ftyp", the main brand, a version and one compatible
  // brand. A "free" box of 16 bytes follows, so the box sizes add up to the length of the data.
  const Bytes heic = Concat({{0, 0, 0, 20}, Text("ftypheic"), {0, 0, 0, 0}, Text("mif1"), {0, 0, 0, 16}, Text("free"),
                             Bytes(8, 7)});
  const Bytes jxl = Concat({{0xFF, 0x0A}, Bytes(30, 5)});
  const Bytes unknown = Text("no picture");
  const struct {
    const Bytes* Picture;
    const char* Name;  // nullptr: left out
  } cases[] = {{&webp, "C:\\Pretend.webp"}, {&bmp, "C:\\Pretend.bmp"}, {&kPng, "C:\\Pretend.png"},
               {&heic, "C:\\Pretend.heic"}, {&jxl, "C:\\Pretend.jxl"},   {&unknown, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name != nullptr ? c.Name : "unknown");
    NTag tags;
    tags.AddTagData(L"_albumart_1_Front Album Cover", c.Picture->data(), c.Picture->size());
    tags.AddTag(L"Title", L"T");
    const std::string path = MakeFile(Audio(300));
    // The tag object is made here instead of through the fixture's Write because the count of
    // left-out pictures is read from it after writing.
    TagAPEv2 tag(Wide(path).p, true);
    ASSERT_TRUE(tag.WriteTags(tags, true));
    EXPECT_EQ(tag.LeftOutPictures, c.Name == nullptr ? 1 : 0);
    if (c.Name == nullptr) {
      // Leaving out the picture does not fail the write, and the title is still stored.
      EXPECT_EQ(ReadBytes(path), Concat({Audio(300), ApeTag({{"Title", Text("T")}})}));
      EXPECT_EQ(Read(path, false), "Title=T");
      continue;
    }
    EXPECT_EQ(ReadBytes(path), Concat({Audio(300), ApeTag({{"Cover Art (front)", WithZero(c.Name, *c.Picture), 2},
                                                           {"Title", Text("T")}})}));
    EXPECT_EQ(Read(path, false), "_albumart_1_Front Album Cover=#" + std::to_string(c.Picture->size()) + "|Title=T");
  }
}

TEST_F(TagAPEv2Test, APEv1OnlyForFilesWithoutATag) {
  NTag tags;
  // The last character has no place in APEv1's single-byte text and becomes an underscore, while
  // the accented letter keeps its one-byte form E9.
  tags.AddTag(L"Title", L"caf\xe9 \x4e2d");
  tags.AddTag(L"Genre", L"Rock\rPop");
  const std::string fresh = MakeFile(Audio(300));
  ASSERT_TRUE(Write(fresh, tags, true, true));
  // APEv1 items end with a zero byte that counts towards their size, and the tag has a footer but
  // no header.
  EXPECT_EQ(ReadBytes(fresh),
            Concat({Audio(300), ApeTag({{"Title", Text(std::string("caf\xe9 _\0", 7))},
                                        {"Genre", Text(std::string("Rock\0Pop\0", 9))}},
                                       1000, false)}));
  EXPECT_EQ(Read(fresh), "Title=caf\xc3\xa9 _|Genre=Rock\rPop|TagVersion=APEv1");

  const std::string v2 = MakeFile(Concat({Audio(300), ApeTag({{"Album", Text("B")}})}));
  // The option is set here too, but the file already has an APEv2 tag. It stays APEv2, so the
  // character lost above survives as UTF-8.
  ASSERT_TRUE(Write(v2, tags, true, true));
  EXPECT_EQ(Read(v2), "Album=B|Title=caf\xc3\xa9 \xe4\xb8\xad|Genre=Rock\rPop|TagVersion=APEv2");
}

TEST_F(TagAPEv2Test, MergeKeepsPlacesRatingsAndLongNames) {
  const Bytes id3v1 = ID3v1Block("v1", "", "", "", "", 0, 255);
  const std::string path = MakeFile(Concat(
      {Audio(300),
       ApeTag({{"Album", Text("Old album")}, {"Media JukeBox: Rating", Text("1")}, {"Title", Text("Old")}}), id3v1}));
  NTag tags;
  tags.AddTag(L"Title", L"New");
  tags.AddTag(L"Rating", L"7");
  tags.AddTag(L"Year", L"2020");
  ASSERT_TRUE(Write(path, tags, true));
  // Changed items keep their position and new ones go to the end. The collection's Rating finds
  // the long name already in the file and is stored there as 3.5, half of 7, instead of adding a
  // second rating.
  EXPECT_EQ(Read(path, false, true), "Album=Old album|Media JukeBox: Rating=3.5|Title=New|Year=2020");
  EXPECT_EQ(Read(path, true), "Album=Old album|Rating=7|Title=New|Year=2020|TagVersion=APEv2");
  const Bytes bytes = ReadBytes(path);
  EXPECT_EQ(Bytes(bytes.end() - 128, bytes.end()), id3v1);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 300), Audio(300));

  // Replace mode writes only the given items, as they stand.
  ASSERT_TRUE(Write(path, tags, false));
  // The old items are gone, so there is no long rating name left to match: Rating is written under
  // its own name, and 7 is not halved.
  EXPECT_EQ(Read(path, false, true), "Title=New|Rating=7|Year=2020");
  // An empty collection in replace mode removes the tag and keeps the ID3v1 block.
  ASSERT_TRUE(Write(path, NTag(), false));
  EXPECT_EQ(ReadBytes(path), Concat({Audio(300), id3v1}));
}

TEST_F(TagAPEv2Test, PicturesRoundTripUnderCoverKeys) {
  NTag tags;
  tags.AddTagData(L"_albumart_1_Front Album Cover", kJpeg.data(), kJpeg.size());
  tags.AddTagData(L"_albumart_2_Artist", kPng.data(), kPng.size());
  const std::string path = MakeFile(Audio(300));
  ASSERT_TRUE(Write(path, tags, false));
  // Each type under its own key, read back with its type.
  EXPECT_EQ(Read(path, false), "_albumart_1_Front Album Cover=#7|_albumart_2_Artist=#9");
  TagAPEv2 tag(Wide(path).p, true);
  EXPECT_TRUE(tag.DeleteATag(L"_albumart_1_Front Album Cover"));
  // Picture numbers are not stored in the file but counted while reading, so the artist picture
  // moves from 2 to 1 once the front cover is gone. Code that deletes several pictures by name has
  // to allow for this.
  EXPECT_EQ(Read(path, false), "_albumart_1_Artist=#9");
}

TEST_F(TagAPEv2Test, DeletesFieldsAndRemovesTheTag) {
  const Bytes id3v1 = ID3v1Block("v1", "", "", "", "", 0, 255);
  const std::string path = MakeFile(Concat(
      {Audio(300), ApeTag({{"Media JukeBox: Rating", Text("2")}, {"Title", Text("T")}, {"rating", Text("4")}}),
       id3v1}));
  TagAPEv2 tag(Wide(path).p, true);
  // With both rating items present, the long name is the one deleted and the plain one stays.
  EXPECT_TRUE(tag.DeleteATag(L"Rating"));
  EXPECT_EQ(Read(path, false, true), "Title=T|rating=4");
  // Deleting a field the tag does not have counts as success, as does removing a tag that is
  // already gone further down.
  EXPECT_TRUE(tag.DeleteATag(L"Composer"));
  EXPECT_TRUE(tag.RemoveTag());
  EXPECT_EQ(ReadBytes(path), Concat({Audio(300), id3v1}));
  EXPECT_TRUE(tag.RemoveTag());
  EXPECT_EQ(ReadBytes(path), Concat({Audio(300), id3v1}));
}

TEST_F(TagAPEv2Test, AHeaderFlagWithoutAHeaderNeverCutsAudio) {
  // The footer claims a header, but the 32 bytes before the items are audio.
  const Bytes tag = ApeTag({{"Title", Text("x")}}, 2000, false);
  Bytes flagged = tag;
  // Bytes 20 to 23 of the footer are its flags, and the top bit of the last one says that a header
  // exists. Trusting it here would put the start at 268 and take 32 bytes of audio with the tag.
  flagged[flagged.size() - 32 + 23] = 0x80;
  const std::string path = MakeFile(Concat({Audio(300), flagged}));
  {
    TagAPEv2 reader(Wide(path).p, false);
    NTag tags;
    ASSERT_TRUE(reader.ReadTags(tags, false));
    EXPECT_EQ(reader.TagStart, 300);
  }
  NTag tags;
  tags.AddTag(L"Title", L"y");
  ASSERT_TRUE(Write(path, tags, false));
  EXPECT_EQ(ReadBytes(path), Concat({Audio(300), ApeTag({{"Title", Text("y")}})}));
}

TEST_F(TagAPEv2Test, AHeaderWhoseFlagIsClearGoesWithItsTag) {
  // A header is there, but the footer does not say so: a rewrite that left it behind
  // would leave a block that reads as the footer of a broken tag.
  Bytes tag = ApeTag({{"Title", Text("x")}});
  // Clears the flag bytes' top bit while the header itself stays in the file, the reverse of the
  // test above.
  tag[tag.size() - 32 + 23] = 0x00;
  const std::string path = MakeFile(Concat({Audio(300), tag}));
  {
    TagAPEv2 reader(Wide(path).p, false);
    NTag tags;
    ASSERT_TRUE(reader.ReadTags(tags, false));
    EXPECT_EQ(reader.TagStart, 300);
  }
  ASSERT_TRUE(Write(path, NTag(), false));
  EXPECT_EQ(ReadBytes(path), Audio(300));
}

TEST_F(TagAPEv2Test, HelpersAndClosedFiles) {
  const uint8_t le[] = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(TagAPEv2::GetLE32(le), 0x12345678u);
  int counter = 0;
  bool picture = false;
  // With the third argument false a collection name is turned into the file's name, with true the
  // other way round. Letter case is ignored in both directions.
  EXPECT_EQ(TagAPEv2::MapItemName(L"ENCODED BY", counter, false, picture), XStr(L"Tool Name"));
  EXPECT_EQ(TagAPEv2::MapItemName(L"bpm", counter, true, picture), XStr(L"tempo"));
  EXPECT_FALSE(picture);
  // Only the picture type decides the key; the number and the description behind it are ignored.
  // The counter is left alone in this direction and moves only when a cover is read.
  EXPECT_EQ(TagAPEv2::MapItemName(L"_albumart_3_Back Album Cover<subdesc>x", counter, false, picture),
            XStr(L"Cover Art (back)"));
  EXPECT_TRUE(picture);
  EXPECT_EQ(TagAPEv2::MapItemName(L"cover art (BACK)", counter, true, picture),
            XStr(L"_albumart_1_Back Album Cover"));
  EXPECT_EQ(counter, 1);
  NTag file;
  file.AddTag(L"media jukebox: rating", L"1");
  // The result has the standard spelling, not the lower-case one found in the file.
  EXPECT_EQ(TagAPEv2::MatchJukeBoxName(L"Rating", file), XStr(L"Media JukeBox: Rating"));
  EXPECT_EQ(TagAPEv2::MatchJukeBoxName(L"Title", file), XStr(L"Title"));

  // An object for a file that could not be opened stays usable: each operation reports failure,
  // and the tag type can still be asked for.
  TagAPEv2 missing(Wide(scratch_.File("missing.wv")).p, false);
  NTag tags;
  tags.AddTag(L"Title", L"x");
  EXPECT_FALSE(missing.ReadTags(tags, true));
  EXPECT_FALSE(missing.HasTag());
  EXPECT_FALSE(missing.WriteTags(tags, true));
  EXPECT_FALSE(missing.RemoveTag());
  EXPECT_FALSE(missing.DeleteATag(L"Title"));
  EXPECT_EQ(missing.GetTagType(), XStr(L"APE"));

  const Bytes original = Concat({Audio(300), ApeTag({{"Title", Text("x")}})});
  const std::string path = MakeFile(original);
  TagAPEv2 readOnly(Wide(path).p, false);
  // Opened for reading only, both changing calls have to fail before touching anything, which the
  // byte comparison below confirms.
  EXPECT_FALSE(readOnly.WriteTags(tags, false));
  EXPECT_FALSE(readOnly.RemoveTag());
  EXPECT_EQ(ReadBytes(path), original);
}

}  // namespace
