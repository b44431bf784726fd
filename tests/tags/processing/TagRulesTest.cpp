// The tag rules of the "ID Tag Processing" effect, one settings text over one collection
// per case.

#include <gtest/gtest.h>

#include "foundation/os/XListElementValue.h"
#include "tags/processing/TagProcessingTestSupport.h"

using tagfxtest::Effect;
using tagfxtest::Items;

namespace {

// One row of the table: a collection, the settings applied to it and the collection that must
// result. Both lists are compared as vectors, so order, name spelling and duplicates count as much
// as the values.
struct RuleCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores, as GoogleTest requires.
  const char* Name;
  // Added in this order, and repeated names are allowed. A '\r' inside a value separates the
  // several values of one field.
  Items Input;
  // Passed to the effect as it stands. Quotes hold a value with spaces together, {_RET_} separates
  // the lines inside a value, and {qtD} yields a double quote. Numbered options are walked from 0
  // and the walk ends at the first gap, so -add2 is not reached when -add1 is absent.
  const wchar_t* Settings;
  // A field that a rule rewrites by removing and adding it moves to the end and takes the rule's
  // spelling: "year", "title" becomes "title", "Year". Rules that edit in place, such as -case,
  // keep the position and name.
  Items Expected;
};

// Rows that must change nothing matter as much as the others, since they pin down when a rule
// holds back. For -mularttotitle, the artists "A\rB\r C " are split and trimmed: A stays as the
// artist and the title becomes "Song (feat. B; C)", while a single artist leaves both fields
// alone. The case rules change plain ASCII letters only, so "ÉTÉ Hello" turns into "ÉtÉ hello". A
// -delexcept option removes the other fields even without -delall0, and naming only missing fields
// empties the collection apart from the note of names.
const RuleCase kCases[] = {
    {"EmptySettingsKeepEverything", {{L"Artist", L"A"}, {L"Title", L"T"}}, L"", {{L"Artist", L"A"}, {L"Title", L"T"}}},
    {"WordReplacementFirstPairOnlyAndNoCase",
     {{L"Title", L"Song ft. X"}, {L"Artist", L"A FT. B"}, {L"Album", L"extra"}},
     L"-charreplacement=\"ft.[nocase]{_RET_}feat.{_RET_}extra\"",
     {{L"Title", L"Song feat. X"}, {L"Artist", L"A feat. B"}, {L"Album", L"extra"}}},
    {"WordReplacementWithCase", {{L"Title", L"ft. FT."}}, L"-charreplacement=\"FT.{_RET_}x\"", {{L"Title", L"ft. x"}}},
    {"MultipleArtistsIntoTitle",
     {{L"title", L"Song"}, {L"artist", L"A\rB\r C "}, {L"album", L"L"}},
     L"-mularttotitle",
     {{L"album", L"L"}, {L"Artist", L"A"}, {L"Title", L"Song (feat. B; C)"}}},
    {"OneArtistStaysOutOfTitle", {{L"title", L"Song"}, {L"artist", L"A"}}, L"-mularttotitle",
     {{L"title", L"Song"}, {L"artist", L"A"}}},
    {"FeaturedArtistsOutOfTitle", {{L"title", L"Song (Feat. A) [Live]"}, {L"artist", L"B"}}, L"-mulartfromtitle",
     {{L"Title", L"Song"}, {L"Artist", L"B\rA"}}},
    {"TitleWithoutMarkerStillMoves", {{L"title", L"X"}, {L"artist", L"Y"}, {L"album", L"Z"}}, L"-mulartfromtitle",
     {{L"album", L"Z"}, {L"Title", L"X"}, {L"Artist", L"Y"}}},
    {"ValuesJoined", {{L"artist", L"A\rB"}, {L"Genre", L"x\ry"}, {L"title", L"t\ru"}}, L"-nomultiart",
     {{L"artist", L"A; B"}, {L"Genre", L"x; y"}, {L"title", L"t\ru"}}},
    {"ValuesSplit", {{L"Composer", L"A; B"}, {L"album", L"A; B"}}, L"-fromcolonart",
     {{L"Composer", L"A\rB"}, {L"album", L"A; B"}}},
    {"YearOnly", {{L"year", L"2001-05-03"}, {L"title", L"T"}}, L"-removemonthdayfromyear",
     {{L"title", L"T"}, {L"Year", L"2001"}}},
    {"YearInWordsStays", {{L"year", L"May 2001"}}, L"-removemonthdayfromyear", {{L"year", L"May 2001"}}},
    {"TrackCountDropped", {{L"track", L"3 /12"}, {L"title", L"T"}}, L"-droptrackcount",
     {{L"title", L"T"}, {L"Track", L"3"}}},
    {"TrackWithoutCountStays", {{L"track", L"3"}}, L"-droptrackcount", {{L"track", L"3"}}},
    {"DiscCountDropped", {{L"DISC", L"1/2"}}, L"-dropdisccount", {{L"Disc", L"1"}}},
    {"MappingCopies", {{L"artist", L"A"}, {L"album artist", L"old"}}, L"-map0=\"artist=album artist\"",
     {{L"artist", L"A"}, {L"album artist", L"A"}}},
    {"MappingFromEmptyKeepsTarget", {{L"composer", L""}, {L"album artist", L"old"}},
     L"-map0=\"composer=album artist\" -map1=\"missing=album artist\"", {{L"composer", L""}, {L"album artist", L"old"}}},
    {"MappingWithoutEqualsIsSkippedAndWalkGoesOn", {{L"title", L"T"}}, L"-map0=nothing -map1=\"title=subtitle\"",
     {{L"title", L"T"}, {L"subtitle", L"T"}}},
    {"SingleDeletion", {{L"comment", L"c1"}, {L"title", L"T"}, {L"COMMENT", L"c2"}}, L"-delsingle0=comment",
     {{L"title", L"T"}}},
    {"DeleteAllAlone", {{L"title", L"T"}, {L"_cdtoc", L"1+2"}, {L"_riff_LIST", L"x"}}, L"-delall0", {}},
    {"DeleteAllExceptNamed", {{L"title", L"T"}, {L"artist", L"A"}, {L"album", L"L"}},
     L"-delall0 -delexcept0=ARTIST -delexcept1=missing", {{L"artist", L"A"}}},
    {"ExceptWithoutDeleteAllAlsoKeepsOnly", {{L"title", L"T"}, {L"artist", L"A"}}, L"-delexcept0=title",
     {{L"title", L"T"}}},
    {"ExceptOnlyMissingNamesEmptiesTags", {{L"title", L"T"}}, L"-delexcept0=missing", {}},
    {"LowerCase", {{L"title", L"ÉTÉ Hello"}}, L"-case=1", {{L"title", L"ÉtÉ hello"}}},
    {"UpperCaseLeavesAccents", {{L"title", L"é abc"}}, L"-case=\"2\"", {{L"title", L"é ABC"}}},
    {"CaseThree", {{L"title", L"the end of rock'n'roll (live)"}, {L"artist", L"don't stop me now"}}, L"-case=3",
     {{L"title", L"The End Of Rock'n'roll (Live)"}, {L"artist", L"Don't Stop Me Now"}}},
    {"CaseFour", {{L"title", L"the end of rock'n'roll (live)"}, {L"artist", L"don't stop me now"}}, L"-case=4",
     {{L"title", L"The end of Rock'n'Roll (Live)"}, {L"artist", L"Don't Stop me now"}}},
    {"CaseOutOfRangeDoesNothing", {{L"title", L"aBc"}}, L"-case=7", {{L"title", L"aBc"}}},
    // The note of the fields' names in the file is no value a rule rewrites, and it stays
    // beside the fields a keep-only rule keeps.
    {"CaseLeavesHiddenItems", {{L"title", L"abc"}, {L"_commentnames", L"Year=date"}}, L"-case=2",
     {{L"title", L"ABC"}, {L"_commentnames", L"Year=date"}}},
    {"WordReplacementLeavesHiddenItems", {{L"title", L"date"}, {L"_commentnames", L"Year=date"}},
     L"-charreplacement=\"date{_RET_}day\"", {{L"title", L"day"}, {L"_commentnames", L"Year=date"}}},
    {"KeepOnlyKeepsTheNoteOfNames", {{L"Year", L"2001"}, {L"title", L"T"}, {L"_commentnames", L"Year=date"}},
     L"-delexcept0=Year", {{L"Year", L"2001"}, {L"_commentnames", L"Year=date"}}},
    {"RuleSetsEmptyGenre", {{L"title", L"T"}}, L"-rulemap=\"IF genre={_RET_}SET genre=Other\"",
     {{L"title", L"T"}, {L"genre", L"Other"}}},
    {"RuleLeavesFilledGenre", {{L"genre", L"Jazz"}}, L"-rulemap=\"IF genre={_RET_}SET genre=Other\"",
     {{L"genre", L"Jazz"}}},
    {"RuleAnyValue", {{L"genre", L"Jazz"}, {L"title", L"T"}},
     L"-rulemap=\"if genre=[AnyValue]{_RET_}set comment=has [genre]\"",
     {{L"genre", L"Jazz"}, {L"title", L"T"}, {L"comment", L"has Jazz"}}},
    {"RuleSetEmptyRemoves", {{L"comment", L"a"}, {L"title", L"T"}, {L"Comment", L"b"}},
     L"-rulemap=\"IF title=t{_RET_}SET comment=\"", {{L"title", L"T"}}},
    {"RuleContains", {{L"album", L"Greatest Hits Vol. 2"}},
     L"-rulemap=\"IFCONTAINS album=hits{_RET_}SET compilation=1{_RET_}{_RET_}IF album=nope{_RET_}SET x=y\"",
     {{L"album", L"Greatest Hits Vol. 2"}, {L"compilation", L"1"}}},
    {"RulesSeeEarlierRules", {{L"title", L"T"}},
     L"-rulemap=\"IF genre={_RET_}SET genre=Pop{_RET_}IF genre=pop{_RET_}SET mood=happy\"",
     {{L"title", L"T"}, {L"genre", L"Pop"}, {L"mood", L"happy"}}},
    {"RuleWithBadLinesDoesNothing", {{L"title", L"T"}},
     L"-rulemap=\"IFgenre={_RET_}SET genre=Other{_RET_}IF title{_RET_}SET genre=Other{_RET_}IF title=T\"",
     {{L"title", L"T"}}},
    {"RuleUnknownKeywords", {{L"title", L"T"}}, L"-rulemap=\"WHEN title=T{_RET_}SET a=b{_RET_}IF title=T{_RET_}PUT a=b\"",
     {{L"title", L"T"}}},
    {"AdditionSplitsMultiValueFields", {{L"artist", L"old"}},
     L"-add0=\"artist=A; B\" -add1=\"album=A; B\" -add2={qtD}quoted{qtD}=x",
     {{L"artist", L"A\rB"}, {L"album", L"A; B"}, {L"\"quoted\"", L"x"}}},
    {"AdditionEmptyValueStillAdds", {}, L"-add0=\"comment=\"", {{L"comment", L""}}},
    {"AdditionWalkStopsAtGap", {}, L"-add0=a=1 -add2=b=2", {{L"a", L"1"}}},
    {"StepsRunInOrder", {{L"title", L"hello"}}, L"-add0=\"genre=rock\" -case=2 -map0=\"title=subtitle\"",
     {{L"title", L"HELLO"}, {L"subtitle", L"HELLO"}, {L"genre", L"rock"}}},
};

// Shown by name in test listings rather than as a byte dump.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.Name; }

// Needs no state of its own; the parameter carries the whole case, and each row runs and fails as
// a separate test.
class TagRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TagRules, GiveTheExpectedItems) {
  const RuleCase& c = GetParam();
  // Made anew for each row, so neither settings nor report lines can carry over from the row
  // before.
  Effect effect;
  EXPECT_EQ(effect.Run(c.Input, c.Settings), c.Expected);
  // Holds for malformed settings too: a bad rule line, an unknown keyword or a case number out of
  // range is passed over without an error line.
  EXPECT_EQ(effect.reports.Errors(), "");
}

// Names each test after its row instead of its index, so inserting a row does not rename the ones
// after it.
INSTANTIATE_TEST_SUITE_P(Cases, TagRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.Name); });

// Pins both sides of the word boundary. The carriage return is a separator because it divides the
// values of a field, while tab, line feed, comma and the other punctuation in the second list
// count as word characters.
TEST(TagRulesWords, SeparatorsAreTheEighteen) {
  const std::wstring separators = L" -'/\\()~<>{}_&.@#\r";
  // The character is reported as its number, because some of them, such as '\r', would not be
  // readable in a failure message.
  for (wchar_t c : separators)
    EXPECT_FALSE(clDSP_IDTagProcessing::IsWordCharacter(c)) << static_cast<int>(c);
  for (wchar_t c : std::wstring(L"\t\n,;:!?\"aZ09é"))
    EXPECT_TRUE(clDSP_IDTagProcessing::IsWordCharacter(c)) << static_cast<int>(c);
}

// The [Album Artwork] marker stands for the picture items and not for a field of that name. Other
// items whose names start with an underscore must survive it, including "_riff_LIST", which holds
// binary data just as the picture does.
TEST(TagRulesPictures, AlbumArtworkDeletionKeepsChunksAndTableOfContents) {
  NTag tags;
  tags.AddTag(L"title", L"T");
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // Four arbitrary bytes are enough, since the expected result does not depend on decoding them.
  tags.AddTagData(L"_albumart_1_Front Album Cover", bytes, 4);
  tags.AddTagData(L"_riff_LIST", bytes, 4);
  tags.AddTag(L"_cdtoc", L"1+96");
  tags.AddTag(L"_commentnames", L"Year=date");
  Effect effect;
  effect.body.ProcessTags(tags, L"-delsingle0=\"[Album Artwork]\"", XStr(), XStr());
  EXPECT_EQ(tagfxtest::Dump(tags), (Items{{L"title", L"T"},
                                          {L"_riff_LIST", L"<4 bytes>"},
                                          {L"_cdtoc", L"1+96"},
                                          {L"_commentnames", L"Year=date"}}));
}

// The same marker works as an exception to -delall0. The picture sits between two text fields, so
// items have to be removed on both sides of it without losing the one in the middle.
TEST(TagRulesPictures, KeepOnlyCanKeepPictures) {
  NTag tags;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  tags.AddTag(L"title", L"T");
  tags.AddTagData(L"_albumart_1_Front Album Cover", bytes, 4);
  tags.AddTag(L"artist", L"A");
  Effect effect;
  effect.body.ProcessTags(tags, L"-delall0 -delexcept0=\"[Album Artwork]\"", XStr(), XStr());
  EXPECT_EQ(tagfxtest::Dump(tags), (Items{{L"_albumart_1_Front Album Cover", L"<4 bytes>"}}));
}

// Field names in -delsingle match in any case, as the SingleDeletion row shows, but the marker
// does not. In lower case it is taken for an ordinary field name, matches nothing, and the one
// picture stays.
TEST(TagRulesPictures, ArtworkMarkerIsCaseSensitive) {
  NTag tags;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  tags.AddTagData(L"_albumart_1_Front Album Cover", bytes, 4);
  Effect effect;
  effect.body.ProcessTags(tags, L"-delsingle0=\"[album artwork]\"", XStr(), XStr());
  EXPECT_EQ(tags.Count(), 1);
}

}  // namespace
