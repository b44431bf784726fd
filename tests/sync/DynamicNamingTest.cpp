/*
 * Pins what naming templates expand to: tokens, nested actions, the values a file's date adds, and
 * the bounds on the size and shape of the result. Most checks are rows of a table, each a
 * template, the items of a collection and the expected text, run through the local Expand, which
 * builds the collection anew for every call. Tests that need extra tokens, a path result or the
 * collection afterwards call DynamicNaming directly.
 */
#include "sync/naming/DynamicNaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XSystemTime.h"
#include "tags/NTag.h"

namespace {

using Items = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// Adds the items in the order given, which matters where two of them share a name.
NTag Make(const Items& items) {
  NTag tags;
  for (const auto& item : items) tags.AddTag(item.first, item.second);
  return tags;
}

// No extra tokens are passed here. The result is copied into a std::wstring while the returned
// XStr still lives.
std::wstring Expand(const wchar_t* templ, const Items& items, bool slashes = true) {
  NTag tags = Make(items);
  return DynamicNaming::Expand(XStr(templ), tags, nullptr, slashes).p;
}

// The three closers before the slash end IF!COMP, IFVALUE and MAXLENGTH, in that order. The album
// artist is used if there is one; otherwise the compilation flag chooses between the fixed text
// and the artist.
const wchar_t kDefaultType1[] =
    L"[MAXLENGTH]100,[IFVALUE]album artist,[album artist],[IFCOMP]Various Artists[][IF!COMP][artist][][][]/"
    L"[MAXLENGTH]100,[title][]";

TEST(DynamicNamingTest, DefaultTemplateNamesCompilationsAndSingleArtists) {
  EXPECT_EQ(Expand(kDefaultType1, {{L"artist", L"Mara"}, {L"title", L"Tide"}, {L"compilation", L"1"}}),
            L"Various Artists/Tide");
  EXPECT_EQ(Expand(kDefaultType1, {{L"artist", L"Mara"}, {L"title", L"Tide"}}), L"Mara/Tide");
  EXPECT_EQ(Expand(kDefaultType1, {{L"artist", L"Mara"}, {L"album artist", L"Crew"}, {L"title", L"Tide"}}),
            L"Crew/Tide");
}

// PrintTo must stay in the same namespace as this type, since GoogleTest finds it by
// argument-dependent lookup; otherwise it would print the case in its own default form.
struct Case {
  const wchar_t* templ;
  Items items;
  const wchar_t* expected;
};

// A test name for ctest: the case's texts, with only letters and digits kept.
void PrintTo(const Case& c, std::ostream* out) {
  std::wstring all = c.templ;
  for (const auto& item : c.items) all += std::wstring(L"_") + item.first + L"_" + item.second;
  all += std::wstring(L"_") + c.expected;
  std::string name;
  for (wchar_t ch : all) {
    bool plain = (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9');
    name += plain ? static_cast<char>(ch) : '_';
  }
  *out << name;
}

class ExpandTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExpandTable, GivesTheExpectedText) {
  const Case& c = GetParam();
  EXPECT_EQ(Expand(c.templ, c.items), c.expected) << std::wstring(c.templ);
}

// The slash must not make a new folder, and the comma must not be taken for one between arguments.
const Items kUpDown = {{L"artist", L"Up/Down"}, {L"title", L"Out, In Front"}};
// A carriage return separates the values of one item; a plain token shows the first value only.
const Items kTwoArtists = {{L"artist", L"A\rB"}};
const Items kOrigpath = {{L"origpath", L"Folder1/Folder2/Folder3"}};

// track_unpad takes off at most one leading zero: 007 gives 07, and 0 gives nothing. A number and
// its total may be parted by "/" or "-", with spaces around them. [multitag] joins values with ";
// ", [tags] with the delimiter given, and without a delimiter it gives nothing. _COMMA_ writes a
// comma where a plain one would part arguments. Unknown tokens and a [tag] without its closer stay
// as typed.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ExpandTable,
    ::testing::Values(
        Case{L"[artist]/[artist] - [title]", kUpDown, L"Up-Down/Up-Down - Out, In Front"},
        Case{L"[ARTIST]|[Artist]|[foo]", {{L"artist", L"X"}}, L"X|X|[foo]"},
        Case{L"[track]|[track_unpad]", {{L"track", L"7"}}, L"07|7"},
        Case{L"[track_unpad]", {{L"track", L"007"}}, L"07"},
        Case{L"[track]|[track_unpad]", {{L"track", L"0"}}, L"00|"},
        Case{L"[track]|[track_total]", {{L"track", L"3-12"}}, L"03|12"},
        Case{L"[track]|[track_unpad]|[track_total]|[track_total_unpad]", {{L"track", L"5/15"}}, L"05|5|15|15"},
        Case{L"[disc]|[disc_total]", {{L"disc", L" 1 / 2 "}}, L"1|2"},
        Case{L"[artist]|[multitag]artist[]|[tags]artist, & []", kTwoArtists, L"A|A; B|A & B"},
        Case{L"[tags]artist,_COMMA_[]", kTwoArtists, L"A,B"},
        Case{L"x[tags]artist[]y", kTwoArtists, L"xy"},
        Case{L"[tag]artist", kTwoArtists, L"[tag]artist"},
        Case{L"[compilation]", {{L"compilation", L"True"}}, L"True"},
        Case{L"[compilation]|[compilation]", {{L"compilation", L"YES"}}, L"1|1"},
        Case{L"[compilation]", {{L"compilation", L"2"}}, L"1"},
        Case{L"[artist]\\[album]", {{L"artist", L"A"}, {L"album", L"B"}}, L"A/B"}));

// Positions count from 1: [GRAB]2,0 takes all from the second character, while a start of 0 gives
// nothing. SETLEN's second and third arguments are character codes for filling on the left and on
// the right: 48 turns 7 into 007, 46 turns ab into "ab..", and two zeros fill with spaces on the
// right. GROUP cuts the alphabet into blocks from a, the last one ending at z: with 3, e falls
// into d-f and y into y-z. One action left open keeps the whole template as typed, and action text
// inside a value is not run.
INSTANTIATE_TEST_SUITE_P(
    Actions, ExpandTable,
    ::testing::Values(
        Case{L"[IFCOMP]C[]", {{L"compilation", L"True"}}, L"C"},
        Case{L"[IFCOMP]C[][IF!COMP]N[]", {{L"compilation", L"No"}}, L"N"},
        Case{L"[IFCOMP]C[][IF!COMP]N[]", {{L"compilation", L"false"}}, L"N"},
        Case{L"[IFCOMP]C[][IF!COMP]N[]", {}, L"N"},
        Case{L"[IFMULTI] (Disc [disc])[]", {{L"disc", L"2/2"}}, L" (Disc 2)"},
        Case{L"[IFMULTI] (Disc [disc])[]", {{L"disc", L"1/1"}}, L""},
        Case{L"[IFMULTI] (Disc [disc])[][IF!MULTI]one[]", {{L"disc", L"2"}}, L"one"},
        Case{L"[IFVALUE][album],[album],None[]", {{L"album", L"Al"}}, L"Al"},
        Case{L"[IFVALUE][tag]album[],[album],None[]", {{L"album", L"Al"}}, L"Al"},
        Case{L"[IFVALUE]album,[album],None[]", {}, L"None"},
        Case{L"[IFEQUALS]genre,rock,R[]", {{L"genre", L"Pop\rRock"}}, L"R"},
        Case{L"[IFEQUALS]genre,rock,R[]", {{L"genre", L"Pop"}}, L""},
        Case{L"[IF!EQUALS]genre,rock,R_COMMA_S[]", {{L"genre", L"Pop"}}, L"R,S"},
        Case{L"[IFEQUALS]genre,genre,R[]", {}, L"R"},
        Case{L"[IF][artist],len>,10,long,short[]", {{L"artist", L"A,B"}}, L"short"},
        Case{L"[IF][artist],len>,10,long,short[]", {{L"artist", L"A,BC"}}, L"long"},
        Case{L"[IF][artist],=,abc,yes_COMMA_,no[]", {{L"artist", L"ABC"}}, L"yes,"},
        Case{L"[IF][artist],len=,3,yes,no[]", {{L"artist", L"ABC"}}, L"yes"},
        Case{L"[IF][artist],??,3,yes,no[]", {{L"artist", L"ABC"}}, L"no"},
        Case{L"[GRAB]1,1,[artist][]", {{L"artist", L"Mara"}}, L"M"},
        Case{L"[GRAB]2,0,[artist][]|[GRAB]3,99,abcd[]|[GRAB]0,2,abc[]", {{L"artist", L"Mara"}}, L"ara|cd|"},
        Case{L"[RIGHT]0,x[]|[RIGHT]2,abc[]|[RIGHT]9,abc[]", {}, L"|bc|abc"},
        Case{L"[SETLEN]3,48,0,[track_unpad][]", {{L"track", L"7"}}, L"007"},
        Case{L"[SETLEN]2,0,0,abcd[]|[SETLEN]4,0,46,ab[]|[SETLEN]4,0,0,ab[]|", {}, L"ab|ab..|ab  |"},
        Case{L"[SETLEN]-1,0,0,abcd[]", {}, L"abcd"},
        Case{L"[TRIM]  a b  []|[DEL]2,3,abcde[]|[DEL]2,0,abcde[]|[DEL]9,9,abc[]", {}, L"a b|ade|a|abc"},
        Case{L"[GROUP]3,[artist][]", {{L"artist", L"Embers"}}, L"d-f"},
        Case{L"[GROUP]3,[artist][]", {{L"artist", L"4ever"}}, L"0-9"},
        Case{L"[GROUP]3,[artist][]", {{L"artist", L"\u00a1Forward"}}, L"@"},
        Case{L"[GROUP]3,[artist][]", {}, L"@"},
        Case{L"[GROUP]1,[artist][]", {{L"artist", L"Embers"}}, L"e"},
        Case{L"[GROUP]5,[artist][]", {{L"artist", L"zed"}}, L"z-z"},
        Case{L"[GROUP]3,[artist][]", {{L"artist", L"Yes"}}, L"y-z"},
        Case{L"[WORD]The Night Owls Live,2[]", {}, L"The Night"},
        Case{L"[WORD]The Night Owls Live,5[]", {}, L"The Night Owls Live"},
        Case{L"[WORD][artist],1[]", {{L"artist", L"Smith, John"}}, L"Smith"},
        Case{L"[UPPER][LOWER]AbC[][]", {}, L"ABC"},
        Case{L"[UPPER]abc[] [LOWER]DEF", {}, L"[UPPER]abc[] [LOWER]DEF"},
        Case{L"[upper]\u00e9a[]", {}, L"\u00e9A"},
        Case{L"[TRIMFIRSTFOLDER][TRIMFIRSTFOLDER][origpath][][]", {{L"origpath", L"F1/F2/F3"}}, L"F3"},
        Case{L"[TRIMFIRSTFOLDER]a/b/[]|[TRIMFIRSTFOLDER]/a/b[]|[TRIMFIRSTFOLDER]abc[]", {}, L"b|a/b|"},
        Case{L"[TRIMLASTFOLDER]a/b/c[]|[TRIMLASTFOLDER]a/b/c/[]|[TRIMLASTFOLDER]abc/[]|[TRIMLASTFOLDER]/a[]",
             {}, L"a/b/|a/b/|abc|/a"},
        Case{L"[FRONTFOLDER]1[]|[BACKFOLDER]1[]|[FRONTFOLDER]4[]|[BACKFOLDER]3[]", kOrigpath,
             L"Folder1|Folder3||Folder1"},
        Case{L"[SPLIT]-,[title],2[]", {{L"title", L"Song - Live"}}, L" Live"},
        Case{L"[SPLIT]-,[title],3[]|[SPLIT]-,[title],0[]", {{L"title", L"a-b"}}, L"|a"},
        Case{L"[SOURCE_DATE]yyyy-mm-dd[]", {{L"source_date", L"2009,3,7,14,5,9,0"}}, L"2009-03-07"},
        Case{L"[SOURCE_DATE]yyyy-mm-dd hh.xx.ss.ms[]", {{L"source_date", L"2011,8,12,9,5,7,0"}},
             L"2011-08-12 09.05.07.000"},
        Case{L"[SOURCE_DATE]yy/m/d h:x:s[]", {{L"source_date", L"2011,8,12,9,5,7,0"}}, L"11/8/12 9:5:7"},
        Case{L"<[SOURCE_DATE]yyyy[]>", {}, L"<>"},
        Case{L"<[SOURCE_DATE]yyyy[]>", {{L"source_date", L"2011,8"}}, L"<>"},
        Case{L"[REPLACE]the,A,[title][]", {{L"title", L"The end of the road"}}, L"A end of A road"},
        Case{L"[REPLACE],x,abc[]", {}, L"abc"},
        Case{L"[MAXLENGTH]4,[title][]", {{L"title", L"a,b,c,d"}}, L"a,b,"},
        Case{L"[MAXLENGTH]-1,[title][]", {{L"title", L"a,b"}}, L"a,b"},
        Case{L"[title]", {{L"title", L"[IF]x"}}, L"[IF]x"}));

TEST(DynamicNamingTest, SlashesInValuesStayWithoutTheSwitchAndSourcePathsKeepThem) {
  EXPECT_EQ(Expand(L"[artist]/[artist] - [title]", kUpDown, false), L"Up/Down/Up/Down - Out, In Front");
  // Even with the switch on, origpath keeps both kinds of slash, as they are real folders; in the
  // artist the backslash becomes a dash.
  EXPECT_EQ(Expand(L"[origpath]|[artist]", {{L"origpath", L"A/B\\C/"}, {L"artist", L"a\\b"}}), L"A/B\\C/|a-b");
}

TEST(DynamicNamingTest, ExtraTokensNameTheirItemsWithBrackets) {
  NTag tags = Make({{L"[outfile]", L"/tmp/a,b/out.wav"}, {L"[infile]", L"in"}});
  // The brackets are part of the name both in this list and in the collection. The template's
  // spelling may differ in case, and the slashes and comma of the value come through unchanged
  // although the switch is on.
  XStrList extra{L"[outfile]", L"[infile]"};
  EXPECT_EQ(std::wstring(DynamicNaming::Expand(XStr(L"x [OUTFILE] [infile]"), tags, &extra, true).p),
            L"x /tmp/a,b/out.wav in");
}

TEST(DynamicNamingTest, ExpansionLeavesTheCollectionAlone) {
  NTag tags = Make({{L"artist", L"A,B"}, {L"compilation", L"yes"}});
  // This template would show any write-back: the expansion has to treat the comma in the artist
  // specially and may turn a yes into 1, but neither may reach the caller's items.
  DynamicNaming::Expand(XStr(L"[artist][compilation]"), tags, nullptr, true);
  EXPECT_EQ(std::wstring(tags.GetTag(L"artist").p), L"A,B");
  EXPECT_EQ(std::wstring(tags.GetTag(L"compilation").p), L"yes");
  EXPECT_EQ(tags.Count(), 2);
}

TEST(DynamicNamingTest, LaterItemsOfTheSameNameAreNotSeen) {
  EXPECT_EQ(Expand(L"[artist]", {{L"artist", L"First"}, {L"artist", L"Second"}}), L"First");
}

TEST(DynamicNamingTest, SelfFormingTokensAndHugePaddingEndQuickly) {
  // The time limit covers all three expansions below, so one that never settles or grows without
  // bound fails here.
  auto start = std::chrono::steady_clock::now();
  // A template "[" in front of a value "title]" forms the token again and again.
  EXPECT_EQ(Expand(L"[[title]", {{L"title", L"title]"}}), L"[title]");
  // The length asked for is cut to kMaxChars exactly, before two billion characters are built.
  std::wstring padded = Expand(L"[SETLEN]2000000000,48,0,x[]", {});
  EXPECT_EQ(padded.size(), DynamicNaming::kMaxChars);
  // Each level turns every a into ten, so twelve levels would make 10^12 characters; the bound has
  // to hold at the inner steps too, not just for the final text.
  std::wstring nested = L"a";
  for (int i = 0; i < 12; ++i) nested = L"[REPLACE]a,aaaaaaaaaa," + nested + L"[]";
  EXPECT_LE(Expand(nested.c_str(), {}).size(), DynamicNaming::kMaxChars);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(DynamicNamingTest, ExpandPathKeepsValuesInsideTheDestination) {
  // The title literal is split before the c because c is a hex digit: written together, \x7f and c
  // would be read as one escape.
  NTag tags = Make({{L"artist", L"../../etc"}, {L"title", L"a/b\x01\x1f\x7f" L"c/.."}, {L"album", L".."}});
  std::wstring path = DynamicNaming::ExpandPath(XStr(L"[artist]/[album]/[title]"), tags, nullptr).p;
  EXPECT_EQ(path.find(L"/../"), std::wstring::npos) << path;
  EXPECT_NE(path.substr(0, 3), L"../");
  // Just the two slashes of the template are left; those inside the values must not add folders.
  EXPECT_EQ(std::count(path.begin(), path.end(), L'/'), 2) << path;
  for (wchar_t c : path) EXPECT_TRUE(c >= 32 && c != 127) << static_cast<int>(c);
  // Walks the path component by component, since a name may contain dots and only a whole
  // component of "." or ".." would move elsewhere. With no slash left, the end of the text closes
  // the last component, and pos then passes the size and ends the loop.
  for (const wchar_t* bad : {L"..", L"."}) {
    size_t pos = 0;
    while (pos <= path.size()) {
      size_t slash = path.find(L'/', pos);
      if (slash == std::wstring::npos) slash = path.size();
      EXPECT_NE(path.substr(pos, slash - pos), bad) << path;
      pos = slash + 1;
    }
  }
  // Even a template that climbs on its own stays inside.
  NTag plain = Make({{L"artist", L"x"}});
  // The empty components at both ends are dropped and the ".." of the template becomes "_", so the
  // result is relative and has no step upwards.
  EXPECT_EQ(std::wstring(DynamicNaming::ExpandPath(XStr(L"/../[artist]//"), plain, nullptr).p), L"_/x");
}

TEST(DynamicNamingTest, NeedsMetaFromFilesLooksForTagUse) {
  EXPECT_TRUE(DynamicNaming::NeedsMetaFromFiles(XStr(L"[Artist]")));
  // The action alone is enough: its arguments here hold no token at all.
  EXPECT_TRUE(DynamicNaming::NeedsMetaFromFiles(XStr(L"x[ifvalue]a,b,c[]")));
  EXPECT_TRUE(DynamicNaming::NeedsMetaFromFiles(XStr(L"[tag]x[]")));
  // Path, date and unique tokens can be filled without reading the tags of the files.
  EXPECT_FALSE(DynamicNaming::NeedsMetaFromFiles(XStr(L"[origpath]/[origfilename] [date] [unique]")));
}

TEST(DynamicNamingTest, DateValuesAreAppendedInTheirForms) {
  NTag tags;
  XSystemTime when;
  // Milliseconds are not set here; they are the last of the seven numbers in source_date, which is
  // why it ends in 0.
  when.Year = 2011;
  when.Month = 8;
  when.Day = 12;
  when.Hour = 9;
  when.Minute = 5;
  when.Second = 7;
  DynamicNaming::AddDateValuesForTime(tags, when);
  // The numbers are unpadded and parted by commas, the same form the SOURCE_DATE rows of the table
  // take as input.
  EXPECT_EQ(std::wstring(tags.GetTag(L"source_date").p), L"2011,8,12,9,5,7,0");
  // These values come from the current clock, so only their shape can be checked: ten characters
  // for yyyy-mm-dd, eight for the time. The year is held against now_year of the same collection
  // rather than against a clock read here.
  std::wstring date = tags.GetTag(L"date").p;
  ASSERT_EQ(date.size(), 10u);
  EXPECT_EQ(date[4], L'-');
  EXPECT_EQ(date.substr(0, 4), std::wstring(tags.GetTag(L"now_year").p));
  std::wstring time = tags.GetTag(L"time").p;
  ASSERT_EQ(time.size(), 8u);
  EXPECT_EQ(time[2], L':');
  int64_t day = std::stoll(tags.GetTag(L"day_of_week").p);
  EXPECT_TRUE(day >= 0 && day <= 6);

  NTag none;
  // A "-" in place of a path still gets the four clock values but no source_date.
  DynamicNaming::AddDateValues(none, XStr(L"-"));
  EXPECT_EQ(none.Count(), 4);
  NTag missing;
  // A path that can't be found adds no source_date item at all, not an empty one.
  DynamicNaming::AddDateValues(missing, XStr(L"/no/such/file.flac"));
  EXPECT_EQ(missing.FindTag(L"source_date"), nullptr);
  NTag real;
  // The root folder exists on any POSIX system, but its date differs between machines, so just the
  // four digits of the year are checked.
  DynamicNaming::AddDateValues(real, XStr(L"/"));
  EXPECT_EQ(std::wstring(DynamicNaming::Expand(XStr(L"[SOURCE_DATE]yyyy[]"), real, nullptr, true).p).size(), 4u);
}

}  // namespace
