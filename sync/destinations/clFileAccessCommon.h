#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/containers/XObjNoName.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"
#include "sync/destinations/STCopyFileShared.h"
#include "sync/destinations/STFileCheck.h"
#include "sync/destinations/STFileOnDevice.h"
#include "sync/destinations/SortFileOnDevice.h"
#include "sync/destinations/clBaseFileAccess.h"

class NTag;
class XList;
template <class T>
class NativeTypeSortClass;

// The interface through which a sync run drives any destination, and what all
// destinations share: the sync's file list, which records under which name, with what
// size and from which version of its source every file was stored. It lets a run find
// missing, outdated and orphaned files without listing the destination.
//
// On disk the list is "FileList-<uniqueid>.fl" in the profile folder: 44-byte records,
// appended one per stored or removed file and compacted once 1001 records describe
// nothing live any more. In memory it is one sorted list per folder index of the sync.
//
// The engine drives a destination in this order: PollDevice and IsAccessible between
// runs; IsAccessible and SetLog before a run; Open; TestDestination; GetStoredBytes and
// GetFreeSpace; DeleteMissingFiles per folder; CheckFiles; StoreFile per file with
// SetProgress, then CompleteStores; Reorganise (when asked for) and FinishRun;
// WantsAnotherRun, else EndRun.
//
// Why an operation failed is kept as a cause (LastFailure), so that the run's log says
// "no space left" or "read-only" instead of a guess, and the engine can end a run that
// cannot store anything more.
//
// Two sources never share one stored file: names are compared as the destination
// compares them (case-folded where its file system folds case), and a source whose name
// another source holds is stored under a numbered form of it ("Tide (2).flac").
//
// A destination belongs to one sync's thread; there are no locks inside.
class clFileAccessCommon : public clBaseFileAccess {
public:
  // Why a destination operation failed.
  enum class Failure {
    kNone,
    kNoSpace,           // the file system or the user's quota is full
    kReadOnly,          // the file system is mounted read-only
    kNoPermission,      // the folder or file may not be written
    kNameRefused,       // the file system refused the name (characters, length)
    kConnectionLost,    // the connection to the destination broke off
    kUnreachable,       // the destination is not there (not mounted, no server)
    kLoginRefused,      // the destination refused the account
    kSourceUnreadable,  // the file to store could not be read
    kBlocked,           // a link or an entry of another kind holds the place of the name
    kCancelled,         // the run was cancelled during the operation
    kIsSource,          // the name reaches the library file being stored
    kInLibrary,         // the name lies in a library folder (the detail names it)
    kOther,             // anything else; the detail says what
  };
  // The largest number a name's counter goes to before a store gives up.
  static constexpr int kMaxNameCounter = 9999;

  // Folder indices a file list can hold; a record outside ends the loading.
  static constexpr int32_t kMaxFolderIndex = 1000;
  // Records that no longer describe a live entry before the file is compacted.
  static constexpr int32_t kCompactAfter = 1001;

  clFileAccessCommon();
  ~clFileAccessCommon() override;

  // --- the operations, in the order of their slots ---
  virtual int32_t GetCapabilities() = 0;
  // Loads the file list. Destinations first find or check their place.
  virtual bool Open(NTag& settings, XFile* detailedLog);
  // Called by the engine after Open and before anything is converted, deleted or stored:
  // a back end reaches its destination (connects, logs in) and tests that files can be
  // stored there. False, with the cause in LastFailure, ends the run at once. The base
  // has nothing to test.
  virtual bool TestDestination();
  // Whether the last Open failed on reading the file list (a destination that is there,
  // whose list could not be read), rather than on a destination that is not there.
  bool FileListUnreadable() const { return fileListUnreadable_; }
  // Why the last Open found the destination there but unusable (a refused login, a
  // certificate that does not verify, a server that cannot be reached), in the words
  // written to the detailed log; empty when Open succeeded or the destination is simply
  // not there. A run that gets it ends at once and fails, and the engine repeats the
  // line in the summary log.
  const XStr& OpenFailure() const { return openFailure_; }
  // What the last Open could not read and went on without (a file list with damaged
  // records, whose bytes it kept aside, or one whose last record was cut short), in the
  // words the run writes to its logs; empty when it read everything.
  const XStr& OpenNotice() const { return openNotice_; }
  // Stores one file under the name the template gives it (plus the source's extension)
  // and records it. *bytesAdded is the growth of the stored total; *stopRun asks the
  // engine to end the run after this file. False leaves no partial file behind. A
  // destination may hold the file's naming and record back until CompleteStores (false
  // then also tells of such held-back files that failed).
  virtual bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues,
                         const wchar_t* namingTemplate, int64_t sourceHash, int64_t sourceModified,
                         STCopyFileShared& transfer, int64_t* bytesAdded, bool* stopRun) = 0;
  // Completes the stores a destination holds back to make them durable together (see
  // clFileAccessFolder): the engine calls it when storing ends, also when it ends early.
  // False when one of them failed; the detailed log names each such file and LastFailure
  // says why. The base holds nothing back.
  virtual bool CompleteStores();
  // Moves held-back stores on that have waited their time; the engine calls it while it
  // waits for the next file to store. False as CompleteStores.
  virtual bool CompleteDueStores();
  virtual int64_t GetStoredBytes();
  // Negative when unknown.
  virtual int64_t GetFreeSpace() = 0;
  // Deletes the stored files of a folder whose sources are not in keep.
  virtual bool DeleteMissingFiles(int32_t folderIndex, const XObjSimpleArray<int64_t>& keep,
                                  bool includeMainFolder);
  // items: STFileCheck pointers; sets each one's NeedsSync.
  virtual bool CheckFiles(XList& items);
  // True when the destination has just become available.
  virtual bool PollDevice(int32_t arrivalCounter, int32_t departureCounter, NTag& settings) = 0;
  virtual bool IsAccessible(NTag& settings) = 0;
  virtual void Reorganise(int32_t* runStatus, int32_t* filesRemaining, bool alphabetical);
  virtual bool FinishRun();
  virtual void EndRun(bool succeeded);
  virtual void SetProgress(int32_t percent);
  virtual bool WantsAnotherRun();
  virtual void SetLog(XFile* detailedLog);
  virtual bool ReservedQuery1();
  virtual bool ReservedQuery2();
  // "FileList-<uniqueid>.fl" in the profile folder; empty when the id is not a signed
  // 64-bit decimal (the id becomes part of a path).
  virtual XStr GetFileListPath(NTag& settings);
  // Whether the stored file exists; with size, whether its size could be read.
  virtual bool GetFileInfo(const wchar_t* deviceName, int64_t* size) = 0;
  // What lies under a device name: kFile (a file, with its size and its modification
  // stamp, 0 where the destination keeps none), kNothing, kOther (an entry of another
  // kind: a folder, a link) or kUnanswered (the destination could not be asked). The base
  // knows sizes only.
  enum class Found { kFile, kNothing, kOther, kUnanswered };
  virtual Found StatFile(const wchar_t* deviceName, int64_t* size, int64_t* stamp);
  // Whether two stamps of this destination are one time; the base compares them whole.
  virtual bool SameStamp(int64_t recorded, int64_t found) const { return recorded == found; }
  // Whether the file under the device name holds the bytes of the local file; the base
  // cannot look and says no.
  virtual bool SameContent(const wchar_t* deviceName, const XStr& localPath);
  // Gives an adopted file a modification time of this sync's own, so that a record another
  // sync holds of it no longer matches it; the base has no times to give.
  virtual void TakeOver(const wchar_t* deviceName);
  // True when the file is gone afterwards.
  virtual bool DeleteFile(const wchar_t* deviceName) = 0;

  // --- why the last operation failed ---
  Failure LastFailure() const { return failure_; }
  // The detail given with the last failure (a server's reply, the system's words).
  const XStr& LastFailureDetail() const { return failureDetail_; }
  // The cause in words for a log line ("no space left on the destination"), with the
  // detail a back end gave; empty when nothing failed. Virtual, as everything the engine
  // calls: the engine reaches destinations through their table only (it does not link them).
  virtual XStr LastFailureText() const;
  void ClearFailure();
  // Notes a cause; detail (may be empty) says more, such as a server's reply.
  void SetFailure(Failure cause, const XStr& detail = XStr());
  // The cause of a failed file call from its errno.
  void SetFailureFromErrno(int error);
  static Failure FailureOfErrno(int error);
  static const wchar_t* FailureText(Failure cause);
  // Whether nothing more can be stored on this destination in this run after such a
  // failure (it is full, read-only or gone): the engine then ends the storing.
  static constexpr bool EndsStoring(Failure cause) {
    return cause == Failure::kNoSpace || cause == Failure::kReadOnly || cause == Failure::kUnreachable ||
           cause == Failure::kLoginRefused;
  }

  // --- names on the destination ---
  // Whether the destination's file system takes names that differ only in case for one
  // file; back ends set it when they open their destination.
  bool NamesFoldCase() const { return foldCase_; }
  void SetNamesFoldCase(bool fold);
  // The key under which the destination knows a name (see clsDeviceFileNames); a leading
  // "/" does not count.
  int64_t NameKey(const wchar_t* deviceName) const;
  // The name a store proposes below the destination's folder: the template's expansion
  // with every component cleaned (no empty, "." or ".." part, each a valid file name), then
  // the extension of the file stored (storedPath: a conversion's output or the library
  // file). Where the file-name part comes out empty or without a letter or digit of any
  // script (no tag, no template, a title of dots, blanks or punctuation) the file's own
  // name ("origfilename" of namingValues, else librarySource's) takes its place, so that a
  // track is never stored under a bare extension or a placeholder.
  static XStr ProposeStoreName(const XStr& expanded, NTag& namingValues, const XStr& librarySource,
                               const XStr& storedPath);
  // The name a source is stored under in a folder: ProposeStoreName claimed with
  // ClaimDeviceName. *proposed (may be null) gets the proposed name for the logs.
  XStr ClaimStoreName(int32_t folderIndex, int64_t sourceHash, const XStr& expanded, NTag& namingValues,
                      const XStr& librarySource, const XStr& storedPath, XStr* proposed, bool* numbered);
  // The name a source is stored under in a folder: the proposed name shaped for the
  // destination (ShapeDeviceName) and cleaned as every stored name is, unless another
  // source holds it; then the first of its numbered forms no other source holds, keeping
  // the form the source holds already. What is compared is the name as it is stored, so
  // a name cleaning changes cannot meet another's after its claim. *numbered tells whether
  // a numbered form was chosen. Empty when every form is taken.
  // With placeFree, a form it refuses (0: its place on the destination is taken) is passed
  // over as one another source holds; -1 (the destination could not be asked) ends the
  // claim with no name.
  using PlaceCheck = std::function<int(const XStr& name)>;
  XStr ClaimDeviceName(int32_t folderIndex, int64_t sourceHash, const XStr& proposed, bool* numbered = nullptr,
                       const PlaceCheck* placeFree = nullptr);
  // The name shaped for this destination with suffix before the extension of its last
  // component (the suffix kept whole when the component must be shortened). The base
  // inserts the suffix and keeps every component within 249 characters and
  // kMaxNameBytes bytes.
  virtual XStr ShapeDeviceName(const XStr& name, const XStr& suffix);
  // The bytes a name may hold on the file systems that count bytes (ext4, xfs, btrfs, tmpfs).
  static constexpr int kMaxNameBytes = 255;
  // Whether two device names reach one file on the destination (names that differ in
  // case only, where the file system folds case). The base compares the names' keys.
  virtual bool NamesOneFile(const wchar_t* first, const wchar_t* second);
  // Whether a record other than this folder's record of this source holds the name key.
  bool NameKeyHeldByOtherRecord(int64_t key, int32_t folderIndex, int64_t sourceHash);

  // Records the capability value of the destination of the settings' "Type" as
  // "SyncSupports" (decimal); "0" when the type has no destination.
  static void StoreSyncSupports(NTag& settings);

  // --- the file list ---
  void ClearLists();
  void AddFolderList();
  // Records a stored file in memory and in the file; *delta is the growth of the stored
  // total. A name change deletes the file stored under the old name; when that fails, the
  // old name stays recorded as a left-over copy (a record of its own), the run learns of it
  // through TakeRemovalFailure, and a later run deletes it.
  // stamp: the stored file's modification stamp (StatFile), 0 when not known. The old
  // file of a replaced copy is deleted only while it is the file recorded; another file
  // there stays, is named in the log, and counts as a removal failure.
  bool RecordStoredFile(int32_t folderIndex, int64_t sourceHash, int64_t sourceModified, int64_t size,
                        const wchar_t* deviceName, int64_t* delta, int64_t stamp = 0);
  // Whether the file a record names is still the one the sync stored: kOurs when its size
  // (and stamp, where the record holds one) is the record's, kGone when nothing is there,
  // kNotOurs when another file (or another kind of entry) holds the name, kUnknown when the
  // destination could not be asked.
  // A back end that cannot tell (ChecksItsFiles false) takes every file for the one stored.
  enum class Holding { kOurs, kGone, kNotOurs, kUnknown };
  // Whether the back end compares files with their records before it deletes or replaces
  // them (folders, removable volumes, FTP servers).
  virtual bool ChecksItsFiles() const { return false; }
  Holding CheckStoredFile(const STFileOnDevice& record, const XStr& name);
  // What a store finds under a name it may take: kFree (nothing), kOwnCopy (a file a
  // record of this sync holds, as recorded), kSameBytes (another file holding the bytes to
  // be stored, which is adopted instead of written), kTaken (anything else, which is kept),
  // kUnknown (the destination could not be asked, or the run is being cancelled).
  enum class Place { kFree, kOwnCopy, kSameBytes, kTaken, kUnknown };
  Place ExaminePlace(const XStr& deviceName, const XStr& storedPath);
  // ClaimStoreName for a back end that looks at its destination: a name whose place
  // ExaminePlace finds taken is passed over for a numbered form; *place tells what the
  // chosen name's place holds, *kept the first name passed over for a file kept there.
  XStr ClaimFreeStoreName(int32_t folderIndex, int64_t sourceHash, const XStr& expanded, NTag& namingValues,
                          const XStr& librarySource, const XStr& storedPath, XStr* proposed, bool* numbered,
                          Place* place, XStr* kept);
  // Deletes the record's file and appends a removal record; the in-memory entry is left to
  // the caller. A file that is not the one recorded stays (*notOurs is set, the detailed
  // log names it) and the record is dropped: the name holds someone else's file now.
  bool RemoveStoredFile(const STFileOnDevice& record, bool* notOurs = nullptr);
  // Whether the old file of a replaced copy could not be deleted since the last call; the
  // call clears it.
  bool TakeRemovalFailure() {
    const bool failed = removalFailed_;
    removalFailed_ = false;
    return failed;
  }
  // The tracks whose held-back store failed since the last call while the destination
  // took others (a link or a folder in the way of the name): each stored name with why.
  // The call clears them. The run leaves them out, as it does a track whose store failed
  // at once.
  std::vector<std::pair<XStr, XStr>> TakeTracksNotTaken() {
    std::vector<std::pair<XStr, XStr>> taken;
    taken.swap(tracksNotTaken_);
    return taken;
  }
  // An old copy still to be deleted is recorded under a SourceHash that is no library
  // file's (LeftoverSourceOf its name's), so every later run deletes it, whatever the
  // sync's "DelMissingFiles". Lists written before stamps were kept mark such a record
  // with this Reserved value, which is then no stamp.
  static constexpr int64_t kLeftoverCopy = 1;
  static int64_t LeftoverSourceOf(int64_t deviceNameHash) {
    return static_cast<int64_t>(static_cast<uint64_t>(deviceNameHash) ^ 0x4C6566744F766572ull);
  }
  static bool IsLeftover(const STFileOnDevice& record) {
    return record.SourceHash == LeftoverSourceOf(record.DeviceNameHash);
  }
  // The stamp a record holds; 0 when it holds none.
  static int64_t RecordedStamp(const STFileOnDevice& record) {
    return IsLeftover(record) && record.Reserved == kLeftoverCopy ? 0 : record.Reserved;
  }
  // Appends the removal record of an entry whose file is gone and counts it as
  // superseded; the in-memory entry is left to the caller.
  bool RecordRemoval(const STFileOnDevice& record);
  // Writes the live entries only, through a new file that replaces the old one.
  bool RewriteFileList();
  // Whether another source's entry already holds this device name, compared as the
  // destination compares names.
  bool IsNameTakenByOther(int64_t sourceHash, const wchar_t* deviceName);
  // Whether the list records this source under this device name (a stored file that a
  // new copy replaces).
  bool IsNameRecordedFor(int64_t sourceHash, const wchar_t* deviceName);
  // Applies the records of a file list's bytes (what Open reads from the file), as Open
  // does; false when a record with a folder index outside 0..1000 ended the reading.
  bool LoadFileListBytes(const uint8_t* data, uint64_t size);
  void LoadProtectedFolders();
  // 0 when the file cannot be examined.
  int64_t GetDeviceFileSize(const wchar_t* deviceName);

  // Formats with the core's printf conventions and writes one line to the detailed log.
  template <class... Args>
  void LogF(const wchar_t* format, const Args&... args) {
    if (detailedLog_) WriteLogLine(detailedLog_, XStr::PrintFStatic(format, args...));
  }
  // Writes text and a line end to a log, as the sync logs are written (UTF-16LE, CR LF);
  // nothing when log is null.
  static void WriteLogLine(XFile* log, const XStr& text);
  // Writes text without a line end.
  static void WriteLogText(XFile* log, const XStr& text);

  // --- looking in (tests and the engine's statistics) ---
  int64_t FolderListCount() const { return lists_.Count(); }
  SortFileOnDevice* FolderList(int64_t index) const { return lists_.GetAt(index); }
  int32_t SupersededCount() const { return superseded_; }
  // The files this back end has removed from the destination (removals the destination
  // confirmed), counted over its life: a run takes the difference.
  int64_t FilesRemoved() const { return filesRemoved_; }
  const XStrList& ProtectedFolders() const { return protectedFolders_; }
  XFile* DetailedLog() const { return detailedLog_; }

protected:
  // A back end that removes files its own way counts those the destination confirmed.
  void CountRemoved(int64_t files) { filesRemoved_ += files; }
  // After a track is stored on a destination reached over the network: the album art as
  // "folder.jpg" and the companion files beside it, each stored only when the destination
  // lacks it or holds another size (remoteSize answers -1 for a missing file). A failure
  // is logged; the track stays stored.
  // nameBytes turns a companion's name into the bytes the destination takes (unset: its
  // UTF-8 form).
  using RemoteSize = std::function<int64_t(const std::string& path)>;
  using RemoteCopy = std::function<bool(const XStr& source, const std::string& path, STCopyFileShared& transfer)>;
  using RemoteNameBytes = std::function<std::string(const XStr& name)>;
  void StoreBesideRemoteTrack(const std::string& track, const STCopyFileShared& transfer,
                              const RemoteSize& remoteSize, const RemoteCopy& copy,
                              const RemoteNameBytes& nameBytes = nullptr);

  // Records why Open fails (see OpenFailure) and writes it to the detailed log.
  void ReportOpenFailure(XFile* detailedLog, const XStr& reason);
  // Notes (OpenNotice) that the file list at path was read only as far as readBytes;
  // damaged: a damaged record ended the reading (the list is then copied aside), else a
  // record cut short at the end.
  void ReportFileListDamage(const XStr& path, int64_t readBytes, bool damaged);
  void ClearOpenFailure() { openFailure_ = XStr(); }

  // The device name of a stored entry; empty when the engine does not know it.
  static XStr DeviceNameOf(int64_t deviceNameHash);
  // The name in name; false when the store of names could not be read, so the name is
  // not known (a file cannot be found, and must not be taken for gone). With hashChecked,
  // also whether the name is known to hash to deviceNameHash (clsDeviceFileNames::LookUp).
  static bool LookUpDeviceName(int64_t deviceNameHash, XStr& name, bool* hashChecked = nullptr);
  static int64_t DeviceNameHashOf(const wchar_t* deviceName);
  // The SourceHash values of DeleteMissingFiles' keep list, sorted for lookups; false when
  // memory ran out.
  static bool SortKeepList(const XObjSimpleArray<int64_t>& keep, NativeTypeSortClass<long long>& sorted);

private:
  struct NameIndex;

  void EnsureFolderLists(int32_t folderIndex);
  // The name keys of every record, built on first use after the lists were loaded.
  NameIndex& Names();
  // The name key of every record, folder by folder, each folder's in its sorted order.
  std::vector<int64_t> RecordNameKeys();
  void ForgetNames();
  // Whether the name key may be used by this source: no other source holds it, or this
  // source holds it too and is the lowest of its holders (names two sources came to share
  // before are settled the same way from either side).
  bool NameKeyFreeFor(int64_t key, int64_t sourceHash);
  bool NameKeyHeldByOtherSource(int64_t key, int64_t sourceHash);
  // Applies loaded records, as if one after another; false when a record's folder index
  // ended the loading (the records before it are applied) or memory ran out.
  bool LoadRecords(const STFileOnDevice* records, size_t count);
  bool AppendRecord(const STFileOnDevice& record);
  // Keeps the record of an old copy whose deletion failed (see RecordStoredFile).
  bool KeepLeftover(int32_t folderIndex, const STFileOnDevice& old, const XStr& oldName);

  XFile fileList_;
  // Where the next record of the file list goes: just past its last whole record, so that
  // a record cut short by an earlier failed write is written over; -1 when not known.
  int64_t fileListEnd_ = -1;
  bool fileListUnreadable_ = false;
  XStr openFailure_;
  XStr openNotice_;
  XObjNoName<SortFileOnDevice> lists_;
  int32_t superseded_ = 0;
  int64_t filesRemoved_ = 0;
  bool removalFailed_ = false;

 protected:
  std::vector<std::pair<XStr, XStr>> tracksNotTaken_;

 private:
  XStrList protectedFolders_;
  XFile* detailedLog_ = nullptr;
  Failure failure_ = Failure::kNone;
  XStr failureDetail_;
  bool foldCase_ = false;
  std::unique_ptr<NameIndex> names_;
};
