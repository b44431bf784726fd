#pragma once

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

// Finds the companion files that travel with a track (cue sheets, lyrics, pictures...):
// the files of the track's folder whose extension is one of the sync's "AdditionalExt".
// A run asks for the tracks of one folder after another, so the listing of the last
// folder is kept and the folder is read again only when it changes.
class RunCompanionFinder {
public:
  // The "AdditionalExt" list, read as SyncExtensionList reads it.
  explicit RunCompanionFinder(const wchar_t* additionalExtensions);

  bool HasExtensions() const { return extensions_.Count() > 0; }
  // Appends the full paths of the companions beside filePath (the folder part up to its
  // last "/"); with unique, paths already in out are not added again.
  void Find(const XStr& filePath, XStrList& out, bool unique);
  // Folder listings made so far.
  int Scans() const { return scans_; }

private:
  XStrList extensions_;
  XStr cachedFolder_;
  bool cacheValid_ = false;
  XStrList cached_;
  int scans_ = 0;
};
