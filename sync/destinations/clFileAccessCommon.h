#pragma once

#include <cstdint>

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
// runs; IsAccessible and SetLog before a run; Open; GetStoredBytes and GetFreeSpace;
// DeleteMissingFiles per folder; CheckFiles; StoreFile per file with SetProgress;
// Reorganise (when asked for) and FinishRun; WantsAnotherRun, else EndRun.
//
// A destination belongs to one sync's thread; there are no locks inside.
class clFileAccessCommon : public clBaseFileAccess {
public:
  // Folder indices a file list can hold; a record outside ends the loading.
  static constexpr int32_t kMaxFolderIndex = 1000;
  // Records that no longer describe a live entry before the file is compacted.
  static constexpr int32_t kCompactAfter = 1001;

  clFileAccessCommon() = default;
  ~clFileAccessCommon() override;

  // --- the operations, in the order of their slots ---
  virtual int32_t GetCapabilities() = 0;
  // Loads the file list. Destinations first find or check their place.
  virtual bool Open(NTag& settings, XFile* detailedLog);
  // Whether the last Open failed on reading the file list (a destination that is there,
  // whose list could not be read), rather than on a destination that is not there.
  bool FileListUnreadable() const { return fileListUnreadable_; }
  // Why the last Open found the destination there but unusable (a refused login, a
  // certificate that does not verify, a server that cannot be reached), in the words
  // written to the detailed log; empty when Open succeeded or the destination is simply
  // not there. A run that gets it ends at once and fails, and the engine repeats the
  // line in the summary log.
  const XStr& OpenFailure() const { return openFailure_; }
  // Stores one file under the name the template gives it (plus the source's extension)
  // and records it. *bytesAdded is the growth of the stored total; *stopRun asks the
  // engine to end the run after this file. False leaves no partial file behind.
  virtual bool StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues,
                         const wchar_t* namingTemplate, int64_t sourceHash, int64_t sourceModified,
                         STCopyFileShared& transfer, int64_t* bytesAdded, bool* stopRun) = 0;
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
  // True when the file is gone afterwards.
  virtual bool DeleteFile(const wchar_t* deviceName) = 0;

  // Records the capability value of the destination of the settings' "Type" as
  // "SyncSupports" (decimal); "0" when the type has no destination.
  static void StoreSyncSupports(NTag& settings);

  // --- the file list ---
  void ClearLists();
  void AddFolderList();
  // Records a stored file in memory and in the file; *delta is the growth of the stored
  // total. A name change deletes the file stored under the old name.
  bool RecordStoredFile(int32_t folderIndex, int64_t sourceHash, int64_t sourceModified, int64_t size,
                        const wchar_t* deviceName, int64_t* delta);
  // Deletes the record's file and appends a removal record; the in-memory entry is left to
  // the caller.
  bool RemoveStoredFile(const STFileOnDevice& record);
  // Writes the live entries only, through a new file that replaces the old one.
  bool RewriteFileList();
  // Whether another source's entry already holds this device name.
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
  const XStrList& ProtectedFolders() const { return protectedFolders_; }
  XFile* DetailedLog() const { return detailedLog_; }

protected:
  // Records why Open fails (see OpenFailure) and writes it to the detailed log.
  void ReportOpenFailure(XFile* detailedLog, const XStr& reason);
  void ClearOpenFailure() { openFailure_ = XStr(); }

  // The device name of a stored entry; empty when the engine does not know it.
  static XStr DeviceNameOf(int64_t deviceNameHash);
  // The name in name; false when the store of names could not be read, so the name is
  // not known (a file cannot be found, and must not be taken for gone).
  static bool LookUpDeviceName(int64_t deviceNameHash, XStr& name);
  static int64_t DeviceNameHashOf(const wchar_t* deviceName);

private:
  void EnsureFolderLists(int32_t folderIndex);
  // Applies one loaded record; false when its folder index ends the loading.
  bool LoadRecord(const STFileOnDevice& record);
  bool AppendRecord(const STFileOnDevice& record);

  XFile fileList_;
  bool fileListUnreadable_ = false;
  XStr openFailure_;
  XObjNoName<SortFileOnDevice> lists_;
  int32_t superseded_ = 0;
  XStrList protectedFolders_;
  XFile* detailedLog_ = nullptr;
};
