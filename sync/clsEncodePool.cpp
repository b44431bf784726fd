#include "sync/clsEncodePool.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "engine/transmuter/BatchWorkFolder.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/os/TransmuterChild.h"
#include "foundation/os/XEvent.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/os/XNoIdleSleep.h"
#include "foundation/os/XProcess.h"
#include "foundation/os/XSys.h"
#include "foundation/os/XThread.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/KVUtil.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/RunNamingValues.h"
#include "sync/SyncExtensionList.h"
#include "sync/naming/DynamicNaming.h"

namespace {

// Conversion runs ahead of storing by at most this many finished jobs per entry.
constexpr size_t kMaxFinishedWaiting = 4;
// An idle worker is woken for an entry as soon as a fetch leaves room below the
// look-ahead: a worker that is running takes its next job itself, and one woken only once
// half the finished jobs were fetched came too late (a woken thread takes longer to run
// than the storing takes for two small copies), so the storing waited for it.
constexpr size_t kWakeAtFinished = kMaxFinishedWaiting - 1;
// How long a collector with no result waiting looks for one before it sleeps.
constexpr int kCollectSpinUs = 60;
// Tag writes meet files that another program (an indexer, a player) holds for a moment.
constexpr int kTagWriteTries = 10;
constexpr int kTagWriteRetryMs = 750;
// The spawn thread is woken for every change it acts on; this only bounds how long a
// missed wake-up could go unnoticed.
constexpr int kSpawnSafetyWakeMs = 1000;
constexpr uint32_t kDefaultQuitGraceMs = 3000;
// An error file is a few lines; anything longer is cut here rather than read whole.
constexpr uint64_t kMaxErrorFileBytes = 1 << 20;
constexpr int kMaxEventNameTries = 10000;

using Job = clsEncodePool::Job;

struct AlbumGroup {
  int32_t Total = 0;
  int32_t Started = 0;
  // Job indexes in their finishing order.
  std::vector<int32_t> Finished;
  BatchWorkFolder Batch;
  std::vector<STBatchFile> Results;
  // The batch end is running (outside the pool's lock); its jobs are on their way to the
  // finished queue.
  bool Ending = false;
};

bool HasAlbumMode(const XStr& dspSettings);

// What a queued file's job is made from when a worker takes it.
struct QueuedSource {
  std::wstring SourcePath;
  uint64_t FileHash = 0;
  uint64_t FileDate = 0;
  std::shared_ptr<const STCarriedSource> Carried;
  std::shared_ptr<const STJobNaming> Naming;
  uint32_t FolderFlags = 0;
  uint32_t FolderName = 0;
};

// A queued file. A slot lives as long as its run entry (one per file of the run), so it
// keeps what its job is made from only until a worker takes the file.
struct JobSlot {
  std::unique_ptr<QueuedSource> Source;
  int32_t AlbumGroup = -1;
  std::unique_ptr<Job> Made;
};

struct RunEntry {
  uint32_t ID = 0;
  // Read by workers without the lock: never changed after the entry is opened (and never
  // searched either, since a search moves the collection's current item).
  NTag Settings;
  XStr DSPSettings;
  bool AlbumMode = false;
  // One slot per queued file, made in blocks (a run may queue tens of thousands) and
  // small: a job (some kilobytes) is made only when a worker takes the file, and one
  // that left no file of its own behind is deleted once the run has fetched the next.
  std::deque<JobSlot> Jobs;
  // The folder names of the slots, each once.
  std::vector<XStr> FolderNames;
  // The job last handed to the run; -1 for none.
  int32_t Handed = -1;
  std::vector<std::unique_ptr<AlbumGroup>> Groups;
  std::deque<int32_t> Queued;
  std::deque<int32_t> Running;
  std::deque<int32_t> Finished;
  // Set when the entry is being closed: it gets no further work.
  bool Closing = false;

  explicit RunEntry(const NTag& settings) : Settings(settings) {
    NTag lookup(settings);
    DSPSettings = lookup.GetTag(L"DSPSettings");
    AlbumMode = HasAlbumMode(DSPSettings);
  }
};

XStr OptionName(int number) { return XStr::PrintFStatic(L"dspeffect%u", static_cast<uint32_t>(number)); }

// The effects that bring a conversion within the sync's format limits ("BitDepth",
// "Frequency", "Channel"; a missing or non-positive one limits nothing). They are numbered
// after the effects the command already holds (commandSoFar) and judge the format that
// chain hands on, not the source's: a chain of the user's own that resamples to 96 kHz
// must not take a file beyond "Frequency" 48000. Each is a range (a largest value, the
// smallest the effect knows), so it acts only where the audio reaching it lies beyond the
// limit and leaves a file within the limits in the format it has: channels mixed down
// first, then the rate lowered to the limit, then the samples cut to the bit depth with
// triangular dither. The effects take at most 8 channels and 32 bits; a limit at or beyond
// those is reached by no effect of a chain, so only a source beyond it gets one.
XStr LimitEffects(const XStr& commandSoFar, NTag& settings, const tWAVEFORMATEX& source) {
  constexpr int64_t kMostEffectChannels = 8;
  constexpr int64_t kMostEffectBits = 32;
  const int64_t maxBits = XStr2Number::Str_Int64(settings.GetTag(L"BitDepth").p);
  const int64_t maxRate = XStr2Number::Str_Int64(settings.GetTag(L"Frequency").p);
  const int64_t maxChannels = XStr2Number::Str_Int64(settings.GetTag(L"Channel").p);
  std::vector<XStr> effects;
  if (maxChannels > 0 && (maxChannels < kMostEffectChannels || source.nChannels > maxChannels))
    effects.push_back(XStr::PrintFStatic(L"Channel Count=-minchannels={qt}1{qt} -maxchannels={qt}%lld{qt}",
                                         static_cast<long long>(std::min(maxChannels, kMostEffectChannels))));
  if (maxRate > 0)
    effects.push_back(
        XStr::PrintFStatic(L"Resample=-fmin={qt}1{qt} -fmax={qt}%lld{qt}", static_cast<long long>(maxRate)));
  // The effect makes samples of 8, 16, 24 or 32 bits: a limit between them ("BitDepth"
  // 20) takes the next depth below it, as a depth of its own would fail every conversion,
  // and one below 8 takes 8, the least there is (the file then lies beyond it, and the run
  // says so).
  const int64_t effectBits = maxBits < 16 ? 8 : maxBits < 24 ? 16 : 24;
  if (maxBits > 0 && maxBits < kMostEffectBits)
    effects.push_back(XStr::PrintFStatic(L"Bit Depth=-mindepth={qt}8{qt} -maxdepth={qt}%lld{qt} -dither={qt}tpdf{qt}",
                                         static_cast<long long>(effectBits)));
  // From 32 bits on, only a source beyond the limit (64-bit float) gets one. Its largest
  // is "32 float", so that float samples count as within it and stay float: a float kind
  // the range does not name would be cut to its smallest depth, 8 bits.
  else if (maxBits > 0 && source.wBitsPerSample > maxBits)
    effects.push_back(XStr(L"Bit Depth=-mindepth={qt}8{qt} -maxdepth={qt}32 float{qt} -dither={qt}tpdf{qt}"));
  if (effects.empty())
    return XStr();
  // The converter reads the chain from 1 up to the first number it lacks.
  const XListElementValue options(commandSoFar.p != nullptr ? commandSoFar.p : L"", 1);
  int number = 1;
  XStr value;
  while (options.GetValue(OptionName(number).p, value, true) && !value.IsEmpty())
    ++number;
  XStr text;
  for (const XStr& effect : effects) {
    text += XStr::PrintFStatic(L" -%s=\"%s\"", OptionName(number).p, effect.p);
    ++number;
  }
  return text;
}

// What no effect can mend: an encoder whose format is coded at one rate (Opus at 48000 Hz)
// makes files beyond a lower "Frequency" whatever it is handed. The note says so; empty
// when the encoder can keep within the limit.
XStr LimitOutOfReachNote(const XStr& encoder, NTag& settings) {
  const STFormatDescription* format = ModuleRegistry::EncoderFormat(encoder.p);
  const int64_t maxRate = XStr2Number::Str_Int64(settings.GetTag(L"Frequency").p);
  if (format == nullptr || format->CodedRate == 0 || maxRate <= 0 || format->CodedRate <= maxRate)
    return XStr();
  return XStr::PrintFStatic(L" The encoder \"%s\" cannot keep its files within \"Frequency\" %lld Hz: its format "
                            L"is coded at %u Hz whatever rate it is given",
                            encoder.p, static_cast<long long>(maxRate), static_cast<unsigned>(format->CodedRate));
}

// What the encoder made beyond a limit that the effects brought its audio within: an
// encoder may allow only some rates with its settings (mp3 (Lame) at 192 kb/s and more
// writes 32000, 44100 or 48000 Hz and raises a lower rate; no mp3 is below 8000 Hz), and no
// effect makes fewer than 8 bits. Judged on the file written (its depth only in a lossless
// format, as a lossy one keeps none); the note names the limit and not what was made, so a
// run says it once however the files differ. Empty when the file lies within every limit.
XStr LimitMissedNote(const XStr& encoder, NTag& settings, const tWAVEFORMATEX& made) {
  if (made.nChannels == 0)
    return XStr();
  const int64_t maxBits = XStr2Number::Str_Int64(settings.GetTag(L"BitDepth").p);
  const int64_t maxRate = XStr2Number::Str_Int64(settings.GetTag(L"Frequency").p);
  const int64_t maxChannels = XStr2Number::Str_Int64(settings.GetTag(L"Channel").p);
  const STFormatDescription* format = ModuleRegistry::EncoderFormat(encoder.p);
  const bool keepsDepth = format != nullptr && (format->Properties & STFormatDescription::Lossless) != 0;
  const wchar_t* limit = nullptr;
  int64_t value = 0;
  const wchar_t* unit = L"";
  if (maxRate > 0 && made.nSamplesPerSec > maxRate) {
    limit = L"Frequency";
    value = maxRate;
    unit = L" Hz";
  } else if (maxChannels > 0 && made.nChannels > maxChannels) {
    limit = L"Channel";
    value = maxChannels;
    unit = L" channels";
  } else if (keepsDepth && maxBits > 0 && made.wBitsPerSample > maxBits) {
    limit = L"BitDepth";
    value = maxBits;
    unit = L" bits";
  }
  if (limit == nullptr)
    return XStr();
  return XStr::PrintFStatic(L" The encoder \"%s\" cannot keep its files within \"%s\" %lld%s with its settings: "
                            L"they come out beyond it",
                            encoder.p, limit, static_cast<long long>(value), unit);
}

// Album ReplayGain is in the chain: a "ReplayGain" effect whose arguments ask for album
// mode, whatever value they give it.
bool HasAlbumMode(const XStr& dspSettings) {
  const XListElementValue options(dspSettings.p != nullptr ? dspSettings.p : L"", 1);
  XStr value;
  for (int number = 1; options.GetValue(OptionName(number).p, value, false); ++number) {
    value.Replace(L"{qt}", L"\"");
    const int equals = value.FindChar(L'=');
    if (equals == 0)
      continue;
    const XStr name = value.Left(equals - 1);
    const XStr arguments = value.Mid(equals + 1);
    if (XStr::CompareStatic(name.p, L"ReplayGain", 0, true) == 0 && arguments.Find(L"-albummode=", 1, true) != 0)
      return true;
  }
  return false;
}

uint64_t LittleEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// The album a file belongs to is its source folder.
uint64_t FolderKey(const XStr& sourcePath) {
  const XStr folder = XPath::GetFolder(sourcePath);
  std::vector<uint8_t> units(static_cast<size_t>(folder.Length()) * 4);
  for (int i = 0; i < folder.Length(); ++i) {
    const uint32_t unit = static_cast<uint32_t>(folder.p[i]);
    for (int b = 0; b < 4; ++b)
      units[static_cast<size_t>(i) * 4 + b] = static_cast<uint8_t>(unit >> (8 * b));
  }
  uint8_t digest[16];
  XMD5::Digest(digest, units.data(), units.size());
  return LittleEndian64(digest) ^ LittleEndian64(digest + 8);
}

// A module report line without the "  [function]" the report writer appends.
XStr WithoutFunctionName(const XStr& line) {
  XStr text = line;
  if (text.EndsWith(L"]")) {
    const int open = text.FindLast(L"  [");
    if (open != 0)
      text = text.Left(open - 1);
  }
  return text;
}

bool IsUnsupportedFormatLine(const XStr& line) {
  const XStr text = WithoutFunctionName(line);
  return XStr::CompareStatic(text.p, L"Unsupported file format", 23, true) == 0 ||
         text == L"Unable to decode m4a file (no supported audio track found)." ||
         XStr::CompareStatic(text.p, L"Error Cannot Create Wave Decoder (Unknown ACM ID:", 49, false) == 0;
}

// The text lines of UTF-8 bytes (a leading byte-order mark skipped), without line ends.
XStrList SplitTextLines(const void* data, size_t size) {
  XStrList lines;
  const std::string_view bytes(static_cast<const char*>(data), data != nullptr ? size : 0);
  size_t start = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos)
      end = bytes.size();
    size_t stop = end;
    while (stop > start && bytes[stop - 1] == '\r')
      --stop;
    lines.Add(XStr::FromUTF8N(bytes.data() + start, stop - start));
    start = end + 1;
  }
  return lines;
}

// The first bytes of a file, at most kMaxErrorFileBytes.
std::string ReadSmallFile(const XStr& path) {
  XFile file;
  if (!file.OpenReadNoLock(path.p))
    return std::string();
  const int64_t size = file.GetSize();
  if (size <= 0)
    return std::string();
  std::string bytes(std::min<uint64_t>(static_cast<uint64_t>(size), kMaxErrorFileBytes), '\0');
  const int32_t got = file.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), XFile::kFromStart);
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// The first bytes of an open file, at most kMaxErrorFileBytes.
std::string ReadSmallFd(int fd) {
  std::string bytes;
  if (fd <= 0)
    return bytes;
  char block[4096];
  while (bytes.size() < kMaxErrorFileBytes) {
    const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    bytes.append(block, static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(got), kMaxErrorFileBytes - bytes.size())));
  }
  return bytes;
}

bool IsEncoderTagName(const XStr& name) {
  if (XStr::CompareStatic(name.p, L"itun", 4, true) == 0 || XStr::CompareStatic(name.p, L"comment itun", 12, true) == 0)
    return true;
  for (const wchar_t* kept : {L"encoder", L"tool", L"encoding tool", L"codec", L"encoder settings", L"encoded by"})
    if (XStr::CompareStatic(name.p, kept, 0, true) == 0)
      return true;
  return false;
}

// Opens a file's decoder for its tags only; null tags when it has none or cannot be read.
// The tags of a file, and with info its format as its headers give it.
bool ReadFileTags(const XStr& path, NTag& tags, STkVAudioInfo* info = nullptr) {
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(path.p, decoder, STNStdReport::Silent()))
    return false;
  STDecoderOpen open{};
  open.FileName = path.p;
  open.Flags = STDecoderOpen::ReadIDTags;
  if (info != nullptr)
    open.Flags |= STDecoderOpen::FillAudioInfo | STDecoderOpen::HeadersOnly;
  try {
    if (!decoder.Open(&open))
      return false;
  } catch (const std::exception&) {
    return false;
  }
  void* data = open.Tags;
  const uint32_t size = open.TagsSize;
  if (data != nullptr && size != 0)
    tags.FromRawData(data, size);
  if (info != nullptr)
    *info = open.AudioInfo;
  decoder.DestroyInstance();
  return true;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

struct clsEncodePool::Impl {
  struct Worker {
    Impl* Pool = nullptr;
    // Guarded by Pool->SignalMutex.
    Job* CurrentJob = nullptr;
    std::shared_ptr<RunEntry> Entry;
    // The album batch of the current job; 0 for none.
    int32_t BatchID = 0;
    std::condition_variable Assigned;
    // Set while the current job is to be given up (its entry closes, the pool ends);
    // drained when the worker turns idle.
    XEvent Cancel;
    std::atomic<bool> CancelRequested{false};
    XThread Thread;
    // The worker's own copy of the settings of the entry it last worked for (a search
    // moves a collection's current item, so the entry's copy is never searched): made
    // once per entry, not once per job. Touched by the worker thread only.
    NTag Settings;
    uint32_t SettingsEntry = 0;
  };

  // The pool's lock: entries, queues, groups, the worker list and their assignment.
  std::recursive_mutex Lock;
  std::vector<std::shared_ptr<RunEntry>> Entries;
  std::atomic<uint32_t> WantedWorkers{1};
  uint32_t NextEntryID = 1;
  uint32_t LastEntryID = 0;
  Job Placeholder;
  std::vector<std::unique_ptr<Worker>> Workers;
  XNoIdleSleep NoIdleSleep;
  XThread SpawnThread;

  // Wake-ups and worker assignment; taken after Lock, never before it. Workers take only
  // this one.
  std::mutex SignalMutex;
  std::condition_variable SpawnWake;
  bool WakePending = false;
  std::condition_variable WorkerIdle;
  bool Stopping = false;
  // Counts the moves of jobs into a finished queue (taken under Lock, then SignalMutex),
  // so that a collector waiting on FinishedWake sees every one.
  uint64_t FinishedSerial = 0;
  std::condition_variable FinishedWake;
  // The same count, read without a lock by a collector that looks for a result for a
  // moment before it sleeps.
  std::atomic<uint64_t> FinishedMoves{0};

  void NotifyFinished() {
    // Called after the move, under Lock or once it is let go: a collector reads the
    // serial before it lets Lock go, so a move it did not see raises the serial later.
    {
      std::lock_guard<std::mutex> guard(SignalMutex);
      ++FinishedSerial;
    }
    FinishedMoves.fetch_add(1, std::memory_order_release);
    FinishedWake.notify_all();
  }

  // Jobs the run is done with (no file of their own left), deleted by the next worker to
  // finish a job rather than by the run: most of a job's memory (its tags) comes from the
  // worker's allocations, and given back from the run's thread it made that thread queue
  // on the worker's allocator lock for nearly every file. Guarded by Lock.
  std::vector<std::unique_ptr<Job>> Retired;

  // Jobs decided from what the index pass read, without opening their source.
  std::atomic<uint64_t> DecidedFromIndex{0};

  std::mutex ConfigMutex;
  XStr Executable;
  std::atomic<uint32_t> QuitGraceMs{kDefaultQuitGraceMs};

  void Wake() {
    {
      std::lock_guard<std::mutex> guard(SignalMutex);
      WakePending = true;
    }
    SpawnWake.notify_one();
  }

  std::shared_ptr<RunEntry> FindEntry(uint32_t id) {
    for (const auto& entry : Entries)
      if (entry->ID == id)
        return entry;
    return nullptr;
  }

  void SpawnLoop(XEvent* stopEvent);
  void StartMissingWorkers();
  void CollectDoneJobs(std::vector<std::pair<std::shared_ptr<RunEntry>, AlbumGroup*>>& groupsToEnd);
  // Hands queued jobs to idle workers, at most maxAssigned of them.
  void AssignJobs(size_t maxAssigned = SIZE_MAX);
  // Gives the worker the next job by AssignJobs' rules; caller holds Lock and SignalMutex.
  bool AssignNext(Worker& worker);
  void EndGroup(const std::shared_ptr<RunEntry>& entry, AlbumGroup& group);
  void WorkerLoop(Worker& worker);
  void CancelWorker(Worker& worker);

  XStr GetExecutable() {
    std::lock_guard<std::mutex> guard(ConfigMutex);
    return Executable.IsEmpty() ? TransmuterChild::GetExecutable() : Executable;
  }
};

namespace {

// Everything one job needs while it runs on a worker, outside the pool's lock.
class JobRunner {
 public:
  JobRunner(clsEncodePool::Impl& pool, clsEncodePool::Impl::Worker& worker, RunEntry& entry, Job& job)
      : pool_(pool), worker_(worker), entry_(entry), job_(job), settings_(worker.Settings) {
    if (worker.SettingsEntry != entry.ID) {
      worker.Settings.CopyFrom(entry.Settings);
      worker.SettingsEntry = entry.ID;
    }
  }

  void Run();

 private:
  bool Decide(bool& copy, bool& lossless);
  // Copy (true) or convert a source of this format, by the sync's settings.
  bool DecideCopy(const XStr& extension, bool lossless);
  void Convert(bool lossless);
  void Copy();
  // Prepares the tags from the settings; true when they must be written into the output.
  bool PrepareTags();
  // Writes the prepared tags into the output; converted says whether the output is a new
  // encoding (whose own encoder items it keeps) or the source's bytes.
  void WriteTags(bool converted);
  // Runs the converter child on the command file; false when it did not end well, with
  // how it ended in words in *how ("it was ended by signal 9 (Killed)").
  bool RunChild(const XStr& commandFile, XEvent& quit, XStr* how);
  bool Cancelled() const { return worker_.CancelRequested.load(); }

  clsEncodePool::Impl& pool_;
  clsEncodePool::Impl::Worker& worker_;
  RunEntry& entry_;
  Job& job_;
  NTag& settings_;
  XStr error_;
  XStr album_;
  int reportFd_ = 0;
  // The source's size when Decide looked at it; -1 when it did not.
  int64_t sourceSize_ = -1;
};

void JobRunner::Run() {
  // A job reads a few settings for each file it opens; they are looked up once per job.
  XRegistry::SnapshotScope settingsSnapshot;
  bool copy = false;
  bool lossless = false;
  if (Decide(copy, lossless)) {
    if (copy) {
      // A copy whose tags stay as they are is stored from the source itself. Files of an
      // album batch always get their own copy: the batch end may rewrite them.
      if (PrepareTags() || job_.AlbumGroup >= 0) {
        Copy();
        if (error_.IsEmpty())
          WriteTags(false);
      } else {
        job_.StorePath = job_.SourcePath;
        job_.StoreSize = sourceSize_;
      }
    } else {
      Convert(lossless);
      if (error_.IsEmpty() && PrepareTags())
        WriteTags(true);
    }
  }
  // Naming goes by the library's album; the stored file carries the rewritten one.
  if (!album_.IsEmpty())
    job_.Tags.SetTag(L"Album", album_.p);
  if (error_.IsEmpty() && job_.StorePath.IsEmpty())
    job_.StorePath = job_.OutputPath.Path;
  if (reportFd_ > 0)
    ::close(reportFd_);
  job_.ErrorText = error_;
  if (!error_.IsEmpty()) {
    job_.StorePath = XStr();
    job_.StoreSize = -1;
  }
  // The name the run will store the file under, made here beside the storing of the
  // files before it. A batch end may still change an album group's files: those are
  // named by the run.
  if (error_.IsEmpty() && job_.Naming && job_.AlbumGroup < 0) {
    RunNamingValues::Add(job_.Tags, job_.SourcePath, job_.Naming->LibraryFolders, job_.AudioInfo);
    job_.NamedAs = DynamicNaming::Expand(job_.Naming->Template, job_.Tags, nullptr, true);
    job_.NamingAdded = true;
  }
  job_.Naming.reset();
}

bool JobRunner::Decide(bool& copy, bool& lossless) {
  const XStr extension = XPath::GetExtension(job_.SourcePath);
  // The index pass read this file as the decoder would be opened here: while the file has
  // the size and time it had then, its tags and format are taken from there.
  const std::shared_ptr<const STCarriedSource> carried = std::move(job_.Carried);
  if (carried) {
    struct stat st {};
    if (::stat(XNativePath::Encode(job_.SourcePath.p).c_str(), &st) == 0 && carried->Describes(st)) {
      sourceSize_ = static_cast<int64_t>(st.st_size);
      if (!carried->Tags.empty())
        job_.Tags.FromRawData(carried->Tags.data(), static_cast<int64_t>(carried->Tags.size()));
      job_.AudioInfo = carried->AudioInfo;
      lossless = carried->Lossless;
      copy = DecideCopy(extension, lossless);
      ++pool_.DecidedFromIndex;
      return true;
    }
  }
  // The decoder's report lives in memory: a file made and deleted for every job cost
  // more than opening the track itself.
  const int reportFd = static_cast<int>(::syscall(SYS_memfd_create, "orbisync-report", MFD_CLOEXEC));
  if (reportFd > 0)
    reportFd_ = reportFd;
  const STNStdReport report(reportFd_, 0, 0);
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(job_.SourcePath.p, decoder, report)) {
    error_ = XStr::PrintFStatic(L"Unable to find decoder for file %s", job_.SourcePath.p);
    return false;
  }
  STDecoderOpen open{};
  open.FileName = job_.SourcePath.p;
  // The decision needs the format and properties, never decoded audio: a decoder that can
  // tell them from the file's headers does so without setting up its decoding.
  open.Flags = STDecoderOpen::FillAudioInfo | STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps |
               STDecoderOpen::HeadersOnly;
  bool opened = false;
  // A read that failed while the file was opened may have been taken for a tag or a
  // chunk the file lacks: a copy named and tagged from that would be stored as good.
  const uint64_t readFailures = XFile::ReadFailuresOnThread();
  try {
    opened = decoder.Open(&open) != 0;
  } catch (const std::exception&) {
    opened = false;
  }
  if (XFile::ReadFailuresOnThread() != readFailures) {
    error_ = XStr::PrintFStatic(L"Unable to read file: %s", job_.SourcePath.p);
    return false;
  }
  if (!opened) {
    const std::string report = ReadSmallFd(reportFd_);
    if (clsEncodePool::ReportSaysUnsupported(report.data(), report.size())) {
      // A file no decoder understands can still travel as it is when the sync copies
      // its type; it then counts as both lossless and lossy.
      if (clsEncodePool::ChooseConversion(extension.p, settings_, true, true)) {
        job_.AudioInfo = STkVAudioInfo{};
        copy = true;
        return true;
      }
      error_ = XStr::PrintFStatic(L"Unsupported file format: %s", job_.SourcePath.p);
    } else {
      error_ = XStr::PrintFStatic(L"Unable to decode file: %s", job_.SourcePath.p);
    }
    return false;
  }
  NTag properties;
  {
    void* data = open.Properties;
    const uint32_t size = open.PropertiesSize;
    if (data != nullptr && size != 0)
      properties.FromRawData(data, size);
    data = open.Tags;
    const uint32_t tagsSize = open.TagsSize;
    if (data != nullptr && tagsSize != 0)
      job_.Tags.FromRawData(data, tagsSize);
  }
  job_.AudioInfo = open.AudioInfo;
  decoder.DestroyInstance();

  lossless = clsEncodePool::IsSourceLossless(properties);
  copy = DecideCopy(extension, lossless);
  return true;
}

bool JobRunner::DecideCopy(const XStr& extension, bool lossless) {
  const bool allowed = clsEncodePool::ChooseConversion(extension.p, settings_, lossless, !lossless);
  const tWAVEFORMATEX& format = job_.AudioInfo.WFXEx.Format;
  // Missing limits read as 0: every decodable file is then converted.
  const uint64_t maxBits = static_cast<uint64_t>(XStr2Number::Str_Int64(settings_.GetTag(L"BitDepth").p));
  const uint64_t maxRate = static_cast<uint64_t>(XStr2Number::Str_Int64(settings_.GetTag(L"Frequency").p));
  const uint64_t maxChannels = static_cast<uint64_t>(XStr2Number::Str_Int64(settings_.GetTag(L"Channel").p));
  return allowed && format.wBitsPerSample <= maxBits && format.nSamplesPerSec <= maxRate &&
         format.nChannels <= maxChannels;
}

void JobRunner::Copy() {
  const XStr extension = XPath::GetExtension(job_.SourcePath);
  XStr extensionCopy = extension;
  if (!job_.OutputPath.Create("_ob", extensionCopy.GetAnsi()) ||
      !XPath::CopyFile(job_.SourcePath, job_.OutputPath.Path, false)) {
    error_ = XStr::PrintFStatic(L"Error copying '%s' to '%s'", job_.SourcePath.p, job_.OutputPath.Path.p);
  }
}

bool JobRunner::RunChild(const XStr& commandFile, XEvent& quit, XStr* how) {
  const XStr executable = pool_.GetExecutable();
  if (executable.IsEmpty()) {
    *how = L"no converter program is set";
    return false;
  }
  if (Cancelled()) {
    *how = L"the run was cancelled";
    return false;
  }
  XStrList args;
  args.Add(executable);
  args.Add(TransmuterChild::ModeArgument());
  args.Add(XStr(L"-kvcmd=") + commandFile);
  XProcess process;
  // The child's output stream carries its console text and status lines, meant for a
  // parent that reads them; this one does not, and they are no part of the program's own
  // output. Its errors come back through the error file; its standard error stays ours.
  if (!process.Spawn(args, 0, -1, 2)) {
    *how = XStr::PrintFStatic(L"it could not be started (%s)", XStr::FromUTF8(strerror(errno)));
    return false;
  }
  const int pidFd = OpenPidFd(process.ProcessId);
  int exitCode = -1;
  // Waits for the child (reaping it into exitCode) or for the job's cancellation; -1 waits
  // without limit.
  auto waitForChild = [&](int timeoutMs, bool watchCancel) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (process.HasExited(&exitCode))
        return true;
      if (watchCancel && worker_.Cancel.IsSet())
        return false;
      int slice = 25;
      if (timeoutMs >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
          return false;
        slice = static_cast<int>(std::min<long long>(left, 25));
      }
      if (pidFd >= 0) {
        // The pidfd turns readable when the child ends: no polling steps.
        pollfd fds[2] = {{pidFd, POLLIN, 0}, {worker_.Cancel.fd[0], POLLIN, 0}};
        const int count = watchCancel && worker_.Cancel.fd[0] >= 0 ? 2 : 1;
        int wait = -1;
        if (timeoutMs >= 0)
          wait = slice;
        ::poll(fds, static_cast<nfds_t>(count), wait);
      } else if (watchCancel && worker_.Cancel.fd[0] >= 0) {
        worker_.Cancel.Wait(slice);
      } else {
        XSys::SleepMs(static_cast<uint32_t>(slice));
      }
    }
  };
  if (!waitForChild(-1, true)) {
    // Given up: the converter gets its quit event and a grace period, then is killed.
    quit.Set();
    if (!waitForChild(static_cast<int>(pool_.QuitGraceMs.load()), false) && process.ProcessId != 0)
      ::kill(process.ProcessId, SIGKILL);
    process.WaitForExit(-1, &exitCode);
    if (pidFd >= 0)
      ::close(pidFd);
    *how = L"it was stopped (the job was cancelled)";
    return false;
  }
  if (pidFd >= 0)
    ::close(pidFd);
  if (process.EndSignal != 0)
    *how = XStr::PrintFStatic(L"it was ended by signal %d (%s)", process.EndSignal,
                              XStr::FromUTF8(strsignal(process.EndSignal)));
  else if (exitCode < 0)
    *how = L"it ended without an exit status";
  else if (exitCode != 0)
    *how = XStr::PrintFStatic(L"it exited with status %d without saying why", exitCode);
  return exitCode == 0 && process.EndSignal == 0;
}

void JobRunner::Convert(bool lossless) {
  const int32_t batchID = worker_.BatchID;

  XStr encoder = settings_.GetTag(L"LossyEnc");
  XStr encoderArguments = settings_.GetTag(L"LossyEncSettings");
  const XStr losslessEncoder = settings_.GetTag(L"LosslessEnc");
  if (lossless && !losslessEncoder.IsEmpty()) {
    encoder = losslessEncoder;
    encoderArguments = settings_.GetTag(L"LosslessEncSettings");
  }
  XStr outputExtension = ModuleRegistry::GetEncoderExtension(encoder.p);
  // The stored file is named by this extension: without one it would be stored under a
  // bare name that no player takes for audio, and the next run would find it in place.
  if (outputExtension.IsEmpty()) {
    error_ = L"Error the encoder \"";
    error_ += encoder;
    error_ += L"\" names no extension for its files (an unknown encoder, or its definitions file \"encoder.txt\" "
              L"is not beside the converter program)  for source file: ";
    error_ += job_.SourcePath;
    return;
  }
  if (!job_.OutputPath.Create("_ob", outputExtension.GetAnsi())) {
    error_ = L"Error writing to temp file";
    return;
  }
  job_.LimitNote = LimitOutOfReachNote(encoder, settings_);

  // Event names the converter opens as FIFOs; a name still in use moves on to the next.
  const uint32_t tick = XSys::TickCountMs();
  auto makeEvent = [&](XEvent& event, const wchar_t* prefix, XStr& name) {
    for (int n = 0; n < kMaxEventNameTries; ++n) {
      const int32_t number = static_cast<int32_t>(tick + static_cast<uint32_t>(n));
      name = XStr(prefix) + XStr2Number::Int64_Str(number);
      if (event.CreateNew(name.p))
        return true;
    }
    name = XStr();
    return false;
  };
  XEvent quit;
  XEvent watch;
  XStr quitName;
  XStr watchName;
  XTempFile errorFile;
  XTempFile commandFile;
  auto cleanUp = [&]() {
    commandFile.Delete();
    errorFile.Delete();
    quit.Close();
    watch.Close();
    if (!quitName.IsEmpty())
      XEvent::DeleteNamed(quitName.p);
    if (!watchName.IsEmpty())
      XEvent::DeleteNamed(watchName.p);
  };
  if (!makeEvent(quit, L"kvevt-cancel-", quitName) || !makeEvent(watch, L"kvevt-watch-", watchName) ||
      !errorFile.Create(nullptr, ".tmp") || !commandFile.Create("KVT", ".tmp")) {
    cleanUp();
    error_ = L"Error writing to temp file";
    return;
  }

  // Every value is quoted the way the converter's tokeniser reads it back, so no file
  // name can end its value early and add options of its own.
  XStr command;
  TransmuterChild::AppendOption(command, L"infile", job_.SourcePath.p);
  TransmuterChild::AppendOption(command, L"outfile", job_.OutputPath.Path.p);
  TransmuterChild::AppendOption(command, L"convert_to", encoder.p);
  TransmuterChild::AppendOption(command, L"evtquit", quitName.p);
  TransmuterChild::AppendOption(command, L"evtwatchdog", watchName.p);
  TransmuterChild::AppendOption(command, L"errorfile", errorFile.Path.p);
  if (batchID != 0)
    TransmuterChild::AppendOption(command, L"batchid", XStr2Number::Int64_Str(batchID).p);
  TransmuterChild::AppendOption(command, L"priority", L"low");
  // The conversion's arguments as the settings views make them: the encoder argument
  // text, a blank, and the effect chain's "dspeffect" elements. The converter's own
  // options come first, so neither text can replace one of them (the first of a name
  // counts).
  command.AppendChar(L' ');
  command += encoderArguments;
  if (!encoderArguments.IsEmpty())
    command.AppendChar(L' ');
  command += entry_.DSPSettings;
  command += LimitEffects(command, settings_, job_.AudioInfo.WFXEx.Format);

  if (!TransmuterChild::WriteCommandFile(commandFile.Path.p, command.p)) {
    cleanUp();
    error_ = L"Error writing to temp file";
    return;
  }
  XStr how;
  const bool exitedWell = RunChild(commandFile.Path, quit, &how);

  const std::string errorBytes = ReadSmallFile(errorFile.Path);
  error_ = clsEncodePool::ErrorTextFromBytes(errorBytes.data(), errorBytes.size());
  cleanUp();
  // A converter that crashed, was killed or failed without a word, or left nothing
  // behind, has not made a file worth storing.
  if (error_.IsEmpty() && !exitedWell)
    error_ = XStr::PrintFStatic(L"Error running Transmuter: %s", how);
  if (error_.IsEmpty() && XPath::GetFileSize(job_.OutputPath.Path) <= 0)
    error_ = L"Error running Transmuter: the output file is empty";
  if (!error_.IsEmpty()) {
    error_ += L"  for source file: ";
    error_ += job_.SourcePath;
    return;
  }

  // The gain values the effects measured travel with the job's tags.
  NTag written;
  STkVAudioInfo made{};
  ReadFileTags(job_.OutputPath.Path, written, &made);
  if (job_.LimitNote.IsEmpty())
    job_.LimitNote = LimitMissedNote(encoder, settings_, made.WFXEx.Format);
  for (const wchar_t* name : {L"replaygain_track_gain", L"replaygain_track_peak", L"replaygain_album_gain",
                              L"replaygain_album_peak", L"iTunNORM"}) {
    job_.Tags.DeleteTag(name);
    for (int64_t i = 0; i < written.Count(); ++i) {
      const STInternalTag* item = written.GetAt(i);
      if (item != nullptr && XStr::CompareStatic(item->Name.p, name, 0, true) == 0)
        job_.Tags.AddTagItem(*item);
    }
  }
}

bool JobRunner::PrepareTags() {
  album_ = job_.Tags.GetTag(L"Album");
  return clsEncodePool::RewriteTags(job_.Tags, settings_, job_.SourcePath.p, job_.FolderFlags, job_.FolderName.p,
                                    job_.ArtBytes, &job_.ArtNote);
}

void JobRunner::WriteTags(bool converted) {
  const XStr& output = job_.OutputPath.Path;
  // A copy of a file no decoder understands travels as it is: nothing can tag it.
  const bool undecodable = job_.AudioInfo.WFXEx.Format.nChannels == 0;
  clkVDecoder writer;
  if (!clkVDecoder::LoadForFile(output.p, writer, STNStdReport::Silent())) {
    if (!undecodable)
      error_ = XStr::PrintFStatic(L"Unable to write tags to %s  for source file: %s", output.p, job_.SourcePath.p);
  } else if (!undecodable) {
    // A new encoding describes itself: its encoder items take the place of the source's
    // items of those names. A copy's encoder items are the source's own, which the
    // prepared tags already hold; adding them again stored each one twice.
    if (converted) {
      NTag outputTags;
      ReadFileTags(output, outputTags);
      NTag encoderItems;
      for (int64_t i = 0; i < outputTags.Count(); ++i) {
        const STInternalTag* item = outputTags.GetAt(i);
        if (item != nullptr && IsEncoderTagName(item->Name))
          encoderItems.AddTagItem(*item);
      }
      for (int64_t i = 0; i < encoderItems.Count(); ++i)
        job_.Tags.DeleteTag(encoderItems.GetAt(i)->Name.p);
      for (int64_t i = 0; i < encoderItems.Count(); ++i)
        job_.Tags.AddTagItem(*encoderItems.GetAt(i));
    }
    writer.DeleteATag(output.p, nullptr);
    if (job_.Tags.Count() > 0) {
      XMemBuffer blob;
      bool written = false;
      if (job_.Tags.ToRawData(blob)) {
        for (int attempt = 0; attempt < kTagWriteTries && !written; ++attempt) {
          if (attempt > 0 && worker_.Cancel.Wait(kTagWriteRetryMs))
            break;
          STModuleValue value{};
          value.Text1 = output.p;
          value.Data = blob.data;
          value.Choice = static_cast<int32_t>(blob.size);
          written = writer.Set(L"IDTags", &value) != 0;
        }
      }
      // An untagged file must not pass for a finished one.
      if (!written)
        error_ = XStr::PrintFStatic(L"Unable to write tags to %s  for source file: %s", output.p, job_.SourcePath.p);
    }
  }
}

}  // namespace

void clsEncodePool::Impl::WorkerLoop(Worker& worker) {
  XThread::SetCurrentThreadName(L"\"Orbisync Encoder Thread\"");
  // A worker is batch work: woken by the storing thread (a job handed to it, the pool's
  // lock let go), it waits for a processor of its own rather than taking that thread's,
  // which on a busy machine cost the storing a switch away and back for every few files.
  // The converters it starts inherit this; they run at low priority anyway.
  sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  for (;;) {
    Job* job = nullptr;
    std::shared_ptr<RunEntry> entry;
    {
      std::unique_lock<std::mutex> guard(SignalMutex);
      worker.Assigned.wait(guard, [&] { return worker.CurrentJob != nullptr || Stopping; });
      if (worker.CurrentJob == nullptr)
        return;
      job = worker.CurrentJob;
      entry = worker.Entry;
    }
    try {
      JobRunner(*this, worker, *entry, *job).Run();
    } catch (const std::exception& e) {
      job->ErrorText = XStr(L"Error: ") + XStr(e.what(), true) + L"  for source file: " + job->SourcePath;
    }
    // The error text is final before the flag says so.
    job->Done.store(true, std::memory_order_release);
    // Deleted once both locks are let go.
    std::vector<std::unique_ptr<Job>> retired;
    if (job->AlbumGroup < 0) {
      // The worker hands its result on and takes its next job itself, by the spawn
      // thread's own rules: going through the spawn thread cost two thread wake-ups per
      // file, and waking another worker for it while this one went to sleep cost one.
      // Album groups, whose end runs a conversion, stay with the spawn thread.
      // The collector is woken once the pool's lock is let go: woken while this thread
      // still held it, it went straight back to sleep on the lock.
      bool moved = false;
      {
        std::lock_guard<std::recursive_mutex> pool(Lock);
        retired.swap(Retired);
        size_t finished = kMaxFinishedWaiting;
        if (!entry->Closing) {
          auto& running = entry->Running;
          for (size_t i = 0; i < running.size(); ++i) {
            if (entry->Jobs[static_cast<size_t>(running[i])].Made.get() != job)
              continue;
            entry->Finished.push_back(running[i]);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            moved = true;
            break;
          }
          finished = entry->Finished.size();
        }
        bool next = false;
        {
          std::lock_guard<std::mutex> guard(SignalMutex);
          worker.CurrentJob = nullptr;
          worker.Entry.reset();
          // The event is set only with the flag, both under SignalMutex: an empty one
          // is not polled (a system call per file).
          if (worker.CancelRequested.exchange(false))
            worker.Cancel.Drain();
          size_t position = 0;
          while (position < Workers.size() && Workers[position].get() != &worker)
            ++position;
          if (!Stopping && position < WantedWorkers.load())
            next = AssignNext(worker);
        }
        // Other idle workers are woken only when the storing found no finished job waiting
        // (slow jobs, conversions): with this one's result it has at most one.
        if (!next || finished <= 1)
          AssignJobs();
      }
      if (moved)
        NotifyFinished();
    } else {
      {
        std::lock_guard<std::mutex> guard(SignalMutex);
        worker.CurrentJob = nullptr;
        worker.Entry.reset();
        if (worker.CancelRequested.exchange(false))
          worker.Cancel.Drain();
        WakePending = true;
      }
      SpawnWake.notify_one();
    }
    entry.reset();
    WorkerIdle.notify_all();
  }
}

void clsEncodePool::Impl::CancelWorker(Worker& worker) {
  // Caller holds SignalMutex.
  worker.CancelRequested = true;
  worker.Cancel.Set();
}

void clsEncodePool::Impl::StartMissingWorkers() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  std::lock_guard<std::mutex> signal(SignalMutex);
  while (Workers.size() < WantedWorkers.load()) {
    auto worker = std::make_unique<Worker>();
    worker->Pool = this;
    Worker* raw = worker.get();
    Workers.push_back(std::move(worker));
    raw->Thread.Start(&clsEncodePool::EncoderThread, raw);
  }
}

void clsEncodePool::Impl::CollectDoneJobs(std::vector<std::pair<std::shared_ptr<RunEntry>, AlbumGroup*>>& groupsToEnd) {
  bool moved = false;
  for (const auto& entry : Entries) {
    if (entry->Closing)
      continue;
    for (size_t i = entry->Running.size(); i-- > 0;) {
      const int32_t index = entry->Running[i];
      Job& job = *entry->Jobs[static_cast<size_t>(index)].Made;
      if (!job.Done.load(std::memory_order_acquire))
        continue;
      entry->Running.erase(entry->Running.begin() + static_cast<std::ptrdiff_t>(i));
      if (job.AlbumGroup < 0) {
        entry->Finished.push_back(index);
        moved = true;
        continue;
      }
      AlbumGroup& group = *entry->Groups[static_cast<size_t>(job.AlbumGroup)];
      STBatchFile result;
      result.In = job.SourcePath;
      result.Out = job.OutputPath.Path;
      result.Failed = !job.ErrorText.IsEmpty();
      group.Results.push_back(std::move(result));
      group.Finished.push_back(index);
      if (static_cast<int32_t>(group.Finished.size()) >= group.Total && !group.Ending) {
        group.Ending = true;
        groupsToEnd.emplace_back(entry, &group);
      }
    }
  }
  if (moved)
    NotifyFinished();
}

void clsEncodePool::Impl::EndGroup(const std::shared_ptr<RunEntry>& entry, AlbumGroup& group) {
  // The batch end may rewrite every file of the album: it runs outside the pool's lock,
  // on this entry's data alone, which no worker touches any more.
  SendBatchEndConversion(group.Batch, entry->DSPSettings.p, group.Results);
  std::lock_guard<std::recursive_mutex> guard(Lock);
  for (int32_t index : group.Finished)
    entry->Finished.push_back(index);
  group.Ending = false;
  NotifyFinished();
}

bool clsEncodePool::Impl::AssignNext(Worker& worker) {
  if (worker.CurrentJob != nullptr || Entries.empty())
    return false;
  // Rotation over the entries, beginning after the one that got the last job.
  size_t start = 0;
  for (size_t e = 0; e < Entries.size(); ++e)
    if (Entries[e]->ID == LastEntryID)
      start = e + 1;
  std::shared_ptr<RunEntry> chosen;
  for (size_t k = 0; k < Entries.size(); ++k) {
    const auto& entry = Entries[(start + k) % Entries.size()];
    if (!entry->Closing && !entry->Queued.empty() && entry->Finished.size() < kMaxFinishedWaiting) {
      chosen = entry;
      break;
    }
  }
  if (!chosen)
    return false;
  const int32_t index = chosen->Queued.front();
  chosen->Queued.pop_front();
  chosen->Running.push_back(index);
  JobSlot& slot = chosen->Jobs[static_cast<size_t>(index)];
  slot.Made = std::make_unique<Job>();
  Job& job = *slot.Made;
  const std::unique_ptr<QueuedSource> source = std::move(slot.Source);
  job.EntryID = chosen->ID;
  job.SourcePath = source->SourcePath.c_str();
  job.FolderFlags = source->FolderFlags;
  job.FolderName = chosen->FolderNames[source->FolderName];
  job.FileHash = source->FileHash;
  job.FileDate = source->FileDate;
  job.Carried = std::move(source->Carried);
  job.Naming = std::move(source->Naming);
  job.AlbumGroup = slot.AlbumGroup;
  worker.BatchID = 0;
  if (job.AlbumGroup >= 0) {
    AlbumGroup& group = *chosen->Groups[static_cast<size_t>(job.AlbumGroup)];
    if (group.Started == 0)
      group.Batch.CreateUnique();
    ++group.Started;
    worker.BatchID = group.Batch.Number;
  }
  LastEntryID = chosen->ID;
  worker.CurrentJob = &job;
  worker.Entry = chosen;
  return true;
}

void clsEncodePool::Impl::AssignJobs(size_t maxAssigned) {
  const uint32_t wanted = WantedWorkers.load();
  // Workers are woken once SignalMutex is let go: woken under it, a worker went straight
  // back to sleep on it. Workers live as long as the pool.
  std::array<Worker*, 8> woken{};
  size_t count = 0;
  auto wake = [&] {
    for (size_t k = 0; k < count; ++k)
      woken[k]->Assigned.notify_one();
    count = 0;
  };
  {
    std::lock_guard<std::mutex> signal(SignalMutex);
    size_t assigned = 0;
    for (size_t w = 0; w < Workers.size() && w < wanted && assigned < maxAssigned; ++w) {
      Worker& worker = *Workers[w];
      if (worker.CurrentJob != nullptr)
        continue;
      if (!AssignNext(worker))
        break;
      ++assigned;
      if (count < woken.size())
        woken[count++] = &worker;
      else
        worker.Assigned.notify_one();
    }
  }
  wake();
}

void clsEncodePool::Impl::SpawnLoop(XEvent* stopEvent) {
  XThread::SetCurrentThreadName(L"\"Orbisync Spawn Encoders Thread\"");
  while (!stopEvent->IsSet()) {
    StartMissingWorkers();
    std::vector<std::pair<std::shared_ptr<RunEntry>, AlbumGroup*>> groupsToEnd;
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      CollectDoneJobs(groupsToEnd);
      AssignJobs();
    }
    for (auto& [entry, group] : groupsToEnd)
      EndGroup(entry, *group);
    if (!groupsToEnd.empty())
      continue;
    std::unique_lock<std::mutex> signal(SignalMutex);
    SpawnWake.wait_for(signal, std::chrono::milliseconds(kSpawnSafetyWakeMs),
                       [&] { return WakePending || Stopping; });
    WakePending = false;
    if (Stopping)
      break;
  }
}

void clsEncodePool::SpawnEncodersThread(XEvent* stopEvent, void* userData) {
  static_cast<Impl*>(userData)->SpawnLoop(stopEvent);
}

void clsEncodePool::EncoderThread(XEvent* /*stopEvent*/, void* userData) {
  auto* worker = static_cast<Impl::Worker*>(userData);
  worker->Pool->WorkerLoop(*worker);
}

clsEncodePool::clsEncodePool() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->SpawnThread.Start(&clsEncodePool::SpawnEncodersThread, impl);
}

clsEncodePool::~clsEncodePool() {
  {
    std::lock_guard<std::mutex> signal(impl_->SignalMutex);
    impl_->Stopping = true;
  }
  impl_->SpawnWake.notify_all();
  impl_->FinishedWake.notify_all();
  impl_->SpawnThread.Join();
  {
    std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
    std::lock_guard<std::mutex> signal(impl_->SignalMutex);
    // Results nobody will collect: running converters are asked to quit.
    for (auto& worker : impl_->Workers) {
      if (worker->CurrentJob != nullptr)
        impl_->CancelWorker(*worker);
      worker->Assigned.notify_all();
    }
  }
  for (auto& worker : impl_->Workers)
    worker->Thread.Join();
  impl_->NoIdleSleep.SetActive(false);
  impl_->Entries.clear();
}

void clsEncodePool::SetWantedWorkers(uint32_t count) {
  impl_->WantedWorkers = std::max<uint32_t>(count, 1);
  impl_->Wake();
}

uint32_t clsEncodePool::GetWantedWorkers() const { return impl_->WantedWorkers.load(); }

uint64_t clsEncodePool::DecisionsFromIndex() const { return impl_->DecidedFromIndex.load(); }

void clsEncodePool::SetTransmuterExecutable(const XStr& path) {
  {
    std::lock_guard<std::mutex> guard(impl_->ConfigMutex);
    impl_->Executable = path;
  }
  // What this process asks of an encoder module (the extension of its files) comes from
  // the module data the converter itself reads: the definitions of the command-line
  // encoders beside that program, in the folder the program finds as its own (its links
  // resolved, as the system names a running program). A program that cannot be resolved
  // leaves the modules to this executable's folder.
  XStr folder;
  if (!path.IsEmpty()) {
    if (char* real = ::realpath(XNativePath::Encode(path.p).c_str(), nullptr)) {
      folder = XPath::GetFolder(XNativePath::Decode(real));
      std::free(real);
    }
  }
  ModuleRegistry::SetProgramFolder(folder);
}

void clsEncodePool::SetQuitGracePeriod(uint32_t milliseconds) { impl_->QuitGraceMs = milliseconds; }

uint32_t clsEncodePool::OpenRunEntry(const NTag& settings) {
  // The tag writes of the jobs read the tag defaults (which kinds a new MP3 tag gets, and
  // its text encoding). Installed only by the converters otherwise, they would reach this
  // process whenever the first converter of a fresh set-up happened to write them, and the
  // files of one run would get different tags.
  KVUtil::InstallDefaultSettings();
  std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
  auto entry = std::make_shared<RunEntry>(settings);
  entry->ID = impl_->NextEntryID++;
  if (impl_->NextEntryID == 0)
    impl_->NextEntryID = 1;
  impl_->Entries.push_back(entry);
  impl_->NoIdleSleep.SetActive(true);
  return entry->ID;
}

void clsEncodePool::AddJobs(uint32_t entryID, const std::vector<STEncodeJobRequest>& requests) {
  {
    std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
    const std::shared_ptr<RunEntry> entry = impl_->FindEntry(entryID);
    if (!entry || entry->Closing)
      return;
    auto addJob = [&](const STEncodeJobRequest& request, int32_t group) {
      auto& names = entry->FolderNames;
      if (names.empty() || !(names.back() == request.FolderName))
        names.push_back(request.FolderName);
      JobSlot& slot = entry->Jobs.emplace_back();
      slot.Source = std::make_unique<QueuedSource>();
      QueuedSource& job = *slot.Source;
      job.SourcePath = request.SourcePath.p != nullptr ? request.SourcePath.p : L"";
      job.FolderFlags = request.FolderFlags;
      job.FolderName = static_cast<uint32_t>(names.size() - 1);
      job.FileHash = request.FileHash;
      job.FileDate = request.FileDate;
      job.Carried = request.Carried;
      job.Naming = request.Naming;
      slot.AlbumGroup = group;
      entry->Queued.push_back(static_cast<int32_t>(entry->Jobs.size() - 1));
      if (group >= 0)
        ++entry->Groups[static_cast<size_t>(group)]->Total;
    };
    if (!entry->AlbumMode) {
      for (const STEncodeJobRequest& request : requests)
        addJob(request, -1);
    } else {
      // Each source folder is one album: its files are converted as one batch.
      std::vector<std::pair<uint64_t, size_t>> keys;
      keys.reserve(requests.size());
      for (size_t i = 0; i < requests.size(); ++i)
        keys.emplace_back(FolderKey(requests[i].SourcePath), i);
      std::stable_sort(keys.begin(), keys.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      int32_t group = -1;
      for (size_t k = 0; k < keys.size(); ++k) {
        if (k == 0 || keys[k].first != keys[k - 1].first) {
          entry->Groups.push_back(std::make_unique<AlbumGroup>());
          group = static_cast<int32_t>(entry->Groups.size() - 1);
        }
        addJob(requests[keys[k].second], group);
      }
    }
  }
  impl_->Wake();
}

clsEncodePool::Job* clsEncodePool::NextFinishedJob(uint32_t entryID, bool& noMore) {
  Job* result = &impl_->Placeholder;
  {
    std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
    const std::shared_ptr<RunEntry> entry = impl_->FindEntry(entryID);
    bool groupEnding = false;
    if (entry)
      for (const auto& group : entry->Groups)
        groupEnding = groupEnding || group->Ending;
    if (entry && entry->Handed >= 0) {
      // The run is done with the job it had: one without a file of its own (a copy
      // stored from its source, a failure) goes now; one whose output a stored copy may
      // still be read from stays until the entry closes.
      std::unique_ptr<Job>& handed = entry->Jobs[static_cast<size_t>(entry->Handed)].Made;
      if (handed && handed->OutputPath.Path.IsEmpty())
        impl_->Retired.push_back(std::move(handed));
      entry->Handed = -1;
    }
    noMore = !entry || (entry->Queued.empty() && entry->Running.empty() && entry->Finished.empty() && !groupEnding);
    if (noMore || entry->Finished.empty())
      return result;
    const int32_t index = entry->Finished.front();
    entry->Finished.pop_front();
    result = entry->Jobs[static_cast<size_t>(index)].Made.get();
    entry->Handed = index;
    // A slot below the look-ahead limit may let the entry take new work: an idle worker
    // gets it here (waking the spawn thread for it cost a thread wake-up per file). A
    // running worker takes the next job itself; an idle one is woken by any fetch that
    // leaves room (see kWakeAtFinished), one per fetch.
    if (entry->Finished.size() <= kWakeAtFinished)
      impl_->AssignJobs(1);
  }
  return result;
}

clsEncodePool::EntryCounts clsEncodePool::CountJobs(uint32_t entryID) {
  std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
  EntryCounts counts;
  if (const std::shared_ptr<RunEntry> entry = impl_->FindEntry(entryID)) {
    counts.Queued = entry->Queued.size();
    counts.Running = entry->Running.size();
    counts.Finished = entry->Finished.size();
  }
  return counts;
}

bool clsEncodePool::WaitForFinishedJob(uint32_t entryID, uint32_t timeoutMs) {
  std::unique_lock<std::recursive_mutex> guard(impl_->Lock);
  auto ready = [&] {
    const std::shared_ptr<RunEntry> entry = impl_->FindEntry(entryID);
    if (!entry || !entry->Finished.empty())
      return true;
    for (const auto& group : entry->Groups)
      if (group->Ending)
        return false;
    return entry->Queued.empty() && entry->Running.empty();
  };
  if (ready())
    return true;
  {
    // A copy's job takes some tens of microseconds: the collector looks for its result
    // for about as long before it sleeps, since a thread put to sleep and woken again
    // took longer than that to run (on a virtual machine, a halted processor is woken).
    const uint64_t seen = impl_->FinishedMoves.load(std::memory_order_acquire);
    guard.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kCollectSpinUs);
    bool moved = false;
    while (!moved && std::chrono::steady_clock::now() < until) {
      for (int k = 0; k < 64 && !moved; ++k) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        moved = impl_->FinishedMoves.load(std::memory_order_acquire) != seen;
      }
    }
    guard.lock();
    if (ready())
      return true;
  }
  std::unique_lock<std::mutex> signal(impl_->SignalMutex);
  const uint64_t serial = impl_->FinishedSerial;
  // Lock is let go only now: a move into a finished queue after the check above raises
  // the serial, which this wait then sees.
  guard.unlock();
  impl_->FinishedWake.wait_for(signal, std::chrono::milliseconds(timeoutMs),
                               [&] { return impl_->FinishedSerial != serial || impl_->Stopping; });
  signal.unlock();
  guard.lock();
  return ready();
}

void clsEncodePool::CloseRunEntry(uint32_t entryID) {
  std::shared_ptr<RunEntry> entry;
  {
    std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
    entry = impl_->FindEntry(entryID);
    if (!entry)
      return;
    entry->Closing = true;
    std::lock_guard<std::mutex> signal(impl_->SignalMutex);
    for (auto& worker : impl_->Workers)
      if (worker->Entry == entry)
        impl_->CancelWorker(*worker);
  }
  // The pool's lock is free while the workers give their jobs up: a converter that
  // ignores its quit event is killed after the grace period, so this wait ends.
  {
    std::unique_lock<std::mutex> signal(impl_->SignalMutex);
    impl_->WorkerIdle.wait(signal, [&] {
      for (auto& worker : impl_->Workers)
        if (worker->Entry == entry)
          return false;
      return true;
    });
  }
  {
    std::lock_guard<std::recursive_mutex> guard(impl_->Lock);
    auto& entries = impl_->Entries;
    entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
    impl_->NoIdleSleep.SetActive(false);
  }
  // A batch end still running holds the entry; its files go with the last holder.
  entry.reset();
  impl_->Wake();
}

bool clsEncodePool::ChooseConversion(const wchar_t* extension, NTag& settings, bool sourceIsLossless,
                                     bool sourceIsLossy) {
  XStr wanted(extension != nullptr ? extension : L"");
  if (XStr::CompareStatic(wanted.p, L".mp4", 0, true) == 0)
    wanted = L".m4a";
  const XStrList entries = SyncExtensionList::Entries(settings.GetTag(L"Copy1To1").p);
  for (int64_t i = 0; i < entries.Count(); ++i) {
    XStr item(entries.GetText(i));
    bool applies = true;
    if (item.Find(L"LOSSLESS") != 0) {
      item.Replace(L"LOSSLESS", L"");
      applies = sourceIsLossless;
    } else if (item.Find(L"LOSSY") != 0) {
      item.Replace(L"LOSSY", L"");
      applies = sourceIsLossy;
    }
    if (applies && XStr::CompareStatic(item.p, wanted.p, 0, true) == 0)
      return true;
  }
  return false;
}

bool clsEncodePool::IsSourceLossless(NTag& properties) {
  const XStr quality = properties.GetTag(L"Audio Quality");
  return quality.Find(L"perfect", 1, true) != 0 || quality.Find(L"lossless", 1, true) != 0;
}

bool clsEncodePool::HasAlbumReplayGain(const wchar_t* dspSettings) {
  return HasAlbumMode(XStr(dspSettings != nullptr ? dspSettings : L""));
}

XStr clsEncodePool::ErrorTextFromBytes(const void* bytes, size_t size) {
  const XStrList lines = SplitTextLines(bytes, size);
  XStrList kept;
  for (int64_t i = 0; i < lines.Count(); ++i)
    if (*lines.GetText(i) != 0)
      kept.Add(lines.GetText(i));
  return kept.Join(L"\r\n");
}

bool clsEncodePool::ReportSaysUnsupported(const void* bytes, size_t size) {
  const XStrList lines = SplitTextLines(bytes, size);
  for (int64_t i = 0; i < lines.Count(); ++i)
    if (IsUnsupportedFormatLine(XStr(lines.GetText(i))))
      return true;
  return false;
}
