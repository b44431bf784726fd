/*
 * Builds the lists a template editor offers for insertion, partly from the fixed tables below and
 * partly from the token table behind NamingTokens::All. Each public method filters first, leaving
 * out rows tied to the source's location unless allowSameFolder is set, and then sorts where its
 * list calls for it. Results are fresh vectors of std::string, so a caller may change one freely
 * and nothing is kept between calls.
 */
#include "sync/naming/DynamicNamingCatalogue.h"

#include <algorithm>

#include "tags/NamingTokens.h"

namespace {

// A fixed menu entry in static storage. It holds plain pointers to literals, and Take copies them
// into the std::string fields of an Entry.
struct Row {
  const char* title;
  const char* text;
  bool sameFolder;  // refers to the source's own location
};

// After the sorted tags: the forms that name a tag of the user's own.
const Row kUserTags[] = {
    {"User defined tag", "[tag]tagname[]", false},
    {"User defined tags", "[tags]tagname,delimiter[]", false},
};

// The blanks of these titles and templates are no-break spaces (U+00A0, "\u00A0"), so
// that a template's words stay one argument each; "Source Date" alone uses plain ones.
#define NB "\u00A0"
// The order of rows here has no effect on the menu, because ProgrammableElements sorts them by
// title. A new row needs sameFolder set when its template reads the source's own path, or it would
// be offered where that path is not kept.
const Row kProgrammable[] = {
    {"Compilation", "[IFCOMP]included" NB "if" NB "compilation[]", false},
    {"Equals" NB "Test", "[IFEQUALS]tag,equals,string[]", false},
    {"Extract" NB "Folder" NB "count-x", "[BACKFOLDER]pos[]", true},
    {"Extract" NB "Folder" NB "x", "[FRONTFOLDER]pos[]", true},
    {"Grab" NB "Portion" NB "From" NB "String", "[GRAB]posfrom,posto,string[]", false},
    {"Group" NB "a-c," NB "d-f...", "[GROUP]group" NB "count,string[]", false},
    {"If" NB "Condition", "[IF]tag,condition,match,stringmatch,stringnomatch[]", false},
    {"Last" NB "Characters" NB "From" NB "String", "[RIGHT]count,string[]", false},
    {"Limit" NB "Word" NB "Count", "[WORD]string,wordcount[]", false},
    {"Lowercase" NB "string", "[LOWER]string[]", false},
    {"Maximum" NB "Length", "[MAXLENGTH]maxlength,string[]", false},
    {"Multi-Disc", "[IFMULTI]included" NB "if" NB "multi-disc[]", false},
    {"Not" NB "Compilation", "[IF!COMP]included" NB "if" NB "not" NB "a" NB "compilation[]", false},
    {"Not" NB "Equals" NB "Test", "[IF!EQUALS]tag,equals,string[]", false},
    {"Not" NB "Multi-Disc", "[IF!MULTI]included" NB "if" NB "not" NB "multi-disc[]", false},
    {"Remove" NB "First" NB "Folder", "[TRIMFIRSTFOLDER][origpath][]", true},
    {"Remove" NB "Last" NB "Folder", "[TRIMLASTFOLDER][origpath][]", true},
    {"Remove" NB "Portion" NB "of" NB "String", "[DEL]posfrom,posto,string[]", false},
    {"Replace" NB "String", "[REPLACE]search,replacement,string[]", false},
    {"Set" NB "String" NB "Length" NB "(increase" NB "or" NB "decrease)", "[SETLEN]count,pre,post,string[]", false},
    {"Source Date", "[source_date]yyyymmdd hh.xx.ss.ms[]", true},
    {"Split" NB "a" NB "string" NB "around" NB "a" NB "character", "[SPLIT]split" NB "on,string,return" NB "index[]",
     false},
    {"Tag" NB "Value" NB "Test", "[IFVALUE]tag,strifvalue,strnovalue[]", false},
    // "&&" is one "&" in a menu title (a single one marks the access key).
    {"Trim" NB "Start" NB "&&" NB "Ending" NB "Spaces", "[TRIM]string[]", false},
    {"Uppercase" NB "string", "[UPPER]string[]", false},
};
#undef NB

// Nested actions each need their own "[]": the second example opens TRIMFIRSTFOLDER twice and so
// closes with "[][]" before the slash. The order here is the order shown.
const Row kExamples[] = {
    {"Preserve Source Path and Filename", "[origpath]/[origfilename]", true},
    {"Remove First Two Source Folders", "[TRIMFIRSTFOLDER][TRIMFIRSTFOLDER][origpath][][]/[origfilename]", true},
    {"Create Folder with First Character from Artist", "[GRAB]1,1,[artist][]/[artist]/[album]/[origfilename]", true},
    {"Group artists into 'a-c' 'd-f' folders", "[GROUP]3,[artist][]/[origfilename]", true},
};

// N is deduced from the array, so a table can grow without a count to update. With sort false the
// rows keep their table order.
template <size_t N>
std::vector<DynamicNamingCatalogue::Entry> Take(const Row (&rows)[N], bool allowSameFolder, bool sort) {
  std::vector<DynamicNamingCatalogue::Entry> entries;
  for (const Row& row : rows)
    if (allowSameFolder || !row.sameFolder) entries.push_back({row.title, row.text});
  // UTF-8 bytes compare in the order of their code points.
  if (sort)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.title < b.title; });
  return entries;
}

// The tokens of the token table that the menu offers, sorted by title.
std::vector<DynamicNamingCatalogue::Entry> TakeTokens(NamingToken::Menu menu, bool allowSameFolder) {
  std::vector<DynamicNamingCatalogue::Entry> entries;
  for (const NamingToken& token : NamingTokens::All()) {
    // A token goes to the one menu its menu field names, so the tag and property lists never share
    // a token.
    if (token.menu != menu || (!allowSameFolder && token.sourcePlace)) continue;
    std::string text;
    for (const wchar_t* c = token.token; *c; ++c) text += static_cast<char>(*c);  // tokens are ASCII
    entries.push_back({token.menuTitle, text});
  }
  // Being stable, the sort leaves tokens with equal titles in token-table order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  return entries;
}

}  // namespace

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::TagElements(bool allowSameFolder) {
  std::vector<Entry> entries = TakeTokens(NamingToken::Menu::Tags, allowSameFolder);
  // Appended after TakeTokens has sorted, so the two user rows stay last; sorting the joined list
  // could move them in among the other titles.
  for (const Entry& entry : Take(kUserTags, allowSameFolder, false)) entries.push_back(entry);
  return entries;
}

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::PropertyElements(bool allowSameFolder) {
  return TakeTokens(NamingToken::Menu::Properties, allowSameFolder);
}

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::ProgrammableElements(bool allowSameFolder) {
  return Take(kProgrammable, allowSameFolder, true);
}

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::Examples(bool allowSameFolder) {
  return Take(kExamples, allowSameFolder, false);
}
