#pragma once

#include <cstdint>

class clFileAccessCommon;

// Makes the destination of a sync's "Type": 2 a local folder or network share. The other
// types (1 removable volume, 3 the phone app, 4 a remote device, 5 an FTP server) give
// none until their destinations exist; neither does any other value.
class clFileAccessFactory {
public:
  // A new destination owned by the caller, or null.
  static clFileAccessCommon* Create(int64_t type);
};
