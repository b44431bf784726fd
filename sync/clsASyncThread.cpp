// The sync's thread: when to run, and the bracket around every run.
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "foundation/files/XFile.h"
#include "foundation/os/XEvent.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "rq/exceptions.h"
#include "rq/thread.h"
#include "sync/SyncLog.h"
#include "sync/SyncPaths.h"
#include "sync/clsASync.h"
#include "sync/clsEncodePool.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessCommon.h"

namespace {

// The pause between two passes of the thread.
constexpr int kPassMs = 25;
// How often the schedule (destination detection, re-sync interval) is looked at.
constexpr uint32_t kScheduleCheckMs = 2000;

int64_t IntSetting(NTag& settings, const wchar_t* name) { return XStr2Number::Str_Int64(settings.GetTag(name).p); }

// Where a log ends now; -1 without a log.
int64_t LogEnd(XFile* log) {
  if (!log) return -1;
  bool failed = false;
  const int64_t size = log->GetSize(&failed);
  return failed ? -1 : size;
}

struct BackEndDeleter {
  void operator()(clFileAccessCommon* backEnd) const { delete backEnd; }
};
using BackEndPtr = std::unique_ptr<clFileAccessCommon, BackEndDeleter>;

// The syncs running in this process, by "uniqueid": a sync's logs and file list are named
// by its id, so two objects that carry one id (a list loaded from a damaged file, a test)
// must never run at once. The second waits with its request until the first has ended.
class RunClaim {
 public:
  explicit RunClaim(const XStr& id) : id_(id.p ? id.p : L"") {
    std::lock_guard<std::mutex> guard(Lock());
    held_ = Running().insert(id_).second;
  }
  ~RunClaim() {
    if (!held_) return;
    std::lock_guard<std::mutex> guard(Lock());
    Running().erase(id_);
  }
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;
  bool Held() const { return held_; }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::set<std::wstring>& Running() {
    static std::set<std::wstring> running;
    return running;
  }
  std::wstring id_;
  bool held_ = false;
};

}  // namespace

clsASync::clsASync() { thread_.Start(&clsASync::ThreadEntry, this); }

clsASync::~clsASync() { StopThread(); }

void clsASync::StopThread() {
  // Stop first, then cancel: a pass that sees the stop event starts no run, and a run
  // already under way ends at its next look at the aborter.
  thread_.RequestStop(false);
  AbortRun();
  thread_.Join();
}

void clsASync::OnDestinationMounted() {
  bool runsByItself, within;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    runsByItself = IntSetting(Settings, L"WhenSync") == 0;
    within = IsWithinSyncHours(Settings);
  }
  if (!runsByItself) return;
  if (within) {
    RequestUnaskedRun();
  } else {
    mountWaiting_ = true;
    wake_.Set();
  }
}

void clsASync::ThreadEntry(XEvent* stopEvent, void* userData) {
  // The platform keeps 15 bytes of a thread's name; the full name stays with the thread
  // for logs.
  RQ::setThreadName("\"Orbisync Sync Thread\"");
  try {
    static_cast<clsASync*>(userData)->TrdSyncThread(stopEvent);
  } catch (...) {
  }
}

void clsASync::TrdSyncThread(XEvent* stopEvent) {
  RQ::aborterScope scope(&Aborter);
  BackEndPtr backEnd;
  int64_t backEndType = 0;
  bool haveType = false;
  uint32_t lastCheck = 0;
  bool detected = false;
  uint32_t detectionTick = 0;

  for (;;) {
    bool taking = false;
    try {
      // An abort that arrived while no run was active is dropped here.
      while (Aborter.isSet()) Aborter.reset();
      if (stopEvent->IsSet()) break;

      int64_t type;
      {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        type = IntSetting(Settings, L"Type");
      }
      if (!haveType || type != backEndType) {
        backEnd.reset();
        backEndType = type;
        haveType = true;
        backEnd.reset(CreateFileAccess(type));
      }

      const uint32_t now = TickNow();
      if (static_cast<uint32_t>(now - lastCheck) > kScheduleCheckMs) {
        lastCheck = now;
        bool scheduled = false;
        bool reSyncDue = false;
        NTag copy;
        {
          std::lock_guard<std::recursive_mutex> guard(Lock);
          if (IntSetting(Settings, L"WhenSync") == 0 && IsWithinSyncHours(Settings)) {
            scheduled = true;
            const uint32_t hours = static_cast<uint32_t>(IntSetting(Settings, L"ReSync"));
            reSyncDue = IsReSyncDue(hours, detected, detectionTick, now);
            copy.CopyFrom(Settings);
          }
        }
        if (scheduled && mountWaiting_.exchange(false)) syncNow_ = true;
        if (scheduled && backEnd) {
          if (backEnd->PollDevice(0, 0, copy)) {
            syncNow_ = true;
            detected = true;
            detectionTick = now;
          }
          if (reSyncDue) {
            NTag fresh;
            {
              std::lock_guard<std::recursive_mutex> guard(Lock);
              fresh.CopyFrom(Settings);
            }
            detected = false;
            if (backEnd->IsAccessible(fresh)) {
              syncNow_ = true;
              detected = true;
              detectionTick = TickNow();
            }
          }
        }
      }

      if (syncNow_ && backEnd && !stopEvent->IsSet()) {
        // The request stays until the run shows as running (or a disabled sync drops it),
        // so a sync is never seen neither asked for nor running on its way to a run.
        taking = true;
        // Only the user's own request passes over the sync's hours; a run the schedule, a
        // mount or a follow-up asked for keeps to them.
        const bool requested = userAsked_;
        NTag copy;
        {
          std::lock_guard<std::recursive_mutex> guard(Lock);
          copy.CopyFrom(Settings);
        }
        const RunClaim claim(copy.GetTag(L"uniqueid"));
        if (claim.Held()) {
          backEnd->IsAccessible(copy);
          // A disabled sync, and one the phone app unpaired, consume the request without
          // running.
          if (IntSetting(copy, L"Disabled") == 0 && !IsUnpairedByPhone(copy))
            RunBracket(copy, backEnd.get(), requested);
          else
            DropRequest();
        }
      }
    } catch (...) {
      if (taking) DropRequest();
      // A destination that throws while it is looked for leaves the thread running; the
      // next pass starts afresh.
    }
    stopEvent->WaitEither(wake_, kPassMs);
    wake_.Drain();
  }
}

void clsASync::RunBracket(NTag& settings, clFileAccessCommon* backEnd, bool requested) {
  const XStr id = settings.GetTag(L"uniqueid");
  const XStr folder = SyncPaths::LogFolder(id.p);
  const XStr summaryPath = SyncPaths::LogFile(id.p, false);
  const XStr detailedPath = SyncPaths::LogFile(id.p, true);
  DeleteOldLogs(folder.p, XDateTime::NowFileTime());
  RotateLog(summaryPath.p);
  RotateLog(detailedPath.p);
  XFile summary;
  XFile detailed;
  SyncLog::OpenForAppend(summary, summaryPath.p);
  SyncLog::OpenForAppend(detailed, detailedPath.p);
  XFile* summaryLog = summary.Fd >= 0 ? &summary : nullptr;
  XFile* detailedLog = detailed.Fd >= 0 ? &detailed : nullptr;
  backEnd->SetLog(detailedLog);

  const uint64_t started = XSys::TickCountMs64();
  const XDateTime local = XDateTime::NowLocal();
  XStr shownName = ShownNameOf(settings);
  XStr date = XDateTime::FormatDate(local);
  XStr time = XDateTime::FormatTime(local);
  const int64_t summaryBefore = LogEnd(summaryLog);
  const int64_t detailedBefore = LogEnd(detailedLog);
  SyncLog::WriteBoth(summaryLog, detailedLog,
                     XStr::PrintFStatic(L"\r\nSync started on %s, %s to %s", date.p, time.p, shownName.p));
  const int64_t summaryHeaderEnd = LogEnd(summaryLog);
  const int64_t detailedHeaderEnd = LogEnd(detailedLog);

  Remaining = 0;
  Running = true;
  DropRequest();
  // This run serves a mount that waited for the window too.
  mountWaiting_ = false;
  RunPhase = kPhasePreparing;
  Percent = 0;

  clsEncodePool* pool = g_Engine ? &g_Engine->Pool() : nullptr;
  const uint32_t runEntry = pool ? pool->OpenRunEntry(settings) : 0;

  bool ok = false;
  bool destinationAbsent = false;
  incompleteNote_ = XStr();
  try {
    const RunFunction run = runFunction_;
    ok = run ? run(*this, settings, backEnd, requested, runEntry, summaryLog, detailedLog, destinationAbsent)
             : RunSync(settings, backEnd, requested, runEntry, summaryLog, detailedLog, destinationAbsent);
  } catch (const RQ::user_abort&) {
    ok = false;
  } catch (const std::exception& e) {
    ok = false;
    SyncLog::WriteLine(detailedLog, XStr::PrintFStatic(L" Error: %s", XStr::FromUTF8(e.what()).p));
  } catch (...) {
    ok = false;
  }

  // A run that never began (cancelled while it waited for the index or the device, at a
  // quit or after a lost connection; or, unasked, without a destination) wrote nothing
  // past its header: it leaves no entry in the logs and no result in the settings.
  const bool cancelled = !ok && Aborter.isSet();
  const bool absentUnasked = !ok && !requested && destinationAbsent;
  const bool wroteNothing = LogEnd(summaryLog) == summaryHeaderEnd && LogEnd(detailedLog) == detailedHeaderEnd;
  const bool neverBegan = (cancelled || absentUnasked) && wroteNothing;
  if (neverBegan) {
    if (summaryLog && summaryBefore >= 0) summaryLog->Truncate(summaryBefore);
    if (detailedLog && detailedBefore >= 0) detailedLog->Truncate(detailedBefore);
  } else if (ok) {
    const XStr when = XStr2Number::Int64_Str(static_cast<int64_t>(XDateTime::NowFileTime()));
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      Settings.SetTag(L"DateLastSync", when.p);
      Settings.SetTag(L"LastSyncIncomplete", L"0");
    }
    XStr took = XFormat::Duration(static_cast<int64_t>(XSys::TickCountMs64() - started), 0);
    SyncLog::WriteBoth(summaryLog, detailedLog, XStr::PrintFStatic(L"Successfully completed in %s", took.p));
  } else if (requested || !destinationAbsent) {
    // A scheduled run that found no destination records nothing.
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      Settings.SetTag(L"LastSyncIncomplete", L"1");
    }
    XStr result(L"Sync incomplete (see detailed log).");
    if (Aborter.isSet()) result = XStr(L"Sync cancelled.");
    else if (!incompleteNote_.IsEmpty()) result = XStr::PrintFStatic(L"Sync incomplete: %s.", incompleteNote_);
    SyncLog::WriteBoth(summaryLog, detailedLog, result);
  }
  if (!neverBegan) clsSyncManager::SyncsChanged = true;

  try {
    // The follow-up is a run nobody asked for (a request of the user's made meanwhile
    // still counts as one).
    if (backEnd->WantsAnotherRun())
      syncNow_ = true;
    else
      backEnd->EndRun(ok);
  } catch (...) {
  }

  if (pool) pool->CloseRunEntry(runEntry);
  backEnd->SetLog(nullptr);
  Running = false;
  RunPhase = kPhaseIdle;
  summary.Close();
  detailed.Close();
  ++RunsEnded;
}
