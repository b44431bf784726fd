// One synchronisation of one sync: select the library files, compare them with what the
// destination holds, delete what it should no longer hold, have the transcoding pool
// convert or copy the rest, and store each result under its folder's naming template.

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/containers/XList.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "rq/aborter.h"
#include "sync/RunCompanionFinder.h"
#include "sync/RunLibraryFilter.h"
#include "sync/RunPathOrder.h"
#include "sync/SyncDestinationType.h"
#include "sync/RunNamingValues.h"
#include "sync/STCarriedSource.h"
#include "sync/SyncLog.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessCommon.h"

namespace {

// Bits of a folder's flags (and of the one-shot next-sync value).
constexpr uint32_t kFlagRecheck = 4;
constexpr uint32_t kFlagResyncAll = 8;
constexpr uint32_t kFlagRemoveAll = 16;

constexpr int kFolders = 6;
constexpr uint32_t kHoursCheckMs = 2000;
constexpr uint32_t kCollectWaitMs = 25;
// Between stores the run's aborter (a poll of its pipe) is asked at most this often.
constexpr std::chrono::microseconds kStoreAbortCheck{2000};
// Sources queued in the pool per call (one request is some kilobytes).
constexpr size_t kRequestChunk = 256;
// Sources queued in the pool and not collected yet, at most: enough to keep its workers
// busy, few enough that a large folder's paths are not all held at once.
constexpr size_t kQueueAhead = 4 * kRequestChunk;

struct RunFolder {
  XStr Template;
  uint32_t Flags = 0;
  XStr DisplayName;
  std::vector<int64_t> Wanted;
  std::vector<int64_t> ToStore;
};

int64_t IntSetting(NTag& settings, const wchar_t* name) {
  return XStr2Number::Str_Int64(settings.GetTag(name).p);
}

bool FlagSetting(NTag& settings, const wchar_t* name) { return IntSetting(settings, name) != 0; }

// The first library folder that cannot be listed, or the empty text. A folder that is
// gone (an unmounted disk, a share that is not connected) looks to the indexer like an
// empty library, and a run that believed it would delete the whole destination.
XStr FirstUnreadableFolder(const XStrList& folders) {
  for (int64_t i = 0; i < folders.Count(); ++i) {
    const wchar_t* folder = folders.GetText(i);
    if (!folder || !*folder) continue;
    const std::string path = XNativePath::Encode(folder);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return XStr(folder);
    ::closedir(dir);
  }
  return XStr();
}

// The library folders of the settings ("\r"-separated) that an earlier run found files
// under; kept in the sync's settings under this name.
constexpr const wchar_t* kFoldersWithFiles = L"LibPathsWithFiles";

// Deletes the recorded files of each folder that are not wanted; false when any of them
// could not be removed (the destination names each in the detailed log).
bool DeleteUnwanted(clFileAccessCommon& access, std::array<RunFolder, kFolders>& folders, bool deleteMissing,
                    bool keepNothing) {
  bool allDeleted = true;
  for (int i = 0; i < kFolders; ++i) {
    XObjSimpleArray<int64_t> keep;
    if (!keepNothing)
      for (int64_t hash : folders[static_cast<size_t>(i)].Wanted)
        if (int64_t* slot = keep.AddNew()) *slot = hash;
    if (!access.DeleteMissingFiles(i, keep, deleteMissing)) allDeleted = false;
    if (RQ::isAbortRequested()) return false;
  }
  return allDeleted;
}

// Why a track was not stored whole: its source changed while the run read or stored it.
constexpr const wchar_t* kSourceChangedWhy = L"the file changed while it was being stored; it goes again at the next run";

// Whether the job's source is not as the index found it when the run chose it (its size
// and modification time), or is gone.
// size (may be null) gets the source's size as found, when it has not changed.
bool SourceChangedSinceIndexed(clsLibraryIndexer& indexer, const clsEncodePool::Job& job, int64_t* size = nullptr) {
  struct stat st {};
  if (::stat(XNativePath::Encode(job.SourcePath.p).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (STCarriedSource::FileTimeOf(st) != job.FileDate) return true;
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  const STFileInDB* record = indexer.FindFile(static_cast<int64_t>(job.FileHash));
  // A record made since by another pass describes a later state than the job's.
  if (!record || record->Modified != job.FileDate) return true;
  if (static_cast<uint64_t>(st.st_size) != record->Size) return true;
  if (size) *size = static_cast<int64_t>(st.st_size);
  return false;
}

// A job's error text without the word "Error" it may begin with (a converter's message,
// "Error the encoder failed ..."): the log line says "Error:" itself.
XStr WithoutErrorWord(const XStr& text) {
  const wchar_t* rest = text.p;
  if (wcsncmp(rest, L"Error", 5) != 0 || (rest[5] != L':' && rest[5] != L' ')) return text;
  rest += 5;
  if (*rest == L':') ++rest;
  while (*rest == L' ') ++rest;
  return *rest ? XStr(rest) : text;
}

}  // namespace

// What the steps of one run share: the run's arguments, what it learns of the library
// and the destination, and what it has stored so far.
struct clsASync::RunState {
  RunState(NTag& settingsIn, clFileAccessCommon& accessIn, clsSyncManager& engineIn, bool requestedIn,
           uint32_t runEntryIn, XFile* summaryLogIn, XFile* detailedLogIn, bool& destinationAbsentIn)
      : Settings(settingsIn),
        Access(accessIn),
        Engine(engineIn),
        Indexer(engineIn.Indexer()),
        Pool(engineIn.Pool()),
        Requested(requestedIn),
        RunEntry(runEntryIn),
        SummaryLog(summaryLogIn),
        DetailedLog(detailedLogIn),
        DestinationAbsent(destinationAbsentIn) {}

  NTag& Settings;
  clFileAccessCommon& Access;
  clsSyncManager& Engine;
  clsLibraryIndexer& Indexer;
  clsEncodePool& Pool;
  const bool Requested;
  const uint32_t RunEntry;
  XFile* const SummaryLog;
  XFile* const DetailedLog;
  bool& DestinationAbsent;

  // The library.
  XStrList LibPaths;
  RunLibraryFilter Filter;
  std::vector<int64_t> Library;
  std::vector<int64_t> FilteredHashes;
  std::vector<int64_t> FilesBelow;
  XStr UniqueID;

  // The destination and the folders on it.
  int64_t StoredTotal = 0;
  int64_t Limit = 0;
  bool WrittenMode = false;
  int64_t FreeSpace = 0;
  uint32_t NextSync = 0;
  std::array<RunFolder, kFolders> Folders;

  // What is to be stored.
  bool DeleteMissing = true;
  bool CheckSizes = false;
  std::unique_ptr<RunCompanionFinder> Companions;
  std::vector<STFileCheck> States;
  XList StateList;
  int64_t ToStore = 0;
  int64_t Done = 0;
  int64_t Records = 0;

  // Storing.
  bool Ok = true;
  // Whether the run said that files could not be removed.
  bool RemovalsFailed = false;
  int64_t Total = 1;
  int32_t Throttle = 0;
  bool StoredAny = false;
  bool StopStoring = false;
  bool FirstHoursCheck = true;
  uint32_t LastHoursCheck = 0;
  // When storing ends early because the destination takes no more: the tracks that
  // were not stored for it, and why.
  int64_t LeftOut = 0;
  XStr LeftOutWhy;
  // Their library paths, for the detailed log.
  std::vector<XStr> LeftOutPaths;
  // The tracks a store failed for while the destination took others (a link or a folder
  // in the way, a name it refused): their library paths and why.
  std::vector<std::pair<XStr, XStr>> NotTaken;
  // The notes of encoders that cannot keep within a format limit, each said once.
  XStrList LimitNotes;
};

bool clsASync::RunSync(NTag& settings, clFileAccessCommon* backEnd, bool requested, uint32_t runEntry,
                       XFile* summaryLog, XFile* detailedLog, bool& destinationAbsent) {
  destinationAbsent = false;
  RunPhase = kPhaseIndexing;
  if (!backEnd || !g_Engine) {
    SyncLog::WriteBoth(summaryLog, detailedLog, XStr(L" The sync engine or the destination is not available"));
    return false;
  }
  RunState run(settings, *backEnd, *g_Engine, requested, runEntry, summaryLog, detailedLog, destinationAbsent);

  // A destination that is a library folder (by another path, a link, a bind mount) would
  // take the run's copies into the library and over its files: nothing is done.
  const XStr ownLibrary = DestinationIsLibraryError(settings);
  if (!ownLibrary.IsEmpty()) {
    SyncLog::WriteBoth(summaryLog, detailedLog,
                       XStr::PrintFStatic(L" %s Nothing was changed in it.", ownLibrary));
    return false;
  }
  if (!IndexLibrary(run)) return false;
  if (!GatherLibraryFiles(run)) return false;
  if (!GuardEmptyLibraryFolders(run)) return false;
  if (!OpenAndTestDestination(run)) return false;
  PrepareRunFolders(run);
  if (run.NextSync & kFlagRemoveAll) return RemoveAllFiles(run);
  SelectWantedFiles(run);
  if (!DecideWhatToStore(run)) return false;
  if (!DeleteUnwantedFiles(run)) return false;
  ReportUnreadableFiles(run);
  if (!StoreFiles(run)) return false;
  return FinishRun(run);
}

bool clsASync::IndexLibrary(RunState& run) {
  XFile* const summaryLog = run.SummaryLog;
  XFile* const detailedLog = run.DetailedLog;
  XStr libPathsText = run.Settings.GetTag(L"LibPaths");
  run.LibPaths = XStrList(libPathsText.p, L"\r");
  const XStrList& libPaths = run.LibPaths;
  run.Engine.IndexPathsAndWait(libPaths);
  RQ::checkAbort();

  // Nothing on the destination may change while a library folder cannot be read.
  const XStr unreadable = FirstUnreadableFolder(libPaths);
  if (!unreadable.IsEmpty()) {
    SyncLog::WriteBoth(summaryLog, detailedLog,
                       XStr::PrintFStatic(L" Library folder %s cannot be read; nothing was changed on the destination",
                                          unreadable));
    return false;
  }

  Remaining = 0;
  RunPhase = kPhaseRequiring;
  return true;
}

bool clsASync::GatherLibraryFiles(RunState& run) {
  clsLibraryIndexer& indexer = run.Indexer;
  const XStrList& libPaths = run.LibPaths;
  RunLibraryFilter& filter = run.Filter;
  filter.Load(run.Settings, run.Engine.MetaFields);
  // The syncs' destination folders are no part of any library: one inside a library
  // folder would otherwise give the run its own copies back as new tracks, run after
  // run. The index does not walk them either; its older records are passed over here.
  filter.SetLeftOutFolders(indexer.LeftOutFolders());
  for (int64_t f = 0; f < libPaths.Count(); ++f)
    for (int64_t d = 0; d < filter.LeftOutFolders().Count(); ++d)
      if (XPath::IsInFolder(filter.LeftOutFolders().GetText(d), libPaths.GetText(f)))
        SyncLog::WriteLine(run.DetailedLog,
                           XStr::PrintFStatic(L" The destination folder %s lies inside the library folder %s; its "
                                              L"files are left out of the library",
                                              XStr(filter.LeftOutFolders().GetText(d)), XStr(libPaths.GetText(f))));

  // Gather the library list and the filtered list (with the paths, for sorting), and
  // count the indexed files below each library folder.
  std::vector<int64_t>& library = run.Library;
  RunPathOrder filtered;
  filtered.Reserve(indexer.FileCount(), static_cast<size_t>(indexer.PathBytes()));
  library.reserve(indexer.FileCount());
  run.FilesBelow.assign(static_cast<size_t>(libPaths.Count()), 0);
  std::vector<int64_t>& filesBelow = run.FilesBelow;
  RQ::abortPoll recordsAbort;
  for (int bucket = 0; bucket < clsLibraryIndexer::kLists; ++bucket) {
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    for (const STFileInDB& record : indexer.FileLists()[static_cast<size_t>(bucket)]) {
      if (recordsAbort.requested()) return false;
      XStr path = indexer.PathOf(record);
      for (int64_t f = 0; f < libPaths.Count(); ++f)
        if (XPath::IsInFolder(path.p, libPaths.GetText(f)) && !filter.InLeftOutFolder(path.p, libPaths.GetText(f)))
          ++filesBelow[static_cast<size_t>(f)];
      if (!filter.Admits(path.p, record.Modified)) continue;
      library.push_back(record.PathHash);
      if (filter.PassesMetaFilters(record)) filtered.Add(path.p, record.PathHash);
    }
  }
  run.FilteredHashes = filtered.TakeSorted();
  return true;
}

bool clsASync::GuardEmptyLibraryFolders(RunState& run) {
  NTag& settings = run.Settings;
  XFile* const summaryLog = run.SummaryLog;
  XFile* const detailedLog = run.DetailedLog;
  const XStrList& libPaths = run.LibPaths;
  const std::vector<int64_t>& filesBelow = run.FilesBelow;

  // A library folder that is there but empty, where the last run found files, is what
  // the mount point of a disk or share that is not mounted looks like: nothing on the
  // destination may change. Emptying the destination on purpose is "Delete all files".
  run.UniqueID = settings.GetTag(L"uniqueid");
  const XStr& uniqueID = run.UniqueID;
  {
    const XStr before = settings.GetTag(kFoldersWithFiles);
    const XStrList hadFiles(before.p, L"\r");
    const bool removeAll = (clsSyncManager::GetNextSyncOption(uniqueID.p) & kFlagRemoveAll) != 0;
    XStr now;
    for (int64_t f = 0; f < libPaths.Count(); ++f) {
      const wchar_t* folder = libPaths.GetText(f);
      if (!folder || !*folder) continue;
      if (filesBelow[static_cast<size_t>(f)] > 0) {
        if (!now.IsEmpty()) now += L"\r";
        now += folder;
      } else if (!removeAll && hadFiles.Find(folder, false)) {
        SyncLog::WriteBoth(summaryLog, detailedLog,
                           XStr::PrintFStatic(L" Library folder %s holds no files; nothing was changed on the destination",
                                              XStr(folder)));
        return false;
      }
    }
    if (!(now == before)) {
      settings.SetTag(kFoldersWithFiles, now.p);
      SetSetting(kFoldersWithFiles, now.p);
      clsSyncManager::SyncsChanged = true;
    }
  }
  return true;
}

bool clsASync::OpenAndTestDestination(RunState& run) {
  clFileAccessCommon& access = run.Access;
  XFile* const summaryLog = run.SummaryLog;
  XFile* const detailedLog = run.DetailedLog;

  // A folder is no device that may yet be plugged in: its run is preparing meanwhile.
  RunPhase = SyncDestinationTypes::Of(run.Settings) == SyncDestinationType::Folder ? kPhasePreparing
                                                                                    : kPhaseWaitingForDevice;
  if (!access.Open(run.Settings, detailedLog)) {
    // A list that could not be read is a failed run, also a scheduled one; so is a
    // destination that is there but refuses us (the back end said why in the detailed
    // log).
    const XStr& reason = access.OpenFailure();
    if (!reason.IsEmpty()) SyncLog::WriteLine(summaryLog, XStr::PrintFStatic(L" %s", reason));
    run.DestinationAbsent = !access.FileListUnreadable() && reason.IsEmpty();
    RunPhase = kPhaseIdle;
    return false;
  }
  // What the run goes on without is said in both logs: a file list or a store of names
  // that could not be read whole.
  if (!access.OpenNotice().IsEmpty()) SyncLog::WriteBoth(summaryLog, detailedLog, access.OpenNotice());
  if (g_Engine) {
    const XStr names = g_Engine->DeviceFileNamesNotice();
    if (!names.IsEmpty()) SyncLog::WriteBoth(summaryLog, detailedLog, names);
  }
  // Nothing is converted for a destination that cannot take it: the run ends here with
  // the reason (a server that does not answer, a read-only disk).
  if (!access.TestDestination()) {
    const XStr cause = access.LastFailureText();
    SyncLog::WriteBoth(summaryLog, detailedLog,
                       XStr::PrintFStatic(L" The destination cannot be used: %s",
                                          cause.IsEmpty() ? XStr(L"it did not pass its test") : cause));
    RunPhase = kPhaseIdle;
    return false;
  }
  return true;
}

void clsASync::PrepareRunFolders(RunState& run) {
  NTag& settings = run.Settings;
  clFileAccessCommon& access = run.Access;
  const XStr& uniqueID = run.UniqueID;

  RunPhase = kPhaseRequiring;
  run.StoredTotal = access.GetStoredBytes();
  XStr writeUntil = settings.GetTag(L"WriteUntil");
  run.Limit = XStr2Number::Str_Int64(writeUntil.p) * 1048576;
  run.WrittenMode = writeUntil.Find(L"has been written", 1, true) > 0;
  run.FreeSpace = access.GetFreeSpace();
  const uint32_t nextSync = static_cast<uint32_t>(clsSyncManager::GetNextSyncOption(uniqueID.p));
  run.NextSync = nextSync;
  // Writing the settings file costs a sync to the disk: only an option that was set is
  // cleared.
  if (nextSync != 0) clsSyncManager::SetNextSyncOption(uniqueID.p, 0);

  static constexpr const wchar_t* kTemplates[kFolders] = {L"Naming",           L"SPLNewAlbumFolder",
                                                           L"SPLNewTrackFolder", L"SPLRndAlbumFolder",
                                                           L"SPLRndTrackFolder", L"SPLChosenAlbumFolder"};
  static constexpr const wchar_t* kOptions[kFolders] = {nullptr,          L"SPLNewAlbumOpt", L"SPLNewTrackOpt",
                                                         L"SPLRndAlbumOpt", L"SPLRndTrackOpt", nullptr};
  static constexpr const wchar_t* kNames[kFolders] = {L"",           L"New Albums",    L"New Tracks",
                                                       L"Random Albums", L"Random Tracks", L"Chosen Albums"};
  std::array<RunFolder, kFolders>& folders = run.Folders;
  for (int i = 0; i < kFolders; ++i) {
    RunFolder& folder = folders[static_cast<size_t>(i)];
    folder.Template = settings.GetTag(kTemplates[i]);
    // A selection whose template was never set would store every track under its bare
    // extension at the destination's root.
    if (i > 0 && folder.Template.IsEmpty()) folder.Template = XStr(DefaultSelectionTemplate(kTemplates[i]));
    folder.Flags = nextSync;
    if (kOptions[i]) folder.Flags += static_cast<uint32_t>(IntSetting(settings, kOptions[i]));
    folder.DisplayName = XStr(kNames[i]);
  }
}

bool clsASync::RemoveAllFiles(RunState& run) {
  RunPhase = kPhaseRemoving;
  SyncLog::WriteLine(run.DetailedLog, XStr(L"Removing all files..."));
  const int64_t before = run.Access.FilesRemoved();
  const bool removed = DeleteUnwanted(run.Access, run.Folders, true, true);
  Percent = 100;
  Remaining = 0;
  // The summary says what the run did, also when it removed nothing.
  const int64_t count = run.Access.FilesRemoved() - before;
  XStr said;
  if (count == 0 && removed) {
    said = L" Removed no files: the destination held none of this sync's files";
  } else {
    said = L" Removed ";
    said += XStr2Number::Int64_Str(count);
    said += count == 1 ? L" file from the destination" : L" files from the destination";
  }
  if (!RQ::isAbortRequested()) SyncLog::WriteBoth(run.SummaryLog, run.DetailedLog, said);
  if (!removed && !RQ::isAbortRequested())
    SyncLog::WriteBoth(run.SummaryLog, run.DetailedLog,
                       XStr(L" Some files could not be removed from the destination (see detailed log)"));
  return removed;
}

void clsASync::SelectWantedFiles(RunState& run) {
  NTag& settings = run.Settings;
  std::array<RunFolder, kFolders>& folders = run.Folders;
  const std::vector<int64_t>& filteredHashes = run.FilteredHashes;
  const std::vector<int64_t>& library = run.Library;

  const bool deleteMissingSetting = FlagSetting(settings, L"DelMissingFiles");
  run.CheckSizes = FlagSetting(settings, L"CheckFileSizes");
  run.DeleteMissing = true;
  if (!FlagSetting(settings, L"SPLNoSyncMain")) {
    folders[0].Wanted = filteredHashes;
    run.DeleteMissing = deleteMissingSetting;
  }

  auto sourceOf = [&](const wchar_t* flag) -> const std::vector<int64_t>& {
    return FlagSetting(settings, flag) ? filteredHashes : library;
  };
  if (FlagSetting(settings, L"SPLNewAlbums"))
    GetNewAlbums(folders[1].Wanted, settings, sourceOf(L"SPLNewAlbumsSource"));
  if (FlagSetting(settings, L"SPLNewTracks"))
    GetNewTracks(folders[2].Wanted, settings, sourceOf(L"SPLNewTracksSource"));
  if (FlagSetting(settings, L"SPLRndAlbums"))
    GetRandomAlbums(folders[3].Wanted, settings, sourceOf(L"SPLRndAlbumsSource"));
  if (FlagSetting(settings, L"SPLRndTracks"))
    GetRandomTracks(folders[4].Wanted, settings, sourceOf(L"SPLRndTracksSource"));
  if (FlagSetting(settings, L"SPLChosenAlbums")) GetChosenAlbums(folders[5].Wanted, settings, library);
}

bool clsASync::DecideWhatToStore(RunState& run) {
  NTag& settings = run.Settings;
  clFileAccessCommon& access = run.Access;
  clsLibraryIndexer& indexer = run.Indexer;
  XFile* const summaryLog = run.SummaryLog;
  XFile* const detailedLog = run.DetailedLog;
  std::array<RunFolder, kFolders>& folders = run.Folders;

  const bool checkSizes = run.CheckSizes;
  XStr additional = settings.GetTag(L"AdditionalExt");
  run.Companions = std::make_unique<RunCompanionFinder>(additional.p);
  RunCompanionFinder& companions = *run.Companions;

  // File states: one per wanted file of every folder, in one array made for all of them
  // (the list given to the destination points into it).
  size_t wantedCount = 0;
  for (const RunFolder& folder : folders) wantedCount += folder.Wanted.size();
  std::vector<STFileCheck>& states = run.States;
  states.reserve(wantedCount);
  XList& stateList = run.StateList;
  RQ::abortPoll statesAbort;
  for (int i = 0; i < kFolders; ++i) {
    const RunFolder& folder = folders[static_cast<size_t>(i)];
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    const std::vector<const STFileInDB*> records = indexer.FindFiles(folder.Wanted);
    for (size_t k = 0; k < folder.Wanted.size(); ++k) {
      if (statesAbort.requested()) return false;
      const int64_t hash = folder.Wanted[k];
      STFileCheck& state = states.emplace_back();
      state.FolderIndex = i;
      state.SourceHash = hash;
      const STFileInDB* record = records[k];
      state.SourceModified = record ? static_cast<int64_t>(record->Modified) : 0;
      state.NeedsSync = false;
      state.ForceSync = (folder.Flags & kFlagResyncAll) != 0;
      state.VerifyOnDevice = (folder.Flags & kFlagRecheck) != 0;
      state.VerifySize = checkSizes;
      if (record && companions.HasExtensions()) {
        XStr path = indexer.PathOf(*record);
        if (!path.IsEmpty()) companions.Find(path, state.AdditionalFiles.List(), false);
      }
      stateList.Add(&state);
    }
  }

  if (!access.CheckFiles(stateList)) {
    SyncLog::WriteBoth(summaryLog, detailedLog, XStr(L" Unable to check file update status, please try again later"));
    return false;
  }

  int64_t& toStore = run.ToStore;
  int64_t& done = run.Done;
  toStore = 0;
  done = 0;
  for (const STFileCheck& state : states) {
    if (state.SourceHash != 0 && (state.ForceSync || state.NeedsSync)) {
      folders[static_cast<size_t>(state.FolderIndex)].ToStore.push_back(state.SourceHash);
      ++toStore;
      Remaining = static_cast<uint32_t>(toStore);
    } else {
      ++done;
    }
  }
  run.Records = static_cast<int64_t>(states.size());
  const int64_t records = run.Records;
  SyncLog::WriteBoth(summaryLog, detailedLog,
                     XStr::PrintFStatic(L" Library contains %d tracks, %d tracks requiring syncing", records, toStore));
  if (run.FreeSpace < 0)
    SyncLog::WriteLine(detailedLog,
                       XStr::PrintFStatic(L" %s synchronized", XFormat::ByteSize(run.StoredTotal, false)));
  else
    SyncLog::WriteLine(detailedLog, XStr::PrintFStatic(L" Device has %s free space, %s already synchronized",
                                                       XFormat::ByteSize(run.FreeSpace, false),
                                                       XFormat::ByteSize(run.StoredTotal, false)));
  XStr dsp = settings.GetTag(L"DSPSettings");
  if (!dsp.IsEmpty()) {
    SyncLog::WriteLine(detailedLog, XStr(L" DSP Settings:"));
    SyncLog::WriteLine(detailedLog, XStr::PrintFStatic(L" %s", SyncLog::SettingText(dsp)));
  }
  return true;
}

bool clsASync::DeleteUnwantedFiles(RunState& run) {
  run.Ok = true;
  // What an earlier run's back end noted is no part of this run.
  run.Access.TakeRemovalFailure();
  if (!DeleteUnwanted(run.Access, run.Folders, run.DeleteMissing, false)) {
    if (RQ::isAbortRequested()) return false;
    // A file left behind stays on the destination against the sync's settings: the run
    // is not a success, though storing goes on.
    run.Ok = false;
    run.RemovalsFailed = true;
    SyncLog::WriteBoth(run.SummaryLog, run.DetailedLog,
                       XStr(L" Some files could not be removed from the destination (see detailed log)"));
  }
  return true;
}

void clsASync::ReportUnreadableFiles(RunState& run) {
  XFile* const summaryLog = run.SummaryLog;
  XFile* const detailedLog = run.DetailedLog;
  const RunLibraryFilter& filter = run.Filter;

  // A library folder that could not be read whole keeps the records of what it held (and
  // so its copies), and the run is not a success either: what changed in it is not known.
  int64_t foldersUnread = 0;
  XStr firstFolder;
  for (const clsLibraryIndexer::UndecodableFile& folder : run.Indexer.UnreadableFolders()) {
    // Its files lie in the library (a library folder itself among them).
    XStr below = folder.Path;
    below += L"/x";
    if (!filter.InLibrary(below.p)) continue;
    if (foldersUnread == 0) {
      SyncLog::WriteBoth(summaryLog, detailedLog,
                         XStr(L" Some library folders could not be read; their files were left as they were on the "
                              L"destination (see detailed log)"));
      firstFolder = XStr::PrintFStatic(L"library folder '%s' could not be read (%s)", folder.Path, folder.Reason);
    }
    ++foldersUnread;
    SyncLog::WriteLine(detailedLog,
                       XStr::PrintFStatic(L"  Unable to read the folder '%s': %s", folder.Path, folder.Reason));
  }
  // What is under an audio name but is no file to read is named, not passed over in
  // silence; the library holds no track there.
  for (const clsLibraryIndexer::UndecodableFile& entry : run.Indexer.PassedOverEntries()) {
    if (!filter.InLibrary(entry.Path.p) || filter.ExtensionExcluded(entry.Path.p)) continue;
    SyncLog::WriteLine(detailedLog, XStr::PrintFStatic(L"  Passed over '%s': %s", entry.Path, entry.Reason));
  }

  // Library files the index could not read this time are left out of the run (their
  // records, if any, stay as they were, and so do their earlier copies) and the run is not
  // a success: a file read as having no tags would be named and filtered wrongly, and the
  // index would keep that. So is a file under an audio extension that no reader takes (a
  // permission refused, a file cut short, another kind of file): the destination lacks a
  // track of the library, and the logs say which and why.
  int64_t unread = 0;
  XStr first;
  auto name = [&](const XStr& path, const XStr& line, const XStr& why) {
    if (unread == 0)
      SyncLog::WriteBoth(summaryLog, detailedLog,
                         XStr(L" Some library files could not be read and were left out (see detailed log)"));
    if (unread == 0) first = XStr::PrintFStatic(L"'%s' could not be read (%s)", path, why);
    ++unread;
    SyncLog::WriteLine(detailedLog, line);
  };
  for (const XStr& path : run.Indexer.UnreadableFiles()) {
    if (!filter.InLibrary(path.p) || filter.ExtensionExcluded(path.p)) continue;
    name(path, XStr::PrintFStatic(L"  Unable to read '%s'", path), XStr(L"a read failed"));
  }
  for (const clsLibraryIndexer::UndecodableFile& file : run.Indexer.UndecodableFiles()) {
    if (!filter.InLibrary(file.Path.p) || filter.ExtensionExcluded(file.Path.p)) continue;
    name(file.Path, XStr::PrintFStatic(L"  Left out '%s': %s", file.Path, file.Reason), file.Reason);
  }
  if (unread == 0 && foldersUnread == 0) return;
  run.Ok = false;
  if (foldersUnread == 0)
    SetIncompleteNote(unread == 1 ? first
                                  : XStr::PrintFStatic(L"%d library files could not be read (see detailed log)", unread));
  else if (unread == 0 && foldersUnread == 1)
    SetIncompleteNote(firstFolder);
  else if (unread == 0)
    SetIncompleteNote(XStr::PrintFStatic(L"%d library folders could not be read (see detailed log)", foldersUnread));
  else
    SetIncompleteNote(XStr::PrintFStatic(L"%d library folders and %d library files could not be read (see detailed log)",
                                         foldersUnread, unread));
}

bool clsASync::StoreFiles(RunState& run) {
  clFileAccessCommon& access = run.Access;

  Remaining = static_cast<uint32_t>(run.ToStore);
  RunPhase = kPhaseSyncing;
  run.Total = run.Records > 0 ? run.Records : 1;
  run.Throttle = static_cast<int32_t>(IntSetting(run.Settings, L"ThrottleKBs"));
  run.StoredAny = false;
  run.StopStoring = false;
  run.FirstHoursCheck = true;
  run.LastHoursCheck = 0;
  run.LeftOut = 0;
  // A destination may hold stored copies back to make a group of them durable at once;
  // whatever ends the storing (its end, a cancel, the sync hours, an error), they are
  // completed before the run goes on or ends.
  struct CompleteStoresAtEnd {
    clFileAccessCommon& Access;
    bool Done = false;
    ~CompleteStoresAtEnd() {
      if (Done) return;
      try {
        Access.CompleteStores();
      } catch (...) {
      }
    }
  } completeStores{access};

  for (int i = 0; i < kFolders && !run.StopStoring; ++i)
    if (!StoreFolder(run, i)) return false;

  completeStores.Done = true;
  if (!access.CompleteStores()) run.Ok = false;
  // An old copy of a replaced track that is still there holds the destination against
  // the library: the run fails, and the next one deletes it.
  if (access.TakeRemovalFailure()) {
    run.Ok = false;
    if (!run.RemovalsFailed)
      SyncLog::WriteBoth(run.SummaryLog, run.DetailedLog,
                         XStr(L" Some files could not be removed from the destination (see detailed log)"));
    run.RemovalsFailed = true;
  }
  return true;
}

bool clsASync::StoreFolder(RunState& run, int i) {
  NTag& settings = run.Settings;
  clFileAccessCommon& access = run.Access;
  clsLibraryIndexer& indexer = run.Indexer;
  clsEncodePool& pool = run.Pool;
  const bool requested = run.Requested;
  const uint32_t runEntry = run.RunEntry;
  XFile* const summaryLog = run.SummaryLog;
  XFile* const detailedLog = run.DetailedLog;
  std::array<RunFolder, kFolders>& folders = run.Folders;
  RunLibraryFilter& filter = run.Filter;
  RunCompanionFinder& companions = *run.Companions;
  const int64_t limit = run.Limit;
  const bool writtenMode = run.WrittenMode;
  const int64_t total = run.Total;
  const int32_t throttle = run.Throttle;
  int64_t& storedTotal = run.StoredTotal;
  int64_t& freeSpace = run.FreeSpace;
  int64_t& done = run.Done;
  bool& ok = run.Ok;
  bool& storedAny = run.StoredAny;
  bool& stopStoring = run.StopStoring;
  bool& firstHoursCheck = run.FirstHoursCheck;
  uint32_t& lastHoursCheck = run.LastHoursCheck;
  int64_t& leftOut = run.LeftOut;
  XStr& leftOutWhy = run.LeftOutWhy;
  std::vector<XStr>& leftOutPaths = run.LeftOutPaths;

  RunFolder& folder = folders[static_cast<size_t>(i)];
  // The sources queued, by hash. The pool gets them in chunks as it works through them,
  // at most kQueueAhead waiting: a queued source holds its path in the pool, and a folder
  // of a large library holds tens of thousands. With album ReplayGain every source goes
  // in one call, which the pool groups by album.
  std::vector<uint64_t> queued;
  queued.reserve(folder.ToStore.size());
  const bool oneCall = clsEncodePool::HasAlbumReplayGain(settings.GetTag(L"DSPSettings").p);
  std::vector<STEncodeJobRequest> requests;
  requests.reserve(oneCall ? folder.ToStore.size() : std::min<size_t>(folder.ToStore.size(), kRequestChunk));
  RQ::abortPoll requestsAbort;
  // The workers add the naming values and expand this folder's template for the files
  // they make: that work runs beside the storing instead of before each store.
  auto naming = std::make_shared<STJobNaming>();
  naming->LibraryFolders = filter.LibraryFolders();
  naming->Template = folder.Template;
  // The jobs of this folder collected so far.
  int64_t collected = 0;
  // The next source of folder.ToStore to queue.
  size_t nextToQueue = 0;
  // Queues sources until kQueueAhead wait uncollected (all of them for one call); false
  // when the run was cancelled meanwhile.
  auto queueMore = [&]() {
    while (nextToQueue < folder.ToStore.size() &&
           (oneCall || queued.size() - static_cast<size_t>(collected) < kQueueAhead)) {
      if (requestsAbort.requested()) return false;
      const int64_t hash = folder.ToStore[nextToQueue++];
      std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
      const STFileInDB* record = indexer.FindFile(hash);
      if (!record || record->PathHash == 0) continue;
      XStr path = indexer.FileNameFromHash(hash);
      if (path.IsEmpty()) continue;
      STEncodeJobRequest& request = requests.emplace_back();
      request.SourcePath = path;
      request.FolderFlags = folder.Flags;
      request.FolderName = folder.DisplayName;
      request.FileHash = static_cast<uint64_t>(hash);
      request.FileDate = record->Modified;
      // A call that queues every source at once holds what it takes until the pool gets
      // to it: past kQueueAhead sources the pool opens them itself.
      if (!oneCall || queued.size() < kQueueAhead)
        request.Carried = indexer.TakeCarried(hash);
      else
        indexer.ForgetCarried(hash);
      request.Naming = naming;
      queued.push_back(request.FileHash);
      if (!oneCall && requests.size() >= kRequestChunk) {
        pool.AddJobs(runEntry, requests);
        requests.clear();
      }
    }
    if (!requests.empty()) pool.AddJobs(runEntry, requests);
    requests.clear();
    return true;
  };
  if (!queueMore()) return false;
  if (oneCall) std::vector<STEncodeJobRequest>().swap(requests);
  // The sources of this folder not queued yet that have a record, by path.
  auto notQueuedPaths = [&]() {
    std::vector<XStr> paths;
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    for (size_t k = nextToQueue; k < folder.ToStore.size(); ++k) {
      const STFileInDB* record = indexer.FindFile(folder.ToStore[k]);
      if (!record || record->PathHash == 0) continue;
      XStr path = indexer.FileNameFromHash(folder.ToStore[k]);
      if (!path.IsEmpty()) paths.push_back(path);
    }
    return paths;
  };
  // The current job, the jobs of this folder not collected yet and every later folder's.
  auto notStored = [&]() {
    int64_t count = static_cast<int64_t>(queued.size()) - collected + 1;
    count += static_cast<int64_t>(notQueuedPaths().size());
    for (int later = i + 1; later < kFolders; ++later)
      count += static_cast<int64_t>(folders[static_cast<size_t>(later)].ToStore.size());
    return count;
  };
  // The jobs of this folder collected so far, by source, in the order collected (sorted
  // only when the ones not stored are listed: a tree node per file cost the storing more).
  std::vector<uint64_t> collectedHashes;
  collectedHashes.reserve(queued.size());
  // What notStored counts, by path: the current job (when it was not stored), the
  // jobs of this folder not collected yet and every later folder's.
  auto listNotStored = [&](const clsEncodePool::Job* current) {
    std::vector<XStr> paths;
    if (current && !current->SourcePath.IsEmpty()) paths.push_back(current->SourcePath);
    std::vector<uint64_t> collectedSorted = collectedHashes;
    std::sort(collectedSorted.begin(), collectedSorted.end());
    {
      std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
      for (uint64_t hash : queued)
        if (!std::binary_search(collectedSorted.begin(), collectedSorted.end(), hash))
          paths.push_back(indexer.FileNameFromHash(static_cast<int64_t>(hash)));
    }
    for (XStr& path : notQueuedPaths()) paths.push_back(std::move(path));
    std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
    for (int later = i + 1; later < kFolders; ++later)
      for (int64_t hash : folders[static_cast<size_t>(later)].ToStore) {
        XStr path = indexer.FileNameFromHash(hash);
        if (!path.IsEmpty()) paths.push_back(path);
      }
    return paths;
  };

  // Rounds that store nothing (waiting for the pool, failed jobs) see a cancel or a quit
  // within kStoreAbortCheck; a round that stores asks again before its store begins.
  RQ::abortPollTimed storeAbort(kStoreAbortCheck);
  for (;;) {
    if (storeAbort.requested()) return false;
    if (!requested) {
      const uint32_t now = TickNow();
      if (firstHoursCheck || now - lastHoursCheck > kHoursCheckMs) {
        firstHoursCheck = false;
        lastHoursCheck = now;
        // An unasked run stays inside its hours: what is not stored yet waits for the next
        // window, and the logs say why the run stopped.
        if (notStored() > 1 && !IsWithinSyncHours(settings)) {
          const XStr window = SyncHoursText(settings);
          SyncLog::WriteBoth(summaryLog, detailedLog,
                             XStr::PrintFStatic(L" Exiting sync, the sync hours %s have ended", window));
          leftOut = notStored() - 1;
          leftOutPaths = listNotStored(nullptr);
          leftOutWhy = XStr::PrintFStatic(L"the sync hours %s ended", window);
          stopStoring = true;
          break;
        }
      }
    }
    bool noMore = false;
    clsEncodePool::Job* job = pool.NextFinishedJob(runEntry, noMore);
    if (noMore) {
      // The pool ran out of work before the rest of the folder was queued.
      if (nextToQueue >= folder.ToStore.size()) break;
      if (!queueMore()) return false;
      continue;
    }
    if (!job->SourcePath.IsEmpty()) {
      ++collected;
      collectedHashes.push_back(job->FileHash);
      // What the jobs collected so far held (their tags, the index's findings for them,
      // freed on the pool's threads) goes back to the system now and then: the run's own
      // records grow on another thread's heap, and would otherwise add to it.
      if (collectedHashes.size() % kQueueAhead == 0) ::malloc_trim(0);
      if (queued.size() - static_cast<size_t>(collected) + kRequestChunk <= kQueueAhead && !queueMore())
        return false;
    }
    if (!job->ErrorText.IsEmpty()) {
      SyncLog::WriteBoth(summaryLog, detailedLog, XStr::PrintFStatic(L" Error: %s", WithoutErrorWord(job->ErrorText)));
      ok = false;
    }
    if (job->SourcePath.IsEmpty()) {
      // Nothing finished yet: stored copies the destination holds back move on, then
      // sleep until a result arrives, waking now and then for the abort and sync-hours
      // checks above.
      if (!access.CompleteDueStores()) {
        ok = false;
        if (clFileAccessCommon::EndsStoring(access.LastFailure())) {
          leftOut = notStored() - 1;
          leftOutPaths = listNotStored(nullptr);
          leftOutWhy = access.LastFailureText();
          stopStoring = true;
          break;
        }
      }
      pool.WaitForFinishedJob(runEntry, kCollectWaitMs);
      continue;
    }
    if (!job->ErrorText.IsEmpty() || job->StorePath.IsEmpty()) continue;
    // A store begins only while no cancel or quit is pending: the check above may not have
    // asked for up to kStoreAbortCheck, and a store begun after a cancel is still written
    // (a held-back copy completes with its group) or logged as failed.
    if (RQ::isAbortRequested()) return false;

    if (!job->NamingAdded) RunNamingValues::Add(job->Tags, job->SourcePath, filter.LibraryFolders(), job->AudioInfo);

    // A track left out for a limit makes the run incomplete: the destination lacks what
    // the sync says it holds, and the next run must try again.
    const int64_t size = job->StoreSize >= 0 ? job->StoreSize : XPath::GetFileSize(job->StorePath);
    if (writtenMode) {
      if (storedTotal + size >= limit) {
        SyncLog::WriteBoth(summaryLog, detailedLog,
                           XStr::PrintFStatic(L" Exiting sync, written size of %s exceeds specified maximum of %s",
                                              XFormat::ByteSize(storedTotal + size, false),
                                              XFormat::ByteSize(limit, false)));
        leftOut = notStored();
        leftOutPaths = listNotStored(job);
        // The file would bring the sync's files on the destination to the limit or past
        // it: "reach" holds for both, where "exceed" was wrong at the limit itself.
        leftOutWhy = XStr::PrintFStatic(L"the sync's files on the destination would reach the maximum of %s",
                                        XFormat::ByteSize(limit, false));
        stopStoring = true;
        break;
      }
    } else if (freeSpace >= 0 && freeSpace - size <= limit) {
      SyncLog::WriteBoth(summaryLog, detailedLog,
                         XStr::PrintFStatic(L" Exiting sync, free space of %s is below the specified minimum of %s",
                                            XFormat::ByteSize(std::max<int64_t>(freeSpace - size, 0), false),
                                            XFormat::ByteSize(limit, false)));
      leftOut = notStored();
      leftOutPaths = listNotStored(job);
      leftOutWhy = XStr::PrintFStatic(L"the free space would fall below the minimum of %s",
                                      XFormat::ByteSize(limit, false));
      stopStoring = true;
      break;
    }

    STCopyFileShared transfer;
    transfer.Throttle = throttle;
    transfer.Source = job->SourcePath;
    if (job->NamingAdded) {
      transfer.NameExpanded = true;
      transfer.ExpandedName = job->NamedAs;
    }
    if (companions.HasExtensions()) companions.Find(job->SourcePath, transfer.AdditionalFiles, true);
    if (job->ArtBytes.used > 0 && job->ArtBytes.data)
      transfer.AlbumArt.WriteAt(0, job->ArtBytes.data, job->ArtBytes.used);
    if (!job->ArtNote.IsEmpty()) SyncLog::WriteLine(detailedLog, job->ArtNote);
    if (!job->LimitNote.IsEmpty() && !run.LimitNotes.Find(job->LimitNote.p)) {
      run.LimitNotes.Add(job->LimitNote);
      SyncLog::WriteLine(detailedLog, job->LimitNote);
    }
    int64_t bytesAdded = 0;
    bool stopRequested = false;
    bool leftOutAlone = false;
    // A source written to since the index read it (a download or a rip still going on)
    // was read part-way by the pool: nothing of it is stored. One written to while it is
    // stored keeps the copy, but under the record of the older source, so the next run
    // stores it again; either way the run is incomplete.
    int64_t sourceSize = -1;
    const bool changedBefore = SourceChangedSinceIndexed(indexer, *job, &sourceSize);
    // The library file stored as it is: the destination takes its size from this look,
    // and may check the file against it and the index's time when it copies it later.
    if (job->StorePath == job->SourcePath) {
      transfer.SourceSize = sourceSize;
      transfer.SourceFileTime = static_cast<int64_t>(job->FileDate);
    }
    const bool stored =
        !changedBefore &&
        access.StoreFile(i, job->StorePath.p, job->Tags, folder.Template.p, static_cast<int64_t>(job->FileHash),
                         static_cast<int64_t>(job->FileDate), transfer, &bytesAdded, &stopRequested);
    // A copy the destination makes later is checked by it then, and a change found there
    // leaves the track out with these words (TakeTracksNotTaken): only a file the store
    // has read already is looked at again here.
    if (changedBefore ||
        (stored && !transfer.SourceCheckedLater && SourceChangedSinceIndexed(indexer, *job))) {
      ok = false;
      run.NotTaken.emplace_back(job->SourcePath, XStr(kSourceChangedWhy));
    }
    if (stored) {
      storedTotal += bytesAdded;
      if (freeSpace >= 0) freeSpace -= bytesAdded;
      storedAny = true;
    } else if (changedBefore) {
      // Left out above.
    } else {
      ok = false;
      // A full, read-only or vanished destination takes nothing more in this run; any
      // other failure leaves this one track out.
      if (clFileAccessCommon::EndsStoring(access.LastFailure())) {
        stopRequested = true;
      } else {
        const XStr why = access.LastFailureText();
        run.NotTaken.emplace_back(job->SourcePath, why.IsEmpty() ? XStr(L"the destination did not take it") : why);
        leftOutAlone = true;
      }
    }
    if (stopRequested) {
      // What the destination did not take is left out of this run. This track has its
      // outcome already when it was stored, or when its failure left it out by itself
      // (a back end that asks for the end of the run after a lost connection): it is not
      // counted a second time.
      const bool hasOutcome = stored || leftOutAlone || changedBefore;
      leftOut = notStored() - (hasOutcome ? 1 : 0);
      leftOutPaths = listNotStored(hasOutcome ? nullptr : job);
      leftOutWhy = access.LastFailureText();
      if (leftOutWhy.IsEmpty()) leftOutWhy = XStr(L"the destination took no more files");
    }

    // The job goes with the next fetch (its tags with it, given back by the pool's worker).
    job->OutputPath.Delete();

    if (stopRequested) {
      stopStoring = true;
      break;
    }
    Percent = static_cast<uint32_t>(done * 100 / total);
    access.SetProgress(static_cast<int32_t>(Percent.load()));
    if (Remaining > 0) Remaining = Remaining - 1;
    ++done;
  }
  return true;
}

bool clsASync::FinishRun(RunState& run) {
  NTag& settings = run.Settings;
  clFileAccessCommon& access = run.Access;
  XFile* const detailedLog = run.DetailedLog;

  // Every track the destination lacks, whether storing ended early or one store failed,
  // is counted in the summary with each reason once, and listed by reason; a store the
  // destination held back and completed later is named by where it was to go.
  for (auto& notTaken : access.TakeTracksNotTaken()) {
    // A track the run left out already for the same reason (a source that changed, seen by
    // both) is counted once.
    const bool known = std::any_of(run.NotTaken.begin(), run.NotTaken.end(), [&](const auto& taken) {
      return taken.first == notTaken.first && taken.second == notTaken.second;
    });
    if (!known) run.NotTaken.push_back(std::move(notTaken));
  }
  const int64_t leftOut = run.LeftOut + static_cast<int64_t>(run.NotTaken.size());
  if (leftOut > 0) {
    run.Ok = false;
    std::vector<std::pair<XStr, std::vector<XStr>>> byReason;
    auto add = [&](const XStr& why, const XStr& path) {
      auto group = std::find_if(byReason.begin(), byReason.end(), [&](const auto& g) { return g.first == why; });
      if (group == byReason.end()) group = byReason.insert(byReason.end(), {why, {}});
      if (!path.IsEmpty()) group->second.push_back(path);
    };
    for (const auto& [path, why] : run.NotTaken) add(why, path);
    if (run.LeftOut > 0) {
      add(run.LeftOutWhy, XStr());
      for (const XStr& path : run.LeftOutPaths) add(run.LeftOutWhy, path);
    }
    XStr whys;
    for (const auto& group : byReason) {
      if (!whys.IsEmpty()) whys += L"; ";
      whys += group.first;
    }
    SetIncompleteNote(XStr::PrintFStatic(L"%d tracks left out (%s)", leftOut, whys));
    for (const auto& group : byReason) {
      SyncLog::WriteLine(detailedLog, XStr::PrintFStatic(L" Tracks left out (%s):", group.first));
      for (const XStr& path : group.second) SyncLog::WriteLine(detailedLog, XStr::PrintFStatic(L"  %s", path));
    }
  }

  Percent = 100;
  Remaining = 0;
  const int64_t alpha = IntSetting(settings, L"AlphaOrganize");
  if (run.StoredAny && alpha != 0) {
    int32_t phase = static_cast<int32_t>(RunPhase.load());
    int32_t remaining = 0;
    access.Reorganise(&phase, &remaining, alpha == 2);
    RunPhase = static_cast<uint32_t>(phase);
    Remaining = static_cast<uint32_t>(remaining);
  }
  if (!run.Ok) return false;
  return access.FinishRun();
}
