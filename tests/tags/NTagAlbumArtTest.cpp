/*
 * Checks how a tag keeps pictures among its ordinary items, with number, type and description
 * packed into the item's name. The tests build and split such names, then find, extract and delete
 * pictures in tags that also hold text. Lookup and extraction go by the number alone, while
 * deletion goes by type and description and renumbers what is left. Since names change on
 * deletion, pictures carry a one-byte marker as data, which shows which picture ended up where.
 */
#include "tags/NTag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Names(const NTag& tag) {
  std::vector<std::wstring> names;
  for (int64_t i = 0; i < tag.Count(); ++i) names.emplace_back(tag.GetAt(i)->Name.p);
  return names;
}

// A picture whose bytes say which picture it was: one byte, its original number.
void AddPicture(NTag& tag, const wchar_t* name, uint8_t marker) { tag.AddTagData(name, &marker, 1); }

// The markers in use start at 1, so 0 stands for data of the wrong size and cannot pass for a
// picture. The item must not be null.
uint8_t Marker(const STInternalTag* item) { return item->Data.size == 1 ? item->Data.data[0] : 0; }

TEST(NTagAlbumArt, NamesAreBuiltAndSplit) {
  EXPECT_STREQ(NTag::MakeAlbumArtName(1, L"Front Album Cover", L"").p, L"_albumart_1_Front Album Cover");
  EXPECT_STREQ(NTag::MakeAlbumArtName(12, L"Artist", L"live").p, L"_albumart_12_Artist<subdesc>live");
  // A null description counts as an empty one, and neither leaves a "<subdesc>" in the name.
  EXPECT_STREQ(NTag::MakeAlbumArtName(2, L"Media", nullptr).p, L"_albumart_2_Media");

  // The type starts after the underscore behind the number and may hold underscores itself. The
  // first "<subdesc>" splits off the description, a later one belongs to it, and the separator
  // must be in lower case.
  const struct {
    const wchar_t* name;
    const wchar_t* type;
    const wchar_t* description;
  } cases[] = {
      {L"_albumart_2_Artist<subdesc>live", L"Artist", L"live"},
      {L"_albumart_3", L"", L""},
      {L"_albumart_1_Back Album Cover", L"Back Album Cover", L""},
      {L"_albumart_1_My_Type<subdesc>a<subdesc>b", L"My_Type", L"a<subdesc>b"},
      {L"_albumart_1_Media<SUBDESC>x", L"Media<SUBDESC>x", L""},
      {L"_albumart_4_<subdesc>", L"", L""},
  };
  for (const auto& c : cases) {
    // Both outputs start with old text, so a part that is missing from the name has to be cleared
    // and not just left alone.
    XStr type = L"stale";
    XStr description = L"stale";
    NTag::SplitAlbumArtName(c.name, type, description);
    EXPECT_STREQ(type.p, c.type) << c.name;
    EXPECT_STREQ(description.p, c.description) << c.name;
  }
}

TEST(NTagAlbumArt, PictureTypeNamesFollowTheAttachedPictureNumbering) {
  EXPECT_STREQ(NTag::AlbumArtTypeName(1).p, L"_32x32 Icon");
  EXPECT_STREQ(NTag::AlbumArtTypeName(3).p, L"_Front Album Cover");
  EXPECT_STREQ(NTag::AlbumArtTypeName(17).p, L"_A Bright Coloured Fish");
  EXPECT_STREQ(NTag::AlbumArtTypeName(20).p, L"_Publisher Logo");
  // The range of named types is 1 to 20, and a number outside it gives an empty name.
  EXPECT_STREQ(NTag::AlbumArtTypeName(0).p, L"");
  EXPECT_STREQ(NTag::AlbumArtTypeName(21).p, L"");

  for (int type = 1; type <= 20; ++type)
    EXPECT_EQ(NTag::AlbumArtTypeFromName(NTag::AlbumArtTypeName(type).p + 1), type);
  // Names are matched without regard to case. Anything unknown, empty or null counts as a front
  // cover, type 3.
  EXPECT_EQ(NTag::AlbumArtTypeFromName(L"back album cover"), 4);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(L"front album cover"), 3);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(L"Cover"), 3);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(L""), 3);
  EXPECT_EQ(NTag::AlbumArtTypeFromName(nullptr), 3);
}

TEST(NTagAlbumArt, GetAlbumArtFindsAPictureByItsNumberOnly) {
  NTag tag;
  tag.AddTag(L"Title", L"t");
  // The prefix is in capitals here and the picture must still be found.
  AddPicture(tag, L"_ALBUMART_10_Media", 10);
  AddPicture(tag, L"_albumart_1_Artist<subdesc>on stage", 1);
  AddPicture(tag, L"_albumart_2", 2);

  XStr type = L"stale";
  XStr description = L"stale";
  STInternalTag* first = tag.GetAlbumArt(1, type, description);
  // Picture 10 stands first, but "_albumart_1" is not its number.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Marker(first), 1);
  EXPECT_STREQ(type.p, L"Artist");
  EXPECT_STREQ(description.p, L"on stage");

  EXPECT_EQ(Marker(tag.GetAlbumArt(10, type, description)), 10);
  EXPECT_STREQ(type.p, L"Media");
  EXPECT_EQ(Marker(tag.GetAlbumArt(2, type, description)), 2);
  EXPECT_STREQ(type.p, L"");

  type = L"stale";
  // A miss returns null and empties both outputs, so a caller cannot pick up the type of an
  // earlier picture.
  EXPECT_EQ(tag.GetAlbumArt(3, type, description), nullptr);
  EXPECT_STREQ(type.p, L"");
  EXPECT_STREQ(description.p, L"");
}

TEST(NTagAlbumArt, ExtractingAPictureRemovesTheFirstOfThatNumber) {
  NTag tag;
  AddPicture(tag, L"_albumart_10_Media", 10);
  AddPicture(tag, L"_albumart_1_Front Album Cover", 1);
  AddPicture(tag, L"_albumart_1_Back Album Cover", 11);
  tag.AddTag(L"Title", L"t");

  // The type in the name does not matter, only the number.
  EXPECT_STREQ(tag.ExtractTag(L"_AlbumArt_1_Back Album Cover").p, L"");
  // The call named the back cover, but the front cover comes first under number 1 and is the one
  // that goes. Extraction leaves the other numbers as they are.
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"_albumart_10_Media", L"_albumart_1_Back Album Cover", L"Title"}));
  tag.ExtractTag(L"_albumart_1");
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"_albumart_10_Media", L"Title"}));
  tag.ExtractTag(L"_albumart_1");
  EXPECT_EQ(tag.Count(), 2);
}

TEST(NTagAlbumArt, RemovingAPictureRenumbersTheRestBehindTheOtherItems) {
  NTag tag;
  AddPicture(tag, L"_albumart_1_Front Album Cover", 1);
  tag.AddTag(L"Title", L"t");
  AddPicture(tag, L"_albumart_2_Back Album Cover", 2);
  AddPicture(tag, L"_albumart_3_Artist", 3);
  // The note of the text fields' names stays with them.
  tag.AddTag(L"_commentnames", L"Year=date");

  // The remaining pictures are put back at the end of the list in their old order, numbered from
  // 1. Picture 3 becomes number 2 and keeps its marker 3, so the data moved with the name.
  EXPECT_TRUE(tag.DeleteAlbumArt(L"Back Album Cover", L""));
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"Title", L"_commentnames", L"_albumart_1_Front Album Cover",
                                                   L"_albumart_2_Artist"}));
  EXPECT_EQ(Marker(tag.GetAt(2)), 1);
  EXPECT_EQ(Marker(tag.GetAt(3)), 3);
  EXPECT_STREQ(tag.GetAt(3)->Value.p, L"");
}

TEST(NTagAlbumArt, RemovalMatchesTypeAndDescriptionExactly) {
  NTag tag;
  tag.AddTag(L"_riff_bext", L"r");
  AddPicture(tag, L"_albumart_1_Artist<subdesc>live", 1);
  tag.AddTag(L"_cdtoc", L"toc");
  AddPicture(tag, L"_albumart_2_Artist", 2);
  tag.AddTag(L"_hidden", L"h");
  AddPicture(tag, L"_albumart_3_Artist<subdesc>live", 3);
  tag.AddTag(L"_crc", L"c");
  AddPicture(tag, L"_albumart_4_artist", 4);

  const std::vector<std::wstring> before = Names(tag);
  // Description and type must match in case too. A call that removes nothing returns false and
  // leaves order and numbers untouched.
  EXPECT_FALSE(tag.DeleteAlbumArt(L"Artist", L"LIVE"));
  EXPECT_FALSE(tag.DeleteAlbumArt(L"Media", L""));
  EXPECT_EQ(Names(tag), before);
  EXPECT_EQ(Marker(tag.GetAt(1)), 1);

  // Both "live" pictures go; the other hidden kinds stay except the unknown one.
  EXPECT_TRUE(tag.DeleteAlbumArt(L"Artist", L"live"));
  // The list is rebuilt on a removal, and "_hidden" is lost in it because it is not one of the
  // kinds carried over. Picture 2 takes number 1, and "artist" in lower case survives as number 2.
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"_riff_bext", L"_cdtoc", L"_crc", L"_albumart_1_Artist",
                                                   L"_albumart_2_artist"}));
  EXPECT_EQ(Marker(tag.GetAt(3)), 2);
  EXPECT_EQ(Marker(tag.GetAt(4)), 4);

  // Texts that belong to the pictures being removed.
  EXPECT_TRUE(tag.DeleteAlbumArt(tag.GetAt(3)->Name.p + 12, L""));
  // The type passed in was a pointer into the name of the very picture being deleted, 12
  // characters on, behind "_albumart_1_". DeleteAlbumArt must therefore be done with its arguments
  // before it frees the items.
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"_riff_bext", L"_cdtoc", L"_crc", L"_albumart_1_artist"}));
}

}  // namespace
