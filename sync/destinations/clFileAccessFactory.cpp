#include "sync/destinations/clFileAccessFactory.h"

#include <new>

#include "sync/SyncDestinationType.h"
#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/clFileAccessFTP.h"
#include "sync/destinations/clFileAccessFileSystem.h"
#include "sync/destinations/clFileAccessNetworkShare.h"
#include "sync/destinations/clFileAccessRemote.h"

clFileAccessCommon* clFileAccessFactory::Create(int64_t type) {
  switch (static_cast<SyncDestinationType>(type)) {
    case SyncDestinationType::RemovableVolume:
      return new (std::nothrow) clFileAccessFileSystem();
    case SyncDestinationType::Folder:
      return new (std::nothrow) clFileAccessNetworkShare();
    case SyncDestinationType::DarivaApp:
      return new (std::nothrow) clFileAccessDariva();
    case SyncDestinationType::RemoteDevice:
      return new (std::nothrow) clFileAccessRemote();
    case SyncDestinationType::FTPServer:
      return new (std::nothrow) clFileAccessFTP();
    case SyncDestinationType::None:
      break;
  }
  return nullptr;
}

int32_t clFileAccessFactory::Capabilities(int64_t type) {
  // Answered from the table: a phone app's destination, for one, switches the pairing
  // service on while it exists, and one made only to be asked would publish the pairing
  // device for a moment.
  return SyncDestinationTypes::Capabilities(static_cast<SyncDestinationType>(type));
}
