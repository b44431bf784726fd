#include "tags/clTagFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/files/XFile.h"
#include "foundation/files/XFileImage.h"
#include "foundation/files/XFileRegionWrite.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// The audio before a tag is copied in pieces of this size when a file is rewritten.
constexpr uint64_t kCopyChunk = 1 << 20;

// False when fewer than count bytes could be read; *failed tells a failed read from the
// end of the file.
bool PReadAll(int fd, int64_t offset, void* buffer, uint64_t count, bool* failed = nullptr) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const size_t want = static_cast<size_t>(count > kCopyChunk ? kCopyChunk : count);
    const ssize_t n = ::pread(fd, out, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      XFile::NoteReadFailure();
      if (failed) *failed = true;
    }
    if (n <= 0) return false;
    out += n;
    offset += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool PWriteAll(int fd, int64_t offset, const void* bytes, uint64_t count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const size_t want = static_cast<size_t>(count > kCopyChunk ? kCopyChunk : count);
    const ssize_t n = ::pwrite(fd, in, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    offset += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool Writable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_ACCMODE) == O_RDWR || (flags & O_ACCMODE) == O_WRONLY);
}

// The path the descriptor's file has now: the kernel's own record, checked against the
// descriptor so that a file renamed or deleted meanwhile is never replaced by mistake.
bool PathOf(int fd, const struct stat& open, XStr& path) {
  const XStr link = XFile::GetLinkTarget((XStr(L"/proc/self/fd/") + XStr(fd)).p);
  if (link.IsEmpty() || link.p[0] != L'/') return false;
  struct stat named;
  if (::stat(XNativePath::Encode(link.p).c_str(), &named) != 0) return false;
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino || !S_ISREG(named.st_mode)) return false;
  path = link;
  return true;
}

}  // namespace

void clTagFile::Adopt(int fd) { File.Attach(fd); }

void clTagFile::Adopt(const XFileImage& image) {
  File.Attach(image.Descriptor());
  Image = &image;
}

bool clTagFile::OpenPath(const wchar_t* path, bool write) {
  if (!path || !path[0]) return false;
  if (write) return File.Open(path, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, true);
  return File.Open(path, XFile::kRead, XFile::kOpenExisting, false, true);
}

int64_t clTagFile::Size() {
  if (!IsOpen()) return -1;
  if (Image) return Image->Size();
  bool failed = false;
  const int64_t size = File.GetSize(&failed);
  if (failed) ReadError = true;
  return failed ? -1 : size;
}

bool clTagFile::ReadAt(int64_t offset, void* buffer, uint64_t count) {
  if (!IsOpen() || offset < 0) return false;
  if (Image) {
    bool failed = false;
    const bool whole = Image->ReadAt(offset, buffer, count, &failed) == count;
    if (failed) ReadError = true;
    return whole;
  }
  return PReadAll(File.Fd, offset, buffer, count, &ReadError);
}

bool clTagFile::WriteAll(int64_t offset, const void* bytes, uint64_t count) {
  return PWriteAll(File.Fd, offset, bytes, count);
}

bool clTagFile::ReplaceTail(int64_t keep, const void* tail, uint64_t count) {
  if (Image) return false;
  const int64_t size = Size();
  if (size < 0 || keep < 0 || keep > size || (count > 0 && !tail) || !Writable(File.Fd)) return false;
  const uint64_t newSize = static_cast<uint64_t>(keep) + count;
  if (count == 0) return keep == size || File.Truncate(keep);
  // In place only what one write of one page holds: a larger write is made page by page,
  // and a process killed between two of them would leave a tag half old and half new
  // (or an end of the file that is neither tag). Cutting the end off is one step.
  const uint64_t page = XFileRegionWrite::PageSize();
  if (keep == size && (static_cast<uint64_t>(keep) % page) + count <= page) {
    if (WriteAll(keep, tail, count)) return true;
    File.Truncate(size);
    return false;
  }
  if (newSize == static_cast<uint64_t>(size)) {
    const XFileRegionWrite::Result result = XFileRegionWrite::Replace(File.Fd, static_cast<uint64_t>(keep), tail, count, {});
    if (result != XFileRegionWrite::kNotInPlace) return result == XFileRegionWrite::kWritten;
  }
  return RewriteThroughTemp(keep, tail, count);
}

bool clTagFile::RewriteThroughTemp(int64_t keep, const void* tail, uint64_t count) {
  struct stat open;
  if (::fstat(File.Fd, &open) != 0) return false;
  XStr path;
  if (!PathOf(File.Fd, open, path)) return false;

  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  if (!rewrite.Begin(path.p)) return false;
  // The new file takes the original's place, so it takes its permissions and, where
  // this process may give them, its owner.
  if (::fchmod(rewrite.Fd, open.st_mode & 07777) != 0) return false;
  if (open.st_uid != ::geteuid() || open.st_gid != ::getegid()) {
    if (::fchown(rewrite.Fd, open.st_uid, open.st_gid) != 0 && ::geteuid() == 0) return false;
  }

  std::vector<uint8_t> chunk(static_cast<size_t>(kCopyChunk));
  for (int64_t at = 0; at < keep;) {
    const uint64_t want = static_cast<uint64_t>(keep - at) > kCopyChunk ? kCopyChunk : static_cast<uint64_t>(keep - at);
    if (!PReadAll(File.Fd, at, chunk.data(), want) || !PWriteAll(rewrite.Fd, at, chunk.data(), want)) return false;
    at += static_cast<int64_t>(want);
  }
  if (!PWriteAll(rewrite.Fd, keep, tail, count)) return false;

  // A second descriptor on the new file outlives the commit, which closes the first;
  // it carries the rewrite's shared lock over to the descriptor it replaces.
  const int kept = ::fcntl(rewrite.Fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return false;
  if (!rewrite.Commit()) {
    ::close(kept);
    return false;
  }
  const int fdFlags = ::fcntl(File.Fd, F_GETFD);
  const int moved = ::dup3(kept, File.Fd, (fdFlags >= 0 && (fdFlags & FD_CLOEXEC)) ? O_CLOEXEC : 0);
  if (moved < 0 && File.OwnsFd) {
    // Our own descriptor can simply be exchanged; a caller's one then keeps the old file.
    File.Close();
    File.Attach(kept);
    File.OwnsFd = true;
    return true;
  }
  ::close(kept);
  return true;
}
