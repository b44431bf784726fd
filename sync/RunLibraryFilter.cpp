/*
 * Decides which indexed files belong to a sync, judging by folder, extension, date and tag values.
 * Load must run first: it turns the settings into folder lists, a cut-off time and one sorted set
 * of hashes per metadata column. The checks that follow are const, independent of each other, and
 * read only that prepared state. Load leaves leftOutFolders_ alone.
 */
#include "sync/RunLibraryFilter.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "foundation/files/XPath.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncExtensionList.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

int ColumnOf(const XStrList& fields, const wchar_t* name) {
  // Positions at or beyond kColumns are ignored because records have no such column. The -1 for a
  // missing name equals no column index in PassesMetaFilters.
  for (int64_t i = 0; i < fields.Count() && i < STFileInDB::kColumns; ++i)
    if (XStr::CompareStatic(fields.GetText(i), name, 0, true) == 0) return static_cast<int>(i);
  return -1;
}

// A data item holds 64-bit little-endian values; a trailing partial value is ignored.
std::vector<int64_t> SortedValues(NTag& settings, const wchar_t* name) {
  std::vector<int64_t> values;
  if (STInternalTag* item = settings.FindTag(name)) {
    const uint8_t* data = item->Data.data;
    const uint64_t size = data ? item->Data.used : 0;
    values.reserve(static_cast<size_t>(size / 8));
    for (uint64_t at = 0; at + 8 <= size; at += 8) {
      uint64_t v = 0;
      // Goes from the highest byte down, so the bytes 01 02 followed by six zeros give 0x0201 =
      // 513 whatever the machine's byte order.
      for (int i = 7; i >= 0; --i) v = (v << 8) | data[at + static_cast<uint64_t>(i)];
      values.push_back(static_cast<int64_t>(v));
    }
  }
  // PassesMetaFilters uses binary_search, which needs this order.
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

void RunLibraryFilter::Load(NTag& settings, const XStrList& metaFields) {
  const time_t now = time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  Load(settings, metaFields, utc);
}

void RunLibraryFilter::Load(NTag& settings, const XStrList& metaFields, const struct tm& nowUTC) {
  libraryFolders_.RemoveAll();
  excludedExtensions_.RemoveAll();
  XStr libPaths = settings.GetTag(L"LibPaths");
  libraryFolders_.Split(libPaths.p, L"\r");
  excludedExtensions_ = SyncExtensionList::Entries(settings.GetTag(L"extexcluded").p);

  XStr dateFilter = settings.GetTag(L"DateFilter");
  clsSyncManager::ParseDateFilter(dateFilter.p, dateMode_, dateDays_);
  // Stays 0 when there is no date filter; DateExcluded then returns before looking at it.
  cutOff_ = 0;
  if (dateDays_ != 0) {
    XDateTime cut(nowUTC);
    // The day can fall to zero or below, as in 3 - 10 = -7, and the conversion to a file time has
    // to carry that into an earlier month.
    cut.tm_mday -= dateDays_;
    cut.tm_isdst = -1;
    cutOff_ = XDateTime::ToFileTime(cut);
  }

  artistColumn_ = ColumnOf(metaFields, L"artist");
  albumArtistColumn_ = ColumnOf(metaFields, L"album artist");
  for (int f = 0; f < STFileInDB::kColumns; ++f) {
    // Settings are stored per column number: column 0 reads "filterexcludeall0" and
    // "filteredhashes0".
    XStr flag = settings.GetTag(XStr::PrintFStatic(L"filterexcludeall%d", f).p);
    excludeAll_[static_cast<size_t>(f)] = XStr2Number::Str_Int64(flag.p) != 0;
    values_[static_cast<size_t>(f)] = SortedValues(settings, XStr::PrintFStatic(L"filteredhashes%d", f).p);
  }
}

bool RunLibraryFilter::InLibrary(const wchar_t* path) const {
  if (!path) return false;
  for (int64_t i = 0; i < libraryFolders_.Count(); ++i) {
    const wchar_t* folder = libraryFolders_.GetText(i);
    // An empty entry (a stray separator) would otherwise admit every indexed file,
    // those of other syncs' libraries included.
    if (!folder || !*folder) continue;
    // Being left out of one library folder does not end the search; another entry may still admit
    // the path.
    if (XPath::IsInFolder(path, folder) && !InLeftOutFolder(path, folder)) return true;
  }
  return false;
}

bool RunLibraryFilter::InLeftOutFolder(const wchar_t* path, const wchar_t* libraryFolder) const {
  // Only a folder below the library folder is left out of it: a destination that is a
  // library folder of another sync is that sync's library as a whole.
  for (int64_t i = 0; i < leftOutFolders_.Count(); ++i) {
    const wchar_t* leftOut = leftOutFolders_.GetText(i);
    if (XPath::IsInFolder(leftOut, libraryFolder) && XPath::IsInFolder(path, leftOut)) return true;
  }
  return false;
}

bool RunLibraryFilter::ExtensionExcluded(const wchar_t* path) const {
  if (excludedExtensions_.Count() == 0 || !path) return false;
  const XStr extension = XPath::GetExtension(XStr(path));
  return excludedExtensions_.Find(extension.p, true);
}

bool RunLibraryFilter::DateExcluded(uint64_t fileDate) const {
  if (dateDays_ == 0) return false;
  // Modes 1 and 3 leave out files from the cut-off onwards, the other modes those before it. A
  // file dated exactly at the cut-off is therefore excluded in modes 1 and 3 and kept in the
  // others.
  if (dateMode_ == 1 || dateMode_ == 3) return fileDate >= cutOff_;
  return fileDate < cutOff_;
}

bool RunLibraryFilter::PassesMetaFilters(const STFileInDB& record) const {
  // Every column has to agree; the first one that objects rejects the record.
  for (int f = 0; f < STFileInDB::kColumns; ++f) {
    const std::vector<int64_t>& set = values_[static_cast<size_t>(f)];
    // No value listed: none is found, and the record's values need not be read.
    if (set.empty()) {
      // With everything excluded and no exceptions listed, no record can pass, whatever its
      // values.
      if (excludeAll_[static_cast<size_t>(f)]) return false;
      continue;
    }
    // The two artist columns are judged by their first value alone, the other columns by up to
    // kValues values.
    const int count = (f == artistColumn_ || f == albumArtistColumn_) ? 1 : STFileInDB::kValues;
    bool found = false;
    for (int v = 0; v < count && !found; ++v) {
      const int64_t hash = record.Meta[f][v];
      // A hash of 0 is never looked up, so it cannot match even if the set contains 0.
      if (hash != 0) found = std::binary_search(set.begin(), set.end(), hash);
    }
    // The set lists exceptions to the flag. With the flag off, a listed value rejects the record;
    // with it on, only a listed value lets it through. For a set of {7} and the flag on, a record
    // with 7 passes this column and one with only 9 fails.
    if (found != excludeAll_[static_cast<size_t>(f)]) return false;
  }
  return true;
}
