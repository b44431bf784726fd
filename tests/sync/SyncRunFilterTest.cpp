// The pieces of a sync run that decide what it selects and how its files are named: the
// library filter, the naming values and the companion-file finder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/ScopedTimeZone.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XNativePath.h"
#include "sync/RunCompanionFinder.h"
#include "sync/RunLibraryFilter.h"
#include "sync/RunNamingValues.h"
#include "sync/SyncExtensionList.h"
#include "sync/clsEncodePool.h"
#include "tags/NTag.h"

namespace {

XStrList MetaFields() {
  return XStrList({L"Artist", L"Album", L"Composer", L"Rating", L"Album Artist", L"Genre", L"", L""});
}

void SetHashes(NTag& settings, int column, const std::vector<int64_t>& values) {
  std::vector<uint8_t> bytes;
  for (int64_t v : values)
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  settings.AddTagData(XStr::PrintFStatic(L"filteredhashes%d", column).p, bytes.data(), bytes.size());
}

STFileInDB Record(std::initializer_list<std::pair<int, std::vector<int64_t>>> meta) {
  STFileInDB record{};
  for (const auto& [column, values] : meta)
    for (size_t v = 0; v < values.size(); ++v) record.Meta[column][v] = values[v];
  return record;
}

struct tm FixedNow() {
  struct tm now {};
  now.tm_year = 2026 - 1900;
  now.tm_mon = 5;
  now.tm_mday = 15;
  now.tm_hour = 12;
  return now;
}

}  // namespace

struct LibraryCase {
  const wchar_t* LibPaths;
  const wchar_t* Path;
  bool Admitted;
  const wchar_t* LeftOut = L"";
};

TEST(SyncRunFilter, LibraryFoldersHoldTheFilesBelowThemByWholeComponentsWithCase) {
  const LibraryCase cases[] = {
      {L"/Music/A", L"/Music/A/x.flac", true},
      {L"/Music/A", L"/Music/A/sub/x.flac", true},
      // A folder, not a prefix of text: /Music/A does not hold /Music/AB.
      {L"/Music/A", L"/Music/AB/x.flac", false},
      {L"/x/lib", L"/x/lib3/a.flac", false},
      // A path is its bytes: another case is another folder.
      {L"/Music/A", L"/music/a/x.flac", false},
      {L"/music/a", L"/Music/A/x.flac", false},
      // A trailing "/" on the setting changes nothing.
      {L"/Music/A/", L"/Music/A/x.flac", true},
      {L"/Music/A/", L"/Music/AB/x.flac", false},
      {L"/Music/A", L"/Music/x.flac", false},
      {L"/Other\r/Music/A", L"/Music/A/x.flac", true},
      // A stray separator leaves an empty entry, which admits nothing by itself.
      {L"/Music/A\r", L"/Elsewhere/x.flac", false},
      {L"", L"/Music/A/x.flac", false},
      // A destination folder inside the library is left out of it, by the same rule.
      {L"/x/lib", L"/x/lib/out/a.flac", false, L"/x/lib/out"},
      {L"/x/lib", L"/x/lib/out/sub/a.flac", false, L"/x/lib/out/"},
      {L"/x/lib", L"/x/lib/outer/a.flac", true, L"/x/lib/out"},
      {L"/x/lib", L"/x/lib/Out/a.flac", true, L"/x/lib/out"},
      {L"/x/lib", L"/x/lib/a.flac", true, L"/x/lib/out"},
      // Another sync's destination that is this library folder itself leaves it whole.
      {L"/x/lib", L"/x/lib/a.flac", true, L"/x/lib"},
      {L"/x/lib", L"/x/lib/a.flac", true, L"/x"},
      {L"/x/lib\r/x/lib/out", L"/x/lib/out/a.flac", true, L"/x/lib/out"},
  };
  for (const LibraryCase& c : cases) {
    NTag settings;
    settings.SetTag(L"LibPaths", c.LibPaths);
    RunLibraryFilter filter;
    filter.SetLeftOutFolders(XStrList(c.LeftOut, L"\r"));
    filter.Load(settings, MetaFields(), FixedNow());
    EXPECT_EQ(filter.InLibrary(c.Path), c.Admitted) << XNativePath::Encode(c.LibPaths) << " "
                                                    << XNativePath::Encode(c.Path) << " left out "
                                                    << XNativePath::Encode(c.LeftOut);
  }
}

TEST(SyncRunFilter, ExcludedExtensionsIgnoreCase) {
  NTag settings;
  settings.SetTag(L"LibPaths", L"/M");
  settings.SetTag(L"extexcluded", L".WAV\r.ogg");
  RunLibraryFilter filter;
  filter.Load(settings, MetaFields(), FixedNow());
  EXPECT_TRUE(filter.ExtensionExcluded(L"/M/a.wav"));
  EXPECT_TRUE(filter.ExtensionExcluded(L"/M/a.OGG"));
  EXPECT_FALSE(filter.ExtensionExcluded(L"/M/a.flac"));
  EXPECT_FALSE(filter.ExtensionExcluded(L"/M/wav"));
  EXPECT_FALSE(filter.Admits(L"/M/a.wav", 0));
  EXPECT_TRUE(filter.Admits(L"/M/a.flac", 0));
}

// Line breaks (as the window writes them) and ";" (as the other extension lists take
// them) both separate the extensions; blanks and empty entries count for nothing.
TEST(SyncRunFilter, ExcludedExtensionsAreSeparatedByLineBreaksOrSemicolons) {
  const struct {
    const wchar_t* Excluded;
    std::vector<const wchar_t*> Out;
    std::vector<const wchar_t*> In;
  } cases[] = {
      {L".mp3;.wav", {L"/M/a.mp3", L"/M/b.WAV"}, {L"/M/c.flac", L"/M/d.ogg"}},
      {L".mp3\r.wav", {L"/M/a.mp3", L"/M/b.wav"}, {L"/M/c.flac"}},
      {L".mp3; .wav ;\r.OGG\n.aiff", {L"/M/a.mp3", L"/M/b.wav", L"/M/d.ogg", L"/M/e.aiff"}, {L"/M/c.flac"}},
      {L";;\r\r; ", {}, {L"/M/a.mp3", L"/M/c.flac", L"/M/noext"}},
      {L".mp3;", {L"/M/a.mp3"}, {L"/M/c.flac", L"/M/noext"}},
      {L"", {}, {L"/M/a.mp3"}},
  };
  for (const auto& c : cases) {
    NTag settings;
    settings.SetTag(L"LibPaths", L"/M");
    settings.SetTag(L"extexcluded", c.Excluded);
    RunLibraryFilter filter;
    filter.Load(settings, MetaFields(), FixedNow());
    for (const wchar_t* path : c.Out)
      EXPECT_TRUE(filter.ExtensionExcluded(path)) << XNativePath::Encode(c.Excluded) << " " << XNativePath::Encode(path);
    for (const wchar_t* path : c.In)
      EXPECT_FALSE(filter.ExtensionExcluded(path)) << XNativePath::Encode(c.Excluded) << " " << XNativePath::Encode(path);
  }
}

struct DateCase {
  const wchar_t* DateFilter;
  int64_t AgeDays;  // of the file, against the fixed now
  bool Excluded;
};

TEST(SyncRunFilter, DateFilterModesAndCutOff) {
  ScopedTimeZone zone("UTC");
  const uint64_t now = XDateTime::ToFileTime(XDateTime(FixedNow()));
  const uint64_t day = 86400ull * XDateTime::FileTimeTicksPerSecond;
  const DateCase cases[] = {
      // Modes 1 and 3 keep only files older than the cut-off.
      {L"1,7", 1, true},
      {L"1,7", 7, true},  // at the cut-off
      {L"1,7", 8, false},
      {L"3,30", 29, true},
      {L"3,30", 31, false},
      // Every other mode keeps only the newer files; the day count may carry words.
      {L"0,7 Days (1 week)", 1, false},
      {L"2,7 Days (1 week)", 8, true},
      {L"2,7", 7, false},
      // Without exactly two parts there is no date filter.
      {L"7", 1000, false},
      {L"1,7,3", 1, false},
      {L"", 1000, false},
  };
  for (const DateCase& c : cases) {
    NTag settings;
    settings.SetTag(L"DateFilter", c.DateFilter);
    RunLibraryFilter filter;
    filter.Load(settings, MetaFields(), FixedNow());
    EXPECT_EQ(filter.DateExcluded(now - static_cast<uint64_t>(c.AgeDays) * day), c.Excluded)
        << XNativePath::Encode(c.DateFilter) << " age " << c.AgeDays;
  }
}

struct MetaCase {
  const char* Name;
  int Column;
  bool ExcludeAll;
  std::vector<int64_t> Listed;
  STFileInDB File;
  bool Passes;
};

TEST(SyncRunFilter, MetadataFilters) {
  const MetaCase cases[] = {
      {"no filter", 0, false, {}, Record({{0, {11}}}), true},
      {"listed artist excluded", 0, false, {11}, Record({{0, {11}}}), false},
      // Only the first artist value counts.
      {"second artist ignored", 0, false, {12}, Record({{0, {11, 12}}}), true},
      {"album artist first only", 4, false, {42}, Record({{4, {41, 42}}}), true},
      // Every genre value counts.
      {"second genre excluded", 5, false, {52}, Record({{5, {51, 52}}}), false},
      {"only listed genre admitted", 5, true, {52}, Record({{5, {51, 52}}}), true},
      {"unlisted genre refused", 5, true, {52}, Record({{5, {51}}}), false},
      // Exclude-all with an empty list admits nothing.
      {"exclude all with no values", 2, true, {}, Record({{2, {21}}}), false},
      {"exclude all with no values, file without value", 2, true, {}, Record({}), false},
  };
  for (const MetaCase& c : cases) {
    NTag settings;
    if (c.ExcludeAll) settings.SetTag(XStr::PrintFStatic(L"filterexcludeall%d", c.Column).p, L"1");
    if (!c.Listed.empty()) SetHashes(settings, c.Column, c.Listed);
    RunLibraryFilter filter;
    filter.Load(settings, MetaFields(), FixedNow());
    EXPECT_EQ(filter.PassesMetaFilters(c.File), c.Passes) << c.Name;
  }
}

TEST(SyncRunFilter, ValueListsAreSortedForLookUp) {
  NTag settings;
  SetHashes(settings, 1, {900, -5, 300, 7});
  RunLibraryFilter filter;
  filter.Load(settings, MetaFields(), FixedNow());
  for (int64_t album : {900, -5, 300, 7}) EXPECT_FALSE(filter.PassesMetaFilters(Record({{1, {album}}}))) << album;
  EXPECT_TRUE(filter.PassesMetaFilters(Record({{1, {8}}})));
}

struct NamingCase {
  const wchar_t* Source;
  const wchar_t* LibPaths;
  const wchar_t* Drive;
  const wchar_t* Path;
  std::vector<const wchar_t*> Subpaths;
  const wchar_t* FileName;
};

TEST(SyncRunNaming, SourcePlaceValues) {
  const NamingCase cases[] = {
      {L"/Users/u/Music/Rock/x.flac", L"/Users/u/Music", L"/", L"Users/u/Music/Rock", {L"Rock"}, L"x"},
      {L"/Users/u/Music/y.mp3", L"/Users/u/Music", L"/", L"Users/u/Music", {L""}, L"y"},
      {L"/Users/u/Music/A/B/z.v1.flac", L"/Users/u/Music/\r/Users/u", L"/", L"Users/u/Music/A/B",
       {L"A/B", L"Music/A/B"}, L"z.v1"},
      // The library folder is compared with case here.
      {L"/Users/u/Music/Rock/x.flac", L"/users/u/music", L"/", L"Users/u/Music/Rock", {}, L"x"},
      {L"//server/share/x.flac", L"", L"//", L"server/share", {}, L"x"},
  };
  for (const NamingCase& c : cases) {
    NTag tags;
    STkVAudioInfo info{};
    XStrList folders;
    folders.Split(c.LibPaths, L"\r");
    RunNamingValues::Add(tags, XStr(c.Source), folders, info);
    const std::string label = XNativePath::Encode(c.Source);
    EXPECT_EQ(tags.GetTag(L"origdrive"), c.Drive) << label;
    EXPECT_EQ(tags.GetTag(L"origpath"), c.Path) << label;
    EXPECT_EQ(tags.GetTag(L"origfilename"), c.FileName) << label;
    std::vector<std::string> subpaths;
    for (int64_t i = 0; i < tags.Count(); ++i)
      if (tags.GetAt(i)->Name == L"subpath") subpaths.push_back(XNativePath::Encode(tags.GetAt(i)->Value.p));
    std::vector<std::string> expected;
    for (const wchar_t* s : c.Subpaths) expected.push_back(XNativePath::Encode(s));
    EXPECT_EQ(subpaths, expected) << label;
  }
}

TEST(SyncRunNaming, FormatValuesAndTitleFallback) {
  STkVAudioInfo info{};
  info.WFXEx.Format.nSamplesPerSec = 44100;
  info.WFXEx.Format.nChannels = 2;
  info.WFXEx.Format.wBitsPerSample = 24;
  NTag tags;
  tags.SetTag(L"subpath", L"stale");
  RunNamingValues::Add(tags, XStr(L"/L/Song One.flac"), XStrList({L"/L"}), info);
  EXPECT_EQ(tags.GetTag(L"frequency"), L"44100");
  EXPECT_EQ(tags.GetTag(L"channels"), L"2");
  EXPECT_EQ(tags.GetTag(L"channels_subone"), L"1");
  EXPECT_EQ(tags.GetTag(L"bits_per_sample"), L"24");
  EXPECT_EQ(tags.GetTag(L"bytes_per_sample"), L"3");
  EXPECT_EQ(tags.GetTag(L"Title"), L"Song One");
  EXPECT_EQ(tags.GetTag(L"subpath"), L"");

  NTag titled;
  titled.SetTag(L"TITLE", L"Real Title");
  RunNamingValues::Add(titled, XStr(L"/L/Song One.flac"), XStrList({L"/L"}), STkVAudioInfo{});
  EXPECT_EQ(titled.GetTag(L"title"), L"Real Title");
  EXPECT_EQ(titled.GetTag(L"frequency"), L"0");
  EXPECT_EQ(titled.GetTag(L"channels_subone"), L"-1");
}

TEST(SyncRunCompanions, ListsFilesOfTheExtensionsAndCachesTheFolder) {
  ScratchFolder scratch;
  namespace fs = std::filesystem;
  for (const char* name : {"a/t1.flac", "a/t2.flac", "a/t1.cue", "a/Cover.JPG", "a/notes.txt", "b/t3.flac", "b/x.cue"}) {
    fs::create_directories(fs::path(scratch.File(name)).parent_path());
    std::ofstream(scratch.File(name)) << "x";
  }
  fs::create_directories(scratch.File("a/folder.cue"));  // a folder is no companion

  RunCompanionFinder finder(L"  .cue;.jpg; ");
  ASSERT_TRUE(finder.HasExtensions());
  auto names = [](const XStrList& list) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < list.Count(); ++i) out.push_back(fs::path(XNativePath::Encode(list.GetText(i))).filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  XStrList first;
  finder.Find(XNativePath::Decode(scratch.File("a/t1.flac")), first, false);
  EXPECT_EQ(names(first), (std::vector<std::string>{"Cover.JPG", "t1.cue"}));
  EXPECT_EQ(XNativePath::Encode(first.GetText(0)).rfind(scratch.File("a/"), 0), 0u) << "full paths";

  // The same folder again is not read again; unique leaves out what is there already.
  finder.Find(XNativePath::Decode(scratch.File("a/t2.flac")), first, true);
  EXPECT_EQ(first.Count(), 2);
  EXPECT_EQ(finder.Scans(), 1);
  XStrList other;
  finder.Find(XNativePath::Decode(scratch.File("b/t3.flac")), other, false);
  EXPECT_EQ(names(other), (std::vector<std::string>{"x.cue"}));
  EXPECT_EQ(finder.Scans(), 2);

  RunCompanionFinder none(L" ; ");
  EXPECT_FALSE(none.HasExtensions());
  XStrList empty;
  none.Find(XNativePath::Decode(scratch.File("a/t1.flac")), empty, false);
  EXPECT_EQ(empty.Count(), 0);
}

// "Copy1To1", "extexcluded" and "AdditionalExt" are one kind of list, and each reader takes
// a value as the others do: ";" or line breaks between entries, blanks around them and
// empty entries counting for nothing, an entry without its dot taken as the extension.
// Each row: a value, then the extensions it lists and ones it does not.
TEST(SyncExtensionLists, EveryReaderTakesAValueAlike) {
  const struct {
    const wchar_t* Value;
    std::vector<std::wstring> Listed;
    std::vector<std::wstring> NotListed;
  } cases[] = {
      {L".mp3;.flac", {L".mp3", L".flac", L".FLAC"}, {L".wav", L""}},
      {L".mp3; .flac", {L".mp3", L".flac"}, {L".wav", L""}},
      {L" .mp3 ;\t.flac\t", {L".mp3", L".flac"}, {L".wav"}},
      {L".mp3\r.flac", {L".mp3", L".flac"}, {L".wav"}},
      {L".mp3\r\n.flac\n.wav", {L".mp3", L".flac", L".wav"}, {L".ogg"}},
      {L"wav;flac", {L".wav", L".flac"}, {L".mp3", L""}},
      {L"wav ; .FLAC;;", {L".wav", L".flac"}, {L".mp3", L""}},
      // Nothing but separators and blanks lists nothing, not the files without an extension.
      {L" ; ;\r\n", {}, {L".mp3", L""}},
      {L"", {}, {L".mp3", L""}},
      // An entry that is no extension matches no file, and none beside it.
      {L"*.mp3;.flac", {L".flac"}, {L".mp3"}},
  };
  ScratchFolder scratch;
  namespace fs = std::filesystem;
  int looks = 0;
  for (const auto& c : cases) {
    const std::string label = XNativePath::Encode(c.Value);
    NTag settings;
    settings.SetTag(L"LibPaths", L"/M");
    settings.SetTag(L"Copy1To1", c.Value);
    settings.SetTag(L"extexcluded", c.Value);
    RunLibraryFilter filter;
    filter.Load(settings, MetaFields(), FixedNow());
    RunCompanionFinder companions(c.Value);
    auto check = [&](const std::wstring& extension, bool listed) {
      const std::string what = label + " / " + XNativePath::Encode(extension.c_str());
      EXPECT_EQ(clsEncodePool::ChooseConversion(extension.c_str(), settings, true, true), listed) << what;
      EXPECT_EQ(filter.ExtensionExcluded((L"/M/a" + extension).c_str()), listed) << what;
      // A folder of its own for each look, as the finder keeps the last folder's listing.
      const std::string folder = scratch.File("look" + std::to_string(++looks));
      fs::create_directories(folder);
      std::ofstream(folder + "/t" + XNativePath::Encode(extension.c_str())) << "x";
      XStrList found;
      companions.Find(XNativePath::Decode(folder + "/track.ogg"), found, false);
      EXPECT_EQ(found.Count(), listed ? 1 : 0) << what;
      fs::remove_all(folder);
    };
    for (const std::wstring& extension : c.Listed) check(extension, true);
    for (const std::wstring& extension : c.NotListed) check(extension, false);
  }
}

TEST(SyncExtensionLists, EntriesAreTrimmedDottedAndNeverEmpty) {
  const struct {
    const wchar_t* Value;
    std::vector<std::wstring> Entries;
  } cases[] = {
      {L".mp3; .flac", {L".mp3", L".flac"}},
      {L"mp3;m4aLOSSY; .m4aLOSSLESS ", {L".mp3", L".m4aLOSSY", L".m4aLOSSLESS"}},
      {L"\r\n;;\t;", {}},
      {L"a b", {L".a b"}},
      // Spaces of other widths are blanks as well (a no-break space pasted with the list).
      {L"\u00A0.mp3\u3000; flac\u2009;\u202F", {L".mp3", L".flac"}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    const XStrList entries = SyncExtensionList::Entries(c.Value);
    std::vector<std::wstring> got;
    for (int64_t i = 0; i < entries.Count(); ++i) got.push_back(entries.GetText(i));
    EXPECT_EQ(got, c.Entries) << (c.Value ? XNativePath::Encode(c.Value) : std::string("(null)"));
  }
}

// What the driver refuses in words: entries that can match no file.
TEST(SyncExtensionLists, AnEntryThatIsNoExtensionIsNamedWithWhy) {
  const struct {
    const char* Setting;
    const wchar_t* Value;
    const char* Fault;  // empty: taken
  } cases[] = {
      {"Copy1To1", L".mp3; .flac", ""},
      {"Copy1To1", L"mp3;flac", ""},
      {"Copy1To1", L".m4aLOSSY;.m4aLOSSLESS;.wav", ""},
      {"copy1to1", L";;", ""},
      {"extexcluded", L".wav\r.ape", ""},
      {"AdditionalExt", L".cue; .log", ""},
      {"Copy1To1", L"*.mp3", "\"Copy1To1\": the entry \"*.mp3\" is a pattern, not an extension"},
      {"Copy1To1", L".mp3;LOSSY", "\"Copy1To1\": the entry \"LOSSY\" is \"LOSSLESS\" or \"LOSSY\" without the extension"},
      {"Copy1To1", L".LOSSLESS", "the entry \".LOSSLESS\" is \"LOSSLESS\" or \"LOSSY\" without the extension"},
      {"Copy1To1", L"\u00A0.flac ;mp3\u00A0", ""},
      {"Copy1To1", L".mp3\u00A0.flac", "\"Copy1To1\": the entry \".mp3\u00A0.flac\" holds a blank or a control character"},
      {"extexcluded", L".tar.gz", "\"extexcluded\": the entry \".tar.gz\" holds a second dot"},
      {"AdditionalExt", L".cue,.log", "\"AdditionalExt\": the entry \".cue,.log\" holds a second dot"},
      {"AdditionalExt", L".cue/x", "holds a folder separator"},
      {"AdditionalExt", L". cue", "holds a blank or a control character"},
      {"extexcluded", L".", "\"extexcluded\": the entry \".\" is a dot alone"},
      // "LOSSY" is a suffix of the copy list only.
      {"extexcluded", L".m4aLOSSY", ""},
  };
  for (const auto& c : cases) {
    const std::string fault = SyncExtensionList::ValueFault(c.Setting, c.Value);
    const std::string label = std::string(c.Setting) + "=" + XNativePath::Encode(c.Value);
    if (*c.Fault == 0) {
      EXPECT_EQ(fault, "") << label;
    } else {
      EXPECT_NE(fault.find(c.Fault), std::string::npos) << label << ": " << fault;
      EXPECT_NE(fault.find("separated by \";\""), std::string::npos) << label << ": " << fault;
    }
  }
  EXPECT_TRUE(SyncExtensionList::IsListSetting("COPY1TO1"));
  EXPECT_TRUE(SyncExtensionList::IsListSetting("extexcluded"));
  EXPECT_TRUE(SyncExtensionList::IsListSetting("AdditionalExt"));
  EXPECT_FALSE(SyncExtensionList::IsListSetting("LibPaths"));
}
