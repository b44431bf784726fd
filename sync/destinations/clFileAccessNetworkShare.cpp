#include "sync/destinations/clFileAccessNetworkShare.h"

#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XNativePath.h"
#include "platform/MountTable.h"
#include "platform/VolumeIdentity.h"
#include "platform/VolumeInfo.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

namespace {

std::mutex g_standInLock;
std::vector<std::string> g_standInRoots;

// Whether path is folder or lies below it, by whole components.
bool AtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

std::string Canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string text(real);
  ::free(real);
  return text;
}

}  // namespace

void clFileAccessNetworkShare::SetStandInRoots(const std::vector<std::string>& roots) {
  std::lock_guard<std::mutex> guard(g_standInLock);
  g_standInRoots = roots;
}

XStr clFileAccessNetworkShare::IdentityOf(const XStr& folder) {
  if (folder.IsEmpty()) return XStr();
  const std::string canonical = Canonical(XNativePath::Encode(folder.p));
  if (canonical.empty()) return XStr();
  const std::optional<platform::MountTable> table = platform::MountTable::LoadCurrent(nullptr);
  if (!table) return XStr();
  const platform::MountTable::Entry* mount = table->FindMountFor(canonical);
  const std::optional<platform::VolumeIdentity> volume =
      platform::VolumeIdentity::ForPath(canonical, *table, "/dev", nullptr);
  if (!mount || !volume) return XStr();
  if (!volume->uuid.empty()) return XNativePath::Decode("uuid:" + volume->uuid + ":" + volume->innerPath);
  // Without a UUID: what the mount table says of the file system. A RAM disk's content
  // lives as long as its instance, so the instance is part of it: the birth time of its
  // mounted folder where the kernel keeps one (a device number is given to the next RAM
  // disk as soon as the last one is unmounted), else that number. An overlay is its layers.
  std::string identity = "mount:" + mount->fsType + ":" + mount->source + ":" + volume->innerPath;
  if (mount->fsType == "tmpfs" || mount->fsType == "ramfs") {
    struct statx born {};
    if (::statx(AT_FDCWD, mount->mountPoint.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &born) == 0 &&
        (born.stx_mask & STATX_BTIME) != 0)
      identity += ":" + std::to_string(born.stx_btime.tv_sec) + "." + std::to_string(born.stx_btime.tv_nsec);
    else
      identity += ":" + std::to_string(mount->devMajor) + "." + std::to_string(mount->devMinor);
  }
  if (mount->fsType == "overlay") {
    size_t at = 0;
    const std::string& options = mount->superOptions;
    while (at <= options.size()) {
      size_t end = options.find(',', at);
      if (end == std::string::npos) end = options.size();
      const std::string option = options.substr(at, end - at);
      if (option.rfind("lowerdir=", 0) == 0 || option.rfind("upperdir=", 0) == 0) identity += ":" + option;
      at = end + 1;
    }
  }
  return XNativePath::Decode(identity);
}

XStr clFileAccessNetworkShare::FileSystemValue(const XStr& location, const XStr& mountNow) {
  if (mountNow.IsEmpty() || location.IsEmpty()) return XStr();
  XStr value = location;
  value += L"\r";
  value += mountNow;
  const XStr identity = IdentityOf(location);
  if (!identity.IsEmpty()) {
    value += L"\r";
    value += identity;
  }
  return value;
}

XStr clFileAccessNetworkShare::StandInText(NTag& settings) {
  const XStr location = settings.GetTag(L"ShareLocation");
  if (location.IsEmpty()) return XStr();
  const XStrList remembered(settings.GetTag(kMountSetting).p, L"\r");
  if (remembered.Count() >= 3 && XStr(remembered.GetText(0)) == location) return XStr();
  const std::string folder = Canonical(XNativePath::Encode(location.p));
  if (folder.empty()) return XStr();
  std::vector<std::string> roots;
  {
    std::lock_guard<std::mutex> guard(g_standInLock);
    roots = g_standInRoots;
  }
  if (roots.empty()) roots = {"/media", "/run/media", "/mnt"};
  const std::optional<platform::MountTable> table = platform::MountTable::LoadCurrent(nullptr);
  if (!table) return XStr();
  const platform::MountTable::Entry* mount = table->FindMountFor(folder);
  if (!mount) return XStr();
  for (const std::string& given : roots) {
    std::string root = Canonical(given);
    if (root.empty()) root = given;
    if (folder == root || !AtOrBelow(folder, root)) continue;
    // A disk mounted at the root or below it holds the folder: no stand-in.
    if (AtOrBelow(mount->mountPoint, root)) return XStr();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return XStr();
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
        empty = false;
        break;
      }
    }
    ::closedir(dir);
    if (!empty) return XStr();
    return XStr::PrintFStatic(
        L"Location %s is an empty folder on %s mounted on %s, below %s where disks are mounted: it stands in for "
        L"a disk that is not mounted, so nothing was stored. Mount the disk and run the sync again.",
        location, XNativePath::Decode(mount->fsType), XNativePath::Decode(mount->mountPoint), XNativePath::Decode(root));
  }
  return XStr();
}

void clFileAccessNetworkShare::LearnFileSystem(NTag& settings) {
  if (SyncDestinationTypes::Of(settings) != SyncDestinationType::Folder) return;
  const XStr location = settings.GetTag(L"ShareLocation");
  if (location.IsEmpty()) return;
  struct stat st {};
  if (::stat(XNativePath::Encode(location.p).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // A sync made while its disk is away learns nothing from the stand-in: its first run
  // then waits for the disk.
  NTag unlearnt;
  unlearnt.SetTag(L"ShareLocation", location.p);
  if (!StandInText(unlearnt).IsEmpty()) return;
  XStr folder = location;
  if (!folder.EndsWith(L"/")) folder += L"/";
  const XStr value = FileSystemValue(location, MountOf(folder));
  if (!value.IsEmpty()) settings.SetTag(kMountSetting, value.p);
}

bool clFileAccessNetworkShare::CanCreateFilesIn(const XStr& folder) { return ProbeFolder(folder) == 0; }

bool clFileAccessNetworkShare::IsAccessible(NTag& settings) {
  XStr location = settings.GetTag(L"ShareLocation");
  ownLibrary_ = XStr();
  // An unset location is no folder at all (it would make "/" the destination).
  if (location.IsEmpty()) {
    Root = XStr();
    Accessible = false;
    lastProbeError_ = ENOENT;
    return false;
  }
  if (!location.EndsWith(L"/")) location += L"/";
  Root = location;
  // A folder that is a library folder is not probed: the probe's file would be made in
  // the library. Runs refuse such a sync and say why.
  ownLibrary_ = clsASync::DestinationIsLibraryError(settings);
  if (!ownLibrary_.IsEmpty()) {
    Accessible = false;
    lastProbeError_ = 0;
    return false;
  }
  // Looked at before the write test, which would make its file on whatever disk lies
  // under an empty mount point.
  mountNow_ = MountOf(Root);
  if (LearntBeneath(settings, mountNow_) && !HasRecords(settings)) {
    // Learnt while the folder was the stand-in beneath a mount point and nothing was
    // stored since: the file system mounted there now is the one to learn.
    settings.SetTag(kMountSetting, L"");
  }
  otherFileSystem_ = OtherFileSystemText(settings, mountNow_);
  if (otherFileSystem_.IsEmpty()) otherFileSystem_ = StandInText(settings);
  if (!otherFileSystem_.IsEmpty()) {
    Accessible = false;
    lastProbeError_ = 0;
    return false;
  }
  lastProbeError_ = ProbeFolder(Root);
  // A full folder is there all the same: what needs no new space is still stored, and the
  // stores say when nothing more fits.
  Accessible = lastProbeError_ == 0 || FailureOfErrno(lastProbeError_) == Failure::kNoSpace;
  return Accessible;
}

XStr clFileAccessNetworkShare::UnusableText(const XStr& location, int error) {
  switch (FailureOfErrno(error)) {
    case Failure::kUnreachable:
      return XStr::PrintFStatic(L"Location %s does not exist.", location);
    case Failure::kReadOnly:
      return XStr::PrintFStatic(L"Location %s is read-only.", location);
    case Failure::kNoPermission:
      return XStr::PrintFStatic(L"Location %s may not be written to (no permission).", location);
    case Failure::kNoSpace:
      return XStr::PrintFStatic(L"Location %s is full.", location);
    default:
      if (error == ENOTDIR) return XStr::PrintFStatic(L"Location %s is not a folder.", location);
      return XStr::PrintFStatic(L"Location %s cannot be used: %s", location, XStr::FromUTF8(strerror(error)));
  }
}

XStr clFileAccessNetworkShare::MountOf(const XStr& folder) {
  if (folder.IsEmpty()) return XStr();
  const std::optional<platform::VolumeInfo> volume = platform::VolumeInfo::ForPath(XNativePath::Encode(folder.p), nullptr);
  if (!volume || volume->mountPoint.empty()) return XStr();
  XStr text = XNativePath::Decode(volume->mountPoint);
  text += L"\r";
  text += XNativePath::Decode(volume->fsType);
  return text;
}

bool clFileAccessNetworkShare::LearntBeneath(NTag& settings, const XStr& mountNow) {
  const XStrList remembered(settings.GetTag(kMountSetting).p, L"\r");
  if (remembered.Count() < 3 || mountNow.IsEmpty()) return false;
  if (!(XStr(remembered.GetText(0)) == settings.GetTag(L"ShareLocation"))) return false;
  const XStrList now(mountNow.p, L"\r");
  if (now.Count() != 2) return false;
  const std::string was = XNativePath::Encode(remembered.GetText(1));
  const std::string is = XNativePath::Encode(now.GetText(0));
  return was != is && AtOrBelow(is, was);
}

bool clFileAccessNetworkShare::HasRecords(NTag& settings) {
  const XStr path = GetFileListPath(settings);
  struct stat st {};
  // A list that cannot be looked at may hold records.
  if (path.IsEmpty()) return true;
  if (::stat(XNativePath::Encode(path.p).c_str(), &st) != 0) return errno != ENOENT;
  return st.st_size > 0;
}

XStr clFileAccessNetworkShare::OtherFileSystemText(NTag& settings, const XStr& mountNow) {
  const XStrList remembered(settings.GetTag(kMountSetting).p, L"\r");
  if ((remembered.Count() != 3 && remembered.Count() != 4) || mountNow.IsEmpty()) return XStr();
  const XStr location(remembered.GetText(0));
  if (!(location == settings.GetTag(L"ShareLocation"))) return XStr();
  const XStrList now(mountNow.p, L"\r");
  if (now.Count() != 2) return XStr();
  const XStr wasPoint(remembered.GetText(1)), wasType(remembered.GetText(2));
  const XStr isPoint(now.GetText(0)), isType(now.GetText(1));
  if (wasPoint == isPoint && wasType == isType) {
    if (remembered.Count() == 3) return XStr();
    const XStr identity(remembered.GetText(3));
    if (IdentityOf(location) == identity) return XStr();
    return XStr::PrintFStatic(
        L"Location %s lies on another file system than before: the %s mounted on %s is not the one the sync stored "
        L"its files on (another disk, share or folder is mounted there); nothing was stored or deleted. Mount the "
        L"sync's own there, or choose the folder again if the destination has moved for good.",
        location, isType, isPoint);
  }
  if (AtOrBelow(XNativePath::Encode(isPoint.p), XNativePath::Encode(wasPoint.p)))
    return XStr::PrintFStatic(
        L"Location %s lies on another file system than before (%s mounted on %s now, where the sync learnt it on %s "
        L"mounted on %s, beneath that mount point, and stored files there); nothing was stored or deleted. If the "
        L"disk mounted now is the destination, choose the folder again.",
        location, isType, isPoint, wasType, wasPoint);
  return XStr::PrintFStatic(
      L"Location %s lies on another file system than before (%s mounted on %s, where it was %s mounted on %s): "
      L"its disk or share is not mounted; nothing was stored or deleted. Mount it, or choose the folder again "
      L"if the destination has moved for good.",
      location, isType, isPoint, wasType, wasPoint);
}

bool clFileAccessNetworkShare::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  ClearFailure();
  ClearOpenFailure();
  if (!IsAccessible(settings) && !otherFileSystem_.IsEmpty()) {
    ReportOpenFailure(detailedLog, otherFileSystem_);
    return false;
  }
  if (!ownLibrary_.IsEmpty()) {
    ReportOpenFailure(detailedLog, ownLibrary_);
    return false;
  }
  if (!Accessible) {
    XStr location = Root.IsEmpty() ? settings.GetTag(L"ShareLocation") : Root;
    SetFailureFromErrno(lastProbeError_);
    // Said in the summary too: a folder that is missing or refuses us is what the user
    // must mend before any run can do its work.
    ReportOpenFailure(detailedLog, UnusableText(location, lastProbeError_));
    return false;
  }
  LoadProtectedFolders();
  ExamineRoot(false);
  if (!clFileAccessFolder::Open(settings, detailedLog)) return false;
  RememberFileSystem(settings);
  return true;
}

void clFileAccessNetworkShare::RememberFileSystem(NTag& settings) {
  if (mountNow_.IsEmpty()) return;
  const XStr location = settings.GetTag(L"ShareLocation");
  // Learnt once for a location: a later run compares against it, also after a restart.
  // A value saved before identities were kept gets its identity now (the run has just
  // found the folder on that mount).
  const XStrList remembered(settings.GetTag(kMountSetting).p, L"\r");
  const bool known = remembered.Count() >= 3 && XStr(remembered.GetText(0)) == location;
  if (known && remembered.Count() != 3) return;
  const XStr value = FileSystemValue(location, mountNow_);
  if (value.IsEmpty() || settings.GetTag(kMountSetting) == value) return;
  if (known && XStrList(value.p, L"\r").Count() != 4) return;
  settings.SetTag(kMountSetting, value.p);
  const XStr id = settings.GetTag(L"uniqueid");
  if (g_Engine && !id.IsEmpty()) g_Engine->SetSyncSetting(id.p, kMountSetting, value.p);
}

uint32_t clFileAccessNetworkShare::NowMs() { return XSys::TickCountMs(); }

bool clFileAccessNetworkShare::PollDevice(int32_t, int32_t, NTag& settings) {
  const bool before = Accessible;
  const uint32_t now = NowMs();
  if (!tested_ || now - LastTestTime >= kPollIntervalMs) {
    tested_ = true;
    IsAccessible(settings);
    LastTestTime = now;
  }
  return !before && Accessible;
}

XStr clFileAccessNetworkShare::StoreFailedText(const XStr& target) {
  const XStr cause = LastFailureText();
  if (cause.IsEmpty()) return XStr::PrintFStatic(L"  Unable to store '%s', check disk space and access rights", target);
  return XStr::PrintFStatic(L"  Unable to store '%s': %s", target, cause);
}

XStr clFileAccessNetworkShare::ArtFailedText() {
  const XStr cause = LastFailureText();
  if (cause.IsEmpty()) return XStr(L"  Unable to store folder.jpg, check disk space and access rights");
  return XStr::PrintFStatic(L"  Unable to store folder.jpg: %s", cause);
}
