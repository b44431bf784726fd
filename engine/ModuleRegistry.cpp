/*
 * Answers lookups over three tables of module records that the program hands to Install. Install
 * keeps the table pointers and counts the entries once; the record lookups rely on those counts
 * and find nothing until it has run. This state has no lock, which is why it must be set before
 * other threads start. The program folder is separate state behind its own mutex and steers where
 * GetBinFolder looks first. GetEncoderExtension and BuildOpenFileFilter go beyond the tables and
 * create short-lived module instances to question them.
 */
#include "engine/ModuleRegistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/NStdReport.h"
#include "engine/clkVDSP.h"
#include "engine/clkVDecoder.h"
#include "engine/clkVEncoder.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"

namespace {

// The counts belong to the tables beside them and are set together in Install, so an index check
// needs no walk to the null entry.
struct InstalledTables {
  STModuleTables Tables{nullptr, nullptr, nullptr};
  int Decoders = 0;
  int Encoders = 0;
  int DSPs = 0;
};

// A function-local static is built on first use, so a call made during another file's static
// initialisation still finds it constructed.
InstalledTables& Installed() {
  static InstalledTables installed;
  return installed;
}

// Stops at the first null record; a null table counts as 0.
template <class Record>
int CountRecords(const Record* const* table) {
  int n = 0;
  while (table && table[n])
    ++n;
  return n;
}

// The end mark here is a null Name, so an entry with a name but a null Module is still counted.
int CountEncoders(const STEncoderEntry* table) {
  int n = 0;
  while (table && table[n].Name)
    ++n;
  return n;
}

// The regular-file test is needed because a folder can pass the X_OK check too. A path that cannot
// be examined counts as not executable.
bool IsExecutableFile(const XStr& path) {
  const std::string bytes = XNativePath::Encode(path.p);
  struct stat st;
  return stat(bytes.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(bytes.c_str(), X_OK) == 0;
}

void FillSortedNames(XStrList& list, const std::vector<const wchar_t*>& names) {
  list.RemoveAll();
  for (const wchar_t* name : names)
    list.Add(name ? name : L"");
  list.Sort(false);
}

// Column 0 is the tag and column 1 its sort tag. The rows must match SortTagCount: with fewer, the
// remaining ones would hold null names.
constexpr const wchar_t* kSortedTags[ModuleRegistry::SortTagCount][2] = {
    {L"title", L"title sort"},       {L"artist", L"artist sort"},     {L"album artist", L"album artist sort"},
    {L"album", L"album sort"},       {L"soloists", L"soloistssort"},  {L"composer", L"composersort"},
    {L"conductor", L"conductorsort"},
};

}  // namespace

// Only the three pointers are copied, so the tables must outlive their use here. Passing the
// returned record back to Install restores the earlier state.
STModuleTables ModuleRegistry::Install(const STModuleTables& tables) {
  InstalledTables& installed = Installed();
  const STModuleTables previous = installed.Tables;
  installed.Tables = tables;
  installed.Decoders = CountRecords(tables.Decoders);
  installed.Encoders = CountEncoders(tables.Encoders);
  installed.DSPs = CountRecords(tables.DSPs);
  return previous;
}

int ModuleRegistry::DecoderCount() {
  return Installed().Decoders;
}

// An index inside the count never gives null, since counting stopped at the first null record; the
// loops below therefore use the result unchecked.
const STDecoderModule* ModuleRegistry::DecoderAt(int index) {
  const InstalledTables& t = Installed();
  return index >= 0 && index < t.Decoders ? t.Tables.Decoders[index] : nullptr;
}

int ModuleRegistry::EncoderCount() {
  return Installed().Encoders;
}

const STEncoderModule* ModuleRegistry::EncoderAt(int index) {
  const InstalledTables& t = Installed();
  return index >= 0 && index < t.Encoders ? t.Tables.Encoders[index].Module : nullptr;
}

const wchar_t* ModuleRegistry::EncoderNameAt(int index) {
  const InstalledTables& t = Installed();
  return index >= 0 && index < t.Encoders ? t.Tables.Encoders[index].Name : nullptr;
}

int ModuleRegistry::DSPCount() {
  return Installed().DSPs;
}

const STDSPModule* ModuleRegistry::DSPAt(int index) {
  const InstalledTables& t = Installed();
  return index >= 0 && index < t.DSPs ? t.Tables.DSPs[index] : nullptr;
}

// Walks in registry order, so the first of two equal names wins. A record without a name is passed
// over and does not end the search.
const STDecoderModule* ModuleRegistry::FindDecoder(const wchar_t* name) {
  if (!name)
    return nullptr;
  for (int i = 0; i < DecoderCount(); ++i) {
    const STDecoderModule* record = DecoderAt(i);
    if (record->Name && XStr::CompareStatic(record->Name, name) == 0)
      return record;
  }
  return nullptr;
}

const STEncoderModule* ModuleRegistry::FindEncoder(const wchar_t* name) {
  if (!name)
    return nullptr;
  for (int i = 0; i < EncoderCount(); ++i) {
    // The name needs no null check, unlike a decoder's: a null one would have ended the count.
    if (XStr::CompareStatic(EncoderNameAt(i), name) == 0)
      return EncoderAt(i);
  }
  return nullptr;
}

const STDSPModule* ModuleRegistry::FindDSP(const wchar_t* name) {
  if (!name)
    return nullptr;
  for (int i = 0; i < DSPCount(); ++i) {
    const STDSPModule* record = DSPAt(i);
    if (record->Name && XStr::CompareStatic(record->Name, name) == 0)
      return record;
  }
  return nullptr;
}

bool ModuleRegistry::HasEncoder(const wchar_t* name) {
  return FindEncoder(name) != nullptr;
}

bool ModuleRegistry::LoadEncoder(const wchar_t* name, clkVEncoder& encoder, const STNStdReport& report) {
  NStdReport::TraceIn(report, L"LoadEncoder");
  // The record has to be loaded before an instance can be created from it; if loading fails,
  // creation is not tried. The closing trace line is written only on success.
  if (!encoder.LoadRecord(name) || !encoder.CreateInstance(report))
    return false;
  NStdReport::TraceOut(report, L"LoadEncoder");
  return true;
}

bool ModuleRegistry::LoadDSP(const wchar_t* name, clkVDSP& effect, const STNStdReport& report) {
  NStdReport::TraceIn(report, L"LoadDSP");
  if (!effect.LoadRecord(name) || !effect.CreateInstance(report))
    return false;
  NStdReport::TraceOut(report, L"LoadDSP");
  return true;
}

const STFormatDescription* ModuleRegistry::FindFormat(const wchar_t* name) {
  if (!name)
    return nullptr;
  // A decoder with null Formats drops out of the inner loop at once, and the search goes on with
  // the next decoder.
  for (int i = 0; i < DecoderCount(); ++i)
    for (const STFormatDescription* format = DecoderAt(i)->Formats; format && format->Name; ++format)
      if (XStr::CompareStatic(format->Name, name) == 0)
        return format;
  return nullptr;
}

const STFormatDescription* ModuleRegistry::EncoderFormat(const wchar_t* name) {
  const STEncoderModule* record = FindEncoder(name);
  return record ? record->Format : nullptr;
}

bool ModuleRegistry::IsLossless(const STFormatDescription* format) {
  return format && (format->Properties & STFormatDescription::Lossless) != 0;
}

// The given format is left out by address, not by name. Pass the description taken from a
// decoder's own table: a copy of it would be met as another format and make its own extensions
// look shared.
bool ModuleRegistry::IsExtensionShared(const STFormatDescription& format, const wchar_t* extension) {
  for (int i = 0; i < DecoderCount(); ++i) {
    for (const STFormatDescription* other = DecoderAt(i)->Formats; other && other->Name; ++other) {
      if (other == &format || !other->Extensions)
        continue;
      // Whole entries are compared after splitting: ".aif;.aiff" gives two, so ".aif" does not
      // match merely as the start of ".aiff".
      const XStrList extensions(other->Extensions, L";");
      for (int64_t e = 0; e < extensions.Count(); ++e)
        if (XStr::CompareStatic(extensions.GetText(e), extension, 0, true) == 0)
          return true;
    }
  }
  return false;
}

XStr ModuleRegistry::GetEncoderExtension(const wchar_t* name) {
  clkVEncoder encoder;
  if (!encoder.LoadRecord(name) || !encoder.CreateInstance(STNStdReport::Silent()))
    return XStr();
  // Zeroed as every Get requires, so Text1 stays null if the module leaves it unset; the result of
  // Get is not consulted.
  STModuleValue value{};
  encoder.Get(L"Extension", &value);
  // Copied while the instance that owns the text is still alive.
  return XStr(value.Text1);
}

void ModuleRegistry::ListDecoders(XStrList& list) {
  std::vector<const wchar_t*> names;
  for (int i = 0; i < DecoderCount(); ++i)
    names.push_back(DecoderAt(i)->Name);
  FillSortedNames(list, names);
}

void ModuleRegistry::ListEncoders(XStrList& list) {
  std::vector<const wchar_t*> names;
  for (int i = 0; i < EncoderCount(); ++i)
    names.push_back(EncoderNameAt(i));
  FillSortedNames(list, names);
}

void ModuleRegistry::ListDSPs(XStrList& list) {
  std::vector<const wchar_t*> names;
  for (int i = 0; i < DSPCount(); ++i)
    names.push_back(DSPAt(i)->Name);
  FillSortedNames(list, names);
}

namespace {
std::mutex g_ProgramFolderLock;
XStr g_ProgramFolder;
}  // namespace

void ModuleRegistry::SetProgramFolder(const XStr& folder) {
  std::lock_guard<std::mutex> guard(g_ProgramFolderLock);
  g_ProgramFolder = folder;
}

XStr ModuleRegistry::ProgramFolder() {
  {
    // The copy to return is made under the lock, so a concurrent SetProgramFolder cannot change
    // the text midway. The block ends the lock before the executable's folder is asked for.
    std::lock_guard<std::mutex> guard(g_ProgramFolderLock);
    if (!g_ProgramFolder.IsEmpty()) return g_ProgramFolder;
  }
  return XSys::GetExecutableFolder();
}

// Returns the path of the tool itself. With the program folder /opt/app/bin, the tool "enc" is
// first tried as /opt/app/lib/orbisync/bin/enc, then in each $PATH folder in order. If neither has
// it, the first path comes back although nothing executable is there; it is empty when no program
// folder is known.
XStr ModuleRegistry::GetBinFolder(const wchar_t* toolName) {
  const XStr tool(toolName);
  XStr bundled;
  XStr folder = ProgramFolder();
  if (!folder.IsEmpty()) {
    XPath::GetParentFolder(folder, true);
    bundled = folder;
    // The cast gives all elements of the braced list one type, without which the loop's list type
    // could not be deduced.
    for (const wchar_t* component : {L"lib", L"orbisync", L"bin", static_cast<const wchar_t*>(tool.p)})
      XPath::Append(bundled, component);
    if (IsExecutableFile(bundled))
      return bundled;
  }

  // A name with a slash is a path of its own, never looked up on $PATH. Empty $PATH
  // entries (which would mean the current folder) are passed over: the current folder
  // of a conversion is nobody's choice of tool folder.
  const char* searchPath = std::getenv("PATH");
  // FindChar answers 0 when the character is absent, so this lets through only names without a
  // slash.
  if (!tool.IsEmpty() && tool.FindChar(L'/') == 0 && searchPath) {
    XStrList entries;
    entries.Split(XNativePath::Decode(searchPath).p, L":");
    for (int64_t i = 0; i < entries.Count(); ++i) {
      const wchar_t* entry = entries.GetText(i);
      if (!entry[0])
        continue;
      const XStr candidate = XPath::Join(XStr(entry), tool.p);
      if (IsExecutableFile(candidate))
        return candidate;
    }
  }
  return bundled;
}

// Works in two stages: it gathers the types from a live instance of each decoder, then fills the
// outputs. The two parallel lists are filled before the sort, which would otherwise take them out
// of registry order.
void ModuleRegistry::BuildOpenFileFilter(bool withAllFiles, XStrList* extensions, XStrList* descriptions,
                                         XStrList* filterLines) {
  struct FileType {
    XStr Extension;
    XStr Description;
  };
  std::vector<FileType> types;
  for (int i = 0; i < DecoderCount(); ++i) {
    clkVDecoder decoder;
    decoder.LoadRecord(*DecoderAt(i), L".NOTUSING");
    // A decoder that cannot be created is left out, and the others are still listed.
    if (!decoder.CreateInstance(STNStdReport::Silent()))
      continue;
    for (int index = 0; index < MaxListedExtensions; ++index) {
      // A fresh zeroed value for each index keeps texts of the previous answer from passing as the
      // current one.
      STModuleValue value{};
      value.Index = index;
      if (decoder.Get(L"Decodes", &value) == 0 || !value.Text1 || !value.Text2)
        break;
      // Both texts are copied at once because the module's own stay valid only until its next
      // call. An ignored entry is skipped without ending the walk.
      if (XStr(value.Text1).Find(L".IGNORE") == 0)
        types.push_back({XStr(value.Text1), XStr(value.Text2)});
    }
  }

  if (extensions) {
    extensions->RemoveAll();
    for (const FileType& type : types)
      extensions->Add(type.Extension);
  }
  if (descriptions) {
    descriptions->RemoveAll();
    for (const FileType& type : types)
      descriptions->Add(type.Description);
  }
  if (!filterLines)
    return;

  filterLines->RemoveAll();
  // Sorting puts equal descriptions side by side, which the grouping below depends on. Being
  // stable, it keeps registry order among the extensions of one description.
  std::stable_sort(types.begin(), types.end(), [](const FileType& a, const FileType& b) {
    return XStr::CompareStatic(a.Description.p, b.Description.p, 0, true) < 0;
  });
  if (withAllFiles) {
    XStr line(L"All Audio Files\r");
    for (size_t i = 0; i < types.size(); ++i) {
      if (i > 0)
        line.Append(L";");
      line.Append(L"*");
      line.Append(types[i].Extension.p);
    }
    filterLines->Add(line);
  }
  // Each turn handles the run [first, end) of equal descriptions. AIFF, AIFF, FLAC gives [0, 2)
  // and then [2, 3), so two lines. A run has at least one entry, so the loop always advances.
  for (size_t first = 0; first < types.size();) {
    size_t end = first + 1;
    while (end < types.size() &&
           XStr::CompareStatic(types[end].Description.p, types[first].Description.p, 0, true) == 0)
      ++end;
    // The first entry's spelling stands for the whole run, whose descriptions may differ in case.
    // The shown text separates patterns with "; ", the pattern list with a bare ";".
    XStr shown = types[first].Description;
    XStr patterns;
    shown.Append(L"  (");
    for (size_t i = first; i < end; ++i) {
      if (i > first) {
        shown.Append(L"; ");
        patterns.Append(L";");
      }
      shown.Append(L"*");
      shown.Append(types[i].Extension.p);
      patterns.Append(L"*");
      patterns.Append(types[i].Extension.p);
    }
    shown.Append(L")\r");
    shown.Append(patterns.p);
    filterLines->Add(shown);
    first = end;
  }
}

const wchar_t* ModuleRegistry::TagNameAt(int index) {
  return index >= 0 && index < SortTagCount ? kSortedTags[index][0] : nullptr;
}

const wchar_t* ModuleRegistry::SortTagNameAt(int index) {
  return index >= 0 && index < SortTagCount ? kSortedTags[index][1] : nullptr;
}

// The listed names must match in full, so "album" is single-valued but "album artist" is not.
// Lyrics tags are matched by substring instead, so "unsyncedlyrics" counts as well. A null name
// gives false.
bool TagFieldIsSingleValue(const wchar_t* tagName) {
  static constexpr const wchar_t* kSingleValued[] = {
      L"album",         L"album sort",      L"subtitle",
      L"set subtitle",  L"encoded by",      L"label",
      L"encoder settings", L"tempo",        L"source",
      L"initial key",   L"contact",         L"copyright",
      L"title",         L"comment",         L"title sort",
      L"length",        L"year",            L"original release year",
      L"release date",  L"recording dates", L"description",
      L"CUESHEET",      L"EACLOG",
  };
  if (!tagName)
    return false;
  for (const wchar_t* name : kSingleValued) {
    if (XStr::CompareStatic(tagName, name, 0, true) == 0)
      return true;
  }
  // Find answers a position counted from 1, and 0 for no match.
  return XStr(tagName).Find(L"lyrics", 1, true) != 0;
}
