#pragma once

#include <cstdint>

#include "sync/SyncDestinationType.h"
#include "sync/destinations/clFileAccessFolder.h"

// The destination of a sync of "Type" 2: a folder given by its path ("ShareLocation"), on a
// local disk or a mounted network share. It is reachable when a file can be created in it;
// when it is not, Open says why (missing, read-only, no permission).
class clFileAccessNetworkShare : public clFileAccessFolder {
public:
  static constexpr int32_t kCapabilities = SyncDestinationTypes::Capabilities(SyncDestinationType::Folder);
  // A folder that is not there is looked for again after five minutes.
  static constexpr uint32_t kPollIntervalMs = 300001;

  // The result of the last access test.
  bool Accessible = false;
  // When the last test of PollDevice ran (TickCountMs).
  uint32_t LastTestTime = 0;

  int32_t GetCapabilities() override { return kCapabilities; }
  bool Open(NTag& settings, XFile* detailedLog) override;
  // True once when the folder has come back; the counters are not read.
  bool PollDevice(int32_t arrivalCounter, int32_t departureCounter, NTag& settings) override;
  // Sets Root from "ShareLocation" and tests that a file can be created there.
  bool IsAccessible(NTag& settings) override;

  // The write test: a new hidden file of a unique name is created exclusively in the
  // folder and removed again, so no file of the user's (nor one a link points to) is
  // ever opened or truncated.
  static bool CanCreateFilesIn(const XStr& folder);
  // The line Open writes when the folder cannot be used: missing, read-only, not to be
  // written by this user, or another errno of the write test.
  static XStr UnusableText(const XStr& location, int error);

  // The file system the folder lay on when it was first opened, as "<ShareLocation>\r
  // <mount point>\r<file-system type>". A folder found on another one later (its disk or
  // share not mounted, so the path lies on the disk below the empty mount point) is not
  // used: nothing is stored or deleted there. A new "ShareLocation" is learnt anew.
  static constexpr const wchar_t* kMountSetting = L"ShareLocationMount";
  // The mount that holds the folder now, as "<mount point>\r<file-system type>"; empty when
  // the mount table cannot tell.
  static XStr MountOf(const XStr& folder);
  // Why the folder is not used: it lies on another file system than the one remembered
  // for this location; empty when it lies on that one, or nothing is remembered for it.
  static XStr OtherFileSystemText(NTag& settings, const XStr& mountNow);

protected:
  XStr StoreFailedText(const XStr& target) override;
  XStr ArtFailedText() override;
  // The clock of PollDevice.
  virtual uint32_t NowMs();
  // Remembers the file system the opened folder lies on (kMountSetting), in the run's
  // settings and in the sync's, unless one is remembered for this location.
  void RememberFileSystem(NTag& settings);

private:
  bool tested_ = false;
  // The errno of the last write test; 0 when it passed.
  int lastProbeError_ = 0;
  // Set by IsAccessible when the folder lies on another file system than remembered.
  XStr otherFileSystem_;
  // The mount IsAccessible found for the folder.
  XStr mountNow_;
  // Set by IsAccessible when the folder is a library folder of the sync: why it is not used.
  XStr ownLibrary_;
};
