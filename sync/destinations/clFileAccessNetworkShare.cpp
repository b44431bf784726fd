#include "sync/destinations/clFileAccessNetworkShare.h"

#include <errno.h>
#include <string.h>

#include "foundation/os/XSys.h"
#include "tags/NTag.h"

bool clFileAccessNetworkShare::CanCreateFilesIn(const XStr& folder) { return ProbeFolder(folder) == 0; }

bool clFileAccessNetworkShare::IsAccessible(NTag& settings) {
  XStr location = settings.GetTag(L"ShareLocation");
  // An unset location is no folder at all (it would make "/" the destination).
  if (location.IsEmpty()) {
    Root = XStr();
    Accessible = false;
    lastProbeError_ = ENOENT;
    return false;
  }
  if (!location.EndsWith(L"/")) location += L"/";
  Root = location;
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

bool clFileAccessNetworkShare::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  ClearFailure();
  if (!IsAccessible(settings)) {
    XStr location = Root.IsEmpty() ? settings.GetTag(L"ShareLocation") : Root;
    SetFailureFromErrno(lastProbeError_);
    WriteLogLine(detailedLog, UnusableText(location, lastProbeError_));
    return false;
  }
  LoadProtectedFolders();
  ExamineRoot(false);
  return clFileAccessFolder::Open(settings, detailedLog);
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
