#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/os/XEvent.h"
#include "foundation/os/XThread.h"
#include "foundation/text/XStr.h"
#include "rq/aborter.h"
#include "tags/NTag.h"

class XEvent;
class XFile;
class clFileAccessCommon;

// One configured sync: its settings, its status for the sync list, and its own thread,
// which decides when to run (on request, when the destination appears, when the re-sync
// interval has passed, always within the allowed hours) and brackets every run with the
// destination, the logs, a run entry of the transcoding pool and the result bookkeeping.
class clsASync {
public:
  // Run phases; their status texts are in GetStatusText.
  enum Phase : uint32_t {
    kPhaseIdle = 0,
    kPhasePreparing = 1,
    kPhaseSyncing = 2,
    kPhaseRemoving = 3,
    kPhaseSortToPC = 4,
    kPhaseSortFromPC = 5,
    kPhaseIndexing = 6,
    kPhaseRequiring = 7,
    kPhaseAlphaSorting = 8,
    kPhaseWaitingForDevice = 9,
  };

  // Starts the sync thread; the settings are filled in afterwards.
  clsASync();
  // Stops the thread: a run in progress is cancelled through the aborter and ended
  // before the object goes.
  ~clsASync();
  clsASync(const clsASync&) = delete;
  clsASync& operator=(const clsASync&) = delete;

  // Guards Settings and LastStatus; taken after the sync-list lock, never before it. The
  // thread never holds it while a run works.
  std::recursive_mutex Lock;
  NTag Settings;
  // The status text last handed out by GetStatusText.
  XStr LastStatus;

  // Progress of the current run: written by the sync thread (and by a destination's
  // Reorganise through their addresses) without the lock, read by the user interface.
  std::atomic<uint32_t> RunPhase{kPhaseIdle};
  std::atomic<uint32_t> Percent{0};
  std::atomic<uint32_t> Remaining{0};
  std::atomic<bool> Running{false};
  // Runs ended since the object was made: whoever asks for a run and waits for it sees it
  // end here, also when its logs could not be written.
  std::atomic<uint32_t> RunsEnded{0};
  // Cancels the running run. It is the sync thread's current aborter for the thread's
  // whole life, so every abortable wait of a run ends with RQ::user_abort once it is set.
  RQ::aborter Aborter;

  XStr GetSetting(const wchar_t* name);
  // The name the sync is shown by (ShownNameOf its settings).
  XStr GetShownName();
  void SetSetting(const wchar_t* name, const wchar_t* value);
  // "Disabled" reads as 0 (a leading integer) and the phone app has not unpaired the sync.
  bool IsEnabled();
  // The mark the phone app's unpairing (BYEBYE) puts on its sync.
  static constexpr const wchar_t* kUnpairRequested = L"dariva2000_UnpairRequested";
  // Whether the phone app unpaired this sync (its BYEBYE marked the settings): such a
  // sync is never run and is shown as unpaired by the phone; only the user removes it.
  static bool IsUnpairedByPhone(NTag& settings);
  bool IsUnpairedByPhone();
  // The user asks the thread for a run (a window's command, the driver): a thread between
  // passes starts its next one at once, and the run is not bound by the sync's hours.
  void RequestSync() {
    userAsked_ = true;
    syncNow_ = true;
    wake_.Set();
  }
  // Its destination volume was mounted: a sync that runs by itself ("WhenSync" 0) runs now
  // when inside its hours window, else at the window's next opening; a sync that runs only
  // on request is left alone.
  void OnDestinationMounted();
  // Whether a mount waits for the hours window to start a run.
  bool IsMountWaiting() const { return mountWaiting_; }
  // Takes a pending request away (true when there was one).
  bool TakeSyncRequest() {
    userAsked_ = false;
    return syncNow_.exchange(false);
  }
  bool IsSyncRequested() const { return syncNow_; }
  // Stops the thread as the destructor does (a run in progress is cancelled and ended);
  // nothing runs for this sync afterwards.
  void StopThread();
  // Sets the aborter unless it is set already. An abort while no run is active is
  // dropped at the thread's next pass.
  void AbortRun();
  void ClearLastStatus();
  // The status line of the sync list: changed tells whether it differs from the text
  // handed out last time, warning marks an incomplete last run.
  XStr GetStatusText(bool* changed = nullptr, bool* warning = nullptr);
  // Phase, percent and remaining while a run is in progress, else three zeros.
  void GetProgress(uint32_t& phase, uint32_t& percent, uint32_t& remaining);
  // Deletes the sync's log folder, its log files and its file list. Refused (false) when
  // the sync's "uniqueid" is not a signed 64-bit decimal text, since the id makes the paths.
  bool DeleteLocalFiles();

  // Gives the settings a "uniqueid" when they have none: true when one was made.
  static bool EnsureUniqueID(NTag& settings);
  // Fills a new sync's settings from its "Type"; the copy list of a phone holds the
  // lossy formats, of a library every format.
  static void SetDefaultSettings(NTag& settings);
  // The naming template of a smart selection's folder by its key ("SPLNewAlbumFolder",
  // "SPLNewTrackFolder", "SPLRndAlbumFolder", "SPLRndTrackFolder", "SPLChosenAlbumFolder"):
  // what the settings offer and what a run uses while the key is empty. Null for any
  // other key.
  static const wchar_t* DefaultSelectionTemplate(const wchar_t* key);
  // The formats a sync can copy unchanged, each with its extensions as the copy list
  // holds them (names' values index extensions). The installed decoders describe them
  // (ModuleRegistry::FindFormat): a format none describes is left out.
  static void GetFormatList(XStrList& names, XStrList& extensions);
  // Whether the format of that name (exact, case-sensitive) is lossless, as its decoder
  // says; also true for the names earlier versions stored for lossless formats.
  static bool IsLosslessFormatName(const wchar_t* name);
  static void SetDriveShowName(NTag& settings, const wchar_t* folder, bool networkVolume);
  // For a folder sync whose "ShareLocation" lies inside one of its "LibPaths" folders
  // (runs leave that folder out of the library), or holds one: the warning the places
  // that set a sync up show. Empty otherwise. Folders are compared as they are on disk
  // (XFolderPlace::Of), through links and bind mounts.
  static XStr DestinationInLibraryWarning(NTag& settings);
  // For a folder sync whose "ShareLocation" is one of its "LibPaths" folders: why such a
  // sync is refused (its copies would be written into the library, over its own files).
  // Empty otherwise.
  static XStr DestinationIsLibraryError(NTag& settings);
  // The name a sync is shown by in lists and logs: its "ShownName", else its destination
  // (the volume's or folder's display text or path, "FTP: " and the host, the kind of
  // destination), so that a sync without a name is never shown blank.
  static XStr ShownNameOf(NTag& settings);

  // Whether automatic runs are allowed now ("SyncBetweenHours" with its HHMM window from
  // its start minute up to, not including, its end minute, crossing midnight when the end
  // is earlier), by the local clock; the second form takes the hour and minute.
  static bool IsWithinSyncHours(NTag& settings);
  static bool IsWithinSyncHours(NTag& settings, int hour, int minute);
  // The window as the logs name it: "01:00-02:00".
  static XStr SyncHoursText(NTag& settings);
  // Moves a log larger than 4,000,000 bytes aside under its name with "-prev" before the
  // extension ("SyncLog.txt" -> "SyncLog-prev.txt"), replacing an earlier one.
  static void RotateLog(const wchar_t* path);
  // Deletes the "*.txt" files (not folders) of a folder whose modification time is more
  // than 30 days before now (a file time).
  static void DeleteOldLogs(const wchar_t* folder, uint64_t now);
  // Whether a re-sync check is due: an interval of reSyncHours is set, a detection is
  // recorded at detectionTick, and more than the interval (milliseconds, a 32-bit product)
  // has passed since then by the 32-bit tick count now.
  static bool IsReSyncDue(uint32_t reSyncHours, bool detected, uint32_t detectionTick, uint32_t now);

  // The destination of a "Type", made by the factory the program installs (the sync
  // engine does not link the destinations); null without a factory or for a type that
  // has no destination. The caller owns the result.
  using FileAccessFactory = clFileAccessCommon* (*)(int64_t type);
  static void SetFileAccessFactory(FileAccessFactory factory);
  static clFileAccessCommon* CreateFileAccess(int64_t type);
  // The millisecond tick count the threads schedule by; tests install their own clock
  // (null restores the system's).
  using TickSource = uint32_t (*)();
  static void SetTickSource(TickSource source);
  static uint32_t TickNow();
  // The local minute of the day (0 to 1439) the sync's hours are judged by; tests install
  // their own clock (null restores the system's).
  using MinuteSource = int (*)();
  static void SetMinuteSource(MinuteSource source);

  // One synchronisation of the sync, on its thread, inside the run bracket: settings is
  // the run's private copy, runEntry its entry in the transcoding pool, the logs may be
  // null. destinationAbsent is set when the destination could not be opened. True when
  // the run succeeded. Implemented in clsASyncRun.cpp.
  bool RunSync(NTag& settings, clFileAccessCommon* backEnd, bool requested, uint32_t runEntry, XFile* summaryLog,
               XFile* detailedLog, bool& destinationAbsent);

  // Says, for the run's result line, why the run is incomplete ("12 tracks left out
  // (...)"); the run bracket clears it before every run.
  void SetIncompleteNote(const XStr& note) { incompleteNote_ = note; }
  const XStr& IncompleteNote() const { return incompleteNote_; }

  // What the thread performs inside its run bracket: RunSync, unless a test has put a
  // double of its own in place (null restores RunSync).
  using RunFunction = bool (*)(clsASync& sync, NTag& settings, clFileAccessCommon* backEnd, bool requested,
                               uint32_t runEntry, XFile* summaryLog, XFile* detailedLog, bool& destinationAbsent);
  void SetRunFunction(RunFunction run) { runFunction_ = run; }

  // Smart selections: each appends to dest the file hashes it picks from source.
  void GetNewAlbums(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source);
  void GetNewTracks(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source);
  void GetRandomAlbums(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source);
  void GetRandomTracks(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source);
  void GetChosenAlbums(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source);

private:
  // The thread's entry (user data: the sync) and its loop.
  static void ThreadEntry(XEvent* stopEvent, void* userData);
  void TrdSyncThread(XEvent* stopEvent);
  // One run with its logs, its pool entry and its result; never throws.
  void RunBracket(NTag& settings, clFileAccessCommon* backEnd, bool requested);

  // The steps of RunSync, in their order; they share the run's state. A step that
  // returns false ends the run as a failure (RemoveAllFiles and FinishRun give the
  // run's result).
  struct RunState;
  // Index: bring the library index up to date and gather the library's files.
  bool IndexLibrary(RunState& run);
  bool GatherLibraryFiles(RunState& run);
  bool GuardEmptyLibraryFolders(RunState& run);
  // Open and test the destination; read its folders' settings.
  bool OpenAndTestDestination(RunState& run);
  void PrepareRunFolders(RunState& run);
  // The "Delete all files" run.
  bool RemoveAllFiles(RunState& run);
  // Decide what each folder wants and what of it is to be stored.
  void SelectWantedFiles(RunState& run);
  bool DecideWhatToStore(RunState& run);
  // Delete what is not wanted; name the library files that could not be read.
  bool DeleteUnwantedFiles(RunState& run);
  void ReportUnreadableFiles(RunState& run);
  // Store the files of every folder, one folder at a time.
  bool StoreFiles(RunState& run);
  bool StoreFolder(RunState& run, int folderIndex);
  // Report what was left out, reorganise and finish the run.
  bool FinishRun(RunState& run);

  // Asks for a run that nobody asked for in person (a mount, a follow-up run): it keeps
  // to the sync's hours as a scheduled run does.
  void RequestUnaskedRun() {
    syncNow_ = true;
    wake_.Set();
  }

  // The pending request is taken or dropped (the user's mark first, so that a request of
  // the user's made meanwhile is never taken for an unasked one).
  void DropRequest() {
    userAsked_ = false;
    syncNow_ = false;
  }

  std::atomic<bool> syncNow_{false};
  // Whether the pending request is the user's own (RequestSync); cleared with syncNow_
  // when a run takes the request.
  std::atomic<bool> userAsked_{false};
  // A mount seen outside the hours window; the run it asks for starts when the window opens.
  std::atomic<bool> mountWaiting_{false};
  // Set with each request: ends the thread's pause between passes.
  XEvent wake_;
  // Written and read by the sync's thread only.
  XStr incompleteNote_;
  std::atomic<RunFunction> runFunction_{nullptr};
  // Last: it starts once everything above exists.
  XThread thread_;
};
