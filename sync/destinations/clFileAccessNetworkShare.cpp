#include "sync/destinations/clFileAccessNetworkShare.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/files/XTempFile.h"
#include "foundation/os/XSys.h"
#include "tags/NTag.h"

bool clFileAccessNetworkShare::CanCreateFilesIn(const XStr& folder) {
  if (folder.IsEmpty()) return false;
  XStr path(folder.p);
  const int folderFd = ::open(path.GetUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  XStr name(L".testaccess-");
  name += XTempFile::UniqueToken();
  const char* narrow = name.GetUTF8();
  const int fd = ::openat(folderFd, narrow, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool created = fd >= 0;
  if (created) {
    ::close(fd);
    ::unlinkat(folderFd, narrow, 0);
  }
  ::close(folderFd);
  return created;
}

bool clFileAccessNetworkShare::IsAccessible(NTag& settings) {
  XStr location = settings.GetTag(L"ShareLocation");
  // An unset location is no folder at all (it would make "/" the destination).
  if (location.IsEmpty()) {
    Root = XStr();
    Accessible = false;
    return false;
  }
  if (!location.EndsWith(L"/")) location += L"/";
  Root = location;
  Accessible = CanCreateFilesIn(Root);
  return Accessible;
}

bool clFileAccessNetworkShare::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  if (!IsAccessible(settings)) {
    XStr location = Root.IsEmpty() ? settings.GetTag(L"ShareLocation") : Root;
    WriteLogLine(detailedLog, XStr::PrintFStatic(L"Location %s does not exist.", location));
    return false;
  }
  LoadProtectedFolders();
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
  return XStr::PrintFStatic(L"  Unable to store '%s', check disk space and access rights", target);
}

XStr clFileAccessNetworkShare::ArtFailedText() {
  return XStr(L"  Unable to store folder.jpg, check disk space and access rights");
}
