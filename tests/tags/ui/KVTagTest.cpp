// The user interface's tag objects: reading, changing, combining, display texts.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tags/ui/KVMutableTag.h"
#include "tags/ui/KVTag.h"

namespace {

using Bytes = KVTag::Bytes;

std::vector<std::wstring> Texts(const std::vector<XStr>& list) {
  std::vector<std::wstring> out;
  for (const XStr& text : list) out.emplace_back(text.p);
  return out;
}

// Walks the tag by index, so comparing the result checks item order, spelling and duplicates as
// well as presence.
std::vector<std::wstring> Names(const KVTag& tag) {
  std::vector<std::wstring> out;
  for (int64_t i = 0; i < tag.tagCount(); ++i) out.emplace_back(tag.tagNameAt(i).p);
  return out;
}

const Bytes kPicture = {0x89, 'P', 'N', 'G', 1, 2, 3};

// The tests address these items by index, so the order matters: 0 and 1 are plain text, 2 and 4
// hold picture bytes, 3 is text under an underscore name. A new item belongs at the end, and the
// expected counts of 5 and name lists change with it.
KVMutableTag::MutablePtr Sample() {
  auto tag = std::make_shared<KVMutableTag>();
  tag->addTag(L"Title", L"Song");
  // The carriage return separates two values within one item; getTagStrings later splits it into A
  // and B.
  tag->addTag(L"Artist", L"A\rB");
  tag->addTag(L"_albumart_1_Front Album Cover", kPicture);
  tag->addTag(L"_cdtoc", L"1+150+20000");
  tag->addTag(L"_AlbumArt_2_Back", kPicture.data(), 3);
  return tag;
}

TEST(KVTag, ReadsItemsByIndexAndName) {
  auto tag = Sample();
  ASSERT_EQ(tag->tagCount(), 5);
  EXPECT_STREQ(tag->tagNameAt(1).p, L"Artist");
  EXPECT_STREQ(tag->tagValueAt(0).p, L"Song");
  EXPECT_EQ(tag->tagDataAt(2), kPicture);
  // A text item yields no data, rather than the bytes of its text.
  EXPECT_TRUE(tag->tagDataAt(0).empty());
  EXPECT_FALSE(tag->isTagBinary(0));
  // Item 3 was added as text yet counts as binary, so this answer does not tell whether tagDataAt
  // has bytes.
  EXPECT_TRUE(tag->isTagBinary(3));
  EXPECT_STREQ(tag->tagNameAt(99).p, L"");

  EXPECT_STREQ(tag->getTagString(L"TITLE", L"none").p, L"Song");
  EXPECT_STREQ(tag->getTagString(L"Genre", L"none").p, L"none");
  // Without a default the result is optional, which keeps a missing name distinct from an empty
  // value.
  EXPECT_FALSE(tag->getTagString(L"Genre").has_value());
  ASSERT_TRUE(tag->getTagStrings(L"artist").has_value());
  EXPECT_EQ(Texts(*tag->getTagStrings(L"artist")), (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_EQ(Texts(*tag->getTagStrings(L"title")), (std::vector<std::wstring>{L"Song"}));
  EXPECT_FALSE(tag->getTagStrings(L"Genre").has_value());

  // The set holds lower-cased names, so look-ups in it must use lower case too.
  EXPECT_EQ(tag->elemNameSet(), (std::set<std::wstring>{L"title", L"artist", L"_albumart_1_front album cover",
                                                         L"_cdtoc", L"_albumart_2_back"}));
  EXPECT_NE(std::wstring(tag->debug().p).find(L"Title: Song"), std::wstring::npos);
}

TEST(KVTag, RawDataRoundTripAndConstruction) {
  auto tag = Sample();
  const Bytes blob = tag->toRawData();
  ASSERT_FALSE(blob.empty());
  const KVTag fromBlob(blob);
  EXPECT_EQ(Names(fromBlob), Names(*tag));
  EXPECT_EQ(fromBlob.tagDataAt(2), kPicture);
  const KVTag fromBytes(blob.data(), blob.size());
  EXPECT_EQ(fromBytes.tagCount(), 5);

  const KVTag fromNTag(tag->tag());
  EXPECT_EQ(Names(fromNTag), Names(*tag));
  // The cast selects the constructor taking a KVTag pointer; a null source gives an empty tag.
  EXPECT_EQ(KVTag(static_cast<const KVTag*>(nullptr)).tagCount(), 0);
  EXPECT_EQ(KVTag::tagWithTag(nullptr)->tagCount(), 0);
  EXPECT_EQ(KVTag::wrapNTag(tag->tag())->tagCount(), 5);

  // Copies are deep and keep their class.
  KVTag::Ptr mutableCopy = tag->copy();
  // copy() returns the base pointer type, so only a dynamic_cast can show that the mutable class
  // survived.
  EXPECT_NE(dynamic_cast<KVMutableTag*>(mutableCopy.get()), nullptr);
  // The value comes first and the name second, the reverse of addTag. Changing the source after
  // copying shows that the copy has its own storage.
  tag->setTagValue(L"Changed", L"Title");
  EXPECT_STREQ(mutableCopy->getTagString(L"Title", L"").p, L"Song");
  // tagWithTag yields a plain tag even from a mutable one; mutableTagWithTag is the way back to a
  // changeable object.
  KVTag::Ptr plainCopy = KVTag::tagWithTag(tag.get())->copy();
  EXPECT_EQ(dynamic_cast<KVMutableTag*>(plainCopy.get()), nullptr);
  EXPECT_NE(dynamic_cast<KVMutableTag*>(KVMutableTag::mutableTagWithTag(plainCopy.get()).get()), nullptr);
}

TEST(KVTag, SubsetsAndCombinedWith) {
  auto tag = Sample();
  // _cdtoc is left out although its value was added as text.
  EXPECT_EQ(Names(*tag->subsetTextOnly()), (std::vector<std::wstring>{L"Title", L"Artist"}));
  KVTag::Ptr art = tag->subsetAlbumArtOnly();
  EXPECT_EQ(Names(*art), (std::vector<std::wstring>{L"_albumart_1_Front Album Cover", L"_AlbumArt_2_Back"}));
  EXPECT_EQ(art->tagDataAt(1), Bytes(kPicture.begin(), kPicture.begin() + 3));
  EXPECT_EQ(tag->tagCount(), 5);  // subsets leave the source alone

  KVMutableTag other;
  other.addTag(L"TITLE", L"Other");
  other.addTag(L"Genre", L"Rock");
  // On a name clash the receiver wins, ignoring case: "TITLE" is dropped and "Song" stays, while
  // the missing Genre is appended.
  KVTag::Ptr combined = tag->subsetTextOnly()->tagCombinedWith(&other);
  EXPECT_EQ(Names(*combined), (std::vector<std::wstring>{L"Title", L"Artist", L"Genre"}));
  EXPECT_STREQ(combined->getTagString(L"Title", L"").p, L"Song");
}

TEST(KVTag, ClassOperationsOnNames) {
  struct MultiCase {
    const wchar_t* name;
    bool multi;
  };
  // The first element names MultiCase so that the type of the braced list can be deduced. Names
  // match whole: "Album" is single-valued, "Album Artist" is not.
  for (const MultiCase& c : {MultiCase{L"Title", false}, {L"ALBUM", false}, {L"Comment", false},
                             {L"Lyrics", false}, {L"UNSYNCED LYRICS", false}, {L"Album Artist", true},
                             {L"Artist", true}, {L"Genre", true}})
    EXPECT_EQ(KVTag::isFieldMultiVal(c.name), c.multi) << std::wstring(c.name);

  EXPECT_STREQ(KVTag::unknownValFor(L"Artist")->p, L"unknown artist");
  EXPECT_STREQ(KVTag::unknownValFor(L"TITLE")->p, L"unknown title");
  EXPECT_STREQ(KVTag::unknownValFor(L"album")->p, L"unknown album");
  // A name without a placeholder gives an empty optional, so check it before dereferencing.
  EXPECT_FALSE(KVTag::unknownValFor(L"Genre").has_value());

  EXPECT_TRUE(KVTag::elemIsAlbumArt(L"_ALBUMART_1_Front"));
  // The leading underscore is part of the match; case is not.
  EXPECT_FALSE(KVTag::elemIsAlbumArt(L"albumart"));
  EXPECT_STREQ(KVTag::strDifferent().p, L"<different>");
}

TEST(KVTag, MultiValueDisplayTexts) {
  // CR LF counts as one break: "A\r\nB" becomes "A; B", with no empty value between.
  EXPECT_STREQ(KVTag::multiValToDisplay(L"A\r\nB\rC\nD").p, L"A; B; C; D");
  // The space after the semicolon is optional on the way back. Breaks return as CR whatever they
  // were before, so "C\nD" would come back as "C\rD".
  EXPECT_STREQ(KVTag::multiValFromDisplay(L"A; B;C").p, L"A\rB\rC");
  EXPECT_STREQ(KVTag::multiValFromDisplay(KVTag::multiValToDisplay(L"X\rY").p).p, L"X\rY");
}

TEST(KVTag, CombineTagsMarksWhatDiffers) {
  // No input gives a null pointer, not an empty tag.
  EXPECT_EQ(KVTag::combineTags({}), nullptr);
  auto only = Sample();
  // Comparing shared pointers checks identity: a single input is handed back itself, not copied,
  // so changing the result changes the input.
  EXPECT_EQ(KVTag::combineTags({only}), only);

  auto first = std::make_shared<KVMutableTag>();
  first->addTag(L"Artist", L"X");
  first->addTag(L"Year", L"2001");
  first->addTag(L"Album", L"Same");
  first->addTag(L"_albumart_1_Front", kPicture);
  auto second = std::make_shared<KVMutableTag>();
  second->addTag(L"ARTIST", L"X");
  second->addTag(L"album", L"same");  // differs in case: a different value
  second->addTag(L"_albumart_1_front", Bytes{1, 2, 3});
  second->addTag(L"Genre", L"Rock");
  auto third = std::make_shared<KVMutableTag>();
  third->addTag(L"Artist", L"X");
  third->addTag(L"_albumart_1_Front", kPicture);

  KVTag::Ptr combined = KVTag::combineTags({first, second, third});
  ASSERT_NE(combined, nullptr);
  // Names appear in order of first occurrence and keep their first spelling, so Genre, found only
  // in the second tag, comes last.
  EXPECT_EQ(Names(*combined),
            (std::vector<std::wstring>{L"Artist", L"Year", L"Album", L"_albumart_1_Front", L"Genre"}));
  EXPECT_STREQ(combined->getTagString(L"Artist", L"").p, L"X");
  // A name missing from some inputs counts as different: Year is only in the first tag.
  EXPECT_STREQ(combined->getTagString(L"Year", L"").p, L"<different>");
  EXPECT_STREQ(combined->getTagString(L"Album", L"").p, L"<different>");
  EXPECT_STREQ(combined->getTagString(L"Genre", L"").p, L"<different>");
  // Differing pictures turn into the marker as text, with no data left, so code reading the
  // combined tag must not expect picture bytes under an art name.
  EXPECT_STREQ(combined->tagValueAt(3).p, L"<different>");
  EXPECT_TRUE(combined->tagDataAt(3).empty());
  // The inputs are untouched.
  EXPECT_STREQ(first->getTagString(L"Year", L"").p, L"2001");
  EXPECT_EQ(first->tagDataAt(3), kPicture);

  // Equal pictures and an own marker.
  KVTag::Ptr same = KVTag::combineTags({first, first->copy()}, L"*");
  // The copied picture has its own storage, so equality here goes by content.
  EXPECT_EQ(same->tagDataAt(3), kPicture);
  EXPECT_STREQ(same->getTagString(L"Year", L"").p, L"2001");
  // An empty tag still takes part: it lacks Artist, so even the sole value "X" gives way to the
  // marker.
  KVTag::Ptr withEmpty = KVTag::combineTags({first, std::make_shared<KVTag>()}, L"*");
  EXPECT_STREQ(withEmpty->getTagString(L"Artist", L"").p, L"*");
}

TEST(KVMutableTag, ChangingOperations) {
  auto tag = Sample();
  // The name is matched ignoring case, so this changes the existing Title; the next call finds no
  // Genre and appends one.
  tag->setTagValue(L"New", L"title");
  EXPECT_STREQ(tag->getTagString(L"Title", L"").p, L"New");
  tag->setTagValue(L"Rock", L"Genre");
  EXPECT_STREQ(tag->tagNameAt(tag->tagCount() - 1).p, L"Genre");

  // An item holds either text or data: setting one clears the other, as items 2 and 0 show in both
  // directions.
  tag->setTagValueAt(L"text now", 2);
  EXPECT_TRUE(tag->tagDataAt(2).empty());
  EXPECT_STREQ(tag->tagValueAt(2).p, L"text now");
  tag->setTagData(kPicture, 0);
  EXPECT_STREQ(tag->tagValueAt(0).p, L"");
  EXPECT_EQ(tag->tagDataAt(0), kPicture);
  tag->setTagBytes(kPicture.data(), 2, 0);
  EXPECT_EQ(tag->tagDataAt(0), Bytes(kPicture.begin(), kPicture.begin() + 2));
  tag->setTagValueAt(L"ignored", 99);  // out of range: nothing happens

  KVMutableTag other;
  other.addTag(L"GENRE", L"Jazz");
  other.addTag(L"Mood", L"Calm");
  // Merging only fills gaps, so Genre stays "Rock" and Mood is added; overwriting then replaces
  // "Rock" with "Jazz".
  tag->mergeFromTag(&other);
  EXPECT_STREQ(tag->getTagString(L"Genre", L"").p, L"Rock");
  EXPECT_STREQ(tag->getTagString(L"Mood", L"").p, L"Calm");
  tag->overwriteFromTag(&other);
  EXPECT_STREQ(tag->getTagString(L"Genre", L"").p, L"Jazz");
  tag->mergeFromTag(nullptr);

  // addTag appends even when the name exists, giving two Mood items. Removal must take both, or
  // the look-up would still find "Second".
  tag->addTag(L"Mood", L"Second");
  tag->removeTagByName(L"MOOD");
  EXPECT_FALSE(tag->getTagString(L"Mood").has_value());

  const Bytes blob = other.toRawData();
  // Loading replaces the contents instead of adding to them: only the two items from the blob
  // remain.
  tag->fromRawData(blob);
  EXPECT_EQ(Names(*tag), (std::vector<std::wstring>{L"GENRE", L"Mood"}));
  tag->removeAllTags();
  EXPECT_EQ(tag->tagCount(), 0);
  tag->fromRawData(blob.data(), blob.size());
  EXPECT_EQ(tag->tagCount(), 2);
  // Null with length 0 empties the tag; the two items loaded before do not survive.
  tag->fromRawData(nullptr, 0);
  EXPECT_EQ(tag->tagCount(), 0);
}

}  // namespace
