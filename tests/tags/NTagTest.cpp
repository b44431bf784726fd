/*
 * Runs a tag collection through lookup, editing, copying, merging and text output. Tests fill an
 * NTag, act on it, then compare its items in order, often through Names and Values, so that
 * position, spelling and duplicates are checked together. Lookups and edits also leave state
 * behind in Tags.ActiveObj and Tags.lstObjNames, and several tests read it straight after the call
 * that sets it. The copy tests compare data block addresses as well as bytes, which tells a deep
 * copy from a moved buffer.
 */
#include "tags/NTag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/containers/XMemBuffer.h"

namespace {

// Copies each name into its own string, so a result stays usable after the collection changes.
// Name.p must not be null even for an empty name, because std::wstring is built from it.
std::vector<std::wstring> Names(const NTag& tag) {
  std::vector<std::wstring> names;
  for (int64_t i = 0; i < tag.Count(); ++i) names.emplace_back(tag.GetAt(i)->Name.p);
  return names;
}

// An item that holds only binary data contributes an empty string, which keeps the result index
// for index in line with Names.
std::vector<std::wstring> Values(const NTag& tag) {
  std::vector<std::wstring> values;
  for (int64_t i = 0; i < tag.Count(); ++i) values.emplace_back(tag.GetAt(i)->Value.p);
  return values;
}

TEST(NTagLookup, NamesIgnoreOnlyAsciiCaseAndTheFirstMatchWins) {
  NTag tag;
  tag.AddTag(L"ARTIST", L"first");
  tag.AddTag(L"Artist", L"second");
  tag.AddTag(L"\u00C9TAT", L"upper");

  EXPECT_STREQ(tag.GetTag(L"artist").p, L"first");
  EXPECT_EQ(tag.FindTag(L"aRtIsT"), tag.GetAt(0));
  // The lookup just above made the match active; a successful find has this side effect.
  EXPECT_EQ(tag.Tags.ActiveObj, tag.GetAt(0));
  // E-acute differs from its capital in case only, but outside A-Z case is exact.
  EXPECT_EQ(tag.FindTag(L"\u00E9tat"), nullptr);
  // A failed search clears the active item instead of leaving the earlier match in place.
  EXPECT_EQ(tag.Tags.ActiveObj, nullptr);
  // The accented capital is identical on both sides, so only the letters t, a and t need folding.
  EXPECT_STREQ(tag.GetTag(L"\u00C9tat").p, L"upper");
  // A missing or null name gives an empty string with a non-null p; EXPECT_STREQ would fail on a
  // null pointer.
  EXPECT_STREQ(tag.GetTag(L"missing").p, L"");
  EXPECT_STREQ(tag.GetTag(nullptr).p, L"");
}

TEST(NTagLookup, NewCollectionIsEmptyWithEmptyParallelNames) {
  NTag tag;
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_EQ(tag.UserData, 0u);
  EXPECT_EQ(tag.Tags.ActiveObj, nullptr);

  tag.AddTag(L"Title", L"x");
  tag.AddTagData(L"_riff_bext", "ab", 2);
  // Names live in the items; the object list's own name list only keeps in step.
  ASSERT_EQ(tag.Tags.lstObjNames.Count(), 2);
  // Both items have names, yet their entries here are empty, so a search by name has to go through
  // the items.
  EXPECT_STREQ(tag.Tags.lstObjNames.GetText(0), L"");
  EXPECT_STREQ(tag.Tags.lstObjNames.GetText(1), L"");
}

TEST(NTagEditing, AddsAppendAllowDuplicatesAndBecomeActive) {
  NTag tag;
  STInternalTag* a = tag.AddTag(L"Genre", L"Rock");
  EXPECT_EQ(tag.Tags.ActiveObj, a);
  const uint8_t bytes[] = {1, 2, 3};
  STInternalTag* b = tag.AddTagData(L"_riff_LIST", bytes, sizeof bytes);
  EXPECT_EQ(tag.Tags.ActiveObj, b);
  EXPECT_STREQ(b->Value.p, L"");
  ASSERT_EQ(b->Data.size, 3u);
  EXPECT_TRUE(b->Data.IsEqual(bytes, 3));

  XMemBuffer buffer;
  buffer.Set("wxyz", 4);
  STInternalTag* c = tag.AddTagBuffer(L"Genre", buffer);
  EXPECT_TRUE(c->Data.IsEqual("wxyz", 4));
  // The added item owns a copy of the bytes, so the caller's buffer remains separate from it.
  EXPECT_NE(c->Data.data, buffer.data);

  // b is read again after another item was appended, so growing the collection must leave existing
  // items at their addresses.
  STInternalTag* d = tag.AddTagItem(*b);
  EXPECT_NE(d, b);
  EXPECT_NE(d->Data.data, b->Data.data);
  EXPECT_TRUE(d->Data.IsEqual(bytes, 3));
  tag.AddTagItemCopy(*a);

  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"Genre", L"_riff_LIST", L"Genre", L"_riff_LIST", L"Genre"}));
}

TEST(NTagEditing, SetTagChangesOnlyTheFirstMatchOrAppends) {
  NTag tag;
  tag.AddTag(L"Artist", L"A");
  tag.AddTagData(L"ARTIST", "zz", 2);
  // The match ignores case and stops at item 0, which gets the new value but keeps its spelling
  // "Artist". The second item, "ARTIST", keeps its two bytes of data.
  tag.SetTag(L"artist", L"B");
  tag.SetTag(L"Album", L"C");

  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"Artist", L"ARTIST", L"Album"}));
  EXPECT_EQ(Values(tag), (std::vector<std::wstring>{L"B", L"", L"C"}));
  EXPECT_EQ(tag.GetAt(1)->Data.size, 2u);

  // Setting an item's value from its own text must not read freed memory.
  tag.SetTag(L"Album", tag.GetAt(2)->Value.p);
  EXPECT_STREQ(tag.GetTag(L"Album").p, L"C");
}

TEST(NTagEditing, DeleteTagRemovesEveryMatchOnce) {
  NTag tag;
  tag.AddTag(L"Comment", L"1");
  tag.AddTag(L"Title", L"t");
  tag.AddTag(L"COMMENT", L"2");
  // Makes item 0 active, so the deletion below has to clear ActiveObj as well or it would point to
  // a removed item.
  tag.FindTag(L"COMMENT");

  // The name passed in is the first victim's own text.
  EXPECT_TRUE(tag.DeleteTag(tag.GetAt(0)->Name.p));
  EXPECT_EQ(Names(tag), std::vector<std::wstring>{L"Title"});
  EXPECT_EQ(tag.Tags.ActiveObj, nullptr);
  EXPECT_FALSE(tag.DeleteTag(L"comment"));
}

TEST(NTagEditing, DeleteTagAtIgnoresIndicesOutOfRange) {
  NTag tag;
  tag.AddTag(L"A", L"1");
  tag.AddTag(L"B", L"2");
  tag.AddTag(L"C", L"3");
  // With three items the valid indices are 0 to 2, so -1 and 3 change nothing and only the call
  // with 1 removes an item.
  tag.DeleteTagAt(-1);
  tag.DeleteTagAt(3);
  tag.DeleteTagAt(1);
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"A", L"C"}));
  // The parallel name list must shrink with the items, or later indices would no longer line up.
  EXPECT_EQ(tag.Tags.lstObjNames.Count(), 2);
}

TEST(NTagEditing, ExtractTagReturnsTheFirstValueAndRemovesAllItems) {
  NTag tag;
  tag.AddTag(L"Lyrics", L"one");
  tag.AddTag(L"Title", L"t");
  tag.AddTag(L"lyrics", L"two");
  // Items 0 and 2 both match. The value of item 0 is returned, and both are gone afterwards, so
  // "two" is dropped.
  EXPECT_STREQ(tag.ExtractTag(L"LYRICS").p, L"one");
  EXPECT_EQ(Names(tag), std::vector<std::wstring>{L"Title"});
  EXPECT_STREQ(tag.ExtractTag(L"Lyrics").p, L"");
  EXPECT_EQ(tag.Count(), 1);
}

TEST(NTagEditing, DeleteHiddenTagsKeepsTheProtectedKinds) {
  // Each row gives the keep bits and the names that survive. Names starting with an underscore are
  // hidden, so "Title" and the empty name stay in every row. 28 is 4 + 8 + 16 and saves the art,
  // "_CDTOC" and "_Crc" but not "_riff_bext". "_cdtoc2" goes even when "_CDTOC" is kept, so that
  // name is not matched as a prefix, and "_private" survives in no row.
  const struct {
    uint32_t keep;
    std::vector<std::wstring> left;
  } cases[] = {
      {0, {L"Title", L""}},
      {NTag::KeepAlbumArt, {L"Title", L"_ALBUMART_1_Media", L""}},
      {NTag::KeepAlbumArt | NTag::KeepCDTOC, {L"Title", L"_ALBUMART_1_Media", L"_CDTOC", L""}},
      {28, {L"Title", L"_ALBUMART_1_Media", L"_CDTOC", L"", L"_Crc"}},
      {~NTag::KeepAlbumArt, {L"Title", L"_riff_bext", L"_CDTOC", L"", L"_Crc"}},
      {1 | 32, {L"Title", L""}},
  };
  for (const auto& c : cases) {
    // Deletion is destructive, so each row starts from a freshly filled collection.
    NTag tag;
    for (const wchar_t* name : {L"Title", L"_riff_bext", L"_ALBUMART_1_Media", L"_CDTOC", L"_cdtoc2",
                                L"", L"_Crc", L"_private"})
      tag.AddTag(name, L"v");
    tag.DeleteHiddenTags(c.keep);
    EXPECT_EQ(Names(tag), c.left) << "keep bits " << c.keep;
  }
}

TEST(NTagEditing, DeleteBinaryAndLargeItems) {
  NTag tag;
  tag.AddTag(L"Title", L"abc");            // 2 * (5 + 3) = 16 bytes
  tag.AddTagData(L"_x", "0123456789", 10);  // 10 + 2 * 2 = 14 bytes
  tag.AddTag(L"Genre", L"Jazz");           // 2 * (5 + 4) = 18 bytes

  NTag large;
  large.CopyFrom(tag);
  // The limit is exclusive: "Title" at exactly 16 bytes stays and "Genre" at 18 goes.
  large.DeleteTagsLargerThan(16);
  EXPECT_EQ(Names(large), (std::vector<std::wstring>{L"Title", L"_x"}));
  // CopyFrom replaces the contents, which restores all three items before the next limit. At 13
  // even the smallest, 14 bytes, is too large.
  large.CopyFrom(tag);
  large.DeleteTagsLargerThan(13);
  EXPECT_EQ(large.Count(), 0);

  tag.DeleteBinaryTags();
  EXPECT_EQ(Names(tag), (std::vector<std::wstring>{L"Title", L"Genre"}));
}

TEST(NTagCopy, CopiesAreDeepAndUserDataStaysWithItsOwner) {
  NTag source;
  source.UserData = 77;
  source.AddTag(L"Title", L"Song");
  source.AddTagData(L"_riff_bext", "\x01\x00\x02", 3);

  NTag copy(source);
  // The copy constructor takes the items but starts UserData at zero.
  EXPECT_EQ(copy.UserData, 0u);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_NE(copy.GetAt(1)->Data.data, source.GetAt(1)->Data.data);
  // The bytes contain a zero in the middle, so the comparison holds only if data is carried by
  // length and not as a terminated string.
  EXPECT_TRUE(copy.GetAt(1)->Data.IsEqual("\x01\x00\x02", 3));

  NTag target;
  target.UserData = 5;
  target.AddTag(L"Old", L"gone");
  target.CopyFrom(source);
  EXPECT_EQ(target.UserData, 5u);
  EXPECT_EQ(Names(target), (std::vector<std::wstring>{L"Title", L"_riff_bext"}));

  source.SetTag(L"Title", L"Changed");
  EXPECT_STREQ(target.GetTag(L"Title").p, L"Song");

  // Copying onto itself must not clear the items before reading them.
  target.CopyFrom(target);
  EXPECT_EQ(target.Count(), 2);
}

TEST(NTagCopy, MergeAddsAbsentNamesAndOverwritesOnlyWhenAsked) {
  NTag source;
  source.AddTag(L"ARTIST", L"New");
  source.AddTag(L"Album", L"A1");
  source.AddTag(L"album", L"A2");
  source.AddTagData(L"Title", "d", 1);

  NTag keep;
  keep.AddTag(L"Artist", L"Old");
  keep.AddTag(L"Title", L"T");
  // Presence is tested against the growing target: "Album" is absent and gets appended, after
  // which "album" counts as present and A2 is dropped. The target's "Title" has only text, but it
  // exists, so the source's data is not brought in.
  keep.MergeFrom(source, false);
  EXPECT_EQ(Names(keep), (std::vector<std::wstring>{L"Artist", L"Title", L"Album"}));
  EXPECT_EQ(Values(keep), (std::vector<std::wstring>{L"Old", L"T", L"A1"}));
  EXPECT_EQ(keep.GetAt(1)->Data.size, 0u);

  NTag over;
  over.AddTag(L"Artist", L"Old");
  over.AddTag(L"Title", L"T");
  // Overwriting replaces the whole item, its spelling included: "Artist" becomes "ARTIST", and
  // "Title" loses its text because the source item has only data.
  over.MergeFrom(source, true);
  // The source's second "album" lands on the item the first one appended.
  EXPECT_EQ(Names(over), (std::vector<std::wstring>{L"ARTIST", L"Title", L"album"}));
  EXPECT_EQ(Values(over), (std::vector<std::wstring>{L"New", L"", L"A2"}));
  EXPECT_TRUE(over.GetAt(1)->Data.IsEqual("d", 1));

  over.MergeFrom(over, true);
  EXPECT_EQ(over.Count(), 3);
}

// The taking forms give what the copying ones give, move the data instead of copying it
// and leave the source empty.
TEST(NTagCopy, TakingGivesWhatCopyingGivesAndMovesTheData) {
  // Builds an equal source on each call, since a taken source ends up empty and cannot serve
  // twice.
  const auto make = [] {
    NTag source;
    source.AddTag(L"ARTIST", L"New");
    source.AddTag(L"Album", L"A1");
    source.AddTag(L"album", L"A2");
    source.AddTagData(L"Title", "d", 1);
    source.AddTagData(L"_albumart_1_Cover (front)", "\xff\xd8\xff", 3);
    return source;
  };
  const auto start = [] {
    NTag target;
    // A non-zero value shows that neither form carries the source's zero over to the target.
    target.UserData = 9;
    target.AddTag(L"Artist", L"Old");
    target.AddTag(L"Title", L"T");
    return target;
  };
  enum class Kind { Copy, Keep, Overwrite };
  for (const Kind kind : {Kind::Copy, Kind::Keep, Kind::Overwrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    NTag copied = start();
    NTag taken = start();
    const NTag source = make();
    NTag moving = make();
    // The addresses must be noted before the move, because the source has no items left to ask
    // afterwards.
    std::vector<const uint8_t*> blocks;
    for (int64_t i = 0; i < moving.Count(); ++i) blocks.push_back(moving.GetAt(i)->Data.data);
    if (kind == Kind::Copy) {
      copied.CopyFrom(source);
      taken.CopyFrom(std::move(moving));
    } else {
      copied.MergeFrom(source, kind == Kind::Overwrite);
      taken.MergeFrom(std::move(moving), kind == Kind::Overwrite);
    }
    EXPECT_EQ(Names(taken), Names(copied));
    EXPECT_EQ(Values(taken), Values(copied));
    EXPECT_EQ(taken.UserData, 9u);
    ASSERT_EQ(taken.Count(), copied.Count());
    for (int64_t i = 0; i < taken.Count(); ++i) {
      const XMemBuffer& data = taken.GetAt(i)->Data;
      const XMemBuffer& expected = copied.GetAt(i)->Data;
      ASSERT_EQ(data.size, expected.size) << i;
      // Items without data have no block to trace, so only the sizes are compared for them.
      if (data.size == 0) continue;
      EXPECT_TRUE(data.IsEqual(expected.data, expected.size)) << i;
      // The block is the source's own, not a copy of it.
      EXPECT_NE(std::find(blocks.begin(), blocks.end(), data.data), blocks.end()) << i;
    }
    // The source is emptied even when existing names are kept and some of its items were not
    // taken.
    EXPECT_EQ(moving.Count(), 0);
  }
  // Taking from itself must not trigger the emptying of the source: all five items stay, "Album"
  // and "album" included.
  NTag self = make();
  self.CopyFrom(std::move(self));
  self.MergeFrom(std::move(self), true);
  EXPECT_EQ(self.Count(), 5);
}

TEST(NTagText, FirstLineStopsAtTheFirstCarriageReturn) {
  NTag tag;
  tag.AddTag(L"Artist", L"One\rTwo\rThree");
  tag.AddTag(L"Album", L"Single");
  EXPECT_STREQ(tag.GetTagFirstLine(L"artist").p, L"One");
  EXPECT_STREQ(tag.GetTagFirstLine(L"Album").p, L"Single");
  EXPECT_STREQ(tag.GetTagFirstLine(L"None").p, L"");
}

TEST(NTagText, NumberPairs) {
  // The padded form uses at least two characters per number, sign included, so 3/12 gives "03/12"
  // and -5/-3 stays as it is. A total of 0 is left out, and a number of 0 gives an empty text even
  // when a total exists, as in "0/5".
  const struct {
    const wchar_t* value;
    int64_t number, total;
    const wchar_t* formatted;
    const wchar_t* first;
    const wchar_t* second;
  } cases[] = {
      {L"3/12", 3, 12, L"03/12", L"3", L"12"},
      {L"7", 7, 0, L"07", L"7", L""},
      {L"12/9", 12, 9, L"12/09", L"12", L"9"},
      {L"0/5", 0, 5, L"", L"0", L"5"},
      {L" 4 /  10 ", 4, 10, L"04/10", L" 4 ", L"10"},
      {L"123/x", 123, 0, L"123", L"123", L"x"},
      {L"-5/-3", -5, -3, L"-5/-3", L"-5", L"-3"},
      {L"abc", 0, 0, L"", L"abc", L""},
      {L"2/3/4", 2, 3, L"02/03", L"2", L"3/4"},
  };
  for (const auto& c : cases) {
    // Neither start value is expected in a row, so a parser that leaves an output unset on bad
    // text such as "abc" is noticed.
    int64_t number = -99;
    int64_t total = -99;
    NTag::ParseNumberPair(c.value, number, total);
    EXPECT_EQ(number, c.number) << c.value;
    EXPECT_EQ(total, c.total) << c.value;

    XStr first;
    XStr second;
    // Splitting works on the text and cuts at the first slash, so "2/3/4" gives "2" and "3/4"
    // although parsing reads the total as 3. In " 4 /  10 " the first part keeps its blanks and
    // the second loses them.
    NTag::SplitNumberPair(c.value, first, second);
    EXPECT_STREQ(first.p, c.first);
    EXPECT_STREQ(second.p, c.second);

    NTag tag;
    tag.AddTag(L"Track", c.value);
    EXPECT_STREQ(tag.GetTagNumberPair(L"TRACK").p, c.formatted) << c.value;
  }
  NTag empty;
  EXPECT_STREQ(empty.GetTagNumberPair(L"Track").p, L"");
}

TEST(NTagText, DumpShowsValuesOrTheFirstHundredDataBytes) {
  NTag tag;
  tag.AddTag(L"Title", L"Song");
  STInternalTag* both = tag.AddTagData(L"Bin", "\x00\xAB\x7F", 3);
  // When an item has both text and data, the dump shows only the data.
  both->Value = L"hidden by the data";
  EXPECT_STREQ(tag.ToText().p, L"Title: Song\r\nBin:   [DATA] 00 AB 7F");

  // 300 bytes exceed the dump's limit, so the expected text holds 100 of them and no mark for the
  // rest.
  std::vector<uint8_t> picture(300, 0xFE);
  NTag art;
  art.AddTagData(L"_albumart_1_Media", picture.data(), picture.size());
  std::wstring expected = L"_albumart_1_Media:   [DATA]";
  for (int i = 0; i < 100; ++i) expected += L" FE";
  EXPECT_EQ(std::wstring(art.ToText().p), expected);

  EXPECT_STREQ(NTag().ToText().p, L"");
  EXPECT_STREQ(NTag::HexDump("\x0F\xF0", 2, L"L").p, L"  L 0F F0");
  // Null data gives just the label, even with a size of 5, so the size must not lead to a read.
  EXPECT_STREQ(NTag::HexDump(nullptr, 5, L"L").p, L"  L");
}

}  // namespace
