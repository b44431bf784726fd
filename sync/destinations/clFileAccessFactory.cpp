#include "sync/destinations/clFileAccessFactory.h"

#include <new>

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
    case 4:
      return new (std::nothrow) clFileAccessRemote();
    case 5:
      return new (std::nothrow) clFileAccessFTP();
    default:
      return nullptr;
  }
}
