#pragma once

#include <cstdint>

class clFileAccessCommon;

// Makes the destination of a sync's "Type": 1 a removable volume, 2 a local folder or
// network share, 4 a remote device reached through the relay, 5 an FTP server. Type 3
// (the phone app) gives none until its destination exists; neither does any other value.
class clFileAccessFactory {
public:
  // A new destination owned by the caller, or null.
  static clFileAccessCommon* Create(int64_t type);
};
