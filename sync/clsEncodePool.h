#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XTempFile.h"
#include "foundation/text/XStr.h"
#include "sync/STCarriedSource.h"
#include "tags/NTag.h"

class XEvent;

// How the run names the stored files of one destination folder: the worker that made a
// file adds the naming values to its tags and expands the folder's template over them,
// beside the storing of the files before it, instead of the run doing it in turn.
struct STJobNaming {
  // The library folders "subpath" is taken below.
  XStrList LibraryFolders;
  XStr Template;
};

// One file a sync run wants stored: the library file and where it goes.
struct STEncodeJobRequest {
  XStr SourcePath;
  // Of the destination folder (bit 1: its name becomes "Genre", bit 2: "Album").
  uint32_t FolderFlags = 0;
  // Display name of the destination folder.
  XStr FolderName;
  uint64_t FileHash = 0;
  // The source's modification time in the library index (a file time).
  uint64_t FileDate = 0;
  // What the index pass read of the source for the pool, when it kept that; used only
  // while the source keeps the size and time it had then.
  std::shared_ptr<const STCarriedSource> Carried;
  // Null: the run adds the naming values and expands the template itself.
  std::shared_ptr<const STJobNaming> Naming;
};

// The pool of workers that turn library files into files ready to store. Every running
// sync opens a run entry, queues the files of one destination folder at a time and
// collects finished jobs; a spawn thread keeps the wanted number of worker threads and
// hands them queued jobs; each worker copies its file unchanged or converts it in a
// converter child process (the program's own executable with "-transmuter"), then
// rewrites its tags. With album ReplayGain in the effect chain the files of one source
// folder are converted as one batch and released together.
class clsEncodePool {
 public:
  // One file of a run entry. The run owns the data of a job handed to it until it fetches
  // the next one; a job with an output file of its own lives until its entry is closed.
  struct Job {
    uint32_t EntryID = 0;
    // Set by the worker once everything below is final.
    std::atomic<bool> Done{false};
    // From the decoder; changed by the worker and by the run.
    NTag Tags;
    // The file the worker produced; deleted with the job.
    XTempFile OutputPath;
    // The file to store: OutputPath's, or the source itself when it is stored unchanged
    // (a copy whose tags stay as they are needs no copy of its own before it is stored).
    // Empty when the job failed.
    XStr StorePath;
    // StorePath's size as the worker found it just before it finished; -1 when it did
    // not look.
    int64_t StoreSize = -1;
    // The source's format as its decoder reported it; all zero for a file copied
    // without being decodable.
    STkVAudioInfo AudioInfo{};
    XStr SourcePath;
    uint64_t FileHash = 0;
    uint64_t FileDate = 0;
    uint32_t FolderFlags = 0;
    XStr FolderName;
    // Empty on success.
    XStr ErrorText;
    // Album art to store as an image file of its own beside the track.
    XMemBuffer ArtBytes;
    // The detailed log's line when the album art to store was left out; else empty.
    XStr ArtNote;
    // The detailed log's line when the encoder that made the file cannot keep it within a
    // format limit (its format is coded at a rate above "Frequency", or the file it wrote
    // lies beyond a limit with its settings); else empty. The run says each such line once.
    XStr LimitNote;
    // Index into the entry's album groups; -1 for none.
    int32_t AlbumGroup = -1;
    // The request's finding of the index pass; let go once the job has decided.
    std::shared_ptr<const STCarriedSource> Carried;
    // The request's naming; with it, a job that succeeded has the naming values in its
    // tags (RunNamingValues) and NamedAs holds the folder's template expanded over them.
    std::shared_ptr<const STJobNaming> Naming;
    bool NamingAdded = false;
    XStr NamedAs;
  };

  // Starts the spawn thread; one worker is wanted until SetWantedWorkers says otherwise.
  clsEncodePool();
  // Stops the spawn thread, then every worker: a running converter is asked to quit and
  // killed when it does not within the grace period.
  ~clsEncodePool();
  clsEncodePool(const clsEncodePool&) = delete;
  clsEncodePool& operator=(const clsEncodePool&) = delete;

  // Worker threads to keep (at least 1). Surplus workers are not stopped, only left idle.
  void SetWantedWorkers(uint32_t count);
  uint32_t GetWantedWorkers() const;
  // Jobs so far whose copy-or-convert decision, tags and format came from the library
  // index's pass (the source unchanged since), not from opening the source.
  uint64_t DecisionsFromIndex() const;

  // A new run entry with a copy of the sync's settings; the machine is kept from idle
  // sleep from now on.
  uint32_t OpenRunEntry(const NTag& settings);
  // Queues one job per request. An id of no open entry is ignored.
  void AddJobs(uint32_t entryID, const std::vector<STEncodeJobRequest>& requests);
  // The next finished job of the entry, or the placeholder job (empty paths, no error)
  // when none is finished yet. The job handed out before is deleted now unless it has an
  // output file of its own (a stored copy may still be read from that until the entry
  // closes). noMore is true when the entry has no queued, running or
  // finished job left (or does not exist); the placeholder is returned then too.
  Job* NextFinishedJob(uint32_t entryID, bool& noMore);
  // The entry's jobs by state: queued, running on a worker, finished and not fetched yet
  // (an album group's jobs count as finished once the whole group is released). All zero
  // for no open entry.
  struct EntryCounts {
    size_t Queued = 0;
    size_t Running = 0;
    size_t Finished = 0;
  };
  EntryCounts CountJobs(uint32_t entryID);
  // Waits at most timeoutMs for the entry to have a finished job (or none left to
  // come); true when it has. Lets a collector sleep until a result arrives instead of
  // polling in fixed steps, which capped storing at a few files per step.
  bool WaitForFinishedJob(uint32_t entryID, uint32_t timeoutMs);
  // Deletes the entry with its jobs and their output files. Converters still working on
  // its jobs are asked to quit (and killed after the grace period); the pool's lock is
  // not held while waiting for them. Idle sleep is allowed again.
  void CloseRunEntry(uint32_t entryID);

  // Whether a file of this extension (with its dot) may be stored as it is, by the
  // settings' "Copy1To1" list.
  static bool ChooseConversion(const wchar_t* extension, NTag& settings, bool sourceIsLossless,
                               bool sourceIsLossy);
  // The decoder's properties say the source keeps all of its audio ("perfect",
  // "lossless").
  static bool IsSourceLossless(NTag& properties);
  // The effect chain (the "DSPSettings" text) holds ReplayGain in album mode: the files
  // of one source folder are then converted as one batch.
  static bool HasAlbumReplayGain(const wchar_t* dspSettings);
  // The error text of a converter's error file: its non-empty UTF-8 lines (a leading
  // byte-order mark skipped) joined with CR LF.
  static XStr ErrorTextFromBytes(const void* bytes, size_t size);
  // A decoder's report (its error lines) says the file is of a format no decoder takes.
  static bool ReportSaysUnsupported(const void* bytes, size_t size);

  // Prepares the tags and the separate album art of a finished file from the sync's
  // settings; true when the tags changed and must be written into the output. A picture
  // to export that does not decode is left out, and artNote (when given) gets the line
  // the detailed log says that with.
  // implemented in clsEncodePoolRewrite.cpp
  static bool RewriteTags(NTag& tags, NTag& settings, const wchar_t* sourcePath, uint32_t folderFlags,
                          const wchar_t* folderName, XMemBuffer& artBytes, XStr* artNote = nullptr);
  // Reads the first art file found beside the source ("folder.jpg", "cover.jpg",
  // "<artist>.jpg") into artBytes; false when there is none.
  // implemented in clsEncodePoolRewrite.cpp
  static bool ImportAlbumArtFile(XMemBuffer& artBytes, const wchar_t* artist, const wchar_t* sourcePath);

  // The program started as the converter; by default this program itself. Tests point
  // it at a program of their own.
  void SetTransmuterExecutable(const XStr& path);
  // How long a converter child gets to quit after its quit event is set before it is
  // killed (milliseconds).
  void SetQuitGracePeriod(uint32_t milliseconds);

  struct Impl;

 private:
  // The spawn thread's body (user data: the pool's Impl): keeps the workers and hands them
  // queued jobs, moves done jobs on and ends album batches.
  static void SpawnEncodersThread(XEvent* stopEvent, void* userData);
  // A worker thread's body (user data: its worker record): one job at a time.
  static void EncoderThread(XEvent* stopEvent, void* userData);

  std::unique_ptr<Impl> impl_;
};
