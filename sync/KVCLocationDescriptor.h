#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/KVFileURL.h"

// A destination folder that can be found again after a restart, after its volume was
// mounted somewhere else, or when the volume is not mounted: bookmark data of the
// folder (see LocationBookmark), the last known URL and a friendly name for display.
// The bookmark is resolved lazily; after a failed resolution further attempts are
// declined for a minute.
class KVCLocationDescriptor {
 public:
  using Ptr = std::shared_ptr<KVCLocationDescriptor>;

  // Resolution options, as bits.
  static constexpr unsigned kResolutionWithoutUI = 1u << 8;
  static constexpr unsigned kResolutionWithoutMounting = 1u << 9;
  // Failed resolutions are not retried for this long.
  static constexpr uint32_t kRetryAfterMs = 60000;
  // The probe file that prepareFolder creates and deletes.
  static constexpr const wchar_t* kProbeName = L".kavora-write-test";

  static Ptr withURL(const KVFileURL& folder);
  static Ptr withFolderPath(const XStr& path);
  static Ptr root();
  // ~/Music.
  static Ptr withDefaultFolder();
  static Ptr withBookmark(const std::vector<uint8_t>& bookmark, const XStr& friendlyName,
                          const KVFileURL& lastKnownURL);

  // The bookmark data; made from the URL (and kept) when there is none and the folder
  // exists.
  const std::vector<uint8_t>& bookmark();
  const KVFileURL& url() const { return mURL; }
  const XStr& friendlyName() const { return mFriendlyName; }
  bool resolved() const { return _resolved; }
  // False for folders on removable or network volumes, whose path alone does not find
  // them again.
  bool canStoreAsURL() const;

  // Whether the URL is current.
  bool resolveWithOptions(unsigned options);
  bool resolve() { return resolveWithOptions(kResolutionWithoutUI | kResolutionWithoutMounting); }
  bool resolveAndMount() { return resolveWithOptions(0); }

  // The folder exists or could be made, and a file can be created in it.
  bool prepareFolder();
  // The folder can be reached (after an attempt to resolve and mount).
  bool sanity();

  bool isEqualTo(const KVCLocationDescriptor* other);
  Ptr copy() const;
  void copyFrom(const KVCLocationDescriptor* other);

 private:
  std::vector<uint8_t> mBookmark;
  KVFileURL mURL;
  XStr mFriendlyName;
  uint32_t m_resolveErrorTime = 0;
  bool m_resolveError = false;
  bool _resolved = false;
};
