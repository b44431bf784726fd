#include "app/shell/AppStartup.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/files/XPath.h"
#include "foundation/os/XPosix.h"
#include "foundation/os/XSys.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"

namespace AppStartup {

namespace {

// Gives the owner the rights back that the profile needs. Folders also get the search
// right, without which nothing inside can be reached.
int RepairEntry(const char* path, const struct stat* info, int kind, struct FTW*);

// A folder that could not be read is repaired first and then walked on its own.
void RepairUnreadableFolder(const char* path, const struct stat* info) {
  if (fchmodat(AT_FDCWD, path, (info->st_mode & 07777) | S_IRWXU, 0) != 0) return;
  nftw(path, RepairEntry, 16, FTW_PHYS | FTW_MOUNT);
}

int RepairEntry(const char* path, const struct stat* info, int kind, struct FTW*) {
  switch (kind) {
    case FTW_D:
    case FTW_DP:
      fchmodat(AT_FDCWD, path, (info->st_mode & 07777) | S_IRWXU, 0);
      break;
    case FTW_DNR:
      RepairUnreadableFolder(path, info);
      break;
    case FTW_F:
      fchmodat(AT_FDCWD, path, (info->st_mode & 07777) | S_IRUSR | S_IWUSR, 0);
      break;
    default:
      // Symbolic links (never followed), and names that cannot be examined.
      break;
  }
  // A failure on one entry does not stop the walk.
  return 0;
}

}  // namespace

std::optional<uint64_t> RaisedOpenFilesLimit(uint64_t soft, uint64_t hard) {
  if (soft >= kWantedOpenFiles || hard < kWantedOpenFiles) return std::nullopt;
  return kWantedOpenFiles;
}

void RaiseOpenFilesLimit() {
  struct rlimit limits;
  if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return;
  const std::optional<uint64_t> raised = RaisedOpenFilesLimit(limits.rlim_cur, limits.rlim_max);
  if (!raised) return;
  limits.rlim_cur = static_cast<rlim_t>(*raised);
  setrlimit(RLIMIT_NOFILE, &limits);
}

std::string PrepareProfileFolder() {
  XPath::SetProgramDataFolder(L"Orbisync");
  return XNativePath::Encode(XPath::GetProgramDataFolder().p);
}

bool RepairProfileFolder(const std::string& folder) {
  if (folder.empty() || access(folder.c_str(), W_OK) == 0) return false;
  RepairTree(folder);
  return true;
}

void RepairTree(const std::string& folder) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  // The folder itself first: without its rights nothing inside can be reached.
  RepairUnreadableFolder(folder.c_str(), &info);
}

int AcquireSingleInstanceLock(const std::string& folder, int attempts, uint32_t sleepMs) {
  const std::string path = folder + "lock";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // Converter children never hold it (O_CLOEXEC above, stated again for the record).
  XPosix::SetInheritable(fd, false);
  int error = EWOULDBLOCK;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) XSys::SleepMs(sleepMs);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    error = errno;
    if (error != EWOULDBLOCK && error != EINTR) break;
  }
  close(fd);
  errno = error == EINTR ? EWOULDBLOCK : error;
  return -1;
}

void PublishSettingsLocation(const std::string& folder) {
  const XStr path = XNativePath::Decode(folder + "XRegistry");
  XRegistry::SetFileLocation(path.p, true);
}

}  // namespace AppStartup
