/*
 * Manages one malloc'ed block together with the counts that describe it. Set, Copy and WriteAt
 * first secure room through Alloc, then copy the bytes in and update used. When Alloc fails it
 * frees the old block as well, so the earlier contents are gone and the buffer is empty. The read
 * position is not advanced here; it is only copied, moved, clamped or reset.
 */
#include "foundation/containers/XMemBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// No block this large can exist; refusing it up front keeps the size arithmetic
// below free of overflow and never hands the allocator a wrapped-around count.
constexpr uint64_t kMaxBlock = static_cast<uint64_t>(PTRDIFF_MAX);

}  // namespace

XMemBuffer::XMemBuffer(const XMemBuffer& other) {
  if (other.data && Copy(other)) {
    // Copy sets used to the whole usable size, so the source's own used and position have to be
    // taken over after it.
    used = other.used;
    position = other.position;
  }
}

XMemBuffer& XMemBuffer::operator=(const XMemBuffer& other) {
  if (this == &other)
    return *this;
  // Copy would turn an empty source into a one-byte block, and data would no longer be null.
  if (!other.data) {
    Free();
  } else if (Copy(other)) {
    used = other.used;
    position = other.position;
  }
  return *this;
}

XMemBuffer::XMemBuffer(XMemBuffer&& other) noexcept
    : data(other.data),
      size(other.size),
      allocated(other.allocated),
      used(other.used),
      position(other.position) {
  other.data = nullptr;
  other.size = other.allocated = other.used = other.position = 0;
}

XMemBuffer& XMemBuffer::operator=(XMemBuffer&& other) noexcept {
  if (this != &other) {
    Free();
    data = other.data;
    size = other.size;
    allocated = other.allocated;
    used = other.used;
    position = other.position;
    other.data = nullptr;
    other.size = other.allocated = other.used = other.position = 0;
  }
  return *this;
}

XMemBuffer::~XMemBuffer() {
  Free();
}

// The upper bound is allocated, not size, because spare bytes behind size vanish with the block
// too.
bool XMemBuffer::Holds(const void* bytes) const {
  const auto b = reinterpret_cast<uintptr_t>(bytes);
  const auto d = reinterpret_cast<uintptr_t>(data);
  return data && b >= d && b < d + allocated;
}

bool XMemBuffer::Alloc(uint64_t n, bool keepContents, bool zeroFill, uint64_t extra, bool shrink) {
  // Comparing with allocated lets a 100-byte block whose size was cut to 10 grow back to 80 in
  // place; extra is then ignored.
  if (!data || allocated < n || (shrink && n < allocated)) {
    uint8_t* block = nullptr;
    const uint64_t total = n + extra;
    // The test on n comes first so that kMaxBlock - n cannot wrap; total is only used once both
    // tests have passed.
    if (n <= kMaxBlock && extra <= kMaxBlock - n)
      block = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!block) {
      Free();
      return false;
    }
    if (keepContents && data) {
      const uint64_t keep = size < total ? size : total;
      if (keep)
        std::memcpy(block, data, keep);
    }
    std::free(data);
    data = block;
    allocated = total ? total : 1;
    size = total;
  } else {
    size = n;
  }
  if (zeroFill && size)
    std::memset(data, 0, size);
  if (used > size)
    used = size;
  if (position > size)
    position = size;
  return data != nullptr;
}

bool XMemBuffer::Set(const void* source, uint64_t length, uint64_t extra, bool zeroExtra) {
  if (source && length && Holds(source)) {
    // A piece of this very buffer: a new block would free it before the copy.
    XMemBuffer piece;
    if (!piece.Set(source, length))
      return false;
    return Set(piece.data, length, extra, zeroExtra);
  }
  if (length > kMaxBlock || extra > kMaxBlock - length || !Alloc(length + extra)) {
    Free();
    return false;
  }
  if (source && length)
    std::memcpy(data, source, length);
  if (zeroExtra && extra)
    std::memset(data + length, 0, extra);
  used = length;
  return true;
}

bool XMemBuffer::Copy(const XMemBuffer& other) {
  if (this == &other)
    return data != nullptr;
  if (!Alloc(other.size))
    return false;
  if (other.size)
    std::memcpy(data, other.data, other.size);
  used = other.size;
  return true;
}

// A write of 2 bytes at offset 6 into a buffer with 4 used bytes gives end 8: bytes 4 and 5 are
// zeroed and used becomes 8. Writing inside the used bytes leaves used as it is.
bool XMemBuffer::WriteAt(int64_t offset, const void* source, uint64_t length, uint64_t extra) {
  if (offset < -1 || (length && !source))
    return false;
  const uint64_t at = offset == -1 ? used : static_cast<uint64_t>(offset);
  if (at > kMaxBlock || length > kMaxBlock - at)
    return false;
  if (length && Holds(source)) {
    XMemBuffer piece;
    if (!piece.Set(source, length))
      return false;
    // The resolved offset is passed on, and the recursion stops there because piece has a block of
    // its own.
    return WriteAt(static_cast<int64_t>(at), piece.data, length, extra);
  }
  const uint64_t end = at + length;
  if ((end > size || !data) && !Alloc(end, true, false, extra))
    return false;
  // Bytes between the old content and the write would otherwise be whatever the
  // allocator left there.
  if (at > used)
    std::memset(data + used, 0, at - used);
  if (length)
    std::memcpy(data + at, source, length);
  if (end > used)
    used = end;
  return true;
}

// The comparison covers size, not used, so spare bytes added by Set or WriteAt count as well.
bool XMemBuffer::IsEqual(const void* bytes, uint64_t count) const {
  if (count != size)
    return false;
  if (size == 0)
    return true;
  return bytes && data && std::memcmp(data, bytes, size) == 0;
}

void XMemBuffer::Free() {
  std::free(data);
  data = nullptr;
  size = allocated = used = position = 0;
}
