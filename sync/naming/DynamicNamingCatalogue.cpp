#include "sync/naming/DynamicNamingCatalogue.h"

#include <algorithm>

namespace {

struct Row {
  const char* title;
  const char* text;
  bool sameFolder;  // refers to the source's own location
};

const Row kTags[] = {
    {"Album Artist", "[album artist]", false},
    {"Album Title", "[album]", false},
    {"Artist", "[artist]", false},
    {"Band", "[band]", false},
    {"Compilation", "[compilation]", false},
    {"Composer", "[composer]", false},
    {"Conductor", "[conductor]", false},
    {"Disc number", "[disc]", false},
    {"Disc total", "[disc_total]", false},
    {"Genre", "[genre]", false},
    {"ISRC", "[isrc]", false},
    {"Label", "[label]", false},
    {"Mood", "[mood]", false},
    {"Style", "[style]", false},
    {"Tempo", "[tempo]", false},
    {"Title", "[title]", false},
    {"Total track count", "[track_total]", false},
    {"Total track count (unpadded)", "[track_total_unpad]", false},
    {"Track number", "[track]", false},
    {"Track number (unpadded)", "[track_unpad]", false},
    {"UPC", "[upc]", false},
    {"Year", "[year]", false},
};

// After the sorted tags: the forms that name a tag of the user's own.
const Row kUserTags[] = {
    {"User defined tag", "[tag]tagname[]", false},
    {"User defined tags", "[tags]tagname,delimiter[]", false},
};

const Row kProperties[] = {
    {"Audio Quality", "[audio_quality]", false},
    {"Bitrate", "[bitrate]", false},
    {"Bitrate (Kbps)", "[k_bitrate]", false},
    {"Bits Per Sample", "[bits_per_sample]", false},
    {"Bytes Per Sample", "[bytes_per_sample]", false},
    {"CDDB Disc ID", "[cddb_id]", false},
    {"Channels", "[channels]", false},
    {"Channels -1", "[channels_subone]", false},
    {"Disc Unique Number", "[discunique]", false},
    {"Encoder", "[encoder]", false},
    {"Encoder Extension", "[extension]", false},
    {"Encoder Extra", "[encoder+]", false},
    {"Frequency", "[frequency]", false},
    {"Gapless", "[gapless]", false},
    {"ID Tag Type", "[id_tag]", false},
    {"Length (hh:mm:ss)", "[length_hhmmss]", false},
    {"Length (mm:ss)", "[length_mmss]", false},
    {"Length (seconds)", "[length]", false},
    {"Now Date", "[date]", false},
    {"Now Day of Week", "[day_of_week]", false},
    {"Now Time", "[time]", false},
    {"Now Year", "[now_year]", false},
    {"Protected", "[protected]", false},
    {"Source Filename", "[origfilename]", true},
    {"Source Path", "[origpath]", true},
    {"Track Unique Number", "[unique]", false},
};

// The blanks of these titles and templates are no-break spaces (U+00A0, "\u00A0"), so
// that a template's words stay one argument each; "Source Date" alone uses plain ones.
#define NB "\u00A0"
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

const Row kExamples[] = {
    {"Preserve Source Path and Filename", "[origpath]/[origfilename]", true},
    {"Remove First Two Source Folders", "[TRIMFIRSTFOLDER][TRIMFIRSTFOLDER][origpath][][]/[origfilename]", true},
    {"Create Folder with First Character from Artist", "[GRAB]1,1,[artist][]/[artist]/[album]/[origfilename]", true},
    {"Group artists into 'a-c' 'd-f' folders", "[GROUP]3,[artist][]/[origfilename]", true},
};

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

}  // namespace

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::TagElements(bool allowSameFolder) {
  std::vector<Entry> entries = Take(kTags, allowSameFolder, true);
  for (const Entry& entry : Take(kUserTags, allowSameFolder, false)) entries.push_back(entry);
  return entries;
}

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::PropertyElements(bool allowSameFolder) {
  return Take(kProperties, allowSameFolder, true);
}

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::ProgrammableElements(bool allowSameFolder) {
  return Take(kProgrammable, allowSameFolder, true);
}

std::vector<DynamicNamingCatalogue::Entry> DynamicNamingCatalogue::Examples(bool allowSameFolder) {
  return Take(kExamples, allowSameFolder, false);
}
