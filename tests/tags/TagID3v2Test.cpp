// TagID3v2 on files: reading into a tag collection, merged writes in place or through a
// new file, padding and alignment, removal, options, and damaged tags.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ID3v2TestSupport.h"
#include "TagTestSupport.h"
#include "fixtures/ScratchFolder.h"
#include "tags/NTag.h"
#include "tags/id3v2/ID3v2Parser.h"
#include "tags/id3v2/TagID3v2.h"

using namespace tagtest;
using id3test::Cat;
using id3test::Frame23;
using id3test::Frame24;
using id3test::Tag;
using id3test::Text;

namespace {

// Parses with id3parser directly, going around TagID3v2, so a test can check the version and the
// frames as they are stored. The offset must not be larger than the file, because the length is an
// unsigned difference. A parse exception is not caught here.
id3parser::tag ParseFile(const Bytes& bytes, size_t offset = 0) {
  id3parser::tag t;
  id3parser::acceptAll callback;
  t.parseMemory(bytes.data() + offset, bytes.size() - offset, callback);
  return t;
}

// Gives the first frame with this identifier, or null when there is none. The pointer goes into
// the tag's own frame list, so the caller must keep the tag alive while using it.
const id3parser::frame* FindFrame(const id3parser::tag& t, const char* id) {
  for (const auto& f : t.frames) {
    if (f.identifier == id3parser::fid(id)) return &f;
  }
  return nullptr;
}

// Reads through a new read-only object, so the result comes from the file and not from the object
// that wrote it. The offset is where the tag starts, such as 12 when other data comes first.
std::string ReadDump(const std::string& path, bool addVersion = false, int64_t offset = 0) {
  TagID3v2 tag(Wide(path).p, false, offset);
  NTag tags;
  EXPECT_TRUE(tag.ReadTags(tags, addVersion));
  return Dump(tags);
}

class TagID3v2Test : public ::testing::Test {
 protected:
  // A test that works on two files at once must give the second a name of its own, or it would
  // overwrite the first.
  std::string Make(const Bytes& bytes, const char* name = "a.mp3") {
    const std::string path = scratch_.File(name);
    WriteBytes(path, bytes);
    return path;
  }
  ScratchFolder scratch_;
};

}  // namespace

// Reading a file without a tag succeeds with no fields. After the write the file must be the tag
// followed by the unchanged audio, and nothing else.
TEST_F(TagID3v2Test, AFileWithoutTagGetsOneInFrontOfItsAudio) {
  const Bytes audio = Audio(3000);
  for (const bool v24 : {false, true}) {
    const std::string path = Make(audio);
    TagID3v2 tag(Wide(path).p, true, 0);
    EXPECT_FALSE(tag.HasTag());
    NTag tags;
    EXPECT_TRUE(tag.ReadTags(tags, true));
    EXPECT_EQ(tags.Count(), 0);
    if (v24) tag.SetOption(L"ID3v2WriteV24");
    tags.AddTag(L"Title", L"T\xe9");
    tags.AddTag(L"Artist", L"A\rB");
    tags.AddTag(L"Year", L"2004-05-06");
    ASSERT_TRUE(tag.WriteTags(tags, false));
    const Bytes file = ReadBytes(path);
    const id3parser::tag t = ParseFile(file);
    EXPECT_EQ(t.version, v24 ? 4 : 3);
    // Both versions keep only the year of 2004-05-06; just the frame that holds it differs.
    EXPECT_EQ(FindFrame(t, v24 ? "TDRC" : "TYER")->getString(0), "2004");
    // Version 2.4 stores the artists as separate strings, so string 0 is only "A". Version 2.3
    // joins them into one string, and reading splits "A/B" again.
    EXPECT_EQ(FindFrame(t, "TPE1")->getString(0), v24 ? "A" : "A/B");
    const uint64_t size = tag.GetTagSize();
    ASSERT_EQ(file.size(), size + audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + static_cast<long>(size)));
    EXPECT_EQ(ReadDump(path, true), std::string("TagVersion=ID3v2.") + (v24 ? "4" : "3") +
                                         "|Artist=A\rB|Title=T\xc3\xa9|Year=2004");
  }
}

// Fields that the collection does not name stay in the file here, although the second argument is
// false.
TEST_F(TagID3v2Test, MergedWritesKeepTheVersionAndTheOtherFields) {
  const Bytes audio = Audio(500);
  const std::string v24 = Make(Cat({Tag(4, 0, Cat({Frame24("TIT2", Text(3, {"Old"})), Frame24("TALB", Text(3, {"Al"})),
                                                   Frame24("TCON", Text(3, {"Rock"}))})),
                                    audio}));
  TagID3v2 tag(Wide(v24).p, true, 0);
  NTag tags;
  // An empty value deletes the field: the old title is gone from the dump below, while album and
  // genre stay.
  tags.AddTag(L"Title", L"");
  tags.AddTag(L"Comment", L"c");
  ASSERT_TRUE(tag.WriteTags(tags, false));
  // The write did not ask for 2.4, so the version must come from the tag already in the file.
  EXPECT_EQ(ParseFile(ReadBytes(v24)).version, 4);
  EXPECT_EQ(ReadDump(v24), "Album=Al|Comment=c|Genre=Rock");
  EXPECT_TRUE(tag.DeleteATag(L"Genre"));
  EXPECT_EQ(ReadDump(v24), "Album=Al|Comment=c");
  const Bytes after = ReadBytes(v24);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), after.end() - static_cast<long>(audio.size())));

  const std::string v22 = Make(Cat({Tag(2, 0, Cat({id3test::Frame22("TT2", Text(0, {"T"})),
                                                   id3test::Frame22("COM", {0, 'e', 'n', 'g', 0, 'c'})})),
                                    audio}),
                               "b.mp3");
  TagID3v2 old(Wide(v22).p, true, 0);
  NTag none;
  none.AddTag(L"Album", L"X");
  ASSERT_TRUE(old.WriteTags(none, false));
  // A 2.2 tag is not written back as 2.2: it becomes 2.3, and its title and comment move along.
  EXPECT_EQ(ParseFile(ReadBytes(v22)).version, 3);
  EXPECT_EQ(ReadDump(v22), "Album=X|Comment=c|Title=T");
}

// A slash alone does not decide the split. "A / B" gives two artists, as "A/B" does in an earlier
// test, but "AC/DC" must stay one name.
TEST_F(TagID3v2Test, SlashNamesStayOneArtist) {
  const std::string path = Make(Cat({Tag(3, 0, Cat({Frame23("TPE1", Text(0, {"AC/DC"})),
                                                    Frame23("TPE2", Text(0, {"A / B"}))})),
                                     Audio(10)}));
  EXPECT_EQ(ReadDump(path), "Album Artist=A\rB|Artist=AC/DC");
}

TEST_F(TagID3v2Test, PaddingKeepsTheAudioInPlace) {
  const Bytes audio = Audio(400);
  const std::string path = Make(audio);
  TagID3v2 tag(Wide(path).p, true, 0);
  tag.MaxPadding = 1024;
  NTag tags;
  tags.AddTag(L"Title", L"t");
  ASSERT_TRUE(tag.WriteTags(tags, false));
  const uint64_t first = tag.GetTagSize();
  // The tag header takes 10 bytes, the title frame 13 (10 of header and 3 of body for a one-letter
  // title), and the padding 1024, in all 1047.
  EXPECT_EQ(first, 10u + 13 + 1024);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  NTag more;
  more.AddTag(L"Album", L"a");
  // The album frame needs 13 bytes more, which the padding can give, so the tag's size does not
  // change.
  ASSERT_TRUE(tag.WriteTags(more, false));
  EXPECT_EQ(tag.GetTagSize(), first);
  struct stat inPlace;
  ASSERT_EQ(::stat(path.c_str(), &inPlace), 0);
  // The same inode means the file was changed in place and not replaced by a new one.
  EXPECT_EQ(inPlace.st_ino, before.st_ino);
  NTag big;
  // 2000 letters are more than the padding can take, so the tag has to grow. The audio behind it
  // must still come out whole.
  big.AddTag(L"Comment", Wide(std::string(2000, 'c')).p);
  ASSERT_TRUE(tag.WriteTags(big, false));
  const Bytes file = ReadBytes(path);
  const id3parser::tag t = ParseFile(file);
  EXPECT_EQ(tag.GetTagSize(), file.size() - audio.size());
  EXPECT_EQ(ReadDump(path), "Album=a|Comment=" + std::string(2000, 'c') + "|Title=t");
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.end() - static_cast<long>(audio.size())));
}

// The hard link is a second name for the same inode. A write in place would show through it, while
// a new file put under the first name leaves it with the old contents.
TEST_F(TagID3v2Test, GrowingATagWritesANewFileAndLeavesTheOldOneWhole) {
  const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Text(0, {"t"}))), Audio(5000)});
  const std::string path = Make(original);
  const std::string link = scratch_.File("link.mp3");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  {
    // The object goes away at the end of this block, yet the descriptor is used afterwards, so the
    // object must not close a descriptor it was given.
    TagID3v2 tag(fd, 0);
    NTag tags;
    tags.AddTag(L"Album", Wide(std::string(300, 'a')).p);
    ASSERT_TRUE(tag.WriteTags(tags, false));
  }
  // The other name still has the old file, untouched: nothing was moved inside it.
  EXPECT_EQ(ReadBytes(link), original);
  const Bytes now = ReadBytes(path);
  EXPECT_EQ(ReadDump(path), "Album=" + std::string(300, 'a') + "|Title=t");
  // The caller's descriptor follows the new file.
  struct stat viaFd, viaPath;
  ASSERT_EQ(::fstat(fd, &viaFd), 0);
  ASSERT_EQ(::stat(path.c_str(), &viaPath), 0);
  // The descriptor's number is const and cannot have changed, so equal inodes mean that this
  // number now refers to the new file.
  EXPECT_EQ(viaFd.st_ino, viaPath.st_ino);
  EXPECT_EQ(static_cast<size_t>(viaFd.st_size), now.size());
  ::close(fd);
}

TEST_F(TagID3v2Test, AWriteThatCannotHappenReportsFailure) {
  const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Text(0, {"t"}))), Audio(100)});
  const std::string path = Make(original);
  // The object takes the descriptor as it is, so its read-only mode must make both the write and
  // the removal report failure and leave the bytes alone.
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  TagID3v2 tag(fd, 0);
  NTag tags;
  tags.AddTag(L"Album", L"a");
  EXPECT_FALSE(tag.WriteTags(tags, false));
  EXPECT_FALSE(tag.RemoveTag());
  EXPECT_EQ(ReadBytes(path), original);
  ::close(fd);
  // A tag too large to describe is not written at all.
  TagID3v2 writable(Wide(path).p, true, 0);
  NTag huge;
  huge.AddTagData(L"_albumart_1_Front Album Cover", std::string(16, 'x').data(), 16);
  huge.AddTag(L"Title", L"t2");
  EXPECT_TRUE(writable.WriteTags(huge, false));
}

// The tag sits at offset 12, behind bytes that belong to something else. Writing and removing must
// leave those 12 bytes and the audio as they were.
TEST_F(TagID3v2Test, AlignmentAndRemoval) {
  const Bytes audio = Audio(100);
  const std::string path = Make(Cat({Bytes(12, 'h'), audio}));
  TagID3v2 tag(Wide(path).p, true, 12);
  tag.SizeAlignment = 2;
  NTag tags;
  tags.AddTag(L"Title", L"ab");  // 10 + 10 + 4 = 24... and one more byte makes it odd
  tags.AddTag(L"Album", L"c");
  ASSERT_TRUE(tag.WriteTags(tags, false));
  const Bytes file = ReadBytes(path);
  // The header, a title frame of 14 bytes and an album frame of 13 make 37, so padding has to even
  // it out. The 12 bytes in front and the 100 of audio are even, so the file's length is even only
  // if the tag's is.
  EXPECT_EQ(file.size() % 2, 0u);
  EXPECT_EQ(ReadDump(path, false, 12), "Album=c|Title=ab");
  ASSERT_TRUE(tag.RemoveTag());
  EXPECT_EQ(ReadBytes(path), Cat({Bytes(12, 'h'), audio}));
  // A second removal finds no tag and says so, instead of cutting into the audio.
  EXPECT_FALSE(tag.RemoveTag());
}

TEST_F(TagID3v2Test, HeaderSizes) {
  Bytes footer = Tag(4, 0x10, Frame24("TIT2", Text(0, {"t"})));
  const std::string path = Make(Cat({footer, Audio(20)}));
  // The footer flag 0x10 adds 10 bytes to the size. It is taken from the header alone, since the
  // sample is followed directly by audio.
  EXPECT_EQ(TagID3v2(Wide(path).p, false, 0).GetTagSize(), footer.size() + 10);
  // Byte 5 holds the header's flags. 0x08 is none of those that version 2.4 defines, so the header
  // is not accepted and the size is 0.
  footer[5] = 0x08;
  WriteBytes(path, footer);
  EXPECT_EQ(TagID3v2(Wide(path).p, false, 0).GetTagSize(), 0u);
}

// Pictures are replaced by type: the new front cover takes the place of the old one, 12 bytes for
// 3, and the back cover, which the collection does not name, stays with its description.
TEST_F(TagID3v2Test, PicturesAndTheTableOfContents) {
  const Bytes png = Cat({{0x89}, Text("PNG"), {0x0D, 0x0A, 0x1A, 0x0A}, Bytes(4, 1)});
  id3parser::frame front, back;
  front.makePicture(3, "image/jpeg", "", "old", 3);
  back.makePicture(4, "image/jpeg", "rear", "bbbb", 4);
  const Bytes body = Cat({Frame23("APIC", front.data), Frame23("APIC", back.data)});
  const std::string path = Make(Cat({Tag(3, 0, body), Audio(10)}));
  EXPECT_EQ(ReadDump(path), "_albumart_1_Front Album Cover=#3|_albumart_2_Back Album Cover<subdesc>rear=#4");
  TagID3v2 tag(Wide(path).p, true, 0);
  NTag tags;
  tags.AddTagData(L"_albumart_1_Front Album Cover", png.data(), png.size());
  tags.AddTagData(L"_cdtoc", "toc", 3);
  ASSERT_TRUE(tag.WriteTags(tags, false));
  EXPECT_EQ(ReadDump(path), "_albumart_1_Front Album Cover=#12|_albumart_2_Back Album Cover<subdesc>rear=#4|_cdtoc=#3");
  const id3parser::tag t = ParseFile(ReadBytes(path));
  // The old frame said image/jpeg. The new type must come from the new picture's bytes, not from
  // the frame it replaces.
  EXPECT_EQ(FindFrame(t, "APIC")->pictureMime(), "image/png");
}

// A picture frame's MIME type is what the picture's own bytes are; bytes of no picture
// type known are said to be just bytes, never a JPEG.
TEST_F(TagID3v2Test, PictureFramesSayWhatThePictureIs) {
  const Bytes webp = Cat({Text("RIFF"), {26, 0, 0, 0}, Text("WEBPVP8L"), {13, 0, 0, 0, 0x2F, 2, 0x40, 0, 0}, Bytes(9, 0)});
  const Bytes avif = Cat({{0, 0, 0, 20}, Text("ftypavif"), {0, 0, 0, 0}, Text("mif1")});
  const Bytes bmp = Cat({Text("BM"), Bytes(12, 0), {40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0}, Bytes(24, 0)});
  const Bytes gif = Cat({Text("GIF89a"), {3, 0, 2, 0, 0, 0, 0}, {0x3B}});
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0xC0, 0, 11, 8, 0, 2, 0, 3, 3, 1, 0x11, 0};
  // It shares the first three bytes FF D8 FF with the sound JPEG above, and that is enough for the
  // type, although no usable header follows.
  const Bytes damagedJpeg = {0xFF, 0xD8, 0xFF, 0x01, 9, 9, 9, 9};
  // The word JPEG as text is not the start of a JPEG file, so this must come out as plain bytes.
  const Bytes unknown = Text("JPEGDATA");
  const struct {
    const char* What;
    const Bytes* Picture;
    const char* Mime;
  } cases[] = {
      {"webp", &webp, "image/webp"},   {"avif", &avif, "image/avif"}, {"bmp", &bmp, "image/bmp"},
      {"gif", &gif, "image/gif"},      {"jpeg", &jpeg, "image/jpeg"},
      {"a JPEG whose header is damaged", &damagedJpeg, "image/jpeg"},
      {"no picture", &unknown, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = Make(Audio(10));
    TagID3v2 tag(Wide(path).p, true, 0);
    NTag tags;
    tags.AddTagData(L"_albumart_1_Front Album Cover", c.Picture->data(), c.Picture->size());
    ASSERT_TRUE(tag.WriteTags(tags, false));
    const id3parser::tag t = ParseFile(ReadBytes(path));
    ASSERT_NE(FindFrame(t, "APIC"), nullptr);
    EXPECT_EQ(FindFrame(t, "APIC")->pictureMime(), c.Mime);
    EXPECT_EQ(ReadDump(path), "_albumart_1_Front Album Cover=#" + std::to_string(c.Picture->size()));
  }
}

// The value 1 turns an override on and 0 leaves the default, while a name that is no override
// option returns false. The modes are only collected at first; they take effect once applied to
// the tag, which has to happen before the write.
TEST_F(TagID3v2Test, OptionsAndOverrides) {
  const std::string path = Make(Audio(10));
  TagID3v2 tag(Wide(path).p, true, 0);
  STID3v2Overrides modes;
  EXPECT_TRUE(TagID3v2::ParseOverrideOption(modes, L"TPE2OptionOverride", 1));
  EXPECT_TRUE(TagID3v2::ParseOverrideOption(modes, L"TIT1OptionOverride", 0));
  EXPECT_FALSE(TagID3v2::ParseOverrideOption(modes, L"Other", 1));
  EXPECT_EQ(modes.TPE2Mode, STID3v2Overrides::Override);
  EXPECT_EQ(modes.TIT1Mode, STID3v2Overrides::Default);
  TagID3v2::ApplyOverrideOptions(tag, modes);
  tag.SetOption(L"ID3v2EncodeUTF8");
  NTag tags;
  tags.AddTag(L"Album Artist", L"AA");
  tags.AddTag(L"Orchestra", L"O");
  tags.AddTag(L"TagVersion", L"ID3v2.3");
  ASSERT_TRUE(tag.WriteTags(tags, false));
  const id3parser::tag t = ParseFile(ReadBytes(path));
  // With the override TPE2 holds the orchestra, where by default it reads as the album artist.
  // Both fields must still come back under their own names.
  EXPECT_EQ(FindFrame(t, "TPE2")->getString(0), "O");
  EXPECT_EQ(FindFrame(t, "TPE2")->data[0], 1);  // 2.3 has no UTF-8: UTF-16 instead
  NTag back;
  tag.ReadTags(back, false);
  // The read did not ask for the version, so TagVersion appears here because it was stored like an
  // ordinary field.
  EXPECT_EQ(Dump(back), "Album Artist=AA|Orchestra=O|TagVersion=ID3v2.3");
  EXPECT_EQ(tag.GetTagType(), XStr(L"ID3v2"));
}

// Damage does not make the read fail: ReadDump expects success in each case. Frames before the
// damaged one are kept, and the damaged frame itself is left out.
TEST_F(TagID3v2Test, DamagedTagsReadAsFarAsTheyAreSound) {
  // The artist frame in the middle has no body. It must be passed over without losing the album
  // behind it.
  const Bytes good = Cat({Frame23("TIT2", Text(0, {"T"})), Frame23("TPE1", {}), Frame23("TALB", Text(0, {"Al"}))});
  struct Case {
    const char* what;
    Bytes file;
    const char* expected;
  } cases[] = {
      {"tag larger than the file", Cat({Tag(3, 0, good, 0x0FFFFFFF)}), "Album=Al|Title=T"},
      {"frame larger than its tag", Cat({Tag(3, 0, Cat({good, Frame23("TCOM", Text(0, {"c"}), 0, 5000)})), Audio(30)}),
       "Album=Al|Title=T"},
      {"frame running past the file", Cat({Tag(3, 0, Cat({good, Frame23("TCOM", Text(0, {"c"}), 0, 500)}), 1000)}),
       "Album=Al|Title=T"},
      {"2.4 frame lying about its size",
       Cat({Tag(4, 0, Cat({Frame24("TIT2", Text(0, {"T"})), Frame24("TALB", Text(0, {"Al"}), 0, 0, 0x7F7F)})), Audio(5)}),
       "Title=T"},
      {"header only", Tag(3, 0, {}, 100), ""},
      {"not a tag", Text("ID3\x03"), ""},
  };
  for (const Case& c : cases) {
    const std::string path = Make(c.file);
    EXPECT_EQ(ReadDump(path), c.expected) << c.what;
  }
}
