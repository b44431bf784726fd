#include "sync/clsStringFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/files/XFile.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/text/XNativePath.h"

namespace {

// Offsets are 32-bit in the record formats: the store never grows past that.
constexpr uint64_t kMaxStore = 0xFFFFFFFFull;

// Writes count bytes at offset (positioned writes: no seek before each text); answers the
// bytes written, count when all were.
size_t WriteAt(int fd, const char* data, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, data + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool WriteAllAt(int fd, const char* data, size_t count, uint64_t offset) {
  return WriteAt(fd, data, count, offset) == count;
}

}  // namespace

clsStringFile::~clsStringFile() { Close(); }

void clsStringFile::Close() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool clsStringFile::Open(const XStr& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Close();
  memory_.clear();
  heldFrom_ = 0;
  durable_ = false;
  XMemBuffer buffer;
  readWhole_ = XFile::ReadFile(path.p, buffer) && buffer.used <= kMaxStore;
  if (readWhole_ && buffer.data)
    memory_.assign(reinterpret_cast<const char*>(buffer.data), buffer.used);
  XStr copy(path.p);
  const int fd = ::open(XNativePath::Encode(copy.p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (XSpawnGate::Lock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != memory_.size()) {
    // Not read whole (a read error, a file past the offsets' range): the memory copy
    // serves this process, the file stays as it is.
    ::close(fd);
    heldFrom_ = memory_.size();
    return false;
  }
  fd_ = fd;
  durable_ = true;
  heldFrom_ = memory_.size();
  return true;
}

bool clsStringFile::ReadWhole() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return readWhole_;
}

bool clsStringFile::Durable() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return fd_ >= 0 && durable_;
}

uint32_t clsStringFile::Append(const XStr& text, uint32_t* length, bool* stored, bool hold) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The file is written in order: texts held before this one go first.
  if (!hold) WriteHeld();
  bool scratch = false;
  if (!stored) stored = &scratch;
  *stored = false;
  XStr copy(text.p);
  const char* utf8 = copy.GetUTF8();
  const size_t n = utf8 ? strlen(utf8) : 0;
  const uint64_t offset = memory_.size();
  if (offset + n > kMaxStore) {
    // Past what a 32-bit offset can name: nothing is stored, the text reads back empty.
    if (length) *length = 0;
    return 0;
  }
  if (fd_ >= 0 && n > 0 && hold) {
    *stored = true;
  } else if (fd_ >= 0 && n > 0) {
    // The file may have been left longer than the memory copy by a failed write: the
    // text goes where the memory copy says, so both stay in step.
    *stored = WriteAllAt(fd_, utf8, n, offset);
    if (!*stored) durable_ = false;
  } else {
    *stored = fd_ >= 0;
  }
  memory_.append(utf8 ? utf8 : "", n);
  if (!hold || fd_ < 0) heldFrom_ = memory_.size();
  if (length) *length = static_cast<uint32_t>(n);
  return static_cast<uint32_t>(offset);
}

uint64_t clsStringFile::WriteHeld() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const uint64_t from = heldFrom_;
  heldFrom_ = memory_.size();
  if (fd_ < 0 || from >= memory_.size()) return memory_.size();
  // The held texts lie one after another: one write, where the memory copy says.
  const size_t count = memory_.size() - from;
  const size_t done = WriteAt(fd_, memory_.data() + from, count, from);
  if (done == count) return memory_.size();
  durable_ = false;
  return from + done;
}

XStr clsStringFile::Read(uint32_t offset, uint32_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Summed in 64 bits: a damaged record cannot wrap around into the store.
  if (static_cast<uint64_t>(offset) + length > memory_.size()) return XStr();
  return XStr::FromUTF8N(memory_.data() + offset, length);
}

void clsStringFile::FirstBytes(const std::pair<uint32_t, uint32_t>* places, size_t count, int* bytes) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (size_t i = 0; i < count; ++i) {
    const auto [offset, length] = places[i];
    bytes[i] = length == 0 || static_cast<uint64_t>(offset) + length > memory_.size()
                   ? -1
                   : static_cast<unsigned char>(memory_[offset]);
  }
}

void clsStringFile::Clear() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (fd_ >= 0) {
    // The memory copy is still emptied when the file cannot be: new texts then overwrite
    // the file from 0, and it no longer mirrors the memory copy.
    durable_ = ::ftruncate(fd_, 0) == 0;
    ::lseek(fd_, 0, SEEK_SET);
  }
  memory_.clear();
  heldFrom_ = 0;
}

uint64_t clsStringFile::Size() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return memory_.size();
}
