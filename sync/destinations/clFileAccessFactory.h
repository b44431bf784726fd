#pragma once

#include <cstdint>

class clFileAccessCommon;

// Makes the destination of a sync's "Type": 1 a removable volume, 2 a local folder or
// network share, 3 the dariva2000 app on a phone, 4 a remote device reached through the
// relay, 5 an FTP server; any other value gives none.
class clFileAccessFactory {
public:
  // A new destination owned by the caller, or null.
  static clFileAccessCommon* Create(int64_t type);
  // The capability value of the type's destination; 0 when the type has none.
  static int32_t Capabilities(int64_t type);
};
