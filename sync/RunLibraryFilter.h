#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "sync/STFileInDB.h"

class NTag;

// What a sync run keeps of the library index: the library folders, excluded extensions
// and the date window decide whether a file belongs to the sync's library at all; the
// metadata value filters then decide whether it also belongs to the filtered set.
class RunLibraryFilter {
public:
  // Reads "LibPaths", "extexcluded", "DateFilter" and the per-column value filters of the
  // settings. metaFields are the index's eight column names: "artist" and "album artist"
  // are matched on their first value only. nowUTC is the current time as broken-down UTC
  // fields (a test may pass its own); the date cut-off is taken from those fields read
  // as local time.
  void Load(NTag& settings, const XStrList& metaFields);
  void Load(NTag& settings, const XStrList& metaFields, const struct tm& nowUTC);

  // The path lies below one of the library folders, by whole components and with case
  // (XPath::IsInFolder), and not in a left-out folder below that library folder. An
  // empty library entry admits nothing.
  bool InLibrary(const wchar_t* path) const;
  // Folders whose files are no part of a library even though they lie below a library
  // folder: the syncs' destination folders, which hold what runs stored there. Kept
  // until the next call; Load leaves them.
  void SetLeftOutFolders(const XStrList& folders) { leftOutFolders_ = folders; }
  const XStrList& LeftOutFolders() const { return leftOutFolders_; }
  // The path lies in a left-out folder that lies below the library folder.
  bool InLeftOutFolder(const wchar_t* path, const wchar_t* libraryFolder) const;
  bool ExtensionExcluded(const wchar_t* path) const;
  bool DateExcluded(uint64_t fileDate) const;
  // In the library and neither excluded.
  bool Admits(const wchar_t* path, uint64_t fileDate) const {
    return InLibrary(path) && !ExtensionExcluded(path) && !DateExcluded(fileDate);
  }
  // Every column passes: a listed value excludes the file, or with the column's
  // "exclude all" on, only a listed value admits it.
  bool PassesMetaFilters(const STFileInDB& record) const;

  const XStrList& LibraryFolders() const { return libraryFolders_; }
  uint64_t CutOff() const { return cutOff_; }

private:
  XStrList libraryFolders_;
  XStrList excludedExtensions_;
  XStrList leftOutFolders_;
  int dateMode_ = 0;
  int dateDays_ = 0;
  uint64_t cutOff_ = 0;
  int artistColumn_ = -1;
  int albumArtistColumn_ = -1;
  std::array<bool, STFileInDB::kColumns> excludeAll_{};
  std::array<std::vector<int64_t>, STFileInDB::kColumns> values_;
};
