// The Vorbis comment mapping: comment lists into the tag collection and back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XBase64.h"
#include "tags/CommentNamesItem.h"
#include "tags/NTag.h"
#include "tags/VorbisPicture.h"
#include "tags/vorbis/OGGVC.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

// Gives each test an empty comment list and a registry file in its own scratch folder, so a
// mapping setting made in one test does not reach the next.
class OGGVCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but TearDown still runs. It then clears a list
    // that Init never saw, zeroed only by its member initializer.
    ASSERT_TRUE(scratch.Valid());
    const std::string path = scratch.File("XRegistry");
    setenv("XCLASS_XREGISTRY_LOCATION", path.c_str(), 1);
    XRegistry::SetFileLocation(XStr(path.c_str(), true).p, true);
    VorbisCommentList::Init(list);
  }
  void TearDown() override { VorbisCommentList::Clear(list); }

  // Tests call this between two operations on the same list and expect the second to behave
  // differently, so the mapping code has to look settings up per call and not keep old values.
  static void Setting(const wchar_t* name, uint32_t value) {
    XRegistry::SetDWORD(value, name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
  }
  // Appends to whatever the list already holds, so tests that reuse the list clear it first. A
  // failed assertion returns only from this helper and not from the calling test.
  void Comments(const std::vector<std::string>& entries) {
    for (const std::string& e : entries)
      ASSERT_TRUE(VorbisCommentList::Add(list, e.c_str()));
  }
  // Builds each string from the stored length instead of the terminator, so a wrong length shows
  // up as a mismatch.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.comments; ++i)
      out.emplace_back(list.user_comments[i], static_cast<size_t>(list.comment_lengths[i]));
    return out;
  }
  NTag Read() {
    NTag tags;
    OGGVC::ReadComments(tags, list);
    return tags;
  }
  // The text is copied into a std::string before the temporary returned by GetTag goes away.
  static std::string Value(NTag& tags, const wchar_t* name) { return tags.GetTag(name).GetUTF8(); }

  ScratchFolder scratch;
  VorbisCommentList list{};
};

TEST_F(OGGVCTest, TotalsJoinTheirNumbers) {
  // Item is looked up without regard to case, while Name checks the exact spelling the reader gave
  // the item. A total alone yields "/12" under "tracK", and a number field gives "Track". When the
  // number already carries a total, as in 3/12, the separate 14 is ignored.
  struct {
    std::vector<std::string> Entries;
    const wchar_t* Item;
    const char* Name;
    const char* Value;
  } kCases[] = {
      {{"TRACKNUMBER=3", "TRACKTOTAL=12"}, L"Track", "Track", "3/12"},
      {{"TRACKTOTAL=12"}, L"Track", "tracK", "/12"},
      {{"DISCTOTAL=2"}, L"Disc", "disc", "/2"},
      {{"TRACKNUMBER=3/12", "TRACKTOTAL=14"}, L"Track", "Track", "3/12"},
  };
  for (const auto& c : kCases) {
    // The list is filled again straight after Clear, without another Init.
    VorbisCommentList::Clear(list);
    Comments(c.Entries);
    NTag tags = Read();
    const STInternalTag* item = tags.FindTag(c.Item);
    ASSERT_NE(item, nullptr);
    XStr name = item->Name;
    EXPECT_EQ(std::string(name.GetUTF8()), c.Name);
    EXPECT_EQ(Value(tags, c.Item), c.Value);
  }
}

TEST_F(OGGVCTest, SeveralValuesBecomeOneItemAndSplitAgain) {
  // Repeated fields are joined with a carriage return in one item, even when other fields lie
  // between them. DATE and ALBUMARTIST get the collection's names, and the rating is doubled, 3.5
  // to 7. An entry without an equals sign and one with an empty value leave no item.
  Comments({"ARTIST=A", "TITLE=T", "ARTIST=B", "ALBUM=X", "DATE=2001", "ALBUMARTIST=AA", "rating=3.5", "junk", "EMPTY="});
  NTag tags = Read();
  EXPECT_EQ(Value(tags, L"ARTIST"), "A\rB");
  EXPECT_EQ(Value(tags, L"Year"), "2001");
  EXPECT_EQ(Value(tags, L"Album Artist"), "AA");
  EXPECT_EQ(Value(tags, L"rating"), "7");
  EXPECT_EQ(tags.FindTag(L"EMPTY"), nullptr);
  EXPECT_EQ(tags.FindTag(L"junk"), nullptr);

  VorbisCommentList out;
  VorbisCommentList::Init(out);
  NTag write;
  write.AddTag(L"ARTIST", L"A\rB");
  // Only some fields are split when written: ARTIST becomes two comments, while this value stays
  // one comment with the carriage return inside.
  write.AddTag(L"Album", L"X\rY");
  write.AddTag(L"rating", L"7");
  write.AddTag(L"Album Artist", L"AA");
  write.AddTag(L"Year", L"1999");
  // A total of 0 counts as none, so only TRACKNUMBER is written and no total field.
  write.AddTag(L"Track", L"5/0");
  ASSERT_TRUE(OGGVC::WriteComments(out, write));
  std::vector<std::string> got;
  for (int32_t i = 0; i < out.comments; ++i)
    got.emplace_back(out.user_comments[i]);
  // The comments follow the order of the items, and the two ARTIST values take the place of their
  // one item.
  EXPECT_EQ(got, (std::vector<std::string>{"ARTIST=A", "ARTIST=B", "Album=X\rY", "rating=3.5", "ALBUMARTIST=AA",
                                           "Date=1999", "TRACKNUMBER=5"}));
  VorbisCommentList::Clear(out);
}

TEST_F(OGGVCTest, WritingReplacesOnlyTheFieldsGiven) {
  // The old entry is spelled with a blank and the writer uses ALBUMARTIST, so replacing it depends
  // on both spellings being treated as one field.
  Comments({"ALBUM ARTIST=old", "TITLE=keep", "rating=1"});
  NTag write;
  write.AddTag(L"Album Artist", L"new");
  write.AddTag(L"rating", L"8");
  ASSERT_TRUE(OGGVC::WriteComments(list, write));
  // Replaced fields are removed and added again at the end, which moves the untouched TITLE to the
  // front. The rating is halved, and 8 gives "4" without a decimal part.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"TITLE=keep", "ALBUMARTIST=new", "rating=4"}));

  // A collection with nothing to write makes the call return false and leaves the three comments
  // alone.
  NTag hidden;
  hidden.AddTag(L"_crc", L"1234");
  EXPECT_FALSE(OGGVC::WriteComments(list, hidden));
  EXPECT_EQ(list.comments, 3);
}

TEST_F(OGGVCTest, UpperCaseAndEqualsSigns) {
  NTag write;
  write.AddTag(L"Artist", L"x");
  // The first equals sign in a comment ends the field name, so one inside a name is replaced by an
  // underscore; otherwise "=b" would be read as part of the value.
  write.AddTag(L"a=b", L"y");
  ASSERT_TRUE(OGGVC::WriteComments(list, write));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"Artist=x", "a_b=y"}));
  VorbisCommentList::Clear(list);
  // Only the field names are raised to capitals; the values x and y keep their case.
  Setting(L"OggTagForceUppercase", 1);
  ASSERT_TRUE(OGGVC::WriteComments(list, write));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ARTIST=x", "A_B=y"}));
}

TEST_F(OGGVCTest, MappingSettingsChangeNames) {
  XStr name(L"label");
  // The name is changed in place. With no setting made, "label" comes back as it was and is used
  // again below.
  OGGVC::MapFieldName(name, OGGVC::kToComments);
  EXPECT_TRUE(name == L"label");
  Setting(L"OGGVCMap_Label1", 1);
  // This setting turns a renaming off: Year normally becomes Date on writing and now stays Year.
  Setting(L"OGGVCMap_Year", 1);
  OGGVC::MapFieldName(name, OGGVC::kToComments);
  EXPECT_TRUE(name == L"Organization");
  name = L"Year";
  OGGVC::MapFieldName(name, OGGVC::kToComments);
  EXPECT_TRUE(name == L"Year");
  name = L"organization";
  // The reverse direction ignores the case of the incoming name but returns the collection's own
  // spelling, "Label".
  OGGVC::MapFieldName(name, OGGVC::kFromComments);
  EXPECT_TRUE(name == L"Label");
  name = L"Other";
  OGGVC::MapFieldName(name, OGGVC::kFromComments);
  EXPECT_TRUE(name == L"Other");
}

TEST_F(OGGVCTest, PicturesRoundTripAndHostileRecordsAreSkipped) {
  // The bytes include zeros, so the round trip works only if the picture is handled by its length.
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
  NTag write;
  write.AddTag(L"TITLE", L"t");
  // The item name carries everything but the bytes: the prefix, the name of type 4, and the
  // description after the "<subdesc>" mark. Reading has to recover the type and description from
  // the comment.
  const XStr artName = XStr(L"_albumart_1") + NTag::AlbumArtTypeName(4) + L"<subdesc>desc";
  write.AddTagData(artName.p, png, sizeof png);
  ASSERT_TRUE(OGGVC::WriteComments(list, write));
  ASSERT_EQ(list.comments, 2);
  // rfind with position 0 looks only at the start, so this tests for a prefix.
  EXPECT_EQ(std::string(list.user_comments[1]).rfind("METADATA_BLOCK_PICTURE=", 0), 0u);

  // A record whose picture length wraps in 32 bits.
  XMemBuffer record;
  ASSERT_TRUE(VorbisPicture::Build(3, XStr(), png, sizeof png, record));
  // The picture length fills the four bytes just before the picture, high byte first. Changing the
  // first of them turns 0x0000000C into 0xFF00000C, far more than the record holds.
  record.data[record.size - sizeof png - 4] = 0xFF;
  const XStr bad = XBase64::EncodeToStr(record.data, record.size, XBase64::NoLineBreaks);
  XStr badCopy = bad;
  ASSERT_TRUE(VorbisCommentList::AddTag(list, "METADATA_BLOCK_PICTURE", badCopy.GetAnsi()));

  NTag tags = Read();
  XStr typeName;
  XStr description;
  const STInternalTag* art = tags.GetAlbumArt(1, typeName, description);
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(typeName.p), 4);
  EXPECT_TRUE(description == L"desc");
  ASSERT_EQ(art->Data.size, sizeof png);
  EXPECT_EQ(std::memcmp(art->Data.data, png, sizeof png), 0);
  // Pictures are counted from 1. The intact one is found and the damaged one yields no item, so a
  // bad record does not spoil the others.
  EXPECT_EQ(tags.GetAlbumArt(2, typeName, description), nullptr);

  // Under "Drop" the pictures present stay and the collection's are not written.
  Setting(L"OGGVC_AlbumArt", 1);
  // There are three comments here: the title, the intact picture and the damaged one. Writing
  // replaces the title and leaves both pictures, so the count stays at three.
  const int32_t before = list.comments;
  ASSERT_TRUE(OGGVC::WriteComments(list, write));
  EXPECT_EQ(list.comments, before);
}

// A picture comment is encoded straight from the record's head and the picture's bytes:
// whatever the head's length and the picture's, the comment is the Base64 of the whole
// record, and the collection's picture is left as it was.
TEST_F(OGGVCTest, APictureCommentIsTheBase64OfItsWholeRecord) {
  // Base64 turns three bytes into four characters. Descriptions of 0 to 3 bytes shift the end of
  // the head through every remainder of three, so a group may have to be completed with the first
  // bytes of the picture.
  const wchar_t* const descriptions[] = {L"", L"a", L"ab", L"abc"};
  // The short lengths include pictures too small to fill the group the head left open. 300, 301
  // and 302 cover each remainder on longer data.
  const size_t lengths[] = {1, 2, 3, 4, 5, 8, 300, 301, 302};
  for (const wchar_t* description : descriptions) {
    for (const size_t length : lengths) {
      SCOPED_TRACE(std::to_string(length) + " bytes, description of " + std::to_string(std::wcslen(description)));
      std::vector<uint8_t> data(length);
      // 37 is odd, so the pattern runs through all 256 byte values before it repeats: 11, 48, 85
      // and so on. A skipped or doubled byte therefore changes the result.
      for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
      NTag write;
      // The "<subdesc>" mark is added only when there is a description, so the first group of
      // cases also covers names without it.
      const XStr name = XStr(L"_albumart_1") + NTag::AlbumArtTypeName(3) +
                        (description[0] != 0 ? XStr(L"<subdesc>") + description : XStr());
      write.AddTagData(name.p, data.data(), data.size());
      VorbisCommentList::Clear(list);
      ASSERT_TRUE(OGGVC::WriteComments(list, write));
      ASSERT_EQ(list.comments, 1);
      XMemBuffer record;
      ASSERT_TRUE(VorbisPicture::Build(3, XStr(description), data.data(), data.size(), record));
      const std::string expected =
          "METADATA_BLOCK_PICTURE=" +
          std::string(XBase64::EncodeToStr(record.data, record.size, XBase64::NoLineBreaks).GetAnsi());
      EXPECT_EQ(std::string(list.user_comments[0], static_cast<size_t>(list.comment_lengths[0])), expected);
      // The terminator sits just past the stored length and is not counted in it.
      EXPECT_EQ(list.user_comments[0][list.comment_lengths[0]], 0);
      ASSERT_EQ(write.GetAt(0)->Data.size, length);
      EXPECT_EQ(std::memcmp(write.GetAt(0)->Data.data, data.data(), length), 0);
    }
  }
}

TEST_F(OGGVCTest, CDTOCRoundTrips) {
  // The second value is not accepted as a table of contents and neither replaces nor adds to the
  // first, as the single comment written below shows.
  Comments({"CDTOC=3+96+4EB6+A0BE+EAF6", "CDTOC=ABCDEF+1"});
  NTag tags = Read();
  const STInternalTag* toc = tags.FindTag(L"_cdtoc");
  ASSERT_NE(toc, nullptr);
  // Three tracks give 20 + 8 * 2 = 36 bytes, so the item holds a binary form and writing has to
  // rebuild the text from it.
  EXPECT_EQ(toc->Data.size, 20u + 8 * 2);
  VorbisCommentList out;
  VorbisCommentList::Init(out);
  ASSERT_TRUE(OGGVC::WriteComments(out, tags));
  ASSERT_EQ(out.comments, 1);
  EXPECT_EQ(std::string(out.user_comments[0]), "CDTOC=3+96+4EB6+A0BE+EAF6");
  VorbisCommentList::Clear(out);
}

TEST_F(OGGVCTest, DeletingFieldsByName) {
  Comments({"TRACKNUMBER=1", "TITLE=t", "METADATA_BLOCK_PICTURE=xx", "ALBUMARTIST=a", "ARTIST=b"});
  // The names are separated by zeros and the list ends with an empty name, made by the last
  // written zero and the literal's own terminator. A name starting with an octal digit would merge
  // with the \0 before it. The names are the collection's, so Track has to remove TRACKNUMBER, and
  // an art name removes the picture comment even though its value is no valid record.
  const wchar_t names[] = L"Track\0_albumart_1_Front Cover\0Album Artist\0";
  OGGVC::DeleteFields(list, names);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"TITLE=t", "ARTIST=b"}));
  // A null list of names means every field, not none.
  OGGVC::DeleteFields(list, nullptr);
  EXPECT_EQ(list.comments, 0);
}

TEST(OGGVCMatch, AlbumArtistWithOrWithoutBlank) {
  EXPECT_TRUE(OGGVC::FieldNameMatches("ALBUMARTIST=", "ALBUM ARTIST=x"));
  EXPECT_TRUE(OGGVC::FieldNameMatches("ALBUM ARTIST=", "albumartist=x"));
  // The first argument is compared as a prefix without regard to case. Without a closing equals
  // sign it also matches longer field names.
  EXPECT_TRUE(OGGVC::FieldNameMatches("METADATA_BLOCK_PICTURE", "metadata_block_pictureX=1"));
  // The comment ends before the pattern does, which must count as a mismatch and not as a partial
  // match.
  EXPECT_FALSE(OGGVC::FieldNameMatches("TITLE=", "TITL"));
}

// A copy keeps the file's own names of the fields the mapping renames: read and written
// again, the comments are the file's, and a file already spelled as the writer would
// spell it gets no note.
TEST_F(OGGVCTest, RenamedFieldsKeepTheFileSpelling) {
  // A note has one line per renamed field, with the item's name first and the file's spelling
  // after it, and only where that spelling differs from the writer's. ARTIST is not renamed and
  // gets no line. A total has its own line although it shares the Track item with the number: 3
  // and 12 are joined on reading and part again under their own names.
  struct {
    std::vector<std::string> Entries;
    const char* Note;                  // the note the reader keeps; "" for none
    std::vector<std::string> Written;  // the comments written again, in any order
  } kCases[] = {
      {{"date=2001", "tracknumber=3"}, "Year=date\nTrack=tracknumber", {"date=2001", "tracknumber=3"}},
      {{"Date=2001", "TRACKNUMBER=3", "ARTIST=A"}, "", {"ARTIST=A", "Date=2001", "TRACKNUMBER=3"}},
      {{"DATE=2001", "TrackNumber=3", "totaltracks=12", "discnumber=1"},
       "Year=DATE\nTrack=TrackNumber\nTRACKTOTAL=totaltracks\nDisc=discnumber",
       {"DATE=2001", "TrackNumber=3", "discnumber=1", "totaltracks=12"}},
      // Two spellings of one field: the first names the item's values.
      {{"date=2001", "DATE=2002"}, "Year=date", {"date=2001", "date=2002"}},
      // The file's own comment of the note's name is no note.
      {{"_commentnames=Year=forged", "DATE=2001"}, "Year=DATE", {"DATE=2001"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Entries[0]);
    VorbisCommentList::Clear(list);
    Comments(c.Entries);
    NTag tags = Read();
    EXPECT_EQ(Value(tags, CommentNamesItem::kName), c.Note);
    VorbisCommentList out;
    VorbisCommentList::Init(out);
    // The note steers the spelling and is not itself written, so it must not turn up among the
    // comments.
    ASSERT_TRUE(OGGVC::WriteComments(out, tags));
    std::vector<std::string> got;
    for (int32_t i = 0; i < out.comments; ++i)
      got.emplace_back(out.user_comments[i]);
    VorbisCommentList::Clear(out);
    // Sorting is by byte value, which puts capitals before small letters; the expected lists have
    // to be in that order too.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Written);
  }
}

// A note names a field only when the name is one a comment can carry and the reader
// renames back into the same item; anything else, and an item the note does not name,
// gets the writer's own spelling. A note never brings back an item that is gone.
TEST_F(OGGVCTest, ANoteTheReaderWouldNotGiveFallsBackToTheWriterSpelling) {
  // Vorbis field names may use the characters 0x20 to 0x7D except the equals sign. The tilde is
  // 0x7E, just outside, and the tab lies below the range. In the first row the line for Disc has
  // no item to name, so it adds no comment.
  struct {
    const wchar_t* Note;
    std::vector<std::string> Expected;
  } kCases[] = {
      {L"Year=date\nTrack=TrackNumber\nDisc=discnumber", {"TrackNumber=3", "date=1999"}},
      {L"Year=da=te", {"Date=1999", "TRACKNUMBER=3"}},
      {L"Year=d\u00e4te", {"Date=1999", "TRACKNUMBER=3"}},
      {L"Year=date~", {"Date=1999", "TRACKNUMBER=3"}},
      {L"Year=da\tte", {"Date=1999", "TRACKNUMBER=3"}},
      {L"Year=", {"Date=1999", "TRACKNUMBER=3"}},
      // A name the reader takes for another item, or keeps as it is.
      {L"Year=tracknumber\nTrack=date", {"Date=1999", "TRACKNUMBER=3"}},
      {L"Year=ARTIST\nTrack=Year", {"Date=1999", "TRACKNUMBER=3"}},
      {L"Year", {"Date=1999", "TRACKNUMBER=3"}},
      {L"date=Year\n=date", {"Date=1999", "TRACKNUMBER=3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(XStr(c.Note).GetUTF8());
    NTag write;
    write.AddTag(L"Year", L"1999");
    write.AddTag(L"Track", L"3");
    // The note is added like any other item, which is how a changed or damaged one could reach the
    // writer.
    write.AddTag(CommentNamesItem::kName, c.Note);
    VorbisCommentList out;
    VorbisCommentList::Init(out);
    ASSERT_TRUE(OGGVC::WriteComments(out, write));
    std::vector<std::string> got;
    for (int32_t i = 0; i < out.comments; ++i)
      got.emplace_back(out.user_comments[i]);
    VorbisCommentList::Clear(out);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Expected);
  }
  // Forced capitals still apply to a noted name.
  Setting(L"OggTagForceUppercase", 1);
  NTag write;
  write.AddTag(L"Year", L"1999");
  write.AddTag(CommentNamesItem::kName, L"Year=date");
  // The loop above wrote only to its own lists, so the fixture's list is still empty and holds
  // just this one comment afterwards.
  ASSERT_TRUE(OGGVC::WriteComments(list, write));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"DATE=1999"}));
}

}  // namespace
