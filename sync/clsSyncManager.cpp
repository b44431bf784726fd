#include "sync/clsSyncManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>
#include <string>

#include "engine/ModuleRegistry.h"
#include "engine/clkVDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/AppLog.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"
#include "rq/aborter.h"
#include "rq/wait.h"
#include "sync/SyncDB.h"
#include "sync/clsEncodePool.h"
#include "sync/clsLibraryIndexer.h"
#include "tags/STInternalTag.h"

clsSyncManager* g_Engine = nullptr;
std::atomic<bool> clsSyncManager::SyncsChanged{false};

namespace {

constexpr const wchar_t* kHive = L"HKCU";
constexpr const wchar_t* kKey = L"Software\\Lindqvar\\Orbisync";
// How long a run waiting for the index goes without looking at its aborter.
constexpr int kIndexWaitSliceMs = 20;
// How long the start-up index pass waits for a run's own request (a sync driver's run, a
// sync due at start) before it starts alone.
constexpr int kStartupIndexDelayMs = 500;

// Whether two looks at a path saw the same file, unchanged since.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The syncs that have their own files in the profile folder beside "Syncs.bin", by
// "uniqueid": a file list "FileList-<uniqueid>.fl", or a log folder "Logs-<uniqueid>" that
// holds something. A sync's removal takes them away with it.
std::string FolderOf(const std::string& syncsFile) {
  const size_t slash = syncsFile.rfind('/');
  return slash == std::string::npos ? std::string("./") : syncsFile.substr(0, slash + 1);
}

std::set<std::string> SyncsWithFilesBeside(const std::string& syncsFile) {
  const std::string folder = FolderOf(syncsFile);
  std::set<std::string> ids;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return ids;
  const auto validId = [](const std::string& id) {
    return SyncDB::IsValidUniqueID(XNativePath::Decode(id).p);
  };
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string full = folder + name;
    struct stat st {};
    if (name.rfind("FileList-", 0) == 0 && name.size() > 12 && name.compare(name.size() - 3, 3, ".fl") == 0) {
      const std::string id = name.substr(9, name.size() - 12);
      if (validId(id) && ::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ids.insert(id);
    } else if (name.rfind("Logs-", 0) == 0 && validId(name.substr(5)) && ::lstat(full.c_str(), &st) == 0 &&
               S_ISDIR(st.st_mode)) {
      DIR* logs = ::opendir(full.c_str());
      if (!logs) continue;
      bool holds = false;
      while (const struct dirent* inside = ::readdir(logs))
        if (std::strcmp(inside->d_name, ".") != 0 && std::strcmp(inside->d_name, "..") != 0) holds = true;
      ::closedir(logs);
      if (holds) ids.insert(name.substr(5));
    }
  }
  ::closedir(dir);
  return ids;
}

// Moves the file list and the log folder of each sync aside under names no sync has
// ("FileList-<id>-aside-<date>.fl", "Logs-<id>-aside-<date>"), so that they are neither
// taken for a sync's nor reported again; answers the new paths, separated by ", ".
XStr SetAsideFilesOf(const std::string& syncsFile, const std::set<std::string>& ids) {
  const std::string folder = FolderOf(syncsFile);
  const time_t now = ::time(nullptr);
  struct tm local {};
  char stamp[32] = "";
  if (::localtime_r(&now, &local)) ::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  XStr moved;
  for (const std::string& id : ids) {
    const std::pair<std::string, std::string> names[] = {{"FileList-" + id, ".fl"}, {"Logs-" + id, ""}};
    for (const auto& [stem, extension] : names) {
      const std::string from = folder + stem + extension;
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) continue;
      for (int counter = 1; counter < 1000; ++counter) {
        std::string to = folder + stem + "-aside-" + stamp;
        if (counter > 1) to += "-" + std::to_string(counter);
        to += extension;
        struct stat taken {};
        if (::lstat(to.c_str(), &taken) == 0) continue;
        if (::rename(from.c_str(), to.c_str()) == 0) {
          if (!moved.IsEmpty()) moved += L", ";
          moved += XNativePath::Decode(to);
        }
        break;
      }
    }
  }
  return moved;
}

XStr NextSyncName(const wchar_t* uniqueID) {
  XStr name(L"NextSync-");
  name += uniqueID ? uniqueID : L"";
  return name;
}

}  // namespace

clsSyncManager::clsSyncManager() : indexer_(std::make_unique<clsLibraryIndexer>(this)) {
  g_Engine = this;
  XRegistry::SetDefaultKey(kHive, kKey);
  BuildExtensionList();
  if (MetaFields.Count() == 0)
    MetaFields.AddItems({L"Artist", L"Album", L"Composer", L"Rating", L"Album Artist", L"Genre"});
  while (MetaFields.Count() < 8) MetaFields.Add(L"");
  while (MetaFields.Count() > 8) MetaFields.Delete(MetaFields.Count() - 1);
  pool_ = std::make_unique<clsEncodePool>();
  {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    LoadSyncs();
    UpdateLeftOutFolders();
  }
  XStrList paths;
  for (auto& sync : Syncs) {
    XStr lib = sync->Settings.GetTag(L"LibPaths");
    XStrList pieces(lib.p, L"\r");
    for (int64_t i = 0; i < pieces.Count(); ++i) paths.Add(pieces.GetText(i));
  }
  // A process that was started to run a sync asks for the run's folders a moment later;
  // the start-up pass waits that long, so that one pass serves both.
  if (paths.Count() > 0) indexer_->DelayNextPass(kStartupIndexDelayMs);
  indexer_->Start();
  indexer_->AddLibraryPaths(paths);
  pool_->SetWantedWorkers(GetEncodeCores());
  mainThread_ = std::thread([this] { MainThreadProc(); });
}

clsSyncManager::~clsSyncManager() {
  {
    std::lock_guard<std::mutex> guard(stopLock_);
    stop_ = true;
  }
  stopSignal_.notify_all();
  if (mainThread_.joinable()) mainThread_.join();
  {
    // The runs end before the last save, so that the file holds their results and no run
    // in progress: a quit cancels them, and one that never began leaves nothing.
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    for (auto& sync : Syncs) sync->StopThread();
  }
  if (SaveOnDestroy || SyncsChanged.exchange(false)) SaveSyncs();
  {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    Syncs.clear();
  }
  // The syncs' runs have ended with their threads: no entry is open any more.
  pool_.reset();
  deviceNames_.Close();
  indexer_.reset();
  if (g_Engine == this) g_Engine = nullptr;
}

uint32_t clsSyncManager::GetEncodeCores() {
  const int64_t cores = XRegistry::GetDWORD(L"EncodeUsingCores", kHive, kKey);
  return cores > 0 && cores <= UINT32_MAX ? static_cast<uint32_t>(cores) : 2;
}

void clsSyncManager::BuildExtensionList() {
  XStrList names;
  ModuleRegistry::ListDecoders(names);
  const STNStdReport report;
  for (int64_t i = 0; i < names.Count(); ++i) {
    clkVDecoder decoder;
    if (!decoder.LoadByName(names.GetText(i), L".NOTUSING") || !decoder.CreateInstance(report)) continue;
    for (int index = 0; index < 1000; ++index) {
      STModuleValue value{};
      value.Index = index;
      decoder.Get(L"Decodes", &value);
      if (!value.Text1 || !value.Text2) break;
      if (wcsstr(value.Text1, L".IGNORE")) continue;
      Extensions.push_back({XStr(value.Text1), XStr(value.Text2)});
    }
  }
}

bool clsSyncManager::SyncsReading::Whole() const {
  if (CutShort) return false;
  for (bool partial : Partial)
    if (partial) return false;
  return true;
}

std::vector<std::unique_ptr<NTag>> clsSyncManager::ParseSyncRecords(const uint8_t* data, uint64_t size,
                                                                    SyncsReading* reading) {
  std::vector<std::unique_ptr<NTag>> result;
  SyncsReading scratch;
  if (!reading) reading = &scratch;
  *reading = SyncsReading();
  uint64_t at = 0;
  while (data && size - at >= 4) {
    const uint32_t n = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                       static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    // The length is checked against the bytes that are left before anything is taken.
    if (n > size - at - 4) {
      // The file ends inside this record: what is there of it is read, and kept as a
      // sync read in part when it names the sync (its "uniqueid") and its kind ("Type");
      // without those it could be neither shown nor told from another.
      const uint64_t left = size - at - 4;
      if (left >= 5) {
        auto tag = std::make_unique<NTag>();
        tag->FromRawData(data + at + 4, static_cast<int64_t>(left));
        if (!tag->GetTag(L"uniqueid").IsEmpty() && !tag->GetTag(L"Type").IsEmpty()) {
          reading->Partial.push_back(true);
          result.push_back(std::move(tag));
        }
      }
      break;
    }
    at += 4;
    if (n >= 5) {
      auto tag = std::make_unique<NTag>();
      tag->FromRawData(data + at, n);
      // A blob read whole writes back to the same bytes; one whose reading stopped at
      // damage does not.
      XMemBuffer again;
      const bool whole = tag->ToRawData(again) && again.used == n && memcmp(again.data, data + at, n) == 0;
      reading->Partial.push_back(!whole);
      result.push_back(std::move(tag));
    }
    at += n;
  }
  reading->CutShort = data && at < size;
  return result;
}

bool clsSyncManager::ReadSyncsFile(const XStr& path, XMemBuffer& bytes) {
  XFile file;
  return file.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true) && XFile::ReadFile(path.p, bytes);
}

void clsSyncManager::AppendSync(const NTag& settings) {
  auto sync = std::make_unique<clsASync>();
  {
    std::lock_guard<std::recursive_mutex> guard(sync->Lock);
    sync->Settings.CopyFrom(settings);
  }
  Syncs.push_back(std::move(sync));
}

void clsSyncManager::LoadSyncs() {
  XStr path = XPath::GetProgramDataFile(L"Syncs.bin");
  if (!XPath::Exists(path)) return;
  XMemBuffer bytes;
  if (!ReadSyncsFile(path, bytes)) {
    // Saving the (empty) list now would throw away every sync the file holds.
    syncsUnread_ = true;
    ReportSyncsFile(path, L"could not be read", errno, L"; no change to the syncs is saved until it can be");
    return;
  }
  const std::string native = XNativePath::Encode(path.p);
  seenSyncsKnown_ = ::stat(native.c_str(), &seenSyncsFile_) == 0;
  if (!bytes.data || bytes.used == 0) {
    // An empty file says "no syncs"; beside the file lists and logs of syncs it is a file
    // that lost its bytes (a save cut short by a crash, a copy that went wrong), and the
    // user must hear of it instead of finding the syncs gone.
    // Their files are set aside with the notice, so that the notice is given once and a
    // list emptied later on purpose is not taken for a damaged one.
    const std::set<std::string> others = SyncsWithFilesBeside(native);
    if (!others.empty()) {
      const XStr why = XStr::PrintFStatic(
          L" (the file is empty, while the profile holds the file lists or logs of %d sync%s)",
          static_cast<int>(others.size()), others.size() == 1 ? L"" : L"s");
      if (KeepDamagedSyncs(path, bytes, SyncsReading(), 0, why.p)) SetAsideFilesOfLostSyncs(native, others);
    }
    return;
  }
  SyncsReading reading;
  auto records = ParseSyncRecords(bytes.data, bytes.used, &reading);
  std::set<std::wstring> ids;
  size_t read = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    NTag& tag = *records[i];
    // A sync stands once in the list: two objects of one sync would run it twice at once
    // into one file list. (Two processes that saved over each other left such copies.)
    const XStr id = tag.GetTag(L"uniqueid");
    if (!id.IsEmpty() && !ids.insert(id.p).second) {
      ReportSyncsFile(path, XStr::PrintFStatic(L"holds the sync %s twice", id).p, 0, L"; the second is left out");
      continue;
    }
    // A sync whose settings were read in part does not run on what is left of them: it
    // stays in the list, switched off, for the user to look at.
    if (reading.Partial[i] && tag.Count() > 0) tag.SetTag(L"Disabled", L"1");
    AppendSync(tag);
    ++read;
  }
  // What could be read becomes the new file at once; the damaged one is kept aside.
  if (!reading.Whole() && KeepDamagedSyncs(path, bytes, reading, read)) SaveSyncs();
  if (syncsUnread_) return;
  // Files of syncs the list does not hold (lost with a damaged file, or left by a removal
  // that could not delete them) would be taken for a lost list's at every start.
  std::set<std::string> lost = SyncsWithFilesBeside(native);
  for (const std::wstring& id : ids) lost.erase(XNativePath::Encode(id.c_str()));
  if (!lost.empty()) SetAsideFilesOfLostSyncs(native, lost);
}

void clsSyncManager::SetAsideFilesOfLostSyncs(const std::string& syncsFile, const std::set<std::string>& ids) {
  const XStr moved = SetAsideFilesOf(syncsFile, ids);
  if (moved.IsEmpty()) return;
  XStr line = XStr::PrintFStatic(L"Orbisync set aside the file lists and logs of syncs it no longer has, as %s", moved);
  if (damageNotice_.IsEmpty()) {
    damageNotice_ = line;
  } else {
    damageNotice_ += L"; ";
    damageNotice_ += XStr::PrintFStatic(L"the file lists and logs of the syncs it lost were set aside as %s", moved);
  }
  line += L"\n";
  AppLog::WriteNotice(line.GetUTF8());
}

bool clsSyncManager::KeepDamagedSyncs(const XStr& path, const XMemBuffer& bytes, const SyncsReading& reading,
                                      size_t read, const wchar_t* why) {
  const XStr keptAs = KeepDamagedFile(path, bytes.data, bytes.used);
  const int error = errno;
  size_t partial = 0;
  for (bool p : reading.Partial) partial += p ? 1 : 0;
  XStr detail = read == 1 ? XStr(L" (1 sync read") : XStr::PrintFStatic(L" (%d syncs read", static_cast<int>(read));
  if (partial > 0) detail += XStr::PrintFStatic(L", %d of them in part and switched off", static_cast<int>(partial));
  if (reading.CutShort) detail += L"; the end of the file holds no whole sync";
  detail += L")";
  if (why) detail = XStr(why);
  if (keptAs.IsEmpty()) {
    // Saving now would put what was read over the only copy of the rest.
    syncsUnread_ = true;
    damageNotice_ = SyncsDamageNotice(path);
    detail += L"; no change to the syncs is saved over it";
    ReportSyncsFile(path, L"is damaged and could not be copied aside", error, detail.p);
    return false;
  }
  damageNotice_ = SyncsDamageNotice(keptAs);
  XStr line = damageNotice_;
  line += detail;
  line += L"\n";
  AppLog::WriteNotice(line.GetUTF8());
  return true;
}

XStr clsSyncManager::SyncsDamageNotice(const XStr& keptAs) {
  XStr line(L"Orbisync could not read all of its syncs; the damaged settings file was kept as ");
  line += keptAs;
  return line;
}

XStr clsSyncManager::TakeSyncsDamageNotice() {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  XStr notice = damageNotice_;
  damageNotice_ = XStr();
  return notice;
}

XStr clsSyncManager::KeepDamagedFile(const XStr& path, const uint8_t* bytes, uint64_t size) {
  const std::string native = XNativePath::Encode(path.p);
  const size_t slash = native.rfind('/');
  const size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = native.rfind('.');
  if (dot == std::string::npos || dot <= leafStart) dot = native.size();
  const std::string stem = native.substr(0, dot);
  const std::string extension = native.substr(dot);
  const time_t now = ::time(nullptr);
  struct tm local {};
  char stamp[32] = "";
  if (::localtime_r(&now, &local)) ::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  // A copy of the bytes read, never a second name of the file: a file written in place
  // (a file list) would go on changing under the second name.
  for (int counter = 1; counter < 1000; ++counter) {
    std::string candidate = stem + "-damaged-" + stamp;
    if (counter > 1) candidate += "-" + std::to_string(counter);
    candidate += extension;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return XStr();
    }
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < size) {
      const ssize_t n = ::write(fd, bytes + done, std::min<uint64_t>(size - done, 1u << 30));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<uint64_t>(n);
    }
    int rc = 0;
    while (ok && (rc = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    ok = ok && rc == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
      error = errno;
      ok = false;
    }
    if (!ok) {
      ::unlink(candidate.c_str());
      errno = error ? error : EIO;
      return XStr();
    }
    return XNativePath::Decode(candidate);
  }
  errno = EEXIST;
  return XStr();
}

void clsSyncManager::ReportSyncsFile(const XStr& path, const wchar_t* what, int error, const wchar_t* consequence) {
  XStr line(L"Error: the syncs file \"");
  line += path;
  line += L"\" ";
  line += what;
  if (error != 0) {
    line += L" (";
    line += XStr(std::strerror(error), true);
    line += L")";
  }
  line += consequence;
  line += L"\n";
  AppLog::WriteNotice(line.GetUTF8());
}

bool clsSyncManager::MergeSyncsSavedElsewhere(const XStr& path) {
  const std::string native = XNativePath::Encode(path.p);
  struct stat now {};
  if (::stat(native.c_str(), &now) != 0) return true;
  if (seenSyncsKnown_ && SameFile(now, seenSyncsFile_)) return true;
  XMemBuffer bytes;
  if (!ReadSyncsFile(path, bytes)) {
    ReportSyncsFile(path, L"was saved by another process and could not be read", errno,
                    L"; it is not saved over");
    return false;
  }
  SyncsReading reading;
  auto records = ParseSyncRecords(bytes.data, bytes.used, &reading);
  if (!reading.Whole() && !KeepDamagedSyncs(path, bytes, reading, records.size())) {
    // Not saved over, but what this process holds stays as it was.
    syncsUnread_ = false;
    return false;
  }
  seenSyncsFile_ = now;
  seenSyncsKnown_ = true;
  XStrList paths;
  for (size_t i = 0; i < records.size(); ++i) {
    NTag& tag = *records[i];
    const XStr id = tag.GetTag(L"uniqueid");
    // Syncs this process has, or removed, stay as this process has them.
    if (id.IsEmpty() || removedIDs_.count(id.p) > 0) continue;
    bool known = false;
    for (auto& sync : Syncs) known = known || sync->GetSetting(L"uniqueid") == id;
    if (known) continue;
    if (reading.Partial[i] && tag.Count() > 0) tag.SetTag(L"Disabled", L"1");
    AppendSync(tag);
    XStrList pieces(tag.GetTag(L"LibPaths").p, L"\r");
    for (int64_t k = 0; k < pieces.Count(); ++k) paths.Add(pieces.GetText(k));
    XStr line = XStr::PrintFStatic(L"The sync \"%s\" (%s), which another Orbisync process saved, is kept\n",
                                   tag.GetTag(L"ShownName"), id);
    AppLog::WriteNotice(line.GetUTF8());
  }
  if (paths.Count() > 0) indexer_->AddLibraryPaths(paths);
  UpdateLeftOutFolders();
  return true;
}

void clsSyncManager::UpdateLeftOutFolders() {
  XStrList folders;
  for (auto& sync : Syncs) {
    std::lock_guard<std::recursive_mutex> syncGuard(sync->Lock);
    if (SyncDestinationTypes::Of(sync->Settings) != SyncDestinationType::Folder) continue;
    const XStr location = sync->Settings.GetTag(L"ShareLocation");
    if (!location.IsEmpty()) folders.Add(location.p);
  }
  indexer_->SetLeftOutFolders(folders);
}

bool clsSyncManager::SaveSyncs() {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  XStr target = XPath::GetProgramDataFile(L"Syncs.bin");
  // A sync another process added to the file since this one read it is never dropped:
  // it joins the list before the list is written.
  if (!syncsUnread_ && !MergeSyncsSavedElsewhere(target)) return false;
  XMemBuffer all;
  all.used = 0;
  for (auto& sync : Syncs) {
    std::lock_guard<std::recursive_mutex> syncGuard(sync->Lock);
    if (sync->Settings.Count() == 0) continue;
    if (XStr2Number::Str_Int64(sync->Settings.GetTag(L"remove_this_sync").p) >= 1) continue;
    XMemBuffer blob;
    if (!sync->Settings.ToRawData(blob) || blob.used > 0xFFFFFFFFull) {
      ReportSyncsFile(target, L"was not saved", ENOMEM, L"; it keeps the syncs saved before");
      return false;
    }
    const uint32_t n = static_cast<uint32_t>(blob.used);
    const uint8_t length[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 24)};
    if (!all.WriteAt(-1, length, 4) || (n > 0 && !all.WriteAt(-1, blob.data, n))) {
      ReportSyncsFile(target, L"was not saved", ENOMEM, L"; it keeps the syncs saved before");
      return false;
    }
  }
  if (syncsUnread_) {
    ReportSyncsFile(target, L"was not saved", 0,
                    L": it could not be read at the start, and the syncs it holds would be lost");
    return false;
  }
  const std::string targetPath = XNativePath::Encode(target.p);
  struct stat now {};
  if (savedSyncsKnown_ && savedSyncs_.size() == all.used &&
      (all.used == 0 || memcmp(savedSyncs_.data(), all.data, all.used) == 0) &&
      ::stat(targetPath.c_str(), &now) == 0 && SameFile(now, savedSyncsFile_))
    return true;
  savedSyncsKnown_ = false;
  const auto fail = [&](XFileRewrite* rewrite) {
    const int err = errno;
    if (rewrite) rewrite->Discard();
    ReportSyncsFile(target, L"could not be written", err, L"; it keeps the syncs saved before");
    return false;
  };
  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  if (!rewrite.Begin(target.p)) return fail(nullptr);
  // The settings hold passwords: only the owner may read the file.
  if (::fchmod(rewrite.Fd, 0600) != 0) return fail(&rewrite);
  uint64_t done = 0;
  while (done < all.used) {
    const uint64_t piece = std::min<uint64_t>(all.used - done, 1u << 30);
    int32_t written = 0;
    if (!rewrite.Write(all.data + done, static_cast<uint32_t>(piece), XFile::kFromCurrent, &written) ||
        static_cast<uint64_t>(written) != piece) {
      if (errno == 0) errno = EIO;
      return fail(&rewrite);
    }
    done += piece;
  }
  int rc;
  do {
    rc = ::fsync(rewrite.Fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(&rewrite);
  if (!rewrite.Commit()) return fail(nullptr);
  if (::stat(targetPath.c_str(), &savedSyncsFile_) == 0) {
    savedSyncs_.assign(all.data, all.data + all.used);
    savedSyncsKnown_ = true;
    seenSyncsFile_ = savedSyncsFile_;
    seenSyncsKnown_ = true;
  }
  return true;
}

void clsSyncManager::MainThreadProc() {
  pthread_setname_np(pthread_self(), "\"Orbisync Main");
  while (!stop_) {
    if (SyncsChanged.exchange(false)) SaveSyncs();
    std::unique_lock<std::mutex> guard(stopLock_);
    stopSignal_.wait_for(guard, std::chrono::milliseconds(100), [this] { return stop_.load(); });
  }
}

int clsSyncManager::AddSync(NTag& settings) {
  XStr id = settings.GetTag(L"uniqueid");
  int result;
  {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    for (auto& sync : Syncs)
      if (sync->GetSetting(L"uniqueid") == id) return -1;
    result = static_cast<int>(Syncs.size());
    AppendSync(settings);
    removedIDs_.erase(id.p ? id.p : L"");
    UpdateLeftOutFolders();
  }
  SaveSyncs();
  return result;
}

int clsSyncManager::UpdateSync(NTag& settings) {
  XStr id = settings.GetTag(L"uniqueid");
  int result = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    for (size_t i = 0; i < Syncs.size(); ++i) {
      clsASync& sync = *Syncs[i];
      if (!(sync.GetSetting(L"uniqueid") == id)) continue;
      bool extChanged;
      {
        std::lock_guard<std::recursive_mutex> syncGuard(sync.Lock);
        XStr before = sync.Settings.GetTag(L"AdditionalExt");
        XStr after = settings.GetTag(L"AdditionalExt");
        extChanged = !(before == after);
        // Once a server was seen with TLS, only TLS will do for it (its password never
        // goes out in clear again): the flag a run stored outlives an older copy.
        const bool keepTls = sync.Settings.GetTag(L"FTP_TLS") == L"1" && !(settings.GetTag(L"FTP_TLS") == L"1") &&
                             sync.Settings.GetTag(L"FTP_Host") == settings.GetTag(L"FTP_Host");
        // What a run learnt of the server's names stays too: it names the server it is of,
        // so it is taken only while the sync names that server.
        const XStr namesLearnt =
            settings.GetTag(L"FTP_NonUtf8Names").IsEmpty() ? sync.Settings.GetTag(L"FTP_NonUtf8Names") : XStr();
        sync.Settings.CopyFrom(settings);
        if (keepTls) sync.Settings.SetTag(L"FTP_TLS", L"1");
        if (!namesLearnt.IsEmpty()) sync.Settings.SetTag(L"FTP_NonUtf8Names", namesLearnt.p);
        sync.ClearLastStatus();
      }
      if (XStr2Number::Str_Int64(settings.GetTag(L"disabled").p) > 0)
        sync.AbortRun();
      else if (extChanged && GetNextSyncOption(id.p) == 0)
        SetNextSyncOption(id.p, 4);
      result = static_cast<int>(i);
    }
    UpdateLeftOutFolders();
  }
  if (result >= 0) SaveSyncs();
  return result;
}

namespace {

bool SameItem(const STInternalTag& a, const STInternalTag& b) {
  if (!(a.Value == b.Value) || a.Data.used != b.Data.used) return false;
  return a.Data.used == 0 || std::memcmp(a.Data.data, b.Data.data, a.Data.used) == 0;
}

// Every item of that name, in order (a name may stand more than once: lookups take the
// first, and defaults are appended after it).
std::vector<const STInternalTag*> ItemsNamed(const NTag& tag, const XStr& name) {
  std::vector<const STInternalTag*> items;
  for (int64_t i = 0; i < tag.Count(); ++i)
    if (const STInternalTag* item = tag.GetAt(i); item && item->Name == name) items.push_back(item);
  return items;
}

bool SameItems(const std::vector<const STInternalTag*>& a, const std::vector<const STInternalTag*>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameItem(*a[i], *b[i])) return false;
  return true;
}

}  // namespace

int clsSyncManager::UpdateSyncChanges(NTag& original, NTag& edited) {
  const XStr id = edited.GetTag(L"uniqueid");
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  NTag merged;
  bool found = false;
  for (auto& sync : Syncs) {
    if (!(sync->GetSetting(L"uniqueid") == id)) continue;
    std::lock_guard<std::recursive_mutex> syncGuard(sync->Lock);
    merged.CopyFrom(sync->Settings);
    found = true;
    break;
  }
  if (!found) return -1;
  std::set<std::wstring> done;
  for (int64_t i = 0; i < edited.Count(); ++i) {
    const STInternalTag* item = edited.GetAt(i);
    if (!item || !done.insert(item->Name.p ? item->Name.p : L"").second) continue;
    const std::vector<const STInternalTag*> now = ItemsNamed(edited, item->Name);
    if (SameItems(now, ItemsNamed(original, item->Name))) continue;
    merged.DeleteTag(item->Name.p);
    for (const STInternalTag* each : now) merged.AddTagItem(*each);
  }
  for (int64_t i = 0; i < original.Count(); ++i) {
    const STInternalTag* item = original.GetAt(i);
    if (item && ItemsNamed(edited, item->Name).empty()) merged.DeleteTag(item->Name.p);
  }
  // The sync list stays locked: nothing comes between the merge and its taking effect.
  return UpdateSync(merged);
}

bool clsSyncManager::SetSyncSetting(const wchar_t* uniqueID, const wchar_t* name, const wchar_t* value) {
  if (!uniqueID || !*uniqueID || !name || !value) return false;
  // Removing a sync takes the list and then waits for the sync's thread: that thread
  // must not wait for the list in turn, so it waits only while its run goes on.
  std::unique_lock<std::recursive_mutex> guard(ListLock, std::defer_lock);
  while (!guard.try_lock()) {
    if (RQ::isAbortRequested()) return false;
    XSys::SleepMs(5);
  }
  const XStr id(uniqueID);
  for (auto& sync : Syncs) {
    if (!(sync->GetSetting(L"uniqueid") == id)) continue;
    {
      std::lock_guard<std::recursive_mutex> syncGuard(sync->Lock);
      sync->Settings.SetTag(name, value);
    }
    SaveSyncs();
    return true;
  }
  return false;
}

int clsSyncManager::RemoveSync(NTag& settings) {
  XStr id = settings.GetTag(L"uniqueid");
  if (id.Length() == 0) return -1;
  int result = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(ListLock);
    for (size_t i = 0; i < Syncs.size();) {
      if (Syncs[i]->GetSetting(L"uniqueid") == id) {
        // The sync's run ends before its files go, so that no run writes them again.
        Syncs[i]->StopThread();
        Syncs[i]->DeleteLocalFiles();
        removedIDs_.insert(id.p);
        Syncs.erase(Syncs.begin() + static_cast<std::ptrdiff_t>(i));
        result = static_cast<int>(i);
      } else {
        ++i;
      }
    }
    UpdateLeftOutFolders();
  }
  if (result >= 0) SaveSyncs();
  return result;
}

void clsSyncManager::SyncAllNow() {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  for (auto& sync : Syncs)
    if (sync->IsEnabled()) sync->RequestSync();
}

bool clsSyncManager::RequestSyncByID(const wchar_t* uniqueID) {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  bool any = false;
  for (auto& sync : Syncs)
    if (sync->IsEnabled() && sync->GetSetting(L"uniqueid") == (uniqueID ? uniqueID : L"")) {
      sync->RequestSync();
      any = true;
    }
  return any;
}

bool clsSyncManager::FindSyncWithSetting(const wchar_t* name, const wchar_t* value) {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  for (auto& sync : Syncs)
    if (sync->GetSetting(name) == (value ? value : L"")) return true;
  return false;
}

bool clsSyncManager::SyncExists(const wchar_t* uniqueID) { return FindSyncWithSetting(L"uniqueid", uniqueID); }

bool clsSyncManager::HasSyncOfType(SyncDestinationType type) {
  return FindSyncWithSetting(L"Type", SyncDestinationTypes::Text(type).p);
}

void clsSyncManager::OnDeviceMount(NTag& marker) {
  XStr id = marker.GetTag(L"uniqueid");
  if (id.Length() == 0) return;
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  for (auto& sync : Syncs)
    if (sync->IsEnabled() && sync->GetSetting(L"uniqueid") == id) sync->OnDestinationMounted();
}

int clsSyncManager::GetSyncCount() {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  return static_cast<int>(Syncs.size());
}

int clsSyncManager::GetNextSyncOption(const wchar_t* uniqueID) {
  XStr name = NextSyncName(uniqueID);
  return static_cast<int>(XRegistry::GetDWORD(name.p));
}

void clsSyncManager::SetNextSyncOption(const wchar_t* uniqueID, int option) {
  XStr name = NextSyncName(uniqueID);
  XRegistry::SetDWORD(static_cast<uint32_t>(option), name.p);
}

void clsSyncManager::ParseDateFilter(const wchar_t* text, int& first, int& second) {
  first = second = 0;
  XStrList parts(text ? text : L"", L",");
  if (parts.Count() != 2) return;
  first = static_cast<int>(XStr2Number::Str_Int64(parts.GetText(0)));
  second = static_cast<int>(XStr2Number::Str_Int64(parts.GetText(1)));
}

bool clsSyncManager::WaitWhileIndexing() {
  // The wait looks at the calling thread's aborter now and then: a sync run that is
  // cancelled leaves it through RQ::user_abort.
  do {
    RQ::checkAbort();
  } while (!indexer_->WaitUntilIdle(kIndexWaitSliceMs));
  return true;
}

bool clsSyncManager::IndexPathsAndWait(const XStrList& folders) {
  indexer_->QueuePaths(folders);
  return WaitWhileIndexing();
}

bool clsSyncManager::ReindexAllAndWait() {
  indexer_->RequestFullReindex();
  return WaitWhileIndexing();
}
