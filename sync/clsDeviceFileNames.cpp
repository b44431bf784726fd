#include "sync/clsDeviceFileNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/files/XPath.h"
#include "sync/SyncDB.h"

clsDeviceFileNames::~clsDeviceFileNames() { Close(); }

void clsDeviceFileNames::Close() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (hashFd_ >= 0) ::close(hashFd_);
  hashFd_ = -1;
  text_.Close();
  textOpened_ = false;
  sorted_.clear();
}

int64_t clsDeviceFileNames::RecordCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int64_t>(sorted_.size());
}

void clsDeviceFileNames::LoadIfNeeded() {
  if (hashFd_ >= 0) return;
  if (!textOpened_) {
    text_.Open(XPath::GetProgramDataFile(L"DeviceFileName.bin"));
    textOpened_ = true;
  }
  XStr path = XPath::GetProgramDataFile(L"DeviceFileNameHash.bin");
  const int fd = ::open(path.GetUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  hashFd_ = fd;
  // Names added while the file could not be opened stay in memory; the file's records
  // join them.
  std::vector<STMetaInDB> loaded;
  STMetaInDB record;
  uint64_t whole = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, &record, sizeof record, static_cast<off_t>(whole));
    if (n != static_cast<ssize_t>(sizeof record)) break;
    loaded.push_back(record);
    whole += sizeof record;
  }
  // A write cut short leaves part of a record at the end: cut it off, so the next record
  // starts on a record boundary.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) != whole) {
    if (::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
      ::close(fd);
      hashFd_ = -1;
      return;
    }
  }
  ::lseek(fd, static_cast<off_t>(whole), SEEK_SET);
  for (const STMetaInDB& r : loaded)
    if (const int64_t key = r.Hash; Find(key) < 0) {
      auto at = std::upper_bound(sorted_.begin(), sorted_.end(), key,
                                 [](int64_t h, const STMetaInDB& m) { return h < m.Hash; });
      sorted_.insert(at, r);
    }
}

int64_t clsDeviceFileNames::Find(int64_t hash) const {
  auto at = std::lower_bound(sorted_.begin(), sorted_.end(), hash,
                             [](const STMetaInDB& m, int64_t h) { return m.Hash < h; });
  if (at == sorted_.end() || at->Hash != hash) return -1;
  return at - sorted_.begin();
}

int64_t clsDeviceFileNames::Hash(const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  if (!text) return 0;
  const int64_t hash = SyncDB::HashString(text);
  if (Find(hash) >= 0) return hash;
  STMetaInDB record{};
  record.Hash = hash;
  bool stored = false;
  record.Offset = text_.Append(XStr(text), &record.Length, &stored);
  record.Count = 0;
  auto at = std::upper_bound(sorted_.begin(), sorted_.end(), hash,
                             [](int64_t h, const STMetaInDB& m) { return h < m.Hash; });
  sorted_.insert(at, record);
  // A record is saved only when its name is: one pointing at text the file lacks would
  // name another file, or none, in the next process.
  if (hashFd_ >= 0 && stored) {
    const off_t end = ::lseek(hashFd_, 0, SEEK_END);
    // Only whole records are ever appended: a tail left by a failed write is cut first.
    const off_t whole = end - end % static_cast<off_t>(sizeof record);
    if (end >= 0 && (whole == end || ::ftruncate(hashFd_, whole) == 0))
      if (::pwrite(hashFd_, &record, sizeof record, whole) != static_cast<ssize_t>(sizeof record)) {
        // Write errors are not reported: the name stays resolvable until the process ends.
      }
  }
  return hash;
}

XStr clsDeviceFileNames::FromHash(int64_t hash) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  const int64_t at = Find(hash);
  if (at < 0) return XStr();
  const STMetaInDB& r = sorted_[static_cast<size_t>(at)];
  return text_.Read(r.Offset, r.Length);
}
