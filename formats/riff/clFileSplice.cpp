#include "formats/riff/clFileSplice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/files/XFile.h"
#include "foundation/files/XFileRegionWrite.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

// Bytes are moved in pieces of this size.
constexpr uint64_t kPiece = 1 << 20;

bool PReadAll(int fd, uint64_t offset, void* buffer, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const size_t want = static_cast<size_t>(count > kPiece ? kPiece : count);
    const ssize_t n = ::pread(fd, out, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool PWriteAll(int fd, uint64_t offset, const void* bytes, uint64_t count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const size_t want = static_cast<size_t>(count > kPiece ? kPiece : count);
    const ssize_t n = ::pwrite(fd, in, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool CopyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t count) {
  std::vector<uint8_t> piece(static_cast<size_t>(count < kPiece ? count : kPiece));
  while (count > 0) {
    const uint64_t want = count < kPiece ? count : kPiece;
    if (!PReadAll(from, fromOffset, piece.data(), want) || !PWriteAll(to, toOffset, piece.data(), want)) return false;
    fromOffset += want;
    toOffset += want;
    count -= want;
  }
  return true;
}

// The path the descriptor's file has now, checked against the descriptor so that a file
// renamed or replaced meanwhile is never overwritten by mistake; a symbolic link given
// by the caller resolves to the file it names, which is the one replaced.
bool PathOf(int fd, const struct stat& open, XStr& path) {
  const XStr link = XFile::GetLinkTarget((XStr(L"/proc/self/fd/") + XStr(fd)).p);
  if (link.IsEmpty() || link.p[0] != L'/') return false;
  struct stat named;
  if (::stat(XNativePath::Encode(link.p).c_str(), &named) != 0) return false;
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino || !S_ISREG(named.st_mode)) return false;
  path = link;
  return true;
}

bool RewriteThroughNewFile(int fd, uint64_t start, uint64_t end, uint64_t keepEnd, const void* bytes, uint64_t count,
                           const clFileSplice::Patch& patch, const clFileSplice::Patch& behind,
                           const struct stat& open) {
  XStr path;
  if (!PathOf(fd, open, path)) return false;
  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  if (!rewrite.Begin(path.p)) return false;
  // The new file takes the original's place, so it takes its permissions and, where
  // this process may give them, its owner.
  if (::fchmod(rewrite.Fd, open.st_mode & 07777) != 0) return false;
  if (open.st_uid != ::geteuid() || open.st_gid != ::getegid()) {
    if (::fchown(rewrite.Fd, open.st_uid, open.st_gid) != 0 && ::geteuid() == 0) return false;
  }
  if (!CopyRange(fd, 0, rewrite.Fd, 0, start)) return false;
  if (count != 0 && !PWriteAll(rewrite.Fd, start, bytes, count)) return false;
  if (!CopyRange(fd, end, rewrite.Fd, start + count, keepEnd - end)) return false;
  if (patch.Size != 0 && !PWriteAll(rewrite.Fd, patch.Offset, patch.Bytes, patch.Size)) return false;
  if (behind.Size != 0 && !PWriteAll(rewrite.Fd, behind.Offset, behind.Bytes, behind.Size)) return false;
  return rewrite.Commit();
}

enum class InPlace { kWritten, kFailed, kNotInPlace };

// The pieces of a same-length edit, each written over its old bytes: one write when the
// bytes that differ lie within one page.
InPlace WriteWithinOnePage(int fd, uint64_t start, const void* bytes, uint64_t count, const clFileSplice::Patch& patch,
                           const clFileSplice::Patch& behind) {
  struct Piece {
    uint64_t Offset;
    const uint8_t* Bytes;
    uint64_t Size;
  };
  const Piece pieces[] = {{start, static_cast<const uint8_t*>(bytes), count},
                          {patch.Offset, static_cast<const uint8_t*>(patch.Bytes), patch.Size},
                          {behind.Offset, static_cast<const uint8_t*>(behind.Bytes), behind.Size}};
  uint64_t lo = UINT64_MAX;
  uint64_t hi = 0;
  std::vector<uint8_t> old;
  for (const Piece& piece : pieces) {
    if (piece.Size == 0) continue;
    old.resize(static_cast<size_t>(piece.Size));
    if (!PReadAll(fd, piece.Offset, old.data(), piece.Size)) return InPlace::kFailed;
    for (uint64_t i = 0; i < piece.Size; ++i) {
      if (old[i] != piece.Bytes[i]) {
        lo = std::min(lo, piece.Offset + i);
        hi = std::max(hi, piece.Offset + i + 1);
      }
    }
  }
  if (lo == UINT64_MAX) return InPlace::kWritten;
  const uint64_t page = XFileRegionWrite::PageSize();
  if (lo / page != (hi - 1) / page) return InPlace::kNotInPlace;
  std::vector<uint8_t> span(static_cast<size_t>(hi - lo));
  if (!PReadAll(fd, lo, span.data(), hi - lo)) return InPlace::kFailed;
  for (const Piece& piece : pieces) {
    const uint64_t from = std::max(lo, piece.Offset);
    const uint64_t to = std::min(hi, piece.Offset + piece.Size);
    if (piece.Size != 0 && from < to)
      std::memcpy(span.data() + (from - lo), piece.Bytes + (from - piece.Offset), static_cast<size_t>(to - from));
  }
  const XFileRegionWrite::Result result = XFileRegionWrite::Replace(fd, lo, span.data(), span.size(), {});
  return result == XFileRegionWrite::kWritten  ? InPlace::kWritten
         : result == XFileRegionWrite::kFailed ? InPlace::kFailed
                                               : InPlace::kNotInPlace;
}

}  // namespace

bool clFileSplice::Replace(int fd, uint64_t start, uint64_t end, const void* bytes, uint64_t count,
                           const Patch& patch, uint64_t keepEnd, const Patch& behind) {
  struct stat open;
  if (fd < 0 || ::fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return false;
  const uint64_t size = static_cast<uint64_t>(open.st_size);
  if (keepEnd > size) keepEnd = size;
  if (start > end || end > keepEnd || (count != 0 && bytes == nullptr)) return false;
  if (patch.Size != 0 && (patch.Bytes == nullptr || patch.Offset > start || patch.Size > start - patch.Offset))
    return false;
  // A range that reaches the kept end takes the stray bytes behind it along: the file
  // then ends with the new bytes.
  if (end == keepEnd) end = keepEnd = size;
  const uint64_t oldLength = end - start;
  const uint64_t newSize = keepEnd - oldLength + count;
  if (behind.Size != 0 &&
      (behind.Bytes == nullptr || behind.Offset < start + count || behind.Size > newSize - behind.Offset))
    return false;
  const uint64_t dropped = size - keepEnd;
  // In place only an edit of the same length whose changed bytes (range and patches) lie
  // within one page: the kernel makes a larger write page by page, and a process killed
  // between two of them would leave a file that is neither old nor new. Everything else
  // goes through the new file.
  // The bytes compared are read into memory: a range that replaces most of a huge file
  // goes through the new file instead.
  constexpr uint64_t kMaxKept = 0x10000000;
  if (count == oldLength && dropped == 0 && oldLength <= kMaxKept) {
    const InPlace result = WriteWithinOnePage(fd, start, bytes, count, patch, behind);
    if (result != InPlace::kNotInPlace) return result == InPlace::kWritten;
  }
  return RewriteThroughNewFile(fd, start, end, keepEnd, bytes, count, patch, behind, open);
}

bool clFileSplice::Replace(int fd, uint64_t start, uint64_t end, const void* bytes, uint64_t count,
                           const Patch& patch, uint64_t keepEnd) {
  return Replace(fd, start, end, bytes, count, patch, keepEnd, Patch());
}
