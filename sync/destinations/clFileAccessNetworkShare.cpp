#include "sync/destinations/clFileAccessNetworkShare.h"

#include <errno.h>
#include <string.h>

#include <optional>

#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XNativePath.h"
#include "platform/VolumeInfo.h"
#include "sync/clsASync.h"
#include "sync/clsSyncManager.h"
#include "tags/NTag.h"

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
  otherFileSystem_ = OtherFileSystemText(settings, mountNow_);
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

XStr clFileAccessNetworkShare::OtherFileSystemText(NTag& settings, const XStr& mountNow) {
  const XStrList remembered(settings.GetTag(kMountSetting).p, L"\r");
  if (remembered.Count() != 3 || mountNow.IsEmpty()) return XStr();
  if (!(XStr(remembered.GetText(0)) == settings.GetTag(L"ShareLocation"))) return XStr();
  const XStrList now(mountNow.p, L"\r");
  if (now.Count() != 2) return XStr();
  const XStr wasPoint(remembered.GetText(1)), wasType(remembered.GetText(2));
  const XStr isPoint(now.GetText(0)), isType(now.GetText(1));
  if (wasPoint == isPoint && wasType == isType) return XStr();
  return XStr::PrintFStatic(
      L"Location %s lies on another file system than before (%s mounted on %s, where it was %s mounted on %s): "
      L"its disk or share is not mounted; nothing was stored or deleted. Mount it, or choose the folder again "
      L"if the destination has moved for good.",
      XStr(remembered.GetText(0)), isType, isPoint, wasType, wasPoint);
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
  XStr value = location;
  value += L"\r";
  value += mountNow_;
  if (settings.GetTag(kMountSetting) == value) return;
  // Learnt once for a location: a later run compares against it, also after a restart.
  const XStrList remembered(settings.GetTag(kMountSetting).p, L"\r");
  if (remembered.Count() == 3 && XStr(remembered.GetText(0)) == location) return;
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
