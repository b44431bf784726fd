/*
 * Lists a folder once, keeps the files with wanted extensions, and appends them to the caller's
 * list for each track asked about in that folder.
 */
#include "sync/RunCompanionFinder.h"

#include "foundation/files/XFindFile.h"
#include "foundation/files/XPath.h"
#include "sync/SyncExtensionList.h"

RunCompanionFinder::RunCompanionFinder(const wchar_t* additionalExtensions)
    : extensions_(SyncExtensionList::Entries(additionalExtensions)) {}

void RunCompanionFinder::Find(const XStr& filePath, XStrList& out, bool unique) {
  if (extensions_.Count() == 0 || filePath.IsEmpty()) return;
  if (XPath::FindLastSlash(filePath) == 0) return;
  const XStr folder = XPath::GetFolder(filePath);
  // Files that appear after the listing stay unseen until a different folder has been asked for in
  // between.
  if (!cacheValid_ || !(cachedFolder_ == folder)) {
    cached_.RemoveAll();
    cachedFolder_ = folder;
    cacheValid_ = true;
    ++scans_;
    XFindFile finder(L"*.*", folder.p);
    while (finder.FindNext()) {
      if (finder.IsFolder()) continue;
      const XStr extension = XPath::GetExtension(finder.Name);
      if (extensions_.Find(extension.p, true)) cached_.Add(finder.CurrentPath);
    }
  }
  for (int64_t i = 0; i < cached_.Count(); ++i) {
    const wchar_t* path = cached_.GetText(i);
    // Without unique, two tracks of one folder add the same companions twice.
    if (unique && out.Find(path)) continue;
    out.Add(path);
  }
}
