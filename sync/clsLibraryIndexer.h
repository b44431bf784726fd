#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "sync/STCarriedSource.h"
#include "sync/STFileInDB.h"
#include "sync/STMetaInDB.h"
#include "sync/clsCarriedStore.h"
#include "sync/clsStringFile.h"

class clsSyncManager;
class clkVDecoder;
class NTag;

// The index of the music library: one 360-byte record per audio file (path, time, size,
// the library folder it lies under, the hashes of up to five values of eight tag columns)
// in sixteen lists by the low bits of the path hash, and per column a table of distinct
// values. Kept in nine pairs of files in the profile folder and brought up to date by
// the indexing thread, which opens only files whose modification time changed.
class clsLibraryIndexer {
public:
  static constexpr int kLists = 16;
  static constexpr int kColumns = STFileInDB::kColumns;

  explicit clsLibraryIndexer(clsSyncManager* engine);
  ~clsLibraryIndexer();
  clsLibraryIndexer(const clsLibraryIndexer&) = delete;
  clsLibraryIndexer& operator=(const clsLibraryIndexer&) = delete;

  // Starts the indexing thread (after the engine's extension and column lists are set).
  void Start();
  void AddLibraryPaths(const XStrList& folders);
  // Lets the next pass wait up to delayMs before it starts, unless a run asks for its
  // folders (QueuePaths) or a full pass is asked for first: the engine's start-up pass
  // and the first run's own request then make one pass over the library, not two.
  void DelayNextPass(int delayMs);
  void QueuePaths(const XStrList& folders);
  // Folders the walk leaves out wherever it meets them below a library folder: the syncs'
  // destination folders, which hold what the runs stored there, not library files (a
  // destination inside its library would otherwise take in its own copies, run after
  // run). Met by their device and inode, so another spelling of a folder is met too. From
  // the next pass on.
  void SetLeftOutFolders(const XStrList& folders);
  XStrList LeftOutFolders();
  void RequestFullReindex();
  bool IsBusy();
  // Waits until no pass runs or is asked for; false when timeoutMs passed first.
  bool WaitUntilIdle(int timeoutMs);
  // Waits for a pass in progress, then empties every list and table and their files.
  void ClearIndex();
  XStr FileNameFromHash(int64_t pathHash);
  // The path of a record of FileLists(), read under FileListLock().
  XStr PathOf(const STFileInDB& record) { return paths_.Read(record.PathOffset, record.PathLength); }
  // The bytes of every path text: at least the characters of all paths of the records.
  uint64_t PathBytes() { return paths_.Size(); }
  XStr MetaValueFromHash(int64_t hash, int column);
  uint32_t TracksFound() const { return tracksFound_; }
  // Passes that looked at library folders since the index was made.
  uint32_t PassesRun() const { return passesRun_; }
  // Library files whose last read failed (an I/O error, not a file without tags): the
  // index keeps what it knew of them, and the next pass over their folder reads them again.
  std::vector<XStr> UnreadableFiles();
  // A library file that no reader of its type takes, and why: the permission to read it
  // was refused, it is cut short or damaged (its head is that of an audio format), or it
  // is not audio at all.
  struct UndecodableFile {
    XStr Path;
    XStr Reason;
  };
  // Library files that no reader of their type takes (a "fLaC" header and then garbage, a
  // file of mode 000): they are not in the index (an older record of theirs stays as it
  // was), and each pass over their folder tries them again.
  std::vector<UndecodableFile> UndecodableFiles();
  // Why a file whose reader did not take it could not be read, in words for the logs.
  static XStr UndecodableReason(const std::string& path);
  // Folders below the library folders that the last pass over them could not read whole
  // (not opened, their listing broken off, an entry that could not be looked at), and
  // why. The records below such a folder stay as they were: a file not seen there is not
  // taken for deleted. Each pass over their library folder tries them again.
  std::vector<UndecodableFile> UnreadableFolders();
  // Entries under an audio name that are no file to read (a link to nothing, a link in a
  // loop, a device, a pipe), and what they are: passed over by the index.
  std::vector<UndecodableFile> PassedOverEntries();

  // Readers hold this lock while they walk the lists or copy records.
  std::recursive_mutex& FileListLock() { return fileListLock_; }
  const std::array<std::vector<STFileInDB>, kLists>& FileLists() const { return lists_; }
  // With the file-list lock held: the record of a path hash, or null.
  const STFileInDB* FindFile(int64_t pathHash) const;
  // With the file-list lock held: FindFile of each hash, in their order. The hashes are
  // taken in the lists' order, and each list is walked once beside them.
  std::vector<const STFileInDB*> FindFiles(const std::vector<int64_t>& pathHashes) const;
  // The usage count of a value (0 when the table lacks it).
  uint32_t MetaUsage(int64_t hash, int column);
  size_t FileCount();

  // What the pass that last read this file found for the transcoding pool (its tags and
  // format, with the size and time it had), handed over once: null when no pass of this
  // process read it, or when the store's bounds left no room for it then. Each pass keeps
  // what it read of every file it read (clsCarriedStore), so that a sync run reads each
  // file's tags once, whatever the size of the library.
  std::shared_ptr<const STCarriedSource> TakeCarried(int64_t pathHash);
  // The path hash's finding goes untaken (a run that will not hand it to the pool).
  void ForgetCarried(int64_t pathHash) { carried_.Forget(pathHash); }
  // Findings kept for the pool.
  size_t CarriedCount() { return carried_.Count(); }

  // A folder's entries are picked and their records made in slices of at most this many
  // files, and the tag readers read at most this many files ahead of the slice whose
  // records are being made: a folder of thousands of files is held no more at once than
  // as many small folders are.
  static constexpr size_t kSliceEntries = 512;
  // For tests: called on the indexing thread each time a slice's records are made, with
  // the number of its files whose tags were read; when it returns false the pass stops
  // there, as it does when the indexer ends. Empty: none.
  static void SetSliceHookForTesting(std::function<bool(size_t)> hook);

  // Loads records of `size` bytes from the bytes of a record file: whole records only.
  static std::vector<STMetaInDB> ParseMetaRecords(const uint8_t* data, uint64_t size);
  // Whether a name's extension (UTF-8 bytes from its dot on) is the extension given, the
  // case of ASCII letters ignored.
  static bool ExtensionMatches(const wchar_t* extension, const char* bytes);
  // Puts path hashes in the lists' order: by list (a hash's low 4 bits), then by hash.
  static void SortInListOrder(std::vector<int64_t>& hashes);

private:
  // A walk's new records, by list (a path hash's low 4 bits).
  using FreshRecords = std::array<std::vector<STFileInDB>, kLists>;
  void ThreadProc();
  void RunPass();
  class TagReaders;
  // Indexes the tracks under one library folder, in named steps over a FolderWalk.
  struct FolderWalk;
  using FolderIdentity = std::pair<dev_t, ino_t>;
  void ScanFolder(const std::string& root, int64_t rootHash, std::vector<int64_t>& found, bool& changed,
                  TagReaders& readers, const std::vector<FolderIdentity>& leftOut);
  void ListFolderBatch(FolderWalk& walk);
  void ClassifyBatchEntries(FolderWalk& walk);
  void ClassifyEntry(FolderWalk& walk, size_t index);
  void ScanListedBatch(FolderWalk& walk);
  // A run of entries of one folder of a batch: the unit in which files are picked and
  // their records made.
  struct FolderSlice;
  void PickFilesToRead(FolderWalk& walk, const FolderSlice& slice);
  struct PickedFile;
  void ReadPickedItem(PickedFile& item, const XStrList& columns, clkVDecoder& decoder);
  void StorePickedRecords(FolderWalk& walk, size_t first, size_t end);
  // One value of an indexed column, with its hash: what a record's Meta slot refers to.
  // A batch holds these for each file read: the text is a plain wide string, a few bytes
  // beside the value, where an XStr would carry half a kilobyte of inline buffer.
  struct MetaValue {
    int Column = 0;
    int Slot = 0;
    int64_t Hash = 0;
    std::wstring Text;
  };
  // The values of the indexed columns (their names in columns) that a file's tags give.
  static void MetaValuesOf(const XStrList& columns, NTag& tags, std::vector<MetaValue>& values);
  // Sets the record's columns to the values, the old ones released.
  void FillMetaColumns(STFileInDB& record, const std::vector<MetaValue>& values);
  // Adds a walk's new records to the lists; what fresh held is let go.
  void AddFreshRecords(FreshRecords& fresh);
  // Reads a file's tags; with `carried`, also what the pool needs (carried->Size and
  // Modified are the caller's), and sets carriedRead when that was read.
  static bool ReadTags(const std::string& path, clkVDecoder& decoder, NTag& tags, STCarriedSource* carried,
                       bool& carriedRead);
  void ForgetUnreadable(const std::string& root);
  // Notes a folder the walk could not read whole (folder in file-system bytes), and why.
  void NoteUnreadableFolder(const std::string& folder, const XStr& reason);
  // Notes an entry under an audio name that is no file to read (path in file-system bytes).
  void NotePassedOver(const std::string& path, const wchar_t* what);
  int64_t AddMetaValue(const wchar_t* text, int64_t hash, int column);
  void ReleaseMetaValue(int64_t hash, int column);
  void ReleaseFileMeta(const STFileInDB& record);
  void SaveIndex();
  void LoadIndex();
  // Puts the record in place of the one with its path hash (file-list lock held).
  void ReplaceRecord(const STFileInDB& record);
  // Makes keys_ of a list anew (file-list lock held).
  void MakeKeys(size_t bucket);
  struct Key {
    int64_t PathHash;
    uint64_t Modified;
  };
  // The key of a path hash in its list's keys_; null when the list has none, or when its
  // keys_ are not made.
  const Key* FindKey(int64_t pathHash) const;

  clsSyncManager* engine_;
  std::recursive_mutex lock_;
  std::vector<std::wstring> libraryFolders_;
  std::vector<std::wstring> pendingFolders_;
  std::vector<std::wstring> leftOutFolders_;  // under lock_
  std::vector<std::wstring> unreadable_;  // under lock_
  std::vector<std::pair<std::wstring, std::wstring>> undecodable_;  // path and reason, under lock_
  std::vector<std::pair<std::wstring, std::wstring>> unreadableFolders_;  // path and reason, under lock_
  std::vector<std::pair<std::wstring, std::wstring>> passedOver_;  // path and what it is, under lock_
  bool request_ = false;
  bool full_ = false;
  bool busy_ = false;
  // Under lock_: no pass starts before this time (DelayNextPass).
  std::chrono::steady_clock::time_point notBefore_{};
  // Told under lock_ when request_, busy_ or stop_ change: the thread starts a pass as
  // soon as one is asked for, and a run waiting for the index goes on as soon as it ends.
  std::condition_variable_any stateChanged_;
  std::atomic<uint32_t> tracksFound_{0};
  std::atomic<uint32_t> passesRun_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Held for a whole pass, so ClearIndex never runs beside one.
  std::mutex passLock_;

  std::recursive_mutex fileListLock_;
  std::array<std::vector<STFileInDB>, kLists> lists_;
  // Each list's path hashes and times side by side, for look-ups (made anew whenever a
  // list changes, its time changed with its record's).
  std::array<std::vector<Key>, kLists> keys_;
  std::recursive_mutex metaLock_;
  std::array<std::vector<STMetaInDB>, kColumns> tables_;
  clsStringFile paths_;
  std::array<clsStringFile, kColumns> values_;
  clsCarriedStore carried_;
  int fileRecordsFd_ = -1;
  std::array<int, kColumns> valueRecordsFd_;
};
