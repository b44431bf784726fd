#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

  // The file system the folder lies on, learnt when the sync is made (LearnFileSystem)
  // or at its first good run, as "<ShareLocation>\r<mount point>\r<file-system type>\r
  // <identity>" (see IdentityOf). A folder found on another one is not used: nothing is
  // stored or deleted there. Syncs saved with the first three parts only learn the
  // identity at their next good run; a new "ShareLocation" is learnt anew.
  static constexpr const wchar_t* kMountSetting = L"ShareLocationMount";
  // The mount that holds the folder now, as "<mount point>\r<file-system type>"; empty when
  // the mount table cannot tell.
  static XStr MountOf(const XStr& folder);
  // What tells the file system holding the folder from another mounted at the same place,
  // without writing there: "uuid:<UUID>:<the folder's path inside it>" where it has a UUID
  // (another disk, or a bind mount re-pointed to another folder, differs); else
  // "mount:<type>:<source>:<path inside it>", with the instance of a RAM disk (a fresh one
  // holds nothing of the old) and the layers of an overlay. Empty when the mount table
  // cannot tell.
  static XStr IdentityOf(const XStr& folder);
  // Why the folder is not used: it lies on another file system than the one remembered
  // for this location; empty when it lies on that one, or nothing is remembered for it.
  static XStr OtherFileSystemText(NTag& settings, const XStr& mountNow);
  // Why a first run into the folder is refused: nothing is learnt for it, and it is an
  // empty folder on the file system beneath a mount point's place (below /media,
  // /run/media or /mnt, not on a disk mounted there), the stand-in of a disk that is not
  // mounted. Empty otherwise.
  static XStr StandInText(NTag& settings);
  // The folders below which a folder on the file system of the folder itself is a mount
  // point's stand-in; tests set their own (empty: the system's).
  static void SetStandInRoots(const std::vector<std::string>& roots);
  // Learns the file system of a folder sync's "ShareLocation" when the sync is made, where
  // the folder exists and is not a stand-in (see StandInText); nothing for other syncs.
  static void LearnFileSystem(NTag& settings);

protected:
  XStr StoreFailedText(const XStr& target) override;
  XStr ArtFailedText() override;
  // The clock of PollDevice.
  virtual uint32_t NowMs();
  // Remembers the file system the opened folder lies on (kMountSetting), in the run's
  // settings and in the sync's, unless one is remembered for this location (a value
  // without the identity gets it).
  void RememberFileSystem(NTag& settings);
  // Whether the remembered mount point lies above the one that holds the folder now: the
  // sync learnt the folder while nothing was mounted there.
  static bool LearntBeneath(NTag& settings, const XStr& mountNow);
  // Whether the sync's file list may hold records (it is there and not empty, or cannot
  // be looked at).
  bool HasRecords(NTag& settings);
  // The value kMountSetting takes for the folder now; empty when the mount table cannot tell.
  static XStr FileSystemValue(const XStr& location, const XStr& mountNow);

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
