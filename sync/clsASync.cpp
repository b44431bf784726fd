/*
 * Carries what a sync does whatever its destination: it guards its settings, words its status,
 * decides when it may run, tidies its logs and fills in defaults. Most decisions are static
 * functions over an NTag, so they also serve settings that belong to no sync object; the instance
 * methods take Lock and pass them Settings. A run's progress is read from RunPhase, Percent and
 * Remaining, and has meaning only while Running is set. File access, the tick count and the minute
 * of the day can each be replaced through a function pointer.
 */
#include "sync/clsASync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFolderPlace.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XDateTime.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "rq/uuid.h"
#include "sync/SyncDB.h"
#include "sync/SyncDestinationType.h"
#include "sync/SyncPaths.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"

namespace {

// The formats a sync offers to copy unchanged, in the order the lists show and the
// copy list ("Copy1To1") stores them. The decoders describe each: its extensions and
// whether it is lossless.
constexpr const wchar_t* kFormatNames[] = {
    L"mp3",        L"Wave", L"AIFF",     L"FLAC",           L"m4a [Apple Lossless]", L"m4a [AAC Lossy]",
    L"Ogg Vorbis", L"Opus", L"Musepack", L"Monkey's Audio", L"WavPack",              L"DSD",
};

struct FormatRow {
  // Points at a literal in kFormatNames, so it outlives the row.
  const wchar_t* Name;
  bool Lossless;
  // As the copy list holds them: an extension another format shares carries the kind
  // of source it stands for (".m4aLOSSLESS", ".m4aLOSSY").
  XStr Extensions;
};

// The offered formats some installed decoder describes, in their order.
std::vector<FormatRow> DescribedFormats() {
  std::vector<FormatRow> rows;
  for (const wchar_t* name : kFormatNames) {
    const STFormatDescription* format = ModuleRegistry::FindFormat(name);
    // A format that no decoder describes, or that has no extensions, is left out. Rows can
    // therefore be fewer than kFormatNames, and a row's position is not an index into that table.
    if (!format || !format->Extensions) continue;
    FormatRow row{name, ModuleRegistry::IsLossless(format), XStr()};
    const XStrList extensions(format->Extensions, L";");
    for (int64_t i = 0; i < extensions.Count(); ++i) {
      if (row.Extensions.Length() > 0) row.Extensions += L";";
      row.Extensions += extensions.GetText(i);
      if (ModuleRegistry::IsExtensionShared(*format, extensions.GetText(i)))
        row.Extensions += row.Lossless ? L"LOSSLESS" : L"LOSSY";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Logs larger than this are moved aside before a run appends to them.
constexpr int64_t kLogRotateBytes = 4000000;
// Logs older than this (file-time ticks: 30 days) are deleted before a run.
constexpr uint64_t kLogKeepTicks = 30ull * 86400ull * 10000000ull;

// Atomic, so that one thread may replace a source while another reads it. Null selects the
// built-in behaviour: no file access object, the system tick count, the local clock.
std::atomic<clsASync::FileAccessFactory> g_FileAccessFactory{nullptr};
std::atomic<clsASync::TickSource> g_TickSource{nullptr};
std::atomic<clsASync::MinuteSource> g_MinuteSource{nullptr};

int64_t IntSetting(NTag& settings, const wchar_t* name) { return XStr2Number::Str_Int64(settings.GetTag(name).p); }

// The length test keeps the pointer from starting before the name. Case is ignored, so "A.TXT"
// matches too.
bool EndsWithTxt(const char* name) {
  const size_t n = strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".txt") == 0;
}

// Names earlier versions stored for lossless formats that no module describes by them.
constexpr const wchar_t* kFormerLosslessNames[] = {
    L"Windows Media Audio [Lossless]",
    L"Monkeys Audio",
    L"Wavpack",
};

}  // namespace

XStr clsASync::GetSetting(const wchar_t* name) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return Settings.GetTag(name);
}

XStr clsASync::GetShownName() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return ShownNameOf(Settings);
}

void clsASync::SetSetting(const wchar_t* name, const wchar_t* value) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Settings.SetTag(name, value);
}

// Two separate marks switch a sync off: the Disabled setting and the phone app's unpairing.
// Clearing Disabled alone does not bring an unpaired sync back.
bool clsASync::IsEnabled() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return IntSetting(Settings, L"Disabled") == 0 && !IsUnpairedByPhone(Settings);
}

// Takes no lock, so a caller that passes the object's own Settings must hold Lock. The mark counts
// only while the destination is the phone app; left over in a sync of another type, it has no
// effect.
bool clsASync::IsUnpairedByPhone(NTag& settings) {
  return SyncDestinationTypes::Of(settings) == SyncDestinationType::DarivaApp &&
         IntSetting(settings, kUnpairRequested) > 0;
}

bool clsASync::IsUnpairedByPhone() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return IsUnpairedByPhone(Settings);
}

// Only raises the signal and returns; it does not wait for the run to stop. A repeated call finds
// the signal set and leaves it alone.
void clsASync::AbortRun() {
  if (!Aborter.isSet()) Aborter.setOnce();
}

// With the remembered text gone, the next GetStatusText reports a change for any text that is not
// empty, even the one shown before.
void clsASync::ClearLastStatus() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  LastStatus = XStr();
}

// Words the present state and compares it with LastStatus, which it then replaces. The change is
// reported once: of two callers polling the same sync, only the first to ask sees it. Either
// pointer may be null, but LastStatus moves on even when nobody asked for the change.
XStr clsASync::GetStatusText(bool* changed, bool* warning) {
  // The files the indexer has found so far in its current pass.
  const uint32_t found = g_Engine ? g_Engine->Indexer().TracksFound() : 0;
  // Lock is taken only after the indexer has been asked, so that call is made without this method
  // holding the sync's lock.
  std::lock_guard<std::recursive_mutex> guard(Lock);
  bool warn = false;
  XStr text;
  if (!Running) {
    // The first match wins, so a missing pairing hides the result of the last run. Of all these
    // texts only "Last Sync Incomplete" raises the warning.
    if (IsUnpairedByPhone(Settings)) {
      text = L"Unpaired by the phone app, not synced";
    } else if (SyncDestinationTypes::Of(Settings) == SyncDestinationType::RemoteDevice &&
        IntSetting(Settings, L"Remote_AccessIDHigh") == 0) {
      text = L"Unpaired, click edit to pair";
    } else if (IntSetting(Settings, L"LastSyncIncomplete") == 0) {
      const int64_t last = IntSetting(Settings, L"DateLastSync");
      if (last == 0) {
        text = L"Never Synced";
      } else {
        text = L"Last Synced ";
        text += XDateTime::ToText(XDateTime::FromFileTime(static_cast<uint64_t>(last)));
      }
    } else {
      text = L"Last Sync Incomplete";
      warn = true;
    }
  } else {
    // Each counter is read once into a local, so the test for 0 and the printed number agree even
    // when the run moves on in between.
    const uint32_t percent = Percent;
    const uint32_t remaining = Remaining;
    switch (RunPhase.load()) {
      case kPhaseIdle: text = L"Idle"; break;
      case kPhasePreparing: text = L"Preparing to sync..."; break;
      case kPhaseSyncing:
        text = remaining == 0 ? XStr::PrintFStatic(L"Syncing %d%%", percent)
                              : XStr::PrintFStatic(L"Syncing %d%%: %d tracks remaining", percent, remaining);
        break;
      case kPhaseRemoving: text = L"Removing Tracks..."; break;
      case kPhaseSortToPC:
        text = remaining == 0 ? XStr(L"Sorting: Copying to PC")
                              : XStr::PrintFStatic(L"Sorting: Copying to PC, %d tracks remaining", remaining);
        break;
      case kPhaseSortFromPC:
        text = remaining == 0 ? XStr(L"Sorting: Copying from PC")
                              : XStr::PrintFStatic(L"Sorting: Copying from PC, %d tracks remaining", remaining);
        break;
      case kPhaseIndexing: text = XStr::PrintFStatic(L"Indexing: %d tracks found", found); break;
      case kPhaseRequiring:
        text = remaining == 0 ? XStr(L"Preparing to sync...") : XStr::PrintFStatic(L"Requiring Sync: %d tracks", remaining);
        break;
      case kPhaseAlphaSorting: text = L"Alpha Sorting Tracks..."; break;
      case kPhaseWaitingForDevice: text = L"Waiting for Device..."; break;
      // A phase with no wording leaves the text empty.
      default: break;
    }
  }
  const bool differs = !(text == LastStatus);
  if (differs) LastStatus = text;
  if (changed) *changed = differs;
  if (warning) *warning = warn;
  return text;
}

// Takes no Lock and reads the three values one after another, so during a run they may belong to
// slightly different moments. Outside a run all three are 0, which keeps the last run's figures
// from showing.
void clsASync::GetProgress(uint32_t& phase, uint32_t& percent, uint32_t& remaining) {
  if (!Running) {
    phase = percent = remaining = 0;
    return;
  }
  phase = RunPhase;
  percent = Percent;
  remaining = Remaining;
}

bool clsASync::IsWithinSyncHours(NTag& settings) {
  if (const MinuteSource source = g_MinuteSource) {
    // The source gives the minute of the day: 125 becomes 2 hours and 5 minutes.
    const int minute = source();
    return IsWithinSyncHours(settings, minute / 60, minute % 60);
  }
  const XDateTime now = XDateTime::NowLocal();
  return IsWithinSyncHours(settings, now.tm_hour, now.tm_min);
}

// The limits are clock times written as plain numbers, hours times 100 plus minutes: 130 is 01:30,
// or minute 90. With 2200 to 600 the window runs from minute 1320 to minute 360 and crosses
// midnight, so 23:30 (1410) is inside while 06:00 (360) is already outside.
bool clsASync::IsWithinSyncHours(NTag& settings, int h, int m) {
  if (IntSetting(settings, L"SyncBetweenHours") == 0) return true;
  const int64_t from = IntSetting(settings, L"OnlyBetweenHoursFrom");
  const int64_t to = IntSetting(settings, L"OnlyBetweenHoursTo");
  // Minutes of the day; the end minute is the first one outside the window.
  const int64_t start = (from / 100) * 60 + from % 100;
  const int64_t end = (to / 100) * 60 + to % 100;
  const int64_t now = static_cast<int64_t>(h) * 60 + m;
  if (start < end) return now >= start && now < end;
  // An end earlier than the start crosses midnight; an end equal to the start closes the
  // window only after a whole day.
  if (start > end) return now >= start || now < end;
  return true;
}

XStr clsASync::SyncHoursText(NTag& settings) {
  const int64_t from = IntSetting(settings, L"OnlyBetweenHoursFrom");
  const int64_t to = IntSetting(settings, L"OnlyBetweenHoursTo");
  // The limits 130 and 2200 print as "01:30-22:00". The casts are needed because %d takes an int
  // and the settings are read as 64-bit numbers.
  return XStr::PrintFStatic(L"%02d:%02d-%02d:%02d", static_cast<int>(from / 100), static_cast<int>(from % 100),
                            static_cast<int>(to / 100), static_cast<int>(to % 100));
}

void clsASync::RotateLog(const wchar_t* path) {
  if (!path || !*path) return;
  bool failed = false;
  const int64_t size = XFile::GetSizeOfFile(path, &failed);
  // A log whose size cannot be read stays where it is, as does one of exactly the limit.
  if (failed || size <= kLogRotateBytes) return;
  XStr from(path);
  const wchar_t* slash = wcsrchr(path, L'/');
  const wchar_t* dot = wcsrchr(path, L'.');
  XStr to;
  // The dot must belong to the file name and not start it. "/a/SyncLog.txt" becomes
  // "/a/SyncLog-prev.txt", while "/a.b/log" and "/a/.log" get "-prev" at their end.
  if (dot && (!slash || dot > slash + 1)) {
    to = XStr(path).Left(static_cast<int>(dot - path));
    to += L"-prev";
    to += dot;
  } else {
    to = from;
    to += L"-prev";
  }
  XPath::MoveFileEx(from, to, true);
}

// Goes by the modification time of each ".txt" entry directly in the folder. Logs that RotateLog
// set aside keep that ending ("SyncLog-prev.txt"), so they age out here as well.
void clsASync::DeleteOldLogs(const wchar_t* folder, uint64_t now) {
  if (!folder || !*folder) return;
  XStr path(folder);
  const int dirFd = ::open(XNativePath::Encode(path.p).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  // From here on the stream owns dirFd and closedir closes it; only when fdopendir fails must it
  // be closed by hand. The removals below still use dirFd, so they have to come before closedir.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  // Names are gathered first and removed afterwards, so the folder does not change while readdir
  // walks through it.
  std::vector<std::string> old;
  while (dirent* entry = ::readdir(dir)) {
    if (!EndsWithTxt(entry->d_name)) continue;
    struct stat st {};
    // The entry itself is looked at: a link is judged (and removed) as a link.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    const uint64_t modified = XFile::FileTimeFromUnix(st.st_mtim.tv_sec);
    // The subtraction is unsigned: a time in the future would wrap to a huge age and get a new log
    // deleted, hence the test before it. A log of exactly 30 days is kept.
    if (modified == 0 || modified > now || now - modified <= kLogKeepTicks) continue;
    old.emplace_back(entry->d_name);
  }
  for (const std::string& name : old) ::unlinkat(dirFd, name.c_str(), 0);
  ::closedir(dir);
}

// The difference is taken in unsigned 32-bit arithmetic and so survives the tick count's wrap:
// detected at 4294967000 and now at 704, 1000 ms have passed. The interval must be exceeded, not
// just reached; 6 hours are 21600000 ms. Up to 1193 hours fit the product.
bool clsASync::IsReSyncDue(uint32_t reSyncHours, bool detected, uint32_t detectionTick, uint32_t now) {
  if (reSyncHours == 0 || !detected) return false;
  const uint32_t interval = reSyncHours * 3600000u;  // wraps as a 32-bit product
  return interval < static_cast<uint32_t>(now - detectionTick);
}

void clsASync::SetFileAccessFactory(FileAccessFactory factory) { g_FileAccessFactory = factory; }

clFileAccessCommon* clsASync::CreateFileAccess(int64_t type) {
  // Loaded once, so the null test and the call use the same function even if the factory is
  // replaced in between.
  const FileAccessFactory factory = g_FileAccessFactory;
  return factory ? factory(type) : nullptr;
}

void clsASync::SetTickSource(TickSource source) { g_TickSource = source; }

void clsASync::SetMinuteSource(MinuteSource source) { g_MinuteSource = source; }

// A 32-bit count of milliseconds starts over after about 49.7 days, so two ticks can be compared
// only by their unsigned difference, as IsReSyncDue does.
uint32_t clsASync::TickNow() {
  const TickSource source = g_TickSource;
  return source ? source() : XSys::TickCountMs();
}

bool clsASync::DeleteLocalFiles() {
  XStr id = GetSetting(L"uniqueid");
  // The id becomes part of paths that are deleted below, so a refused one ends the work before
  // anything is touched. This is the only case that returns false; the result says nothing about
  // single files.
  if (!SyncDB::IsValidUniqueID(id.p)) return false;
  XStr logs(L"Logs-");
  logs += id;
  // Built with AppDataFolder because LogFolder would create the folder when it is missing.
  XStr folder = SyncPaths::AppDataFolder(logs.p);
  if (XPath::Exists(folder)) XPath::DeleteFiles(folder, true, L"*.*", true);
  // These two lie directly in the application data folder, not in the log folder: for id 42,
  // "Log-42.txt" and "Log-e42.txt".
  for (const wchar_t* prefix : {L"Log-", L"Log-e"}) {
    XStr name(prefix);
    name += id;
    name += L".txt";
    XStr file = SyncPaths::AppDataFolder(name.p);
    if (XPath::Exists(file)) XPath::DeleteFile(file);
  }
  XStr list = SyncPaths::FileListPath(id.p);
  if (XPath::Exists(list)) XPath::DeleteFile(list);
  XStr partials = SyncPaths::FtpPartialListPath(id.p);
  if (XPath::Exists(partials)) XPath::DeleteFile(partials);
  return true;
}

// True tells the caller that the settings were changed. Any text already there counts as an id and
// is kept, without a check of its form.
bool clsASync::EnsureUniqueID(NTag& settings) {
  if (settings.GetTag(L"uniqueid").Length() > 0) return false;
  const RQ::uuid random = RQ::uuidGenerate();
  uint64_t bits = 0;
  // Starting at byte 7 makes byte 0 the lowest eight bits, on any machine. When the top bit is
  // set, the signed cast below gives a negative decimal, which is a normal id.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | random[static_cast<size_t>(i)];
  XStr text = XStr2Number::Int64_Str(static_cast<int64_t>(bits));
  settings.SetTag(L"uniqueid", text.p);
  return true;
}

void clsASync::GetFormatList(XStrList& names, XStrList& extensions) {
  for (const FormatRow& row : DescribedFormats()) {
    // Each name carries the index of its extension text, so the two stay paired even if the names
    // are shown in another order.
    const int64_t index = extensions.Add(row.Extensions.p);
    names.Add(row.Name, static_cast<uint64_t>(index));
  }
}

// Offered names are judged by what their decoder reports, the former ones by the fixed list. The
// comparison is exact, case included: "WavPack" is an offered name and "Wavpack" a former one.
bool clsASync::IsLosslessFormatName(const wchar_t* name) {
  if (!name) return false;
  for (const wchar_t* offered : kFormatNames)
    if (wcscmp(offered, name) == 0) return ModuleRegistry::IsLossless(ModuleRegistry::FindFormat(name));
  for (const wchar_t* former : kFormerLosslessNames)
    if (wcscmp(former, name) == 0) return true;
  return false;
}

// Stores the label that ShownNameOf uses for a destination without a ShownName. A null folder
// leaves just the prefix.
void clsASync::SetDriveShowName(NTag& settings, const wchar_t* folder, bool networkVolume) {
  XStr text(networkVolume ? L"Network Share: " : L"Local: ");
  text += folder ? folder : L"";
  settings.SetTag(L"Removeable_DriveShowName", text.p);
}

namespace {

// The first text `say` gives for a folder destination's place against one of its library
// folders, taken in the library's order; empty for a destination of another type.
template <typename Say>
XStr FirstLibraryPlaceText(NTag& settings, Say say) {
  if (SyncDestinationTypes::Of(settings) != SyncDestinationType::Folder) return XStr();
  const XStr destination = settings.GetTag(L"ShareLocation");
  // LibPaths keeps its folders in one text, separated by carriage returns.
  const XStrList library(settings.GetTag(L"LibPaths").p, L"\r");
  for (int64_t i = 0; i < library.Count(); ++i) {
    const XStr folder(library.GetText(i));
    XStr text = say(XFolderPlace::Of(destination.p, folder.p), destination, folder);
    // An empty text means that this folder calls for no message, so the search goes on to the
    // next.
    if (!text.IsEmpty()) return text;
  }
  return XStr();
}

}  // namespace

XStr clsASync::DestinationInLibraryWarning(NTag& settings) {
  return FirstLibraryPlaceText(settings, [](XFolderPlace::Place place, const XStr& destination, const XStr& folder) {
    switch (place) {
      case XFolderPlace::Place::kInside:
        return XStr::PrintFStatic(L"The destination folder %s lies inside the library folder %s. The sync leaves "
                                  L"the destination folder out of its library, so its own copies are not synced "
                                  L"again.",
                                  destination, folder);
      case XFolderPlace::Place::kHolds:
        return XStr::PrintFStatic(L"The destination folder %s holds the library folder %s. The sync stores its "
                                  L"copies beside the library folder; a copy whose name leads into the library "
                                  L"folder is not stored.",
                                  destination, folder);
      // The same-folder case ends here too; DestinationIsLibraryError has the text for it.
      default:
        return XStr();
    }
  });
}

XStr clsASync::DestinationIsLibraryError(NTag& settings) {
  return FirstLibraryPlaceText(settings, [](XFolderPlace::Place place, const XStr& destination, const XStr& folder) {
    if (place != XFolderPlace::Place::kSame) return XStr();
    return XStr::PrintFStatic(L"The destination folder %s is the library folder %s: the sync would store its "
                              L"copies in the library and over its files. Choose a folder outside the library.",
                              destination, folder);
  });
}

// Tries ever more general sources until one gives text: the user's own name, a label from the
// destination's settings, the name of the destination kind, and last "sync " with the id. It takes
// no lock, so GetShownName holds Lock around it.
XStr clsASync::ShownNameOf(NTag& settings) {
  XStr name = settings.GetTag(L"ShownName");
  if (!name.IsEmpty()) return name;
  const SyncDestinationType type = SyncDestinationTypes::Of(settings);
  switch (type) {
    case SyncDestinationType::RemovableVolume:
    case SyncDestinationType::Folder:
      name = settings.GetTag(L"Removeable_DriveShowName");
      if (name.IsEmpty())
        name = settings.GetTag(type == SyncDestinationType::Folder ? L"ShareLocation" : L"Removeable_Drive");
      break;
    case SyncDestinationType::FTPServer: {
      // A login written into the host ("user:password@host") is never shown: the host
      // is what follows its last "@".
      const XStr hostTag = settings.GetTag(L"FTP_Host");
      const std::wstring host = hostTag.p ? hostTag.p : L"";
      // The last "@" is the right one because a password may contain the sign itself: "a:b@c@host"
      // shows as "host". Cutting at the first would reveal "c".
      const size_t login = host.rfind(L'@');
      const std::wstring shown = login == std::wstring::npos ? host : host.substr(login + 1);
      // A host text that ends in "@" leaves nothing to show, and the name of the destination kind
      // is used below.
      if (!shown.empty()) name = XStr(L"FTP: ") + XStr(shown.c_str());
      break;
    }
    default:
      break;
  }
  if (name.IsEmpty()) {
    if (const SyncDestinationKind* kind = SyncDestinationTypes::Find(type)) name = XStr::FromUTF8(kind->name);
  }
  if (name.IsEmpty()) name = XStr(L"sync ") + settings.GetTag(L"uniqueid");
  return name;
}

const wchar_t* clsASync::DefaultSelectionTemplate(const wchar_t* key) {
  // Each selection in a folder of its own, named as the selection, so that its files
  // never meet the main sync's; albums as album folders, tracks by artist and title.
  struct Default {
    const wchar_t* key;
    const wchar_t* naming;
  };
  // Static, and built from literals: the returned pointer stays valid for the whole run, and the
  // caller must not free it.
  static constexpr Default kDefaults[] = {
      {L"SPLNewAlbumFolder",
       L"!New Albums/[MAXLENGTH]100,[IFVALUE]album artist,[album artist] - ,[][album][]/[MAXLENGTH]100,[track] "
       L"[IFVALUE]album artist,,[artist] []- [title][]"},
      {L"SPLNewTrackFolder",
       L"!New Tracks/[MAXLENGTH]100,[IFVALUE]album artist,[album artist] - ,[IFVALUE]artist,[artist] - "
       L",[][][title][]"},
      {L"SPLRndAlbumFolder",
       L"!Random Albums/[MAXLENGTH]100,[IFVALUE]album artist,[album artist] - ,[][album][]/[MAXLENGTH]100,[track] "
       L"[IFVALUE]album artist,,[artist] []- [title][]"},
      {L"SPLRndTrackFolder",
       L"!Random Tracks/[MAXLENGTH]100,[IFVALUE]album artist,[album artist] - ,[IFVALUE]artist,[artist] - "
       L",[][][title][]"},
      {L"SPLChosenAlbumFolder",
       L"!Albums/[MAXLENGTH]100,[IFVALUE]album artist,[album artist] - ,[][album][]/[MAXLENGTH]100,[track] "
       L"[IFVALUE]album artist,,[artist] []- [title][]"},
  };
  if (!key) return nullptr;
  for (const Default& entry : kDefaults)
    if (std::wcscmp(entry.key, key) == 0) return entry.naming;
  return nullptr;
}

// The destination type must be in the settings before this is called, since the encoder, the
// naming and the format limits all follow from it.
void clsASync::SetDefaultSettings(NTag& settings) {
  const SyncDestinationType type = SyncDestinationTypes::Of(settings);
  const SyncDestinationKind* kind = SyncDestinationTypes::Find(type);
  // A kind this version does not know gets the library's formats and names by tags.
  const bool known = kind != nullptr;
  const SyncDestinationDefaults defaults = known ? kind->defaults : SyncDestinationDefaults::Library;
  if (defaults == SyncDestinationDefaults::Phone) {
    settings.AddTag(L"LossyEnc", L"m4a FDK (AAC)");
    settings.AddTag(L"LossyEncSettings",
                    L"-cli_cmd=\"-m 4 -p 2 --ignorelength -S -o {qt}[outfile]{qt} - \" -selection=\"0,3,0\"");
  } else {
    settings.AddTag(L"LossyEnc", L"mp3 (Lame)");
    settings.AddTag(L"LossyEncSettings", L"-b 320");
  }
  settings.AddTag(L"WriteUntil", L"50MB free space remains");
  // Clock times in the form IsWithinSyncHours reads, here 01:00 to 02:00. They have no effect
  // until SyncBetweenHours is switched on.
  settings.AddTag(L"OnlyBetweenHoursFrom", L"100");
  settings.AddTag(L"OnlyBetweenHoursTo", L"200");
  XStr naming(known && kind->keepsSourcePaths
                  ? L"[subpath]\\[origfilename]"
                  : L"[MAXLENGTH]100,[IFVALUE]album artist,[album artist],[IFCOMP]Various Artists[][IF!COMP][artist][][][]\\[MAXLENGTH]100,[title][]");
  // The templates above are written with backslashes, and the path separator here is "/". One
  // character replaces another, so the text is changed in place and keeps its length:
  // "[subpath]\[origfilename]" becomes "[subpath]/[origfilename]".
  for (int i = 0; i < naming.Length(); ++i)
    if (naming.p[i] == L'\\') naming.p[i] = L'/';
  // Only the format block is skipped; the encoder, the hours, the naming and the library path are
  // set for this type as well.
  if (type == SyncDestinationType::None) {
    // No destination yet: no format settings.
  } else if (defaults == SyncDestinationDefaults::Player) {
    settings.AddTag(L"BitDepth", L"16");
    settings.AddTag(L"Frequency", L"48000");
    settings.AddTag(L"Channel", L"2");
    settings.AddTag(L"Copy1To1", L".mp3");
    settings.AddTag(L"DSPSettings",
                    L"-dspeffect1=\"Audio CD - Hidden Track Silence Removal=-dbsilence={qt}-54{qt} -window={qt}4000{qt}\" "
                    L"-dspeffect2=\"Trim Silence=-dbsilence={qt}-54{qt} -threshold={qt}50{qt}\" "
                    L"-dspeffect3=\"Volume Normalize=-mode={qt}adaptebu{qt} -maxamp={qt}8{qt} -desiredb={qt}0{qt} "
                    L"-adapt_wnd={qt}6000{qt} -fixed={qt}0{qt}\"");
  } else if (defaults == SyncDestinationDefaults::Phone) {
    settings.AddTag(L"BitDepth", L"16");
    settings.AddTag(L"Frequency", L"48000");
    settings.AddTag(L"Channel", L"2");
    settings.SetTag(L"ReSync", L"6");
    XStr copy;
    for (const FormatRow& row : DescribedFormats()) {
      // Lossless sources stay off the phone's copy list. The suffix on shared extensions matters
      // here: ".m4aLOSSY" is listed and ".m4aLOSSLESS" is not.
      if (row.Lossless) continue;
      if (copy.Length() > 0) copy += L";";
      copy += row.Extensions;
    }
    settings.AddTag(L"Copy1To1", copy.p);
  } else {
    settings.AddTag(L"BitDepth", L"32");
    settings.AddTag(L"Frequency", L"192000");
    settings.AddTag(L"Channel", L"7");
    settings.SetTag(L"ReSync", L"6");
    XStr copy;
    for (const FormatRow& row : DescribedFormats()) {
      // Rows are joined by the same ";" that separates the extensions within a row, so the result
      // is one flat list.
      if (copy.Length() > 0) copy += L";";
      copy += row.Extensions;
    }
    settings.AddTag(L"Copy1To1", copy.p);
  }
  settings.AddTag(L"Naming", naming.p);
  // A new sync starts with the music folder as its only library folder, so no separator is needed.
  XStr music = XPath::GetSpecialFolder(XPath::kSpecialMusic);
  settings.AddTag(L"LibPaths", music.p);
}
