// Placeholder until the sync run lands: every run fails with a line in the detailed log.
#include "foundation/files/XFile.h"
#include "sync/SyncLog.h"
#include "sync/clsASync.h"

bool clsASync::RunSync(NTag&, clFileAccessCommon*, bool, uint32_t, XFile*, XFile* detailedLog, bool& destinationAbsent) {
  destinationAbsent = false;
  SyncLog::WriteLine(detailedLog, XStr(L" Error: the sync run is not built yet"));
  return false;
}
