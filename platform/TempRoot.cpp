#include "platform/TempRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The name stem of the per-user folder; the program's own name, lower case as is usual
// for files in /tmp.
constexpr const char* kPrivateStem = "orbisync-";

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool UsableTmpDir(const char* dir) {
  if (!dir || dir[0] != '/') return false;
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK | X_OK) == 0;
}

}  // namespace

std::string TempRoot::PrivateFolderPath(const std::string& base, unsigned uid) {
  std::string b = base;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  return (b == "/" ? "" : b) + "/" + kPrivateStem + std::to_string(uid);
}

bool TempRoot::EnsurePrivateFolder(const std::string& folder, unsigned uid, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = "The temporary folder " + folder + " is not safe to use: " + why;
    return false;
  };
  bool created = mkdir(folder.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) {
    if (error) *error = "Cannot create the temporary folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Every check is made on the opened folder itself, so that the name cannot be swapped
  // for something else between the check and the use of the result.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    struct stat lst;
    if (lstat(folder.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return refuse("it is a symbolic link");
    if (err == ENOTDIR) return refuse("it is not a folder");
    return refuse(std::strerror(err));
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && created && st.st_uid == uid && (st.st_mode & 07777) != 0700) {
    // mkdir applied the umask; a folder we made ourselves may be corrected.
    ok = fchmod(fd, 0700) == 0 && fstat(fd, &st) == 0;
  }
  close(fd);
  if (!ok) return refuse(std::strerror(errno));
  if (st.st_uid != uid)
    return refuse("it belongs to user id " + std::to_string(st.st_uid) + ", not " + std::to_string(uid));
  if ((st.st_mode & 07777) != 0700) return refuse("its mode is " + OctalMode(st.st_mode) + " instead of 0700");
  return true;
}

std::string TempRoot::Resolve(std::string* error) {
  // $TMPDIR only chooses where the private folder goes: it is often a folder shared with
  // other users (/tmp, /var/tmp), and even one of the user's own may be open to others.
  const char* tmpdir = getenv("TMPDIR");
  const std::string base = UsableTmpDir(tmpdir) ? tmpdir : "/tmp";
  unsigned uid = static_cast<unsigned>(geteuid());
  std::string folder = PrivateFolderPath(base, uid);
  if (!EnsurePrivateFolder(folder, uid, error)) return {};
  return folder;
}

}  // namespace platform
