#include "sync/clsSyncManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/ModuleRegistry.h"
#include "engine/clkVDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/AppLog.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"
#include "rq/aborter.h"
#include "rq/wait.h"
#include "sync/SyncDB.h"
#include "sync/clsEncodePool.h"
#include "sync/clsLibraryIndexer.h"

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

std::vector<std::unique_ptr<NTag>> clsSyncManager::ParseSyncRecords(const uint8_t* data, uint64_t size) {
  std::vector<std::unique_ptr<NTag>> result;
  uint64_t at = 0;
  while (data && size - at >= 4) {
    const uint32_t n = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                       static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    at += 4;
    // The length is checked against the bytes that are left before anything is taken.
    if (n > size - at) break;
    if (n >= 5) {
      auto tag = std::make_unique<NTag>();
      tag->FromRawData(data + at, n);
      result.push_back(std::move(tag));
    }
    at += n;
  }
  return result;
}

void clsSyncManager::LoadSyncs() {
  XStr path = XPath::GetProgramDataFile(L"Syncs.bin");
  if (!XPath::Exists(path)) return;
  XFile file;
  XMemBuffer bytes;
  if (!file.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true) || !XFile::ReadFile(path.p, bytes)) {
    // Saving the (empty) list now would throw away every sync the file holds.
    syncsUnread_ = true;
    ReportSyncsFile(path, L"could not be read", errno, L"; no change to the syncs is saved until it can be");
    return;
  }
  if (!bytes.data) return;
  for (auto& tag : ParseSyncRecords(bytes.data, bytes.used)) {
    auto sync = std::make_unique<clsASync>();
    std::lock_guard<std::recursive_mutex> guard(sync->Lock);
    sync->Settings.CopyFrom(*tag);
    Syncs.push_back(std::move(sync));
  }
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

bool clsSyncManager::SaveSyncs() {
  std::lock_guard<std::recursive_mutex> guard(ListLock);
  XStr target = XPath::GetProgramDataFile(L"Syncs.bin");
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
  const std::string targetPath = target.GetUTF8();
  const auto sameFile = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  };
  struct stat now {};
  if (savedSyncsKnown_ && savedSyncs_.size() == all.used &&
      (all.used == 0 || memcmp(savedSyncs_.data(), all.data, all.used) == 0) &&
      ::stat(targetPath.c_str(), &now) == 0 && sameFile(now, savedSyncsFile_))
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
    auto sync = std::make_unique<clsASync>();
    {
      std::lock_guard<std::recursive_mutex> syncGuard(sync->Lock);
      sync->Settings.CopyFrom(settings);
    }
    Syncs.push_back(std::move(sync));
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
        sync.Settings.CopyFrom(settings);
        if (keepTls) sync.Settings.SetTag(L"FTP_TLS", L"1");
        sync.ClearLastStatus();
      }
      if (XStr2Number::Str_Int64(settings.GetTag(L"disabled").p) > 0)
        sync.AbortRun();
      else if (extChanged && GetNextSyncOption(id.p) == 0)
        SetNextSyncOption(id.p, 4);
      result = static_cast<int>(i);
    }
  }
  if (result >= 0) SaveSyncs();
  return result;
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
        Syncs.erase(Syncs.begin() + static_cast<std::ptrdiff_t>(i));
        result = static_cast<int>(i);
      } else {
        ++i;
      }
    }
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

bool clsSyncManager::HasSyncOfType(int type) {
  XStr text = XStr2Number::Int64_Str(type);
  return FindSyncWithSetting(L"Type", text.p);
}

void clsSyncManager::OnDeviceMount(NTag& marker) {
  XStr id = marker.GetTag(L"uniqueid");
  if (id.Length() > 0) RequestSyncByID(id.p);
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
