/*
 * Keeps a folder reachable through a URL and, where there is one, a bookmark that can yield the
 * folder's current place. Descriptors made from a URL start out resolved; those made from bookmark
 * data stay unresolved until a resolve call decodes the data and replaces the last known URL.
 * prepareFolder() and sanity() trigger that step themselves, then work with whatever URL the
 * descriptor holds.
 */
#include "sync/KVCLocationDescriptor.h"

#include <optional>
#include <string>

#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"
#include "sync/LocationBookmark.h"

KVCLocationDescriptor::Ptr KVCLocationDescriptor::withURL(const KVFileURL& folder) {
  auto d = std::make_shared<KVCLocationDescriptor>();
  d->mURL = folder;
  d->mFriendlyName = folder.friendlyFolderName();
  d->_resolved = true;
  return d;
}

KVCLocationDescriptor::Ptr KVCLocationDescriptor::withFolderPath(const XStr& path) {
  return withURL(KVFileURL::FolderURL(path));
}

KVCLocationDescriptor::Ptr KVCLocationDescriptor::root() { return withFolderPath(XStr(L"/")); }

KVCLocationDescriptor::Ptr KVCLocationDescriptor::withDefaultFolder() {
  XStr path(L"~/Music");
  XPath::ExpandTilde(path);
  return withFolderPath(path);
}

KVCLocationDescriptor::Ptr KVCLocationDescriptor::withBookmark(const std::vector<uint8_t>& bookmark,
                                                               const XStr& friendlyName,
                                                               const KVFileURL& lastKnownURL) {
  auto d = std::make_shared<KVCLocationDescriptor>();
  d->mFriendlyName = friendlyName;
  if (friendlyName.IsEmpty() && !lastKnownURL.IsNone()) d->mFriendlyName = lastKnownURL.friendlyFolderName();
  if (!bookmark.empty()) {
    d->mBookmark = bookmark;
  } else {
    // With no bookmark data there is nothing to look up, so the given URL counts as current.
    d->_resolved = true;
  }
  d->mURL = lastKnownURL;
  return d;
}

const std::vector<uint8_t>& KVCLocationDescriptor::bookmark() {
  // A folder that does not exist yet has no bookmark; its URL alone names it.
  if (mBookmark.empty() && !mURL.IsNone()) {
    if (std::optional<LocationBookmark> mark = LocationBookmark::ForFolder(mURL.Path())) mBookmark = mark->Encode();
  }
  return mBookmark;
}

bool KVCLocationDescriptor::canStoreAsURL() const {
  if (mURL.IsNone()) return true;
  return KVFileURL::VolumeRootLength(mURL.Path(), nullptr) == 0;
}

bool KVCLocationDescriptor::resolveWithOptions(unsigned options) {
  if (_resolved) return true;
  if (mBookmark.empty()) {
    _resolved = true;
    return true;
  }
  // The tick count wraps after 49 days; the difference of two readings does not care.
  if (m_resolveError && static_cast<uint32_t>(XSys::TickCountMs() - m_resolveErrorTime) < kRetryAfterMs) {
    return false;
  }
  m_resolveError = false;
  std::optional<LocationBookmark> mark = LocationBookmark::Decode(mBookmark.data(), mBookmark.size());
  std::optional<XStr> folder;
  if (mark) {
    std::string error;
    folder = mark->Resolve((options & kResolutionWithoutMounting) == 0, &error);
  }
  if (folder) {
    mURL = KVFileURL::FolderURL(*folder);
    _resolved = true;
  } else {
    // Undecodable data and a folder that was not found both end here. mURL keeps the last known
    // URL, and the next attempt has to wait for kRetryAfterMs.
    m_resolveErrorTime = XSys::TickCountMs();
    m_resolveError = true;
  }
  return _resolved;
}

bool KVCLocationDescriptor::prepareFolder() {
  // The result is not checked; after a failed resolution the last known URL is used below.
  if (!mBookmark.empty()) resolveAndMount();
  if (mURL.IsNone()) return false;
  const XStr& folder = mURL.Path();
  if (!XPath::CreateFolder(folder)) return false;
  XStr probe = XPath::Join(folder, kProbeName);
  bool created = false;
  {
    // The inner block ends the file object's lifetime before the probe is deleted.
    XFile file;
    created = file.Open(probe.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true);
  }
  if (!created) return false;
  XPath::DeleteFile(probe);
  return true;
}

bool KVCLocationDescriptor::sanity() {
  resolveAndMount();
  if (mURL.IsNone()) return false;
  return XPath::Exists(mURL.Path());
}

bool KVCLocationDescriptor::isEqualTo(const KVCLocationDescriptor* other) {
  if (!other) return false;
  if (other == this) return true;
  if (!mURL.IsNone() && mURL == other->mURL) return true;
  // bookmark() may build and store data, so comparing can change both descriptors, hence the cast.
  auto* mutableOther = const_cast<KVCLocationDescriptor*>(other);
  return bookmark() == mutableOther->bookmark();
}

KVCLocationDescriptor::Ptr KVCLocationDescriptor::copy() const {
  auto d = std::make_shared<KVCLocationDescriptor>();
  d->copyFrom(this);
  return d;
}

void KVCLocationDescriptor::copyFrom(const KVCLocationDescriptor* other) {
  if (!other) return;
  // The failure flag and its time are not copied, so a descriptor fresh from copy() may try to
  // resolve at once.
  mBookmark = other->mBookmark;
  mURL = other->mURL;
  mFriendlyName = other->mFriendlyName;
  _resolved = other->_resolved;
}
