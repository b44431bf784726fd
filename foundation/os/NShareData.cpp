#include "foundation/os/NShareData.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "foundation/files/XTempFile.h"

namespace {

int FlockRetry(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

NShareData::NShareData(const wchar_t* name, int32_t recordSize, bool* success, bool* reused) {
  const bool opened = Open(name, recordSize, reused);
  if (success)
    *success = opened;
}

NShareData::~NShareData() { Close(); }

XStr NShareData::GetPath(const wchar_t* name) {
  XStr path = XTempFile::GetFolder();
  // Without a temporary folder the bare name would land in the working folder.
  if (path.IsEmpty())
    return path;
  XStr file(L"NShareData_");
  file.Append(name != nullptr ? name : L"");
  XPath::Append(path, file.p);
  return path;
}

bool NShareData::Open(const wchar_t* name, int32_t recordSize, bool* reused) {
  Close();
  size = recordSize;
  locked = false;
  if (reused)
    *reused = false;
  bool usable = name != nullptr && recordSize >= 0;
  for (const wchar_t* c = name; usable && *c != 0; ++c)
    usable = *c != L'/';
  if (!usable) {
    errno = EINVAL;
    return false;
  }

  const std::string path = XNativePath::Encode(GetPath(name).p);
  // O_NOFOLLOW and the owner check: a record planted by someone else in a shared
  // temporary folder must not be read or overwritten as ours.
  const int handle = open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (handle < 0)
    return false;
  fd = handle;
  // Checked before the blocking lock: whoever planted the file could hold its lock for
  // ever.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    Close();
    errno = EPERM;
    return false;
  }
  if (FlockRetry(fd, LOCK_EX) != 0) {
    Close();
    return false;
  }
  locked = true;
  // The length again under the lock: another holder may have set the record up since.
  if (fstat(fd, &info) != 0) {
    const int saved = errno;
    Close();
    errno = saved;
    return false;
  }
  if (info.st_size == recordSize) {
    if (reused)
      *reused = true;
  } else {
    // A length from another record layout (or a crash mid-write) is never read as a
    // record: start from zeros.
    (void)ftruncate(fd, recordSize);
    static const char zeros[256] = {};
    for (int32_t at = 0; at < recordSize;) {
      const size_t piece = static_cast<size_t>(std::min<int32_t>(recordSize - at, sizeof zeros));
      const ssize_t n = pwrite(fd, zeros, piece, at);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      at += static_cast<int32_t>(n);
    }
  }
  FlockRetry(fd, LOCK_UN);
  locked = false;
  return true;
}

bool NShareData::Transfer(void* buffer, bool writing) {
  if (fd == -1) {
    errno = EBADF;
    return false;
  }
  const bool tookLock = !locked;
  if (tookLock && !Lock())
    return false;
  char* bytes = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < size) {
    const size_t left = static_cast<size_t>(size - done);
    const ssize_t n = writing ? pwrite(fd, bytes + done, left, done) : pread(fd, bytes + done, left, done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<int32_t>(n);
  }
  if (tookLock) {
    const int saved = errno;
    Unlock();
    errno = saved;
  }
  return done == size;
}

bool NShareData::Write(const void* record) { return Transfer(const_cast<void*>(record), true); }

bool NShareData::Read(void* buffer) { return Transfer(buffer, false); }

bool NShareData::Lock() {
  if (fd == -1 || FlockRetry(fd, LOCK_EX) != 0)
    return false;
  locked = true;
  return true;
}

bool NShareData::Unlock() {
  if (fd == -1)
    return false;
  const bool ok = FlockRetry(fd, LOCK_UN) == 0;
  locked = false;
  return ok;
}

void NShareData::Close() {
  if (fd != -1)
    close(fd);
  fd = -1;
  locked = false;
}
