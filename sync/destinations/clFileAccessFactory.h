#pragma once

#include <cstdint>

class clFileAccessCommon;

// Makes the destination of a sync's "Type" (the kinds of SyncDestinationType: a removable
// volume, a local folder or network share, the dariva2000 app on a phone, a remote device
// reached through the relay, an FTP server); any other value gives none.
class clFileAccessFactory {
public:
  // A new destination owned by the caller, or null.
  static clFileAccessCommon* Create(int64_t type);
  // The capability value of the type's destination, from the table of destination kinds
  // (no destination is made); 0 when the type has none.
  static int32_t Capabilities(int64_t type);
};
