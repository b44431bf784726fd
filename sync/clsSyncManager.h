#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "sync/SyncDestinationType.h"
#include "sync/clsASync.h"
#include "sync/clsDeviceFileNames.h"
#include "tags/NTag.h"

class XMemBuffer;
class clsEncodePool;
class clsLibraryIndexer;

// The engine of the application mode: the configured syncs and their file "Syncs.bin",
// the library indexer, the device file-name store, the decoders' file types and the
// eight metadata columns of the index. One exists per process; g_Engine points to it.
class clsSyncManager {
public:
  struct ExtensionEntry {
    XStr Extension;  // with its leading dot, as the decoder gives it
    XStr FormatName;
  };

  clsSyncManager();
  ~clsSyncManager();
  clsSyncManager(const clsSyncManager&) = delete;
  clsSyncManager& operator=(const clsSyncManager&) = delete;

  // Fixed once the constructor has returned: read without a lock.
  std::vector<ExtensionEntry> Extensions;
  XStrList MetaFields;

  // Guards Syncs; taken before any sync's own lock.
  std::recursive_mutex ListLock;
  std::vector<std::unique_ptr<clsASync>> Syncs;

  clsLibraryIndexer& Indexer() { return *indexer_; }
  // The transcoding pool every sync run converts its files on.
  clsEncodePool& Pool() { return *pool_; }
  // "EncodeUsingCores": the pool's worker count; 0 or missing gives 2.
  static uint32_t GetEncodeCores();

  int AddSync(NTag& settings);
  // Replaces the sync's settings with these. A destination's own "FTP_TLS" "1" stays
  // when the new settings lack it and name the same "FTP_Host", and its
  // "FTP_NonUtf8Names" when they lack it: a settings copy taken before a run learned
  // them must not drop them.
  int UpdateSync(NTag& settings);
  // An editor's changes: each setting whose value in edited differs from original (the
  // copy the editor started from) is set on the sync, each one edited lacks is removed,
  // and every other setting keeps the value the sync holds now, so that what a run or
  // the pairing service set while the editor was open is not undone by its older copy.
  // Then as UpdateSync. -1 when no sync has edited's "uniqueid".
  int UpdateSyncChanges(NTag& original, NTag& edited);
  // Sets one setting of the sync named by its "uniqueid" and saves "Syncs.bin" at once,
  // for what a run learns that must survive a restart. Called on the sync's own thread:
  // it gives up (false) when the thread's run is cancelled while the sync list is busy,
  // since whoever cancels it may hold the list while waiting for the thread. False too
  // when the sync does not exist.
  bool SetSyncSetting(const wchar_t* uniqueID, const wchar_t* name, const wchar_t* value);
  int RemoveSync(NTag& settings);
  void SyncAllNow();
  bool RequestSyncByID(const wchar_t* uniqueID);
  bool SyncExists(const wchar_t* uniqueID);
  bool FindSyncWithSetting(const wchar_t* name, const wchar_t* value);
  bool HasSyncOfType(SyncDestinationType type);
  bool HasSyncOfType(int type) { return HasSyncOfType(static_cast<SyncDestinationType>(type)); }
  // The device marker read from the mounted volume (its "uniqueid" names the sync): the
  // sync, when enabled, hears of the mount (clsASync::OnDestinationMounted), so that only
  // a sync that runs by itself runs, and only inside its hours.
  void OnDeviceMount(NTag& marker);
  int GetSyncCount();
  // Rewrites "Syncs.bin" through a temporary file (mode 0600) and a rename; false, with
  // the old file kept and an error line, when it could not be written whole, or when the
  // file could not be read at the start (saving would drop the syncs it holds). Settings
  // the file already holds, as this process wrote it, are not written again.
  bool SaveSyncs();
  static int GetNextSyncOption(const wchar_t* uniqueID);
  static void SetNextSyncOption(const wchar_t* uniqueID, int option);
  static void ParseDateFilter(const wchar_t* text, int& first, int& second);
  bool IndexPathsAndWait(const XStrList& folders);
  bool WaitWhileIndexing();
  bool ReindexAllAndWait();
  int64_t DeviceFileNameHash(const wchar_t* text) { return deviceNames_.Hash(text); }
  XStr DeviceFileNameFromHash(int64_t hash) { return deviceNames_.FromHash(hash); }
  bool LookUpDeviceFileName(int64_t hash, XStr& name, bool* hashChecked = nullptr) {
    return deviceNames_.LookUp(hash, name, hashChecked);
  }
  void DeviceFileNamesKeyedByHash(const int64_t* hashes, size_t count, bool* keyed) {
    deviceNames_.NamesKeyedByHash(hashes, count, keyed);
  }
  // What a run says when the store of names was found damaged; empty when it is sound.
  XStr DeviceFileNamesNotice() { return deviceNames_.DamageNotice(); }

  // Set by a sync thread after a run wrote its results; the main thread then saves.
  static std::atomic<bool> SyncsChanged;
  // Saves once more at destruction (the application sets it before it quits).
  bool SaveOnDestroy = false;

  // What a reading of "Syncs.bin" could not read: Partial[i] tells whether the blob of
  // the i-th record read was damaged (its settings are those read before the damage),
  // CutShort whether bytes at the end form no whole record.
  struct SyncsReading {
    std::vector<bool> Partial;
    bool CutShort = false;
    bool Whole() const;
  };
  // Reads sync records from the bytes of a "Syncs.bin": each a 32-bit length and an
  // NTag raw blob. A length beyond the bytes left ends the reading: what is left of that
  // record counts as a record read in part when it holds a "uniqueid" and a "Type",
  // else it is dropped (CutShort either way). Records of fewer than 5 bytes are passed
  // over.
  static std::vector<std::unique_ptr<NTag>> ParseSyncRecords(const uint8_t* data, uint64_t size,
                                                             SyncsReading* reading = nullptr);

  // The line that tells the user that "Syncs.bin" was damaged and where its bytes were
  // kept; empty when the syncs were read whole (or the line was taken already). Given
  // once: the application shows it at its start, the driver prints it.
  XStr TakeSyncsDamageNotice();
  static XStr SyncsDamageNotice(const XStr& keptAs);
  // Keeps the bytes of a damaged profile file in a new file beside it (mode 0600), named
  // after it with "-damaged-" and the local date and time before its extension
  // ("Syncs-damaged-2026-12-15-223000.bin", a counter added when that name is taken).
  // Answers the new file's path, empty when it could not be written whole.
  static XStr KeepDamagedFile(const XStr& path, const uint8_t* bytes, uint64_t size);

private:
  void BuildExtensionList();
  void LoadSyncs();
  void MainThreadProc();
  // One error line about "Syncs.bin" (error: an errno value, 0 for none).
  static void ReportSyncsFile(const XStr& path, const wchar_t* what, int error, const wchar_t* consequence);

  std::unique_ptr<clsLibraryIndexer> indexer_;
  std::unique_ptr<clsEncodePool> pool_;
  clsDeviceFileNames deviceNames_;
  std::thread mainThread_;
  std::atomic<bool> stop_{false};
  // Ends the main thread's pause at once when the engine stops.
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  // Reads "Syncs.bin" whole: false (errno set) when it exists and cannot be read.
  static bool ReadSyncsFile(const XStr& path, XMemBuffer& bytes);
  // Keeps a damaged "Syncs.bin" aside and tells of it (the log, the notice). False when
  // its bytes could not be kept: then nothing may be saved over it. why, when given,
  // says what is wrong with the file in place of the count of what was read.
  bool KeepDamagedSyncs(const XStr& path, const XMemBuffer& bytes, const SyncsReading& reading, size_t read,
                        const wchar_t* why = nullptr);
  // Adds the syncs of "Syncs.bin" that another process saved there since this one last
  // read or wrote it (list lock held). False when that file cannot be read or kept
  // aside: a save must not go over it.
  bool MergeSyncsSavedElsewhere(const XStr& path);
  // Moves the file lists and log folders of these syncs, which the list does not hold,
  // aside once and says so in the notice and the log.
  void SetAsideFilesOfLostSyncs(const std::string& syncsFile, const std::set<std::string>& ids);
  // Appends a sync with these settings and starts its thread (list lock held).
  void AppendSync(const NTag& settings);
  // Tells the indexer the destination folders of the folder syncs, which no library walk
  // takes in (list lock held); after every change of the list or of a sync's settings.
  void UpdateLeftOutFolders();

  // "Syncs.bin" exists but could not be read: the list in memory is not what it holds.
  bool syncsUnread_ = false;
  // The notice about a damaged "Syncs.bin" until it is taken.
  XStr damageNotice_;
  // The "Syncs.bin" this process last read or wrote (device, inode, size, change time):
  // any other one was saved by another process, and its syncs are merged before a save.
  struct stat seenSyncsFile_ {};
  bool seenSyncsKnown_ = false;
  // The ids of the syncs this process removed: a merge does not bring them back.
  std::set<std::wstring> removedIDs_;
  // What the last save wrote, and the file it made (device, inode, size, change time):
  // a save of the same settings over that file has nothing to do.
  std::vector<uint8_t> savedSyncs_;
  struct stat savedSyncsFile_ {};
  bool savedSyncsKnown_ = false;
};

// The one engine of the process, or null.
extern clsSyncManager* g_Engine;
