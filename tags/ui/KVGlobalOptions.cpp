/*
 * Answers process-wide questions of the user interface from the settings store, constant tables,
 * the genre list and the system. The lists are built in an XStrList or copied from a table and
 * returned by value, so a caller may change its result freely. Only standardGenres keeps anything
 * between calls.
 */
#include "tags/ui/KVGlobalOptions.h"

#include <unistd.h>

#include <mutex>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "tags/ui/GenreList.h"
#include "tags/ui/KVLocalizedText.h"

namespace {

const wchar_t* const kStandardMetaFields[] = {
    L"Artist",       L"Album",         L"Title",          L"Genre",
    L"Year",         L"Track",         L"Comment",        L"Album Artist",
    L"Band",         L"Disc",          L"Rating",         L"Tempo",
    L"Catalog #",    L"Composer",      L"Conductor",      L"Orchestra",
    L"Soloists",     L"Instrument",    L"Period",         L"Chorus",
    L"Label",        L"ISRC",          L"UPC",            L"Mood",
    L"Style",        L"Subtitle",      L"Copyright",      L"Artist Sort",
    L"Album Artist Sort", L"Album Sort", L"SoloistsSort", L"ComposerSort",
    L"ConductorSort", L"Work",         L"Movement Name",  L"Movement Count",
    L"Movement Number", L"Show Work Movement",
};

std::vector<XStr> ToVector(const XStrList& list) {
  std::vector<XStr> out;
  out.reserve(static_cast<size_t>(list.Count()));
  for (int64_t i = 0; i < list.Count(); ++i) out.emplace_back(list.GetText(i));
  return out;
}

}  // namespace

bool KVGlobalOptions::allowInterentAccess() { return XRegistry::GetDWORD(L"NoInternetForKV") == 0; }

std::vector<XStr> KVGlobalOptions::standardMetaFields(const char* locale) {
  std::vector<XStr> fields(std::begin(kStandardMetaFields), std::end(kStandardMetaFields));
  // The fresh copy is sorted, not the table, whose order therefore matters only for names that
  // compare equal.
  KVLocalizedText::sortStandard(fields, locale);
  return fields;
}

std::vector<XStr> KVGlobalOptions::hardcodedGenres() {
  XStrList list;
  GenreList::GetStandardGenres(list);
  return ToVector(list);
}

std::vector<XStr> KVGlobalOptions::standardGenresImpl() {
  XStrList list;
  GenreList::LoadGenres(list);
  return ToVector(list);
}

// The list is allocated once and not deleted, so callers running during process exit still find
// it. A genre file edited after the first call shows up through standardGenresImpl, not here.
std::vector<XStr> KVGlobalOptions::standardGenres() {
  // Threads that ask first at the same time all get the one list.
  static const std::vector<XStr>* cached = new std::vector<XStr>(standardGenresImpl());
  return *cached;
}

XStr KVGlobalOptions::pathInProfile(const wchar_t* name) {
  XStr path = XPath::GetProgramDataFolder();
  XPath::Append(path, name ? name : L"");
  return path;
}

int KVGlobalOptions::numCPUs() {
  // sysconf gives -1 when it cannot tell; the fallback to 1 keeps callers from sharing work among
  // zero or fewer threads.
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}
