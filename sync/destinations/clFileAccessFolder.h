#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/destinations/clFileAccessCommon.h"

// The order in which writers take a group's copies to write: runs of up to kRun
// neighbouring copies of one folder. A writer takes the first run not yet taken in a
// folder no other writer is in (the kernel lets one thread at a time add entries to a
// folder, so two writers there wait for each other), else the first run not yet taken.
// Not locked: the writers call it under a lock of their own.
class DeferredRunQueue {
 public:
  static constexpr size_t kRun = 32;
  // folders: each copy's folder, in the group's order.
  explicit DeferredRunQueue(const std::vector<int>& folders);
  size_t Runs() const { return runs_.size(); }
  // The copies [first, end) of the run taken; false when none is left.
  bool Take(size_t& run, size_t& first, size_t& end);
  // The writer of run is done with it.
  void Done(size_t run);

 private:
  struct Run {
    size_t First = 0;
    size_t End = 0;
    int Folder = -1;
  };
  size_t WritersIn(int folder) const;
  std::vector<Run> runs_;
  std::vector<bool> taken_;
  std::vector<std::pair<int, size_t>> writersIn_;  // folder, writers in it now
  size_t firstOpen_ = 0;                           // runs before it are all taken
};

// What the destinations that are folders of the local file system share (a removable
// volume, a local folder, a mounted network share): names below the root, the block copy
// with progress, bandwidth limit and cancellation, "folder.jpg" and companion files, and
// the removal of folders a deletion left empty.
//
// Nothing here leaves the root: every device name is cleaned component by component ("."
// and ".." dropped), folders below the root are opened one level at a time without
// following symbolic links, and a file is written under a new hidden name beside its
// target and renamed over it only when it is complete, so a link or a user's file at the
// target is replaced, never written through, and a failed copy leaves what was there.
//
// Opening a destination examines its file system: where it is one of Windows' (FAT,
// exFAT, NTFS, SMB) and on every removable volume, names follow Windows' rules
// (clWindowsFileNames, after the file-name options' replacement table) and compare
// without case; elsewhere names compare without case when the folder itself says so.
// Every write checks that the root is still the file system found then, so a volume or
// share that goes away mid-run never has its files land in the empty mount point.
//
// Stored copies are made durable in groups: each copy is written under its hidden name,
// and when the group is full (kGroupFiles copies or kGroupBytes), kGroupMs after its first
// copy, or when the engine completes the stores, the group's data is synced, and only
// then does each copy take its name and its record in the file list. One sync per group
// instead of one per file is what lets a first sync of many small files keep pace with a
// plain copy; a kill or a power cut still leaves hidden copies only (the next run removes
// them), never a partial or empty file under a stored name. On a local disk's file system
// the group is synced by one sync of that file system; elsewhere (network shares, FUSE)
// each file is synced, as those reach the server's disk only that way. A group's sync
// runs on a thread of its own while the next group's copies are written; once synced,
// the group's copies are named a few at a time while the engine waits for its next file
// (CompleteDueStores), and the rest at once when the next group is due or the engine
// completes the stores. Each copy's name and record are made one after the other, so a
// kill between two copies leaves at most the one copy named without its record.
class clFileAccessFolder : public clFileAccessCommon {
public:
  // Bytes copied per block; cancellation and the bandwidth limit are checked between blocks.
  static constexpr uint32_t kCopyBlock = 65536;
  // A group of copies awaiting their sync: at most this many files, this many bytes,
  // this long after its first copy. A copy holds its folder's descriptor (shared with the
  // group's other copies there) and, where files are synced one by one, its own: such
  // groups are smaller. A sync of a whole file system costs about the same for one file
  // as for hundreds (its journal commit and the device's cache flush).
  static constexpr size_t kGroupFiles = 512;
  static constexpr size_t kGroupFilesSyncedOneByOne = 64;
  static constexpr int64_t kGroupBytes = 64LL << 20;
  static constexpr uint32_t kGroupMs = 2000;
  // Copies of a synced group named per call of CompleteDueStores: a few, so that a file
  // the engine was waiting for is not kept waiting long.
  static constexpr size_t kNamedWhileWaiting = 4;

  clFileAccessFolder() = default;
  // Copies still awaiting their names are removed: without their sync they must not take one.
  ~clFileAccessFolder() override;

  // The folder every device name is relative to; empty while the destination is unknown.
  XStr Root;

  // Loads the file list and takes the sync's library folders ("LibPaths") as the file
  // system knows them (see LibraryFolderOnTheWay). Back ends call it once their root is set.
  bool Open(NTag& settings, XFile* detailedLog) override;
  bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues, const wchar_t* namingTemplate,
                 int64_t sourceHash, int64_t sourceModified, STCopyFileShared& transfer, int64_t* bytesAdded,
                 bool* stopRun) override;
  bool CompleteStores() override;
  // Starts the sync of a group that is due and names a group whose sync has ended, so
  // that copies do not wait (holding their folders open) while no new store comes.
  bool CompleteDueStores() override;
  void EndRun(bool succeeded) override;
  // Free bytes of the file system holding the root; negative when they cannot be known
  // (the query fails, or the file system reports no size at all).
  int64_t GetFreeSpace() override;
  // Only regular files count; a symbolic link in the way is no stored file.
  bool GetFileInfo(const wchar_t* deviceName, int64_t* size) override;
  bool DeleteFile(const wchar_t* deviceName) override;
  // Stamps are modification times in nanoseconds since 1970.
  bool ChecksItsFiles() const override { return true; }
  Found StatFile(const wchar_t* deviceName, int64_t* size, int64_t* stamp) override;
  // Times within two seconds are one (FAT keeps two-second steps, exFAT and NTFS less than
  // the nanoseconds the kernel shows before a remount); on Windows' file systems, which
  // keep local time, also times a whole time-zone shift apart.
  bool SameStamp(int64_t recorded, int64_t found) const override;
  bool SameContent(const wchar_t* deviceName, const XStr& localPath) override;
  void TakeOver(const wchar_t* deviceName) override;
  // A file's stamp from its status; 0 for the one time that cannot be told from none.
  static int64_t StampOf(const struct stat& status);
  // Tests that a file can be created in the root; a full file system passes (what fits
  // is still stored, and the limits and the causes of failed stores say the rest).
  bool TestDestination() override;
  XStr ShapeDeviceName(const XStr& name, const XStr& suffix) override;
  // Names whose keys agree are one file unless both exist as different files (a volume
  // that compares names without case on a file system that does not).
  bool NamesOneFile(const wchar_t* first, const wchar_t* second) override;

  // Whether names follow Windows' rules here; set by ExamineRoot.
  bool WindowsNames() const { return windowsNames_; }
  // Whether a group of copies is synced by one sync of the root's file system (a local
  // disk's); set by ExamineRoot.
  bool SyncsWholeFileSystem() const { return syncWholeFileSystem_; }
  // Whether the file system type (as the mount table names it) is a local disk's whose
  // sync of the whole file system makes every file's data durable.
  static bool SyncsAsWhole(const std::string& fsType);
  // Copies written and awaiting their names (their group's sync may be running).
  size_t PendingCopies() const { return pending_.size() + syncing_.size() - named_; }
  // Looks at the file system of the root: Windows names (always with forWindows, for
  // removable volumes, else when the file system is one of Windows'), whether names
  // compare without case, and which file system writes must reach. Back ends call it
  // when their Open has set the root.
  void ExamineRoot(bool forWindows);
  // Whether the file system type (as the mount table names it) is one whose names follow
  // Windows' rules and compare without case.
  static bool IsWindowsFileSystem(const std::string& fsType);
  // Whether the file system counts a name's length in UTF-16 units (FAT, exFAT, NTFS)
  // rather than in bytes.
  static bool CountsNameUnits(const std::string& fsType);
  // Creates a new hidden file in the folder and removes it again: 0 when that worked,
  // else the errno of the failure. With foldsCase, also tells whether the folder finds
  // the file under its name in upper case; with refusesWindowsCharacters, whether it
  // refuses the name with the characters Windows refuses (< > : " | ? *) where it took
  // the plain one. The files are named like the hidden copies, so one a killed run left
  // is removed with them.
  static int ProbeFolder(const XStr& folder, bool* foldsCase = nullptr, bool* refusesWindowsCharacters = nullptr);

  // A relative path without empty, "." and ".." components, each component a valid
  // file name; what every name below the root goes through.
  static XStr CleanRelativePath(const XStr& path);
  // The same, without the thread's few last answers.
  static XStr CleanRelativePathUncached(const XStr& path);
  // The root, one "/" and the cleaned name; empty while the root is.
  XStr MakeFullPath(const wchar_t* deviceName) const;
  // Copies source to target (a path below the root), synced before it takes the name.
  // False, with nothing new at the target, when the source cannot be read, the copy is
  // cancelled or fails, or the result does not have the source's size.
  bool CopyFileThrottled(const XStr& source, const XStr& target, STCopyFileShared& transfer);
  // Removes the folders of a deleted file's path that are empty now, from the innermost
  // out, up to but never including the root, and never a protected folder.
  void RemoveEmptyFolders(const XStr& path);

  // Takes the library folders ("LibPaths", links followed) by device and inode.
  void TakeLibraryFolders(NTag& settings);
  // The library folder that the root or a folder below it on the way to relativeFolder
  // is, by device and inode, so that a name leading into the library (a template naming
  // a library folder, a bind mount of it inside the destination) is seen whatever path
  // reaches it; empty when none is. Folders not there yet are none.
  XStr LibraryFolderOnTheWay(const XStr& relativeFolder) const;

protected:
  // Log lines of the failures, with the cause (LastFailureText); the folder and share
  // destinations word them differently.
  virtual XStr StoreFailedText(const XStr& target);
  virtual XStr ArtFailedText();

  // The part of a full path below the root, cleaned; false when the path is not below it.
  bool RelativeOf(const XStr& full, XStr& relative) const;
  // A descriptor of a folder below the root (empty: the root itself), each level opened
  // without following links; with create, missing levels are made. -1 with errno set.
  int OpenFolder(const XStr& relativeFolder, bool create) const;

private:
  // A copy written under its hidden name, awaiting its sync and its name.
  // A folder below the root, open while copies in it await their names.
  struct OpenedFolder {
    explicit OpenedFolder(int fd) : Fd(fd) {}
    ~OpenedFolder();
    OpenedFolder(const OpenedFolder&) = delete;
    OpenedFolder& operator=(const OpenedFolder&) = delete;
    const int Fd;
    // The folder it was when opened (Known: looked at).
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;
  };
  struct PendingCopy {
    enum class Kind { kTrack, kArt, kCompanion };
    Kind What = Kind::kTrack;
    std::shared_ptr<OpenedFolder> Folder;
    int Output = -1;  // -1 once closed (a copy the file system's sync will make durable)
    std::string TemporaryName;
    std::string LeafName;
    // Plain wide strings: a group holds hundreds of copies, and an XStr carries half a
    // kilobyte of inline buffer.
    std::wstring Full;      // the stored name's full path
    std::wstring Relative;  // the stored name below the root
    int64_t Size = 0;
    // A track's record, written once the copy has its name.
    int32_t FolderIndex = 0;
    int64_t SourceHash = 0;
    int64_t SourceModified = 0;
    std::wstring DeviceName;
    int64_t NameKey = 0;  // the device name's key, as names are compared
    // The named file's stamp (StatFile): the copy's own, from the descriptor it was written
    // through, where the file system keeps it as it is through the rename (a local disk's),
    // else read once it has its name; 0 while not known.
    int64_t Stamp = 0;
    bool Replacing = false;
    // The store found nothing under the name: the copy takes it only while it is still free.
    bool NameFree = false;
    // A copy whose data is written with its group's sync, on that sync's thread: the
    // source (its native path) and the size it had when it was stat'ed.
    bool Deferred = false;
    std::string Source;
    // The modification time (a file time) the source must still have when it is written;
    // -1 when only its size is checked.
    int64_t SourceFileTime = -1;
    // Its folder's path no longer reaches the folder it was opened as (LeaveLostFolders):
    // the copy is neither written nor named there.
    bool FolderLost = false;
  };

  // A deferred copy's data, as the group's sync writes it.
  struct DeferredWrite {
    size_t Index = 0;  // the copy's place in its group
    int FolderFd = -1;
    std::string TemporaryName;
    std::string Source;
    int64_t Size = 0;
    int64_t SourceFileTime = -1;  // as PendingCopy's
  };
  // Errors of a deferred write that are not the destination's errno.
  static constexpr int kSourceUnreadable = -1001;
  static constexpr int kSizeChanged = -1002;
  // The library file changed between the store and its copy (its size, or its time where
  // the copy knows it; gone, where it knows the time too), or while it was copied.
  static constexpr int kSourceChanged = -1003;
  // Writes one deferred copy to its hidden name and closes it: 0, an errno value or one
  // of the codes above; on failure nothing is left behind. stamp: the copy's stamp once written.
  static int WriteDeferredCopy(const DeferredWrite& write, int64_t& stamp);
  // Writes a group's deferred copies, with up to kDeferredWriters threads; each copy's
  // result goes to results[its Index], its stamp to stamps[its Index].
  static constexpr size_t kDeferredWriters = 4;
  static void WriteDeferredCopies(const std::vector<DeferredWrite>& writes, std::vector<int>& results,
                                  std::vector<int64_t>& stamps);
  // The deferred copies of a group (those whose folder is not lost).
  static std::vector<DeferredWrite> DeferredWrites(const std::vector<PendingCopy>& group);
  // Marks the copies [from, to) of a group whose folder its path below the root no longer
  // reaches without links (as KeepsFolder checks it): a folder moved away, into the
  // library, or replaced since the copies were placed. One check per folder.
  void LeaveLostFolders(std::vector<PendingCopy>& group, size_t from, size_t to);

  // Writes source to a new hidden file in target's folder; the copy's descriptors and
  // names go into copy. False, with nothing left behind, as CopyFileThrottled.
  bool WriteHiddenCopy(const XStr& source, const XStr& target, STCopyFileShared& transfer, PendingCopy& copy);
  // What every copy starts with: the source's size (into transfer and copy), the folder
  // below the root made and opened, the copy's names. False with the cause set.
  bool PlaceCopy(const XStr& source, const XStr& target, STCopyFileShared& transfer, PendingCopy& copy);
  // Sets up a copy whose data its group's sync writes (see PendingCopy::Deferred): its
  // folder made and opened, its hidden name chosen. False with the cause set.
  bool PrepareDeferredCopy(const XStr& source, const XStr& target, STCopyFileShared& transfer, PendingCopy& copy);
  // Syncs the copy unless synced, closes it and gives it its name; false with the cause
  // set and the hidden file removed.
  bool NameCopy(PendingCopy& copy, bool synced);
  // Closes a copy's descriptor and removes its hidden file.
  static void DiscardCopy(PendingCopy& copy);
  // The open folder below the root for a copy, made when missing: the last one while it
  // is the same folder and its path through the root still reaches it (KeepsFolder).
  std::shared_ptr<OpenedFolder> FolderForCopy(const XStr& relativeFolder);
  // Whether the folder kept open (lastFolder_) is the one below the root for a copy, and
  // its path still reaches it; when it does not, it is let go.
  bool KeepsFolder(const XStr& relativeFolder);
  // Whether the folder below the root, reached without following a link below the root,
  // is this one (device and inode). A folder several levels down is looked for from the
  // root kept open (keptRoot_) while its path still reaches it.
  bool ReachesFolderWithoutLinks(const XStr& relativeFolder, dev_t device, ino_t inode);
  // Lets the folder kept open for copies go, with the root kept for its checks.
  void LetFolderGo();
  // The size the group holds for a file below the root; -1 when it holds none.
  int64_t PendingSize(const XStr& relative) const;
  // Whether the group holds a track of this source or one stored under this name key.
  bool PendingClaims(int64_t sourceHash, int64_t nameKey) const;
  // Counts a track's claims (its source and name key) as it joins the copies awaiting
  // their names, or as it leaves them (named or failed).
  void CountClaim(const PendingCopy& copy, bool add);
  // Whether the group is full or old enough to be synced now.
  bool GroupDue() const;
  // Completes the group whose sync runs (if any), then starts the sync of the group
  // being filled, beside the next group's copies. False when a copy of the completed
  // group failed.
  bool StartGroupSync();
  // Waits for the sync of the group that runs and gives its copies their names and
  // records. False when one of them failed.
  bool FinishGroupSync();
  // The sync of a group's copies: per copy, 0 or the errno that failed it. Touches
  // descriptors only, so it may run on a thread of its own.
  // Deferred copies are written first; with stamps, each copy's stamp goes there (0 for
  // the copies not written here).
  static std::vector<int> SyncGroup(const std::vector<int>& descriptors, bool wholeFileSystem,
                                    const std::vector<DeferredWrite>& writes = {},
                                    std::vector<int64_t>* stamps = nullptr);
  // Gives a group's copies the stamps its sync found for them.
  static void TakeStamps(std::vector<PendingCopy>& group, const std::vector<int64_t>& stamps);
  // The descriptors SyncGroup needs for a group: the file system's (any folder of the
  // group) or each copy's.
  std::vector<int> SyncDescriptors(const std::vector<PendingCopy>& group) const;
  // Names and records a synced group's copies (errors from SyncGroup); logs each failure.
  bool NameGroup(std::vector<PendingCopy>& group, const std::vector<int>& errors);
  // What naming a group's copies found so far: whether all were named, and the cause
  // reported for the group (the first, or the first that ends the storing).
  struct NamingTally {
    bool Ok = true;
    Failure Cause = Failure::kNone;
    XStr Detail;
  };
  // Names and records copies [from, to) of a synced group.
  void NameCopies(std::vector<PendingCopy>& group, const std::vector<int>& errors, size_t from, size_t to,
                  NamingTally& tally);
  // The group's result once every copy was looked at: its failure set, or cleared.
  bool EndNaming(const NamingTally& tally);
  // Takes the running group's sync result once (waiting for it with wait); false when it
  // is not there yet.
  bool TakeSyncResult(bool wait);

  // Removes the hidden copies a killed run of this program left in a folder (their names
  // carry the writing process's id, and that process is gone), once per folder and object.
  void RemoveLeftoverCopies(int folderFd, const XStr& relativeFolder);

  std::vector<PendingCopy> pending_;
  // The claims of the tracks awaiting their names (pending_ and syncing_ from named_ on),
  // by source and by name key, with how many tracks hold each.
  std::unordered_map<int64_t, uint32_t> pendingSources_;
  std::unordered_map<int64_t, uint32_t> pendingNameKeys_;
  // The group whose sync runs, and its result; once the result is taken, the group's
  // copies before named_ have been named.
  std::vector<PendingCopy> syncing_;
  std::future<std::vector<int>> syncResult_;
  // The stamps of the running group's copies written with its sync; read once its result is taken.
  std::vector<int64_t> syncStamps_;
  bool syncTaken_ = false;
  std::vector<int> syncErrors_;
  size_t named_ = 0;
  NamingTally namingTally_;
  XStr lastFolderName_;
  std::shared_ptr<OpenedFolder> lastFolder_;
  // The root as the check of a kept folder several levels down opened it (its path's
  // bytes beside it); let go with the kept folder.
  std::unique_ptr<OpenedFolder> keptRoot_;
  std::string keptRootPath_;
  // While a store claims its name, StatFile looks in lastFolder_ for names in it, and
  // notes the last name it found nothing under there.
  bool claiming_ = false;
  std::wstring absentInKeptFolder_;
  // The kept folder found in its place for the track being stored; null otherwise.
  const OpenedFolder* checkedFolder_ = nullptr;
  int64_t pendingBytes_ = 0;
  uint32_t pendingSince_ = 0;
  bool syncWholeFileSystem_ = false;
  std::set<std::wstring> sweptFolders_;
  bool windowsNames_ = false;
  int pathLimitUnits_ = 0;
  // Bytes a component may hold where the file system counts bytes (0 where it counts units).
  int nameBytes_ = kMaxNameBytes;
  std::wstring replacementTable_;
  // The library folders by device and inode, with their paths for the logs.
  struct LibraryFolder {
    dev_t Device = 0;
    ino_t Inode = 0;
    XStr Path;
    // Where it lies inside its file system, whichever mount shows it; empty when unknown.
    std::string Place;
  };
  std::vector<LibraryFolder> libraryFolders_;
  // The library folder a descriptor's folder is; null when it is none.
  const LibraryFolder* LibraryFolderAt(int fd) const;
  // The library folder a descriptor's folder lies inside, on its file system, through
  // whichever mount each is reached (a bind mount of a library's sub-folder in the
  // destination); a destination folder that itself lies inside a library folder (rootFd)
  // keeps what lies below it. Null when it lies in none.
  const LibraryFolder* LibraryFolderHolding(int fd, int rootFd) const;
  // The file system the root lay on when it was examined.
  bool rootDeviceKnown_ = false;
  dev_t rootDevice_ = 0;
};
