#include "sync/clsLibraryIndexer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "foundation/containers/Gallop.h"
#include "foundation/containers/RadixSort.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncDB.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

namespace {

constexpr uint64_t kFileTimeEpochSeconds = 11644473600ull;
// A scan takes folders from its queue in batches of at most this many folders (each open
// until the batch is done) and entries: enough to keep the helper threads busy between
// two hand-offs. A folder of more entries is listed over several batches, so that what a
// batch holds stays bounded however many files one folder has.
constexpr size_t kBatchFolders = 64;
constexpr size_t kBatchEntries = 4096;
// Files picked ahead of the slice whose records are being made, for the tag readers to
// read meanwhile: enough to keep them busy, few enough that a batch's files are not all
// held at once.
constexpr size_t kReadAhead = clsLibraryIndexer::kSliceEntries;

std::function<bool(size_t)>& SliceHook() {
  static std::function<bool(size_t)> hook;
  return hook;
}

// A path hash as an unsigned number that orders as (list, hash) do: the sign bit flipped
// (signed order becomes unsigned order; the low bits stay), then turned right by 4 bits,
// which puts the list's bits on top.
uint64_t ListOrderKey(int64_t hash) { return std::rotr(SignedKey(hash), 4); }

uint64_t FileTimeOf(const struct stat& st) {
  return (static_cast<uint64_t>(st.st_mtim.tv_sec) + kFileTimeEpochSeconds) * 10000000ull +
         static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
}

int OpenRecordFile(const wchar_t* name) {
  XStr path = XPath::GetProgramDataFile(name);
  const int fd = ::open(XNativePath::Encode(path.p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (XSpawnGate::Lock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> ReadAll(int fd) {
  std::vector<uint8_t> bytes;
  if (fd < 0) return bytes;
  uint8_t chunk[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    at += n;
  }
  return bytes;
}

// Calls take(record) for each whole record of the file, read in pieces through one small
// buffer (the index of a large library is megabytes read at every start: a buffer of its
// size would be memory to fault in, fill and give back for one copy); returns how many
// records the file holds.
template <class Take>
size_t ReadFileRecords(int fd, Take take) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(STFileInDB))) return 0;
  const size_t wanted = static_cast<size_t>(st.st_size) / sizeof(STFileInDB);
  constexpr size_t kPiece = 182;  // records: 64 KB
  const auto piece = std::make_unique_for_overwrite<STFileInDB[]>(kPiece);
  auto* bytes = reinterpret_cast<uint8_t*>(piece.get());
  size_t done = 0;
  while (done < wanted) {
    const size_t size = std::min(kPiece, wanted - done) * sizeof(STFileInDB);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(done * sizeof(STFileInDB) + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < got / sizeof(STFileInDB); ++i) take(piece[i]);
    done += got / sizeof(STFileInDB);
    if (got < size) break;
  }
  return wanted;
}

// Writes the parts one after another as the file's whole content.
bool RewriteRecordParts(int fd, const std::vector<std::pair<const void*, size_t>>& parts) {
  if (fd < 0) return false;
  if (::ftruncate(fd, 0) != 0) return false;
  off_t at = 0;
  for (const auto& [data, size] : parts) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t count = size;
    while (count > 0) {
      const ssize_t n = ::pwrite(fd, p, count, at);
      if (n <= 0) return false;
      p += n;
      at += n;
      count -= static_cast<size_t>(n);
    }
  }
  return true;
}

bool RewriteRecords(int fd, const void* data, size_t count) { return RewriteRecordParts(fd, {{data, count}}); }

// Keys are read by value: the records are packed, and a 20-byte record's hash need not
// lie on an 8-byte boundary.
inline int64_t KeyOf(const STFileInDB& r) { return r.PathHash; }
inline int64_t KeyOf(const STMetaInDB& r) { return r.Hash; }

template <class Record>
void SortUnique(std::vector<Record>& records) {
  auto less = [](const Record& a, const Record& b) { return KeyOf(a) < KeyOf(b); };
  auto same = [](const Record& a, const Record& b) { return KeyOf(a) == KeyOf(b); };
  if (std::is_sorted(records.begin(), records.end(), less) &&
      std::adjacent_find(records.begin(), records.end(), same) == records.end())
    return;
  // Written sorted by this program; a damaged or foreign file is put in order here, so
  // binary searches stay correct and no hash is held twice.
  std::stable_sort(records.begin(), records.end(), less);
  records.erase(std::unique(records.begin(), records.end(), same), records.end());
}

template <class Record>
Record* FindIn(std::vector<Record>& records, int64_t hash) {
  auto at = std::lower_bound(records.begin(), records.end(), hash,
                             [](const Record& r, int64_t h) { return KeyOf(r) < h; });
  return at != records.end() && KeyOf(*at) == hash ? &*at : nullptr;
}

// Why a folder could not be listed, in words for the logs: they follow "could not be
// read" in the summary ("... could not be read (Input/output error).") and stand alone in
// the detailed log.
XStr ListingFailure(int error) {
  if (error == EACCES || error == EPERM) return XStr(L"the permission to read it was refused");
  return XStr::FromUTF8(strerror(error));
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    wchar_t x = *a, y = *b;
    if (x >= L'A' && x <= L'Z') x += 32;
    if (y >= L'A' && y <= L'Z') y += 32;
    if (x != y) return false;
    if (!x) return true;
  }
}

}  // namespace

clsLibraryIndexer::clsLibraryIndexer(clsSyncManager* engine) : engine_(engine) {
  valueRecordsFd_.fill(-1);
  LoadIndex();
}

clsLibraryIndexer::~clsLibraryIndexer() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    stop_ = true;
  }
  stateChanged_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (fileRecordsFd_ >= 0) ::close(fileRecordsFd_);
  for (int& fd : valueRecordsFd_)
    if (fd >= 0) ::close(fd);
}

std::vector<STMetaInDB> clsLibraryIndexer::ParseMetaRecords(const uint8_t* data, uint64_t size) {
  std::vector<STMetaInDB> records(data ? size / sizeof(STMetaInDB) : 0);
  if (!records.empty()) memcpy(records.data(), data, records.size() * sizeof(STMetaInDB));
  return records;
}

bool clsLibraryIndexer::ExtensionMatches(const wchar_t* extension, const char* bytes) {
  // ASCII bytes are their own characters: compared as they are, with no wide text made
  // (a pass looks at every file's name). Others are decoded first.
  const char* b = bytes;
  for (const wchar_t* a = extension;; ++a, ++b) {
    const auto byte = static_cast<unsigned char>(*b);
    if (byte >= 0x80) break;
    wchar_t x = *a, y = static_cast<wchar_t>(byte);
    if (x >= L'A' && x <= L'Z') x += 32;
    if (y >= L'A' && y <= L'Z') y += 32;
    if (x != y) return false;
    if (!x) return true;
  }
  const XStr wide = XStr::FromUTF8(bytes);
  return EqualsNoCase(extension, wide.p);
}

void clsLibraryIndexer::SetSliceHookForTesting(std::function<bool(size_t)> hook) { SliceHook() = std::move(hook); }

void clsLibraryIndexer::SortInListOrder(std::vector<int64_t>& hashes) { RadixSortStable(hashes, ListOrderKey); }

void clsLibraryIndexer::LoadIndex() {
  // Records whose paths cannot be read would make their files look gone: without the
  // path store the index starts empty, and the scan finds every file again.
  const bool pathsRead = paths_.Open(XPath::GetProgramDataFile(L"FileNames.bin"));
  fileRecordsFd_ = OpenRecordFile(L"FileNamesHash.bin");
  if (pathsRead) {
    // Room for each list's share and more: the low bits of path hashes spread the
    // records evenly, and room not filled is never touched. A list that needs more grows.
    struct stat st {};
    if (fileRecordsFd_ >= 0 && ::fstat(fileRecordsFd_, &st) == 0 && st.st_size > 0) {
      const size_t share = static_cast<size_t>(st.st_size) / sizeof(STFileInDB) / kLists;
      for (auto& list : lists_) list.reserve(share + share / 4 + 64);
    }
    ReadFileRecords(fileRecordsFd_, [this](const STFileInDB& r) {
      lists_[static_cast<uint64_t>(r.PathHash) & 15].push_back(r);
    });
    for (auto& list : lists_) SortUnique(list);
    for (size_t b = 0; b < kLists; ++b) MakeKeys(b);
  }
  for (int c = 0; c < kColumns; ++c) {
    wchar_t name[32];
    swprintf(name, 32, L"Meta-%d.bin", c);
    values_[static_cast<size_t>(c)].Open(XPath::GetProgramDataFile(name));
    swprintf(name, 32, L"MetaHash-%d.bin", c);
    valueRecordsFd_[static_cast<size_t>(c)] = OpenRecordFile(name);
    const std::vector<uint8_t> bytes = ReadAll(valueRecordsFd_[static_cast<size_t>(c)]);
    tables_[static_cast<size_t>(c)] = ParseMetaRecords(bytes.data(), bytes.size());
    SortUnique(tables_[static_cast<size_t>(c)]);
  }
}

void clsLibraryIndexer::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { ThreadProc(); });
}

void clsLibraryIndexer::AddLibraryPaths(const XStrList& folders) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  bool added = false;
  for (int64_t i = 0; i < folders.Count(); ++i) {
    std::wstring folder = folders.GetText(i) ? folders.GetText(i) : L"";
    if (folder.empty()) continue;
    if (std::find(libraryFolders_.begin(), libraryFolders_.end(), folder) != libraryFolders_.end()) continue;
    libraryFolders_.push_back(folder);
    pendingFolders_.push_back(folder);
    added = true;
  }
  if (added) {
    request_ = true;
    stateChanged_.notify_all();
  }
}

void clsLibraryIndexer::DelayNextPass(int delayMs) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  notBefore_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
}

void clsLibraryIndexer::QueuePaths(const XStrList& folders) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A run waits for the index: its pass starts now, taking along any start-up folders
  // still waiting.
  notBefore_ = {};
  if (full_) return;
  for (int64_t i = 0; i < folders.Count(); ++i)
    if (folders.GetText(i) && *folders.GetText(i)) pendingFolders_.push_back(folders.GetText(i));
  request_ = true;
  stateChanged_.notify_all();
}

void clsLibraryIndexer::SetLeftOutFolders(const XStrList& folders) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  leftOutFolders_.clear();
  for (int64_t i = 0; i < folders.Count(); ++i)
    if (folders.GetText(i) && *folders.GetText(i)) leftOutFolders_.push_back(folders.GetText(i));
}

XStrList clsLibraryIndexer::LeftOutFolders() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  XStrList folders;
  for (const std::wstring& folder : leftOutFolders_) folders.Add(folder.c_str());
  return folders;
}

void clsLibraryIndexer::RequestFullReindex() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  request_ = true;
  full_ = true;
  notBefore_ = {};
  pendingFolders_.clear();
  stateChanged_.notify_all();
}

bool clsLibraryIndexer::IsBusy() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return busy_ || request_;
}

bool clsLibraryIndexer::WaitUntilIdle(int timeoutMs) {
  std::unique_lock<std::recursive_mutex> guard(lock_);
  return stateChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [this] { return !busy_ && !request_; });
}

void clsLibraryIndexer::ThreadProc() {
  pthread_setname_np(pthread_self(), "Orbisync Index");

  while (!stop_) {
    {
      std::unique_lock<std::recursive_mutex> guard(lock_);
      stateChanged_.wait(guard, [this] { return stop_ || request_; });
      // A delayed pass (DelayNextPass) waits out its delay, or until a run asks.
      while (!stop_ && request_ && std::chrono::steady_clock::now() < notBefore_)
        stateChanged_.wait_until(guard, notBefore_);
      if (stop_) break;
    }
    RunPass();
  }
}

// Reads the tags of a folder's new and changed files side by side: on a first index of a
// large library nearly all the time goes to opening files one after another; a pass over
// an unchanged library spends it looking at each file. Helper threads, each with a decoder
// of its own, start with the first folder that has enough entries to share and end with
// the pass; the calling thread takes its share too.
class clsLibraryIndexer::TagReaders {
 public:
  using Read = std::function<void(size_t, clkVDecoder&)>;

  explicit TagReaders(clkVDecoder& own) : own_(own) {
    const unsigned cpus = std::thread::hardware_concurrency();
    helpersWanted_ = std::min(cpus > 1 ? cpus - 1 : 0u, kMaxHelpers);
  }
  ~TagReaders() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }
  TagReaders(const TagReaders&) = delete;
  TagReaders& operator=(const TagReaders&) = delete;

  // Runs read(i, decoder) once for every i below count; returns when all have ended.
  void Run(size_t count, const Read& read) {
    Open(read);
    Extend(count);
    Finish();
  }

  // Opens a set of items, read(i, decoder) for i from 0 on, which Extend makes known as
  // they come; the helpers take them in order of i as they are known. read must last
  // until Finish, which takes the calling thread's share of what is left, waits for the
  // helpers and closes the set. One set is open at a time.
  void Open(const Read& read) {
    std::lock_guard<std::mutex> guard(mutex_);
    read_ = &read;
    count_.store(0);
    next_.store(0);
    closed_ = false;
  }

  // The open set holds count items now (no fewer than before).
  void Extend(size_t count) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      count_.store(count);
    }
    more_.notify_all();
    if (sharing_ || count < kShareFrom || helpersWanted_ == 0) return;
    StartHelpers();
    if (helpers_.empty()) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      busy_ = helpers_.size();
      ++batch_;
    }
    wake_.notify_all();
    sharing_ = true;
  }

  // Runs the next known item of the open set on the calling thread; false when none is
  // left to take (some may still be running on helpers).
  bool TakeOne() {
    size_t i = 0;
    if (!Take(i)) return false;
    (*read_)(i, own_);
    return true;
  }

  void Finish() {
    if (!read_) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      closed_ = true;
    }
    more_.notify_all();
    {
      XRegistry::SnapshotScope settings;
      while (TakeOne()) {
      }
    }
    if (sharing_) {
      std::unique_lock<std::mutex> guard(mutex_);
      done_.wait(guard, [&] { return busy_ == 0; });
      sharing_ = false;
    }
    read_ = nullptr;
  }

 private:
  // A first index is bound by the reading, which the calling thread shares whenever it
  // waits: every processor but that thread's gets a helper, up to a bound for machines
  // with many.
  static constexpr unsigned kMaxHelpers = 7;
  static constexpr size_t kShareFrom = 4;

  void StartHelpers() {
    if (!helpers_.empty() || helpersWanted_ == 0) return;
    try {
      for (unsigned i = 0; i < helpersWanted_; ++i) helpers_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      // Fewer threads than hoped: the ones there (or the caller alone) share the work.
    }
  }

  // The next known item, when one is left.
  bool Take(size_t& i) {
    size_t n = next_.load();
    while (n < count_.load())
      if (next_.compare_exchange_weak(n, n + 1)) {
        i = n;
        return true;
      }
    return false;
  }

  // A helper's part of the open set: items as they become known, until it is closed.
  void Share(const Read& read, clkVDecoder& decoder) {
    XRegistry::SnapshotScope settings;
    for (;;) {
      size_t i = 0;
      if (Take(i)) {
        read(i, decoder);
        continue;
      }
      std::unique_lock<std::mutex> guard(mutex_);
      more_.wait(guard, [&] { return closed_ || next_.load() < count_.load(); });
      if (closed_ && next_.load() >= count_.load()) return;
    }
  }

  void Loop() {
    pthread_setname_np(pthread_self(), "Orbisync Tags");
    clkVDecoder decoder;
    uint64_t seen = 0;
    for (;;) {
      const Read* read = nullptr;
      {
        std::unique_lock<std::mutex> guard(mutex_);
        wake_.wait(guard, [&] { return stopping_ || batch_ != seen; });
        if (stopping_) return;
        seen = batch_;
        read = read_;
      }
      Share(*read, decoder);
      {
        std::lock_guard<std::mutex> guard(mutex_);
        --busy_;
      }
      done_.notify_one();
    }
  }

  clkVDecoder& own_;
  unsigned helpersWanted_ = 0;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable more_;
  std::condition_variable done_;
  bool stopping_ = false;
  uint64_t batch_ = 0;
  size_t busy_ = 0;
  // The open set: its known items and the next one to take; closed once no more come.
  const Read* read_ = nullptr;
  std::atomic<size_t> count_{0};
  std::atomic<size_t> next_{0};
  bool closed_ = false;
  // Whether the helpers take part in the open set.
  bool sharing_ = false;
};

void clsLibraryIndexer::RunPass() {
  std::lock_guard<std::mutex> pass(passLock_);
  std::vector<std::wstring> scan;
  std::vector<std::wstring> all;
  std::vector<std::wstring> leftOutPaths;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    all = libraryFolders_;
    leftOutPaths = leftOutFolders_;
    if (full_) {
      scan = libraryFolders_;
    } else {
      for (const auto& f : pendingFolders_)
        if (std::find(scan.begin(), scan.end(), f) == scan.end()) scan.push_back(f);
    }
    pendingFolders_.clear();
    request_ = false;
    full_ = false;
    if (!scan.empty()) busy_ = true;
    if (scan.empty()) stateChanged_.notify_all();
  }
  if (scan.empty()) return;
  std::vector<int64_t> keep;
  for (const auto& f : all)
    if (std::find(scan.begin(), scan.end(), f) == scan.end()) keep.push_back(SyncDB::HashString(f.c_str()));
  tracksFound_ = 0;
  ++passesRun_;
  bool changed = false;
  std::vector<int64_t> found;
  // Room for the files indexed so far: an unchanged library finds as many again.
  found.reserve(std::max<size_t>(1024, FileCount()));
  // A left-out folder that is not there now cannot be met by the walk either.
  std::vector<FolderIdentity> leftOut;
  for (const std::wstring& folder : leftOutPaths) {
    struct stat info {};
    if (::stat(XNativePath::Encode(folder.c_str()).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      leftOut.emplace_back(info.st_dev, info.st_ino);
  }
  clkVDecoder decoder;
  TagReaders readers(decoder);
  for (const auto& f : scan) {
    if (stop_) break;
    const int64_t rootHash = SyncDB::HashString(f.c_str());
    // Folders and files are walked by their file-system bytes, which need not be UTF-8; the
    // wide texts of their names keep those bytes (XNativePath), so a name found here opens
    // the same file when the sync reads it.
    std::string root = XNativePath::Encode(f.c_str());
    DIR* probe = ::opendir(root.c_str());
    if (!probe) {
      // Missing or unreadable (an unmounted disk): its records stay as they are.
      keep.push_back(rootHash);
      continue;
    }
    ::closedir(probe);
    ForgetUnreadable(root);
    ScanFolder(root, rootHash, found, changed, readers, leftOut);
  }
  std::sort(keep.begin(), keep.end());
  // The folders that could not be read whole: what is recorded below them stays, as if
  // it had been found.
  std::vector<std::wstring> unreadFolders;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& folder : unreadableFolders_) unreadFolders.push_back(folder.first + L'/');
  }
  const auto belowUnreadFolder = [&](const STFileInDB& r) {
    if (unreadFolders.empty()) return false;
    const XStr path = paths_.Read(r.PathOffset, r.PathLength);
    const std::wstring_view text(path.p ? path.p : L"", static_cast<size_t>(path.Length()));
    for (const std::wstring& prefix : unreadFolders)
      if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  };
  // In the lists' order (by list, then by hash): each list's found files are walked beside
  // it, not searched for.
  const auto bucketOf = [](int64_t hash) { return static_cast<uint64_t>(hash) & 15; };
  SortInListOrder(found);
  {
    std::lock_guard<std::recursive_mutex> guard(fileListLock_);
    auto foundEnd = found.end();
    for (size_t b = kLists; b-- > 0;) {
      auto& list = lists_[b];
      const auto foundBegin = std::partition_point(found.begin(), foundEnd, [&](int64_t h) { return bucketOf(h) < b; });
      auto seen = foundEnd;  // the found files of this list not behind the record looked at
      for (size_t i = list.size(); i-- > 0;) {
        if (stop_) break;
        const STFileInDB& r = list[i];
        while (seen != foundBegin && *(seen - 1) > r.PathHash) --seen;
        if (std::binary_search(keep.begin(), keep.end(), r.RootHash)) continue;
        if (seen != foundBegin && *(seen - 1) == r.PathHash) continue;
        if (belowUnreadFolder(r)) continue;
        ReleaseFileMeta(r);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
      foundEnd = foundBegin;
    }
    for (size_t b = 0; b < kLists; ++b)
      if (keys_[b].size() != lists_[b].size()) MakeKeys(b);
  }
  if (changed) SaveIndex();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  busy_ = false;
  stateChanged_.notify_all();
}

std::vector<XStr> clsLibraryIndexer::UnreadableFiles() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<XStr> files;
  files.reserve(unreadable_.size());
  for (const auto& path : unreadable_) files.emplace_back(path.c_str());
  return files;
}

std::vector<clsLibraryIndexer::UndecodableFile> clsLibraryIndexer::UndecodableFiles() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<UndecodableFile> files;
  files.reserve(undecodable_.size());
  for (const auto& [path, reason] : undecodable_) files.push_back({XStr(path.c_str()), XStr(reason.c_str())});
  return files;
}

namespace {

// Whether the first bytes of a file are those an audio file of some format begins with:
// such a file that no reader takes is cut short or damaged rather than something else
// under an audio extension.
bool LooksLikeAudioHead(const unsigned char* head, size_t size) {
  static const char* const kMagic[] = {"fLaC", "OggS", "RIFF", "RF64", "FORM", "ID3",  "MAC ", "wvpk",
                                       "TTA1", "#!AMR", "caff", "DSD ", "FRM8", "MPCK", "MP+",  "ajkg",
                                       ".snd", "\x30\x26\xb2\x75"};
  for (const char* magic : kMagic) {
    const size_t length = strlen(magic);
    if (size >= length && memcmp(head, magic, length) == 0) return true;
  }
  // An MPEG audio frame or an ADTS header: eleven bits of sync.
  if (size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return true;
  // An MP4 file: a box of type "ftyp" first.
  return size >= 8 && memcmp(head + 4, "ftyp", 4) == 0;
}

}  // namespace

XStr clsLibraryIndexer::UndecodableReason(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return XStr(L"the permission to read it was refused");
    return XStr::PrintFStatic(L"opening it failed: %s", XStr::FromUTF8(strerror(error)));
  }
  unsigned char head[12];
  ssize_t got;
  do {
    got = ::read(fd, head, sizeof head);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (got < 0) return XStr::PrintFStatic(L"reading it failed: %s", XStr::FromUTF8(strerror(error)));
  if (got == 0) return XStr(L"it is empty");
  if (LooksLikeAudioHead(head, static_cast<size_t>(got))) return XStr(L"it is cut short or damaged");
  return XStr(L"it is not audio");
}

void clsLibraryIndexer::ForgetUnreadable(const std::string& root) {
  std::wstring prefix(XNativePath::Decode(root).p);
  if (prefix.empty() || prefix.back() != L'/') prefix += L'/';
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::erase_if(unreadable_, [&](const std::wstring& path) { return path.rfind(prefix, 0) == 0; });
  std::erase_if(undecodable_, [&](const auto& file) { return file.first.rfind(prefix, 0) == 0; });
  std::erase_if(passedOver_, [&](const auto& file) { return file.first.rfind(prefix, 0) == 0; });
  // A folder is noted without its final "/": the root itself is one of them.
  std::erase_if(unreadableFolders_, [&](const auto& folder) { return (folder.first + L'/').rfind(prefix, 0) == 0; });
}

void clsLibraryIndexer::NoteUnreadableFolder(const std::string& folder, const XStr& reason) {
  std::wstring path(XNativePath::Decode(folder).p);
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Noted once, with its first reason (each of its entries may fail alike).
  for (const auto& known : unreadableFolders_)
    if (known.first == path) return;
  unreadableFolders_.emplace_back(std::move(path), reason.p);
}

void clsLibraryIndexer::NotePassedOver(const std::string& path, const wchar_t* what) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  passedOver_.emplace_back(XNativePath::Decode(path).p, what);
}

std::vector<clsLibraryIndexer::UndecodableFile> clsLibraryIndexer::UnreadableFolders() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<UndecodableFile> folders;
  for (const auto& [path, reason] : unreadableFolders_) folders.push_back({XStr(path.c_str()), XStr(reason.c_str())});
  return folders;
}

std::vector<clsLibraryIndexer::UndecodableFile> clsLibraryIndexer::PassedOverEntries() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<UndecodableFile> entries;
  for (const auto& [path, what] : passedOver_) entries.push_back({XStr(path.c_str()), XStr(what.c_str())});
  return entries;
}

bool clsLibraryIndexer::ReadTags(const std::string& path, clkVDecoder& decoder, NTag& tags, STCarriedSource* carried,
                                 bool& carriedRead) {
  carriedRead = false;
  XStr wide = XNativePath::Decode(path);
  const STNStdReport report(-1, -1, -1);
  if (!clkVDecoder::LoadForFile(wide.p, decoder, report)) return false;
  if (carried) {
    // Opened as the pool would open it to decide: the same tags (a decoder may add some
    // from the audio's own header), the format and the properties, from the file's
    // headers where its decoder can tell them from those alone (nothing is decoded).
    STDecoderOpen open{};
    open.FileName = wide.p;
    open.Flags = STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps |
                 STDecoderOpen::HeadersOnly;
    bool ok = false;
    try {
      ok = decoder.Open(&open) != 0;
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) {
      const uint32_t tagsSize = open.Tags ? open.TagsSize : 0;
      tags.FromRawData(open.Tags, tagsSize);
      if (tagsSize != 0) carried->Tags.assign(static_cast<const char*>(open.Tags), tagsSize);
      // Of the properties, the pool decides by the quality alone: only it is read.
      NTag properties;
      if (open.Properties && open.PropertiesSize != 0)
        properties.AddTag(L"Audio Quality",
                          NTag::FindInRawData(open.Properties, open.PropertiesSize, L"Audio Quality").p);
      carried->Lossless = clsEncodePool::IsSourceLossless(properties);
      carried->AudioInfo = open.AudioInfo;
      carriedRead = true;
      decoder.DestroyInstance();
      return true;
    }
    // A file whose audio does not open may still have tags to index.
    decoder.DestroyInstance();
    if (!clkVDecoder::LoadForFile(wide.p, decoder, report)) return false;
  }
  STDecoderOpen open{};
  open.FileName = wide.p;
  open.Flags = STDecoderOpen::ReadIDTags;
  const bool ok = decoder.Open(&open) != 0;
  if (ok) tags.FromRawData(open.Tags, open.Tags ? open.TagsSize : 0);
  decoder.DestroyInstance();
  return ok;
}

std::shared_ptr<const STCarriedSource> clsLibraryIndexer::TakeCarried(int64_t pathHash) {
  return carried_.Take(pathHash);
}

// A file whose tags are to be read: where it is, what the index knows of it, and what the
// tag readers found.
struct clsLibraryIndexer::PickedFile {
  std::string Full;
  int64_t Hash = 0;
  uint64_t Modified = 0;
  uint64_t Size = 0;
  bool Exists = false;
  // The record of a changed file (a batch holds thousands of items, most of them new on
  // a first index: the 360-byte record is not carried by each).
  std::unique_ptr<STFileInDB> Current;
  // The indexed columns' values the file's tags give.
  std::vector<MetaValue> Values;
  // What the pool will need, written to the store when it had room for it.
  clsCarriedStore::Place Carried;
  bool HasCarried = false;
  bool Read = false;
  bool Unreadable = false;
};

struct clsLibraryIndexer::FolderSlice {
  size_t Folder = 0;  // in the batch
  size_t First = 0;   // its entries
  size_t End = 0;
};

// The state of one root's walk, shared by its steps. Folders are taken from the queue in
// batches: the entries of a batch are looked at side by side (a file's details and its
// path's hash), then each folder's are taken in its order. Taking the folders at the
// front of the queue together changes no order: what they hold is queued behind them.
struct clsLibraryIndexer::FolderWalk {
  FolderWalk(const std::string& root, int64_t rootHash, std::vector<int64_t>& found, bool& changed,
             TagReaders& readers, const XStrList& columns)
      : rootHash(rootHash), found(found), changed(changed), readers(readers), columns(columns), queue{root} {}

  const int64_t rootHash;
  std::vector<int64_t>& found;
  bool& changed;
  TagReaders& readers;
  // The names of the indexed columns, as the tag readers take them.
  const XStrList columns;

  std::deque<std::string> queue;
  // Folders are known by (device, inode): a symbolic link back into the walk is entered once.
  std::set<std::pair<dev_t, ino_t>> visited;
  FreshRecords fresh;
  // The batch's folders in slices of at most kSliceEntries entries, in the batch's order.
  std::vector<FolderSlice> slices;
  // The batch's files whose tags are to be read, slice after slice in the batch's order;
  // each slice's end in it, and how many of its files are still being read.
  std::vector<PickedFile> toRead;
  std::vector<size_t> pickedEnd;
  std::vector<uint32_t> sliceOfPicked;
  std::unique_ptr<std::atomic<size_t>[]> unread;
  std::mutex readMutex;
  std::condition_variable folderRead;
  enum class Kind : uint8_t { Skip, Folder, Track };
  struct Entry {
    std::string Name;
    size_t Folder = 0;
    Kind What = Kind::Skip;
    unsigned char Type = DT_UNKNOWN;  // as the listing gave it
    dev_t Device = 0;
    ino_t Inode = 0;
    uint64_t Modified = 0;
    uint64_t Size = 0;
    int64_t Hash = 0;
  };
  struct OpenFolder {
    std::string Prefix;
    XMD5 PrefixHash;  // the path hash of the prefix, to be continued by each entry's name
    DIR* Dir = nullptr;
    int Fd = -1;
    size_t First = 0;
    size_t End = 0;
    // Listed up to the batch's bound: the rest of its entries go to the next batch.
    bool Unfinished = false;
  };
  std::vector<Entry> entries;
  std::vector<OpenFolder> batch;
  // The folder whose listing a batch left unfinished, still open.
  OpenFolder carried;
  bool hasCarried = false;
};

void clsLibraryIndexer::ScanFolder(const std::string& root, int64_t rootHash, std::vector<int64_t>& found,
                                   bool& changed, TagReaders& readers, const std::vector<FolderIdentity>& leftOut) {
  FolderWalk walk(root, rootHash, found, changed, readers, engine_->MetaFields);
  // A batch ends once it holds kBatchEntries: room for those, made once rather than grown
  // by copies.
  walk.entries.reserve(kBatchEntries);
  struct stat rootStat {};
  // Left-out folders below the root count as visited: the walk never enters them (the
  // root itself is walked, whatever else it is).
  for (const FolderIdentity& folder : leftOut) walk.visited.insert(folder);
  if (::stat(root.c_str(), &rootStat) == 0) walk.visited.insert({rootStat.st_dev, rootStat.st_ino});
  while ((!walk.queue.empty() || walk.hasCarried) && !stop_) {
    ListFolderBatch(walk);
    ClassifyBatchEntries(walk);
    ScanListedBatch(walk);
  }
  if (walk.hasCarried) {
    ::closedir(walk.carried.Dir);
    walk.hasCarried = false;
  }
  AddFreshRecords(walk.fresh);
}

// Opens the folders at the front of the queue, up to a batch, and lists their entries.
void clsLibraryIndexer::ListFolderBatch(FolderWalk& walk) {
  auto& queue = walk.queue;
  auto& entries = walk.entries;
  auto& batch = walk.batch;
  entries.clear();
  batch.clear();
  const auto list = [&](FolderWalk::OpenFolder& open) {
    open.First = entries.size();
    open.Unfinished = false;
    while (!stop_) {
      // Looked at before the next entry is read, so that none is read and dropped.
      if (entries.size() >= kBatchEntries) {
        open.Unfinished = true;
        break;
      }
      errno = 0;
      const dirent* entry = ::readdir(open.Dir);
      if (!entry) {
        // The end of the listing, or a failure part way (an I/O error, a share that went
        // away): the entries not listed are not taken for gone.
        if (errno != 0) NoteUnreadableFolder(open.Prefix, ListingFailure(errno));
        break;
      }
      const char* name = entry->d_name;
      if (!strcmp(name, ".") || !strcmp(name, "..")) continue;
      FolderWalk::Entry& e = entries.emplace_back();
      e.Name = name;
      e.Folder = batch.size() - 1;
      e.Type = entry->d_type;
    }
    open.End = entries.size();
  };
  // A folder left unfinished goes on first, before the folders queued behind it.
  if (walk.hasCarried) {
    walk.hasCarried = false;
    list(batch.emplace_back(std::move(walk.carried)));
  }
  while (!queue.empty() && !stop_ && batch.size() < kBatchFolders && entries.size() < kBatchEntries) {
    const std::string folder = std::move(queue.front());
    queue.pop_front();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
      // A folder gone since it was listed took its files along; any other failure (no
      // permission, an I/O error, no descriptor left) leaves what it holds unknown.
      const int error = errno;
      if (error != ENOENT && error != ENOTDIR) NoteUnreadableFolder(folder, ListingFailure(error));
      continue;
    }
    FolderWalk::OpenFolder& open = batch.emplace_back();
    open.Dir = dir;
    open.Fd = ::dirfd(dir);
    open.Prefix = folder;
    if (open.Prefix.empty() || open.Prefix.back() != '/') open.Prefix += '/';
    // The prefix ends in "/", where no decoded character can begin before and end after:
    // prefix and name decoded apart are the path decoded whole.
    open.PrefixHash = SyncDB::HashStart(XNativePath::Decode(open.Prefix).p);
    list(open);
  }
}

// Tells each entry of the batch a sub-folder, a track (a file with a known extension:
// its date, size and path hash) or neither. Where the file system answers from memory
// (a library in the system's cache), the entries are looked at on this thread: helpers
// would cost more than they save, their look-ups of names in one folder contending for
// the same kernel objects. Once a look-up waits (for the disk, the network), the rest of
// the batch is shared out, so that those waits overlap.
void clsLibraryIndexer::ClassifyBatchEntries(FolderWalk& walk) {
  const size_t count = walk.entries.size();
  // Looked at one by one in steps of this many; a step in which this thread had to wait
  // (a voluntary context switch: no thread is taken off its processor by a cached
  // look-up) ends it.
  constexpr size_t kStep = 32;
  const auto waits = [] {
    struct rusage usage {};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
  };
  size_t done = 0;
  while (done < count && !stop_) {
    const size_t end = std::min(count, done + kStep);
    const long before = waits();
    for (; done < end; ++done) ClassifyEntry(walk, done);
    if (waits() != before) break;
  }
  if (done >= count || stop_) return;
  const size_t first = done;
  walk.readers.Run(count - first, [&](size_t i, clkVDecoder&) {
    if (!stop_) ClassifyEntry(walk, first + i);
  });
}

void clsLibraryIndexer::ClassifyEntry(FolderWalk& walk, size_t index) {
  using Kind = FolderWalk::Kind;
  FolderWalk::Entry& e = walk.entries[index];
  const FolderWalk::OpenFolder& open = walk.batch[e.Folder];
  const char* name = e.Name.c_str();
  // A track's name: no resource fork ("._"), no temporary file of a conversion or a tag
  // write (which keeps its target's extension behind a hidden name; the sync's own copies
  // end in ".part", which no decoder takes), an extension of the engine's list.
  const auto trackName = [&] {
    if (name[0] == '.' && name[1] == '_') return false;
    if (name[0] == '.' && XFileRewrite::OwnerOfTempName(name) != 0) return false;
    const char* dot = strrchr(name, '.');
    if (!dot) return false;
    for (const auto& x : engine_->Extensions)
      if (ExtensionMatches(x.Extension.p, dot)) return true;
    return false;
  };
  // A regular file the listing names (not a link) that is no track needs no look-up.
  if (e.Type == DT_REG && !trackName()) return;
  struct stat st {};
  if (::fstatat(open.Fd, name, &st, 0) != 0) {
    const int error = errno;
    const std::string full = open.Prefix + e.Name;
    if (error == ENOENT || error == ELOOP) {
      // A link to nothing or in a loop (or an entry removed since the listing): no file
      // to read. Under an audio name it is said, not passed over in silence.
      struct stat link {};
      if (::fstatat(open.Fd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) && trackName())
        NotePassedOver(full, error == ELOOP ? L"it is a link in a loop" : L"it is a link to nothing");
      return;
    }
    // The entry may be a folder or a track: what the folder holds is not known whole.
    NoteUnreadableFolder(open.Prefix,
                         XStr::PrintFStatic(L"its entry '%s' could not be looked at (%s)", XNativePath::Decode(e.Name),
                                            XStr::FromUTF8(strerror(error))));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    e.What = Kind::Folder;
    e.Device = st.st_dev;
    e.Inode = st.st_ino;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    if (trackName()) NotePassedOver(open.Prefix + e.Name, L"it is no file (a device, a pipe or a socket)");
    return;
  }
  if (e.Type != DT_REG && !trackName()) return;
  e.What = Kind::Track;
  e.Modified = FileTimeOf(st);
  e.Size = static_cast<uint64_t>(st.st_size);
  e.Hash = SyncDB::HashStringAfter(open.PrefixHash, XNativePath::Decode(e.Name).p);
}

// The folders of a batch, their entries looked at, in the batch's order: each folder's
// sub-folders queued and its tracks found, the tags of its new and changed files read and
// their records made, a slice of its entries at a time. Files are picked in that order up
// to kReadAhead ahead of the slice whose records are being made, and the tag readers read
// them as they are picked; this thread makes each slice's records as soon as its files
// are read, and reads files itself while it waits for a slice's last ones.
void clsLibraryIndexer::ScanListedBatch(FolderWalk& walk) {
  walk.slices.clear();
  for (size_t folder = 0; folder < walk.batch.size(); ++folder) {
    const FolderWalk::OpenFolder& open = walk.batch[folder];
    size_t first = open.First;
    do {
      const size_t end = std::min(open.End, first + kSliceEntries);
      walk.slices.push_back({folder, first, end});
      first = end;
    } while (first < open.End);
  }
  const size_t count = walk.slices.size();
  // Room for every track of the batch, made once: the tag readers hold on to the items
  // while later slices are picked behind them.
  walk.toRead.clear();
  walk.toRead.reserve(walk.entries.size());
  walk.sliceOfPicked.assign(walk.entries.size(), 0);
  walk.pickedEnd.assign(count, 0);
  walk.unread = std::make_unique<std::atomic<size_t>[]>(count);
  PickedFile* const items = walk.toRead.data();
  const uint32_t* const sliceOf = walk.sliceOfPicked.data();
  const TagReaders::Read read = [&walk, items, sliceOf, this](size_t i, clkVDecoder& decoder) {
    ReadPickedItem(items[i], walk.columns, decoder);
    if (walk.unread[sliceOf[i]].fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> guard(walk.readMutex);
      walk.folderRead.notify_all();
    }
  };
  walk.readers.Open(read);
  size_t picked = 0;
  // Slices are picked ahead of the one whose records are made, up to kReadAhead files.
  const auto pickAhead = [&](size_t storing) {
    const size_t from = storing > 0 ? walk.pickedEnd[storing - 1] : 0;
    const size_t before = walk.toRead.size();
    while (picked < count && (picked <= storing || walk.toRead.size() - from < kReadAhead)) {
      const size_t first = walk.toRead.size();
      if (!stop_) PickFilesToRead(walk, walk.slices[picked]);
      const size_t end = walk.toRead.size();
      for (size_t i = first; i < end; ++i) walk.sliceOfPicked[i] = static_cast<uint32_t>(picked);
      walk.pickedEnd[picked] = end;
      walk.unread[picked].store(end - first);
      ++picked;
    }
    // The tag readers hold the list's first item: a list that grew beyond the room made
    // for the batch would have moved under them.
    if (walk.toRead.data() != items) {
      std::fprintf(stderr, "Internal error: the index's read list moved while it was read\n");
      std::abort();
    }
    if (walk.toRead.size() != before) walk.readers.Extend(walk.toRead.size());
  };
  {
    XRegistry::SnapshotScope settings;
    for (size_t slice = 0; slice < count; ++slice) {
      pickAhead(slice);
      std::atomic<size_t>& left = walk.unread[slice];
      while (left.load() > 0) {
        if (walk.readers.TakeOne()) continue;
        std::unique_lock<std::mutex> guard(walk.readMutex);
        walk.folderRead.wait(guard, [&] { return left.load() == 0; });
      }
      const size_t first = slice > 0 ? walk.pickedEnd[slice - 1] : 0;
      StorePickedRecords(walk, first, walk.pickedEnd[slice]);
      if (SliceHook() && !stop_ && !SliceHook()(walk.pickedEnd[slice] - first)) stop_ = true;
      // What the records took is let go of at once.
      for (size_t i = first; i < walk.pickedEnd[slice]; ++i) {
        // A pass that stopped in the slice made no record for the files after that.
        if (walk.toRead[i].HasCarried) carried_.Drop(walk.toRead[i].Carried);
        walk.toRead[i] = PickedFile();
      }
      const size_t folder = walk.slices[slice].Folder;
      if (slice + 1 < count && walk.slices[slice + 1].Folder == folder) continue;
      FolderWalk::OpenFolder& open = walk.batch[folder];
      if (open.Unfinished && !stop_) {
        walk.carried = std::move(open);
        walk.hasCarried = true;
      } else {
        ::closedir(open.Dir);
      }
    }
  }
  walk.readers.Finish();
  // What the batch's reading let go of (each tag reader's texts and decoders, on heaps of
  // their own) goes back to the system, so that it does not add up over the batches.
  ::malloc_trim(0);
  // Files read for a pass that stopped before their records were made.
  for (PickedFile& item : walk.toRead)
    if (item.HasCarried) {
      carried_.Drop(item.Carried);
      item.HasCarried = false;
    }
}

// Queues the slice's sub-folders (not the recycle bins, none twice), counts its tracks
// as found, and picks those that are new or changed since their record was made.
void clsLibraryIndexer::PickFilesToRead(FolderWalk& walk, const FolderSlice& slice) {
  using Kind = FolderWalk::Kind;
  const FolderWalk::OpenFolder& open = walk.batch[slice.Folder];
  auto& toRead = walk.toRead;
  auto& entries = walk.entries;
  auto& visited = walk.visited;
  auto& queue = walk.queue;
  auto& found = walk.found;
  {
    std::lock_guard<std::recursive_mutex> guard(fileListLock_);
    for (size_t i = slice.First; i < slice.End; ++i) {
      FolderWalk::Entry& e = entries[i];
      if (e.What == Kind::Skip) continue;
      if (e.What == Kind::Folder) {
        const char* name = e.Name.c_str();
        if (!strcasecmp(name, "@Recycle") || !strcasecmp(name, "$RECYCLE.BIN")) continue;
        if (!visited.insert({e.Device, e.Inode}).second) continue;
        queue.push_back(open.Prefix + e.Name);
        continue;
      }
      ++tracksFound_;
      found.push_back(e.Hash);
      // Most files are unchanged: their records are not looked at, only their keys.
      if (const Key* key = FindKey(e.Hash); key && key->Modified == e.Modified) continue;
      const STFileInDB* r = FindFile(e.Hash);
      if (r && r->Modified == e.Modified) continue;
      PickedFile& item = toRead.emplace_back();
      item.Full = open.Prefix + e.Name;
      item.Hash = e.Hash;
      item.Modified = e.Modified;
      item.Size = e.Size;
      item.Exists = r != nullptr;
      if (r) item.Current = std::make_unique<STFileInDB>(*r);
    }
  }
}

// Reads the tags of one picked file (on any of the tag readers).
void clsLibraryIndexer::ReadPickedItem(PickedFile& item, const XStrList& columns, clkVDecoder& decoder) {
  if (stop_) return;
  // An empty file holds no audio, whatever a lenient tag reader makes of it: it is left
  // out with its reason, as a file no reader takes.
  if (item.Size == 0) return;
  const uint64_t readFailures = XFile::ReadFailuresOnThread();
  // What the pool needs is read beside the tags while the store has room for it (a
  // tagged track takes a few hundred bytes).
  STCarriedSource carried;
  const bool forPool = carried_.HasRoom(1024);
  carried.Size = item.Size;
  carried.Modified = item.Modified;
  bool carriedRead = false;
  NTag tags;
  item.Read = ReadTags(item.Full, decoder, tags, forPool ? &carried : nullptr, carriedRead);
  if (item.Read) {
    std::vector<MetaValue> values;
    MetaValuesOf(columns, tags, values);
    // Held until the folder's records are made: kept at their size, not the growth's.
    item.Values.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
  }
  // Written at once: a slice's files hold only its place until their records are made.
  if (carriedRead) item.HasCarried = carried_.Write(carried, item.Carried);
  // What was read may be a tag taken for missing: the record stays as it was, with
  // its older date, so the next pass reads the file again.
  item.Unreadable = XFile::ReadFailuresOnThread() != readFailures;
}

// The records of the picked files, made in the folder's order, as the files were found:
// a changed file's record updated in place, a new file's kept for AddFreshRecords.
void clsLibraryIndexer::StorePickedRecords(FolderWalk& walk, size_t first, size_t end) {
  // The new files' paths reach the path store's file together, in one write at the end
  // of the slice (also when it ends early); a write that fails leaves the store not
  // durable, and no record is saved without its text.
  struct WriteHeldPaths {
    clsStringFile& paths;
    ~WriteHeldPaths() { paths.WriteHeld(); }
  } writeHeld{paths_};
  for (size_t i = first; i < end; ++i) {
    if (stop_) break;
    PickedFile& item = walk.toRead[i];
    // What a pass read last is what the pool may take; an older finding goes.
    if (item.HasCarried && item.Read && !item.Unreadable) {
      carried_.Keep(item.Hash, item.Carried);
    } else {
      if (item.HasCarried) carried_.Drop(item.Carried);
      carried_.Forget(item.Hash);
    }
    item.HasCarried = false;
    if (item.Unreadable) {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      unreadable_.push_back(XNativePath::Decode(item.Full).p);
      continue;
    }
    if (!item.Read) {
      // No reader takes it: left out of the index, and named by the runs with the reason.
      XStr reason = UndecodableReason(item.Full);
      std::lock_guard<std::recursive_mutex> guard(lock_);
      undecodable_.emplace_back(XNativePath::Decode(item.Full).p, reason.p);
      continue;
    }
    walk.changed = true;
    STFileInDB record;
    if (item.Exists) {
      record = *item.Current;
    } else {
      memset(&record, 0, sizeof record);
      record.PathHash = item.Hash;
      record.RootHash = walk.rootHash;
      record.PathOffset = paths_.Append(XNativePath::Decode(item.Full), &record.PathLength, nullptr, true);
    }
    record.Modified = item.Modified;
    record.Size = item.Size;
    FillMetaColumns(record, item.Values);
    if (item.Exists) {
      // Sync runs read records under this lock: the update is made under it too.
      std::lock_guard<std::recursive_mutex> guard(fileListLock_);
      ReplaceRecord(record);
    } else {
      std::vector<STFileInDB>& fresh = walk.fresh[static_cast<uint64_t>(record.PathHash) & 15];
      // Grown by a quarter at a time, not doubled: on a first index these vectors become
      // the index's lists, and doubling would hold up to twice the records' memory.
      if (fresh.size() == fresh.capacity()) fresh.reserve(fresh.size() + std::max<size_t>(fresh.size() / 4, 64));
      fresh.push_back(record);
    }
  }
}

// "[no <column>]" for a missing tag, the album with its artist in front, each value of
// several (CR-separated) in a slot of its own.
void clsLibraryIndexer::MetaValuesOf(const XStrList& columns, NTag& tags, std::vector<MetaValue>& values) {
  values.clear();
  for (int c = 0; c < kColumns; ++c) {
    const wchar_t* column = columns.GetText(c);
    if (!column || !*column) continue;
    XStr value = tags.GetTag(column);
    if (value.Length() == 0) {
      value = XStr(L"[no ");
      value += column;
      value += L"]";
    } else if (EqualsNoCase(column, L"Album")) {
      XStr prefix = tags.GetTag(L"Album Artist");
      if (prefix.Length() == 0 && XStr2Number::Str_Int64(tags.GetTag(L"Compilation").p) == 0)
        prefix = tags.GetTag(L"Artist");
      std::wstring p(prefix.p);
      const size_t cr = p.find(L'\r');
      if (cr != std::wstring::npos) p.resize(cr);
      if (!p.empty()) {
        XStr joined(p.c_str());
        joined += L" - ";
        joined += value;
        value = joined;
      }
    }
    XStrList pieces(value.p, L"\r");
    for (int v = 0; v < STFileInDB::kValues && v < pieces.Count(); ++v) {
      XStr text(pieces.GetText(v));
      if (text.Length() == 0) continue;
      const int64_t hash = SyncDB::HashString(text);
      values.push_back({c, v, hash, std::wstring(text.p, static_cast<size_t>(text.Length()))});
    }
  }
}

void clsLibraryIndexer::FillMetaColumns(STFileInDB& record, const std::vector<MetaValue>& values) {
  for (int c = 0; c < kColumns; ++c) {
    for (int v = 0; v < STFileInDB::kValues; ++v) {
      ReleaseMetaValue(record.Meta[c][v], c);
      record.Meta[c][v] = 0;
    }
  }
  for (const MetaValue& value : values)
    record.Meta[value.Column][value.Slot] = AddMetaValue(value.Text.c_str(), value.Hash, value.Column);
}

// Adds a walk's new records. Each list's are sorted and merged in once: a sorted insertion
// per file would be quadratic on the first index of a large library. A list that was
// empty takes them as they are, not as a copy: on a first index the new records are
// nearly all the index holds.
void clsLibraryIndexer::AddFreshRecords(FreshRecords& fresh) {
  auto less = [](const STFileInDB& a, const STFileInDB& b) { return a.PathHash < b.PathHash; };
  std::lock_guard<std::recursive_mutex> guard(fileListLock_);
  for (size_t b = 0; b < static_cast<size_t>(kLists); ++b) {
    std::vector<STFileInDB>& adding = fresh[b];
    if (adding.empty()) continue;
    std::stable_sort(adding.begin(), adding.end(), less);
    auto& list = lists_[b];
    if (list.empty()) {
      list.swap(adding);
      // What the growth left over goes: the list lives as long as the index.
      if (list.capacity() - list.size() > list.size() / 64) list.shrink_to_fit();
    } else {
      const size_t before = list.size();
      // Grown once to its size, not doubled on the way there.
      list.reserve(before + adding.size());
      list.insert(list.end(), adding.begin(), adding.end());
      std::inplace_merge(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(before), list.end(), less);
    }
    std::vector<STFileInDB>().swap(adding);
    MakeKeys(b);
  }
}

void clsLibraryIndexer::MakeKeys(size_t bucket) {
  const auto& list = lists_[bucket];
  auto& keys = keys_[bucket];
  keys.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) keys[i] = {list[i].PathHash, list[i].Modified};
}

const STFileInDB* clsLibraryIndexer::FindFile(int64_t pathHash) const {
  const size_t bucket = static_cast<uint64_t>(pathHash) & 15;
  const auto& list = lists_[bucket];
  const auto& keys = keys_[bucket];
  if (keys.size() != list.size()) {
    // Not made for this list (never the case where the lists change under the lock).
    auto at = std::lower_bound(list.begin(), list.end(), pathHash,
                               [](const STFileInDB& r, int64_t h) { return r.PathHash < h; });
    return at != list.end() && at->PathHash == pathHash ? &*at : nullptr;
  }
  const Key* key = FindKey(pathHash);
  return key ? &list[static_cast<size_t>(key - keys.data())] : nullptr;
}

std::vector<const STFileInDB*> clsLibraryIndexer::FindFiles(const std::vector<int64_t>& pathHashes) const {
  std::vector<const STFileInDB*> records(pathHashes.size(), nullptr);
  std::vector<std::pair<int64_t, size_t>> order(pathHashes.size());
  for (size_t i = 0; i < pathHashes.size(); ++i) order[i] = {pathHashes[i], i};
  RadixSortStable(order, [](const std::pair<int64_t, size_t>& o) { return ListOrderKey(o.first); });
  size_t at = 0;
  for (size_t bucket = 0; bucket < kLists && at < order.size(); ++bucket) {
    const auto& list = lists_[bucket];
    const auto& keys = keys_[bucket];
    // The keys where they are made for the list (compact), the records otherwise.
    const bool keyed = keys.size() == list.size();
    const auto hashAt = [&](size_t i) { return keyed ? keys[i].PathHash : list[i].PathHash; };
    const size_t size = list.size();
    size_t from = 0;  // no record before it is at or above the hashes still to come
    for (; at < order.size() && (static_cast<uint64_t>(order[at].first) & 15) == bucket; ++at) {
      const int64_t hash = order[at].first;
      const size_t low = GallopLowerBound(from, size, [&](size_t i) { return hashAt(i) < hash; });
      from = low;
      if (low < size && hashAt(low) == hash) records[order[at].second] = &list[low];
    }
  }
  return records;
}

const clsLibraryIndexer::Key* clsLibraryIndexer::FindKey(int64_t pathHash) const {
  const size_t bucket = static_cast<uint64_t>(pathHash) & 15;
  const auto& keys = keys_[bucket];
  if (keys.size() != lists_[bucket].size()) return nullptr;
  const auto at = std::lower_bound(keys.begin(), keys.end(), pathHash,
                                   [](const Key& k, int64_t h) { return k.PathHash < h; });
  return at != keys.end() && at->PathHash == pathHash ? &*at : nullptr;
}

void clsLibraryIndexer::ReplaceRecord(const STFileInDB& record) {
  const size_t bucket = static_cast<uint64_t>(record.PathHash) & 15;
  STFileInDB* r = FindIn(lists_[bucket], record.PathHash);
  if (!r) return;
  *r = record;
  if (keys_[bucket].size() == lists_[bucket].size()) keys_[bucket][static_cast<size_t>(r - lists_[bucket].data())].Modified = record.Modified;
}

int64_t clsLibraryIndexer::AddMetaValue(const wchar_t* text, int64_t hash, int column) {
  if (!text || !*text || column < 0 || column >= kColumns) return 0;
  std::lock_guard<std::recursive_mutex> guard(metaLock_);
  auto& table = tables_[static_cast<size_t>(column)];
  if (STMetaInDB* r = FindIn(table, hash)) {
    ++r->Count;
    return hash;
  }
  STMetaInDB record{};
  record.Hash = hash;
  record.Offset = values_[static_cast<size_t>(column)].Append(XStr(text), &record.Length);
  record.Count = 1;
  auto at = std::upper_bound(table.begin(), table.end(), hash,
                             [](int64_t h, const STMetaInDB& m) { return h < m.Hash; });
  table.insert(at, record);
  return hash;
}

void clsLibraryIndexer::ReleaseMetaValue(int64_t hash, int column) {
  if (hash == 0 || column < 0 || column >= kColumns) return;
  std::lock_guard<std::recursive_mutex> guard(metaLock_);
  if (STMetaInDB* r = FindIn(tables_[static_cast<size_t>(column)], hash))
    if (r->Count > 0) --r->Count;
}

void clsLibraryIndexer::ReleaseFileMeta(const STFileInDB& record) {
  for (int c = 0; c < kColumns; ++c)
    for (int v = 0; v < STFileInDB::kValues; ++v) ReleaseMetaValue(record.Meta[c][v], c);
}

uint32_t clsLibraryIndexer::MetaUsage(int64_t hash, int column) {
  if (column < 0 || column >= kColumns) return 0;
  std::lock_guard<std::recursive_mutex> guard(metaLock_);
  const STMetaInDB* r = FindIn(tables_[static_cast<size_t>(column)], hash);
  return r ? r->Count : 0;
}

size_t clsLibraryIndexer::FileCount() {
  std::lock_guard<std::recursive_mutex> guard(fileListLock_);
  size_t n = 0;
  for (const auto& list : lists_) n += list.size();
  return n;
}

void clsLibraryIndexer::SaveIndex() {
  // A record is saved only with its texts: a store that could not be read whole or lost
  // a write keeps the files as the last whole save left them, and the next process scans
  // again what they lack.
  paths_.WriteHeld();
  if (!paths_.Durable()) return;
  for (auto& store : values_)
    if (!store.Durable()) return;
  {
    std::lock_guard<std::recursive_mutex> guard(fileListLock_);
    // List by list, in their order, from where they lie: no copy of the whole index.
    std::vector<std::pair<const void*, size_t>> parts;
    for (const auto& list : lists_) parts.emplace_back(list.data(), list.size() * sizeof(STFileInDB));
    RewriteRecordParts(fileRecordsFd_, parts);
  }
  std::lock_guard<std::recursive_mutex> guard(metaLock_);
  for (int c = 0; c < kColumns; ++c) {
    const auto& table = tables_[static_cast<size_t>(c)];
    RewriteRecords(valueRecordsFd_[static_cast<size_t>(c)], table.data(), table.size() * sizeof(STMetaInDB));
  }
}

void clsLibraryIndexer::ClearIndex() {
  std::lock_guard<std::mutex> pass(passLock_);
  carried_.Clear();
  {
    std::lock_guard<std::recursive_mutex> guard(fileListLock_);
    for (auto& list : lists_) list.clear();
    for (auto& keys : keys_) keys.clear();
    std::lock_guard<std::recursive_mutex> meta(metaLock_);
    for (auto& table : tables_) table.clear();
  }
  // The records go first, also when the stores are not whole: no record may outlive the
  // texts it points at.
  RewriteRecords(fileRecordsFd_, nullptr, 0);
  for (int fd : valueRecordsFd_) RewriteRecords(fd, nullptr, 0);
  paths_.Clear();
  for (auto& store : values_) store.Clear();
}

XStr clsLibraryIndexer::FileNameFromHash(int64_t pathHash) {
  std::lock_guard<std::recursive_mutex> guard(fileListLock_);
  const STFileInDB* r = FindFile(pathHash);
  return r ? paths_.Read(r->PathOffset, r->PathLength) : XStr();
}

XStr clsLibraryIndexer::MetaValueFromHash(int64_t hash, int column) {
  if (hash == 0 || column < 0 || column >= kColumns) return XStr();
  std::lock_guard<std::recursive_mutex> guard(metaLock_);
  const STMetaInDB* r = FindIn(tables_[static_cast<size_t>(column)], hash);
  return r ? values_[static_cast<size_t>(column)].Read(r->Offset, r->Length) : XStr();
}
