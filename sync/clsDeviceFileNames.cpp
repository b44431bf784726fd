#include "sync/clsDeviceFileNames.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "foundation/containers/Gallop.h"
#include "foundation/containers/RadixSort.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/text/XNativePath.h"
#include "sync/SyncDB.h"
#include "sync/clsSyncManager.h"

namespace {

// The C library's Unicode character tables, independent of the locale the process runs
// in; null when the library has none (then only ASCII letters fold).
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

clsDeviceFileNames::~clsDeviceFileNames() { Close(); }

XStr clsDeviceFileNames::ComparisonForm(const wchar_t* name, bool foldCase) {
  XStr form(name ? name : L"");
  if (!foldCase) return form;
  const locale_t locale = UnicodeLocale();
  for (int i = 0; i < form.Length(); ++i) {
    const wchar_t c = form.p[i];
    if (locale)
      form.p[i] = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
    else if (c >= L'a' && c <= L'z')
      form.p[i] = static_cast<wchar_t>(c - 32);
  }
  return form;
}

int64_t clsDeviceFileNames::ComparisonHash(const wchar_t* name, bool foldCase) {
  return foldCase ? SyncDB::HashString(ComparisonForm(name, true)) : SyncDB::HashString(name ? name : L"");
}

void clsDeviceFileNames::Close() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (hashFd_ >= 0) ::close(hashFd_);
  hashFd_ = -1;
  hashEnd_ = -1;
  text_.Close();
  textOpened_ = false;
  sorted_.clear();
  recent_.clear();
  fileChecked_ = false;
  unchecked_.clear();
}

int64_t clsDeviceFileNames::RecordCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int64_t>(sorted_.size() + recent_.size());
}

void clsDeviceFileNames::LoadIfNeeded() {
  // A store whose texts could not be read (a failed read) is read again on the next use,
  // unless a text was added since: it took an offset the file's texts still hold.
  if (!textOpened_ || (!textWhole_ && !addedToPartial_)) {
    text_.Open(XPath::GetProgramDataFile(L"DeviceFileName.bin"));
    textOpened_ = true;
    textWhole_ = text_.ReadWhole();
  }
  if (hashFd_ >= 0) return;
  XStr path = XPath::GetProgramDataFile(L"DeviceFileNameHash.bin");
  const int fd = ::open(XNativePath::Encode(path.p).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (XSpawnGate::Lock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Not read: the file stays as it is (cutting it to what was read would lose every
      // name behind the failure) and the next use tries again.
      ::close(fd);
      return;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  const uint64_t whole = got - got % sizeof(STMetaInDB);
  // A write cut short leaves part of a record at the end: cut it off, so the next record
  // starts on a record boundary.
  if (static_cast<uint64_t>(st.st_size) != whole && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
    ::close(fd);
    return;
  }
  hashFd_ = fd;
  hashEnd_ = static_cast<int64_t>(whole);
  // Names added while the file could not be opened stay in memory; the file's records
  // join them.
  // Of records with one hash the first counts, in memory before the file and in the file
  // in its order; they are sorted once, not inserted one by one.
  std::vector<STMetaInDB> fromFile(static_cast<size_t>(whole / sizeof(STMetaInDB)));
  if (!fromFile.empty()) memcpy(fromFile.data(), bytes.data(), fromFile.size() * sizeof(STMetaInDB));
  // A record is believed only when its text is there and gives its hash: a damaged store
  // (a file cut short, overwritten, or one file older than the other) would otherwise
  // name other files, and a run would delete or replace those. Only texts read whole can
  // be checked.
  if (textWhole_) {
    bytes.resize(static_cast<size_t>(whole));
    fromFile = DropDamagedRecords(std::move(fromFile), bytes);
    fileChecked_ = true;
  }
  const auto byHash = [](const STMetaInDB& a, const STMetaInDB& b) { return a.Hash < b.Hash; };
  {
    // Sorted as (hash, place in the file) pairs, not as the packed records themselves.
    std::vector<std::pair<int64_t, size_t>> order(fromFile.size());
    for (size_t i = 0; i < fromFile.size(); ++i) {
      const int64_t hash = fromFile[i].Hash;  // read by value: the records are packed
      order[i] = {hash, i};
    }
    // By hash; pairs of one hash stay in their places' order, as made.
    RadixSortStable(order, [](const std::pair<int64_t, size_t>& o) { return SignedKey(o.first); });
    std::vector<STMetaInDB> firsts;
    firsts.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
      if ((i == 0 || order[i].first != order[i - 1].first) && !Find(order[i].first))
        firsts.push_back(fromFile[order[i].second]);
    fromFile = std::move(firsts);
  }
  MergeRecent();
  std::vector<STMetaInDB> merged;
  merged.reserve(sorted_.size() + fromFile.size());
  std::merge(sorted_.begin(), sorted_.end(), fromFile.begin(), fromFile.end(), std::back_inserter(merged), byHash);
  sorted_ = std::move(merged);
}

std::vector<STMetaInDB> clsDeviceFileNames::DropDamagedRecords(std::vector<STMetaInDB> records,
                                                                const std::vector<uint8_t>& fileBytes) {
  std::vector<STMetaInDB> sound;
  sound.reserve(records.size());
  for (const STMetaInDB& r : records) {
    if (static_cast<uint64_t>(r.Offset) + r.Length <= text_.Size() &&
        SyncDB::HashString(text_.Read(r.Offset, r.Length)) == r.Hash)
      sound.push_back(r);
  }
  const int64_t dropped = static_cast<int64_t>(records.size() - sound.size());
  if (dropped == 0) return sound;
  damaged_ += dropped;
  // The files as they were go aside first; then the hash file holds the sound records
  // only, so that the next process reads a sound store. The texts stay: records of names
  // added later point into them.
  const XStr hashPath = XPath::GetProgramDataFile(L"DeviceFileNameHash.bin");
  const XStr textPath = XPath::GetProgramDataFile(L"DeviceFileName.bin");
  const XStr hashCopy = clsSyncManager::KeepDamagedFile(hashPath, fileBytes.data(), fileBytes.size());
  std::vector<uint8_t> texts;
  {
    XMemBuffer all;
    if (XFile::ReadFile(textPath.p, all) && all.data) texts.assign(all.data, all.data + all.used);
  }
  const XStr textCopy = clsSyncManager::KeepDamagedFile(textPath, texts.data(), texts.size());
  damageNotice_ = XStr::PrintFStatic(
      L" The store of stored file names (DeviceFileName.bin, DeviceFileNameHash.bin) could not be read whole: %d "
      L"names are damaged and not used, so no file is deleted or renamed on their account",
      static_cast<int>(damaged_));
  if (!hashCopy.IsEmpty() && !textCopy.IsEmpty())
    damageNotice_ += XStr::PrintFStatic(L"; the damaged files were kept as %s and %s", hashCopy, textCopy);
  if (hashCopy.IsEmpty() || textCopy.IsEmpty()) return sound;
  const size_t bytes = sound.size() * sizeof(STMetaInDB);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pwrite(hashFd_, reinterpret_cast<const uint8_t*>(sound.data()) + done, bytes - done,
                               static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A rewrite cut short keeps the old records behind the new ones: the next load checks
  // them again and leaves the damaged ones out.
  if (done == bytes && ::ftruncate(hashFd_, static_cast<off_t>(bytes)) == 0) {
    ::fsync(hashFd_);
    hashEnd_ = static_cast<int64_t>(bytes);
  } else {
    const off_t end = ::lseek(hashFd_, 0, SEEK_END);
    hashEnd_ = end < 0 ? -1 : static_cast<int64_t>(end - end % static_cast<off_t>(sizeof(STMetaInDB)));
  }
  return sound;
}

int64_t clsDeviceFileNames::DamagedRecords() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return damaged_;
}

XStr clsDeviceFileNames::DamageNotice() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  return damageNotice_;
}

const STMetaInDB* clsDeviceFileNames::Find(int64_t hash) const {
  const auto byHash = [](const STMetaInDB& m, int64_t h) { return m.Hash < h; };
  for (const std::vector<STMetaInDB>* part : {&recent_, &sorted_}) {
    auto at = std::lower_bound(part->begin(), part->end(), hash, byHash);
    if (at != part->end() && at->Hash == hash) return &*at;
  }
  return nullptr;
}

void clsDeviceFileNames::MergeRecent() {
  if (recent_.empty()) return;
  // A hash is in one of the two only (Hash adds one it finds in neither).
  const size_t middle = sorted_.size();
  sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
  std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(middle), sorted_.end(),
                     [](const STMetaInDB& a, const STMetaInDB& b) { return a.Hash < b.Hash; });
  recent_.clear();
}

int64_t clsDeviceFileNames::Hash(const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  if (!text) return 0;
  const int64_t hash = SyncDB::HashString(text);
  if (Find(hash)) return hash;
  STMetaInDB record{};
  record.Hash = hash;
  bool stored = false;
  record.Offset = text_.Append(XStr(text), &record.Length, &stored);
  if (!textWhole_) addedToPartial_ = true;
  record.Count = 0;
  if (recent_.size() >= kRecentMax) MergeRecent();
  auto at = std::upper_bound(recent_.begin(), recent_.end(), hash,
                             [](int64_t h, const STMetaInDB& m) { return h < m.Hash; });
  recent_.insert(at, record);
  unchecked_.insert(hash);
  // A record is saved only when its name is: one pointing at text the file lacks would
  // name another file, or none, in the next process.
  if (hashFd_ >= 0 && stored && hashEnd_ >= 0) {
    // One write at the end of the whole records: a part of a record that a failed write
    // left there is written over, and one left at the end is cut off by the next load.
    // Write errors are not reported: the name stays resolvable until the process ends.
    if (::pwrite(hashFd_, &record, sizeof record, static_cast<off_t>(hashEnd_)) == static_cast<ssize_t>(sizeof record))
      hashEnd_ += static_cast<int64_t>(sizeof record);
  }
  return hash;
}

bool clsDeviceFileNames::LookUp(int64_t hash, XStr& name, bool* hashChecked) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  name = XStr();
  if (hashChecked) *hashChecked = false;
  // A name the store lacks is known to be none only when the store was read whole and
  // sound: a damaged record left out may have been this one.
  const bool complete = textWhole_ && hashFd_ >= 0 && damaged_ == 0;
  const STMetaInDB* const found = Find(hash);
  if (!found) return complete;
  const STMetaInDB& r = *found;
  if (static_cast<uint64_t>(r.Offset) + r.Length > text_.Size()) return complete;
  name = text_.Read(r.Offset, r.Length);
  // A record of the files, checked at the load: this very text gave its hash then (a
  // record in memory before the files were read, or added since, is in unchecked_).
  if (hashChecked) *hashChecked = fileChecked_ && unchecked_.count(hash) == 0;
  return true;
}

void clsDeviceFileNames::NamesKeyedByHash(const int64_t* hashes, size_t count, bool* keyed) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  // The texts' places of the names checked at the load (an empty place for any other),
  // then their first bytes at once.
  std::vector<std::pair<uint32_t, uint32_t>> places(count, {0, 0});
  for (size_t i = 0; i < count; ++i) keyed[i] = false;
  if (fileChecked_) {
    // The records added lately (recent_) were never checked: sorted_ holds every other.
    // The hashes in order, each found where the last one was left: one walk of the records.
    std::vector<std::pair<int64_t, size_t>> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = {hashes[i], i};
    FindSortedInOneWalk(
        order, sorted_.size(), [&](size_t k) { return sorted_[k].Hash; },
        [&](size_t i, size_t at) {
          if (unchecked_.count(hashes[i]) != 0) return;
          const STMetaInDB& r = sorted_[at];
          const uint32_t offset = r.Offset, length = r.Length;  // read by value: the records are packed
          places[i] = {offset, length};
        });
  }
  std::vector<int> first(count);
  if (count > 0) text_.FirstBytes(places.data(), count, first.data());
  for (size_t i = 0; i < count; ++i) keyed[i] = first[i] >= 0 && first[i] != '/';
}

XStr clsDeviceFileNames::FromHash(int64_t hash) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LoadIfNeeded();
  const STMetaInDB* const found = Find(hash);
  if (!found) return XStr();
  const STMetaInDB& r = *found;
  return text_.Read(r.Offset, r.Length);
}
