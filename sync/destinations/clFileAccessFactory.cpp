#include "sync/destinations/clFileAccessFactory.h"

#include <memory>
#include <new>

#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/clFileAccessFTP.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "sync/destinations/clFileAccessNetworkShare.h"
#include "sync/destinations/clFileAccessRemote.h"

clFileAccessCommon* clFileAccessFactory::Create(int64_t type) {
  switch (type) {
    case 1:
      return new (std::nothrow) clFileAccessFileSystem();
    case 2:
      return new (std::nothrow) clFileAccessNetworkShare();
    case 3:
      return new (std::nothrow) clFileAccessDariva();
    case 4:
      return new (std::nothrow) clFileAccessRemote();
    case 5:
      return new (std::nothrow) clFileAccessFTP();
    default:
      return nullptr;
  }
}

int32_t clFileAccessFactory::Capabilities(int64_t type) {
  // A phone app's destination switches the pairing service on while it exists: one made
  // only to be asked would publish the pairing device for a moment.
  if (type == 3) return clFileAccessDariva::kCapabilities;
  std::unique_ptr<clFileAccessCommon> destination(Create(type));
  return destination ? destination->GetCapabilities() : 0;
}
