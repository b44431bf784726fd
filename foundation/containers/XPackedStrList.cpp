/*
 * Stores texts one behind the other in a single character array, with the start of each kept as an
 * integer in Offsets. Add and LoadFile fill the array, and Used marks where the next text goes.
 * Offsets stay valid when Reallocate moves the array, but pointers obtained from GetAt do not.
 */
#include "foundation/containers/XPackedStrList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>

#include "foundation/text/XNativePath.h"

XPackedStrList::XPackedStrList() : Chars(nullptr), Capacity(0), Used(0) {}

XPackedStrList::~XPackedStrList() { delete[] Chars; }

const wchar_t* XPackedStrList::GetAt(int64_t index) const {
  // GetIntAt gives 0 for a bad index, which is also the start of the first text, so the range is
  // checked here.
  if (index < 0 || index >= Offsets.Count()) return nullptr;
  return Chars + Offsets.GetIntAt(index);
}

bool XPackedStrList::Reallocate(int64_t capacity) {
  wchar_t* chars = new (std::nothrow) wchar_t[capacity > 0 ? capacity : 1];
  if (!chars) return false;
  if (Used > 0) std::wmemcpy(chars, Chars, static_cast<size_t>(Used));
  delete[] Chars;
  Chars = chars;
  Capacity = capacity;
  return true;
}

bool XPackedStrList::Reserve(int64_t chars) {
  if (chars <= Capacity) return true;
  return Reallocate(chars);
}

void XPackedStrList::Shrink() {
  // If the smaller array cannot be had, the old one simply stays in place.
  if (Used < Capacity) Reallocate(Used);
}

void XPackedStrList::Clear() {
  delete[] Chars;
  Chars = nullptr;
  Capacity = 0;
  Used = 0;
  Offsets.RemoveAll();
}

bool XPackedStrList::Add(const wchar_t* text) {
  if (!text) text = L"";
  const auto length = static_cast<int64_t>(std::wcslen(text)) + 1;
  if (Used + length > Capacity) {
    // With 1000 of 1024 characters used, a text needing 100 doubles the capacity to 2048.
    int64_t capacity = Capacity > kMinCapacity ? Capacity : kMinCapacity;
    while (capacity < Used + length) capacity *= 2;
    if (!Reallocate(capacity)) return false;
  }
  // Used moves only after the offset is stored, so a failure here leaves the list as it was.
  if (Offsets.AddInt(Used) < 0) return false;
  std::wmemcpy(Chars + Used, text, static_cast<size_t>(length));
  Used += length;
  return true;
}

bool XPackedStrList::LoadFile(const wchar_t* path) {
  Clear();
  if (!path) {
    errno = EINVAL;
    return false;
  }
  const int fd = ::open(XNativePath::Encode(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    // close may overwrite errno, which callers should see as fstat left it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  // Bytes at the end that do not fill a whole character are dropped.
  const auto chars = static_cast<int64_t>(info.st_size) / static_cast<int64_t>(sizeof(wchar_t));
  // One more character so that a final unterminated run ends in a zero too.
  if (!Reallocate(chars + 1)) {
    ::close(fd);
    errno = ENOMEM;
    return false;
  }
  auto* bytes = reinterpret_cast<char*>(Chars);
  const size_t wanted = static_cast<size_t>(chars) * sizeof(wchar_t);
  size_t got = 0;
  int readError = 0;
  while (got < wanted) {
    const ssize_t n = ::read(fd, bytes + got, wanted - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    if (n == 0) break;  // the file shrank while we read it
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < wanted) {
    Clear();
    errno = readError != 0 ? readError : EIO;
    return false;
  }
  Chars[chars] = L'\0';
  Used = chars + 1;
  int64_t start = 0;
  for (int64_t i = 0; i < chars; ++i) {
    if (Chars[i] != L'\0') continue;
    if (Offsets.AddInt(start) < 0) {
      Clear();
      errno = ENOMEM;
      return false;
    }
    start = i + 1;
  }
  // For the characters a, b, zero, c, d the loop stores offset 0 and this line stores 3. Had the
  // file ended with a zero, start would equal chars and nothing would be added.
  if (start < chars && Offsets.AddInt(start) < 0) {
    Clear();
    errno = ENOMEM;
    return false;
  }
  return true;
}
