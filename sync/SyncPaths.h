#pragma once

#include "foundation/text/XStr.h"

class XStrList;

// Where the sync logs lie: the folder "Orbisync" in the user's data folder, which stays
// put also when the profile folder is moved elsewhere.
class SyncPaths {
public:
  // With a sub-path, that path inside the folder (one "/" between).
  static XStr AppDataFolder(const wchar_t* subPath = nullptr);
  // "Logs-<id>", created when missing; empty when the id is not a signed 64-bit decimal.
  static XStr LogFolder(const wchar_t* uniqueID);
  // "SyncLog.txt", or "DetailedLog-YYYY-MM-DD.txt" of today, in the sync's log folder;
  // empty when the id is refused.
  static XStr LogFile(const wchar_t* uniqueID, bool detailed);
  // "FileList-<id>.fl" in the profile folder; empty when the id is refused.
  static XStr FileListPath(const wchar_t* uniqueID);
  // "FtpPartial-<id>.txt" in the profile folder: the temporary files an FTP sync's
  // uploads may have left on the server; empty when the id is refused.
  static XStr FtpPartialListPath(const wchar_t* uniqueID);
  // Appends the folders that the folder destinations never remove when they prune
  // emptied folders: the home folder and its Music, Pictures, Movies and Desktop folders
  // ("~" read from HOME), then "/var", "/etc", "/tmp" and "/var/tmp". None need exist.
  static void GetProtectedFolders(XStrList& folders);
};
