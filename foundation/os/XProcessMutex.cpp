/*
 * Locks between processes with flock on a file, given by path or by a name that GetNamedPath maps
 * into the temporary folder. Open must succeed before a lock can be taken; the blocking, trying
 * and timed variants then all work on the one descriptor in fd through FlockRetry. Each Open makes
 * its own open file description, so two objects on the same file exclude each other even within
 * one process.
 */
#include "foundation/os/XProcessMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "foundation/os/XEvent.h"
#include "foundation/text/XNativePath.h"
#include "foundation/os/XRandom.h"
#include "foundation/text/XStr.h"
#include "foundation/os/XSys.h"
#include "platform/TempRoot.h"

namespace {

int FlockRetry(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

XProcessMutex::XProcessMutex(const wchar_t* path) { Open(path); }

XProcessMutex::~XProcessMutex() { Close(); }

bool XProcessMutex::Open(const wchar_t* path) {
  // Closing the old descriptor also gives up a lock held through it, even when the new open then
  // fails.
  Close();
  if (path == nullptr || *path == 0) {
    errno = ENOENT;
    return false;
  }
  const std::string native = XNativePath::Encode(path);
  const int handle = open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (handle < 0)
    return false;
  struct stat info;
  // O_NOFOLLOW has refused a symbolic link as the last path component; this also refuses anything
  // but a regular file owned by the effective user.
  if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(handle);
    errno = EPERM;
    return false;
  }
  fd = handle;
  return true;
}

XStr XProcessMutex::GetNamedPath(const wchar_t* name) {
  if (name == nullptr)
    return XStr();
  // A slash would let the name point outside the folder or into a subfolder.
  for (const wchar_t* c = name; *c != 0; ++c)
    if (*c == L'/')
      return XStr();
  std::string error;
  const std::string folder = platform::TempRoot::Resolve(&error);
  if (folder.empty())
    return XStr();
  XStr path = XNativePath::Decode(folder + "/xmutex-");
  path.Append(name);
  return path;
}

bool XProcessMutex::OpenNamed(const wchar_t* name) {
  const XStr path = GetNamedPath(name);
  if (path.IsEmpty()) {
    Close();
    errno = EINVAL;
    return false;
  }
  return Open(path.p);
}

void XProcessMutex::DeleteNamed(const wchar_t* name) {
  // Unlinking removes only the name. A process that has the file open keeps its lock on the old
  // file, while a later OpenNamed creates a new one that locks independently.
  const XStr path = GetNamedPath(name);
  if (!path.IsEmpty())
    unlink(XNativePath::Encode(path.p).c_str());
}

XStr XProcessMutex::CreateUnique(const wchar_t* prefix) {
  const XStr id = XRandom::HexID128();
  if (id.IsEmpty())
    return XStr();
  XStr name(prefix != nullptr ? prefix : L"");
  name += id;
  OpenNamed(name.p);
  return name;
}

int XProcessMutex::LockExclusive() { return FlockRetry(fd, LOCK_EX); }

int XProcessMutex::LockShared() { return FlockRetry(fd, LOCK_SH); }

bool XProcessMutex::TryLockExclusive() { return FlockRetry(fd, LOCK_EX | LOCK_NB) == 0; }

bool XProcessMutex::TryLockShared() { return FlockRetry(fd, LOCK_SH | LOCK_NB) == 0; }

bool XProcessMutex::LockTimeout(int operation, int timeoutMs, const XEvent* stop) {
  if (FlockRetry(fd, operation | LOCK_NB) == 0)
    return true;
  // A time-out of 0 means the single try above. Without a descriptor flock can never succeed, so a
  // negative time-out would loop for ever.
  if (timeoutMs == 0 || fd == -1)
    return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    // Waiting on a usable stop event replaces the sleep, so a stop request ends the attempt.
    if (stop != nullptr && stop->fd[0] >= 0) {
      if (stop->Wait(10))
        return false;
    } else {
      XSys::SleepMs(10);
    }
    // Trying before looking at the clock still takes a lock that was freed during the last pause.
    if (FlockRetry(fd, operation | LOCK_NB) == 0)
      return true;
    if (timeoutMs > 0 && Clock::now() - start >= std::chrono::milliseconds(timeoutMs))
      return false;
  }
}

bool XProcessMutex::LockExclusiveTimeout(int timeoutMs, const XEvent* stop) {
  return LockTimeout(LOCK_EX, timeoutMs, stop);
}

bool XProcessMutex::LockSharedTimeout(int timeoutMs, const XEvent* stop) {
  return LockTimeout(LOCK_SH, timeoutMs, stop);
}

// The descriptor stays open, so the object can lock again without another Open.
int XProcessMutex::Unlock() { return FlockRetry(fd, LOCK_UN); }

void XProcessMutex::Close() {
  if (fd >= 0)
    close(fd);
  fd = -1;
}
