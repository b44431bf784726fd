#include "sync/destinations/clFileAccessCommon.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "foundation/containers/NativeTypeSortClass.h"
#include "foundation/containers/Gallop.h"
#include "foundation/containers/RadixSort.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XList.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/text/XCharClass.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "rq/aborter.h"
#include "sync/SyncLog.h"
#include "sync/SyncPaths.h"
#include "sync/clsDeviceFileNames.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "sync/destinations/clRemotePath.h"
#include "tags/NTag.h"

namespace {

// Records are read in blocks of this many.
constexpr uint32_t kRecordsPerRead = 1024;

// The counter of a numbered name ("Tide (12).flac" -> 12); 0 for any other name.
int CounterOf(const XStr& name) {
  std::wstring text(name.p ? name.p : L"");
  const size_t slash = text.rfind(L'/');
  if (slash != std::wstring::npos) text.erase(0, slash + 1);
  const size_t dot = text.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) text.erase(dot);
  if (text.size() < 4 || text.back() != L')') return 0;
  const size_t open = text.rfind(L" (");
  if (open == std::wstring::npos) return 0;
  int counter = 0;
  for (size_t i = open + 2; i + 1 < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9' || counter > clFileAccessCommon::kMaxNameCounter) return 0;
    counter = counter * 10 + (text[i] - L'0');
  }
  return counter;
}

// A device name as the logs show it: below the destination, without the leading "/"
// some back ends' names carry.
XStr ShownName(const XStr& name) {
  const wchar_t* text = name.p ? name.p : L"";
  while (*text == L'/') ++text;
  return XStr(text);
}

}  // namespace

// The name key of every record: which records hold a key, and each record's key. An
// open-addressed table of the holders found by record (folder, source), and one of their
// places in it found by key (the holders of a key lie along its probe sequence): no
// allocation per record, and four bytes a slot for the second table.
struct clFileAccessCommon::NameIndex {
  struct Holder {
    int64_t Key;
    int64_t Source;
    int32_t Folder;
    uint32_t State;  // kFree, kUsed or kGone (removed: probing goes on past it)
  };
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kUsed = 1;
  static constexpr uint32_t kGone = 2;
  // A free slot of byKey_; any other value is a place in byRecord_.
  static constexpr uint32_t kNoPlace = UINT32_MAX;

  // Keys and sources are digests' bits, but a damaged list may hold any: they are mixed.
  static uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
  }
  static uint64_t RecordHash(int32_t folder, int64_t source) {
    return Mix(static_cast<uint64_t>(source) ^ (static_cast<uint64_t>(static_cast<uint32_t>(folder)) << 40));
  }

  void Reserve(size_t records) {
    if ((records + 1) * 4 > byRecord_.size() * 3) Rehash(records);
  }
  // The record's holder, or null.
  const Holder* Find(int32_t folder, int64_t source) const {
    if (byRecord_.empty()) return nullptr;
    const size_t mask = byRecord_.size() - 1;
    for (size_t at = RecordHash(folder, source) & mask, step = 1;; at = (at + step++) & mask) {
      const Holder& h = byRecord_[at];
      if (h.State == kFree) return nullptr;
      if (h.State == kUsed && h.Folder == folder && h.Source == source) return &h;
    }
  }
  // Calls stop(holder) for the holders of the key until it answers true; whether it did.
  // A removed holder keeps its place in byKey_ (probing goes on past it) and is skipped.
  template <class Stop>
  bool AnyHolder(int64_t key, Stop stop) const {
    if (byKey_.empty()) return false;
    const size_t mask = byKey_.size() - 1;
    for (size_t at = Mix(static_cast<uint64_t>(key)) & mask, step = 1;; at = (at + step++) & mask) {
      const uint32_t place = byKey_[at];
      if (place == kNoPlace) return false;
      const Holder& h = byRecord_[place];
      if (h.State == kUsed && h.Key == key && stop(h)) return true;
    }
  }
  void Add(int64_t key, int32_t folder, int64_t source) {
    Remove(folder, source);
    Insert(key, folder, source);
  }
  // Add for a record that is mostly new (the lists hold each (folder, source) once).
  void AddNew(int64_t key, int32_t folder, int64_t source) {
    if (Find(folder, source)) Remove(folder, source);
    Insert(key, folder, source);
  }
  void Remove(int32_t folder, int64_t source) {
    Holder* found = const_cast<Holder*>(Find(folder, source));
    if (!found) return;
    found->State = kGone;
    --used_;
    ++gone_;
  }

 private:
  // Every probe sequence (triangular steps over a power of two) reaches every slot, and
  // a quarter of the slots at least stays free. A removed holder's slot is not taken
  // again before the next rehash, so a place in byKey_ always names its own holder.
  void Insert(int64_t key, int32_t folder, int64_t source) {
    // Grown to the least power of two that holds one more: each growth doubles the
    // tables, and tables sized for twice the holders cost up to twice the memory.
    if ((used_ + gone_ + 1) * 4 > byRecord_.size() * 3) Rehash(used_ + 1);
    const size_t mask = byRecord_.size() - 1;
    size_t at = RecordHash(folder, source) & mask;
    for (size_t step = 1; byRecord_[at].State != kFree; at = (at + step++) & mask) {
    }
    byRecord_[at] = Holder{key, source, folder, kUsed};
    size_t slot = Mix(static_cast<uint64_t>(key)) & mask;
    for (size_t step = 1; byKey_[slot] != kNoPlace; slot = (slot + step++) & mask) {
    }
    byKey_[slot] = static_cast<uint32_t>(at);
    ++used_;
  }
  // Room for at least `records`, the removed ones dropped.
  void Rehash(size_t records) {
    size_t size = 16;
    while (size * 3 < records * 4 + 4) size *= 2;
    std::vector<Holder> old = std::move(byRecord_);
    byRecord_.assign(size, Holder{0, 0, 0, kFree});
    byKey_.assign(size, kNoPlace);
    used_ = 0;
    gone_ = 0;
    for (const Holder& h : old)
      if (h.State == kUsed) Insert(h.Key, h.Folder, h.Source);
  }

  std::vector<Holder> byRecord_;
  std::vector<uint32_t> byKey_;
  size_t used_ = 0;
  size_t gone_ = 0;
};

clFileAccessCommon::clFileAccessCommon() = default;

clFileAccessCommon::~clFileAccessCommon() { ClearLists(); }

// --- why an operation failed ---

const wchar_t* clFileAccessCommon::FailureText(Failure cause) {
  switch (cause) {
    case Failure::kNone:
      return L"";
    case Failure::kNoSpace:
      return L"no space left on the destination";
    case Failure::kReadOnly:
      return L"the destination is read-only";
    case Failure::kNoPermission:
      return L"no permission to write there";
    case Failure::kNameRefused:
      return L"the destination refused the name";
    case Failure::kConnectionLost:
      return L"the connection to the destination was lost";
    case Failure::kUnreachable:
      return L"the destination cannot be reached";
    case Failure::kLoginRefused:
      return L"the destination refused the login";
    case Failure::kSourceUnreadable:
      return L"the file to store could not be read";
    case Failure::kBlocked:
      return L"a link or an entry of another kind is in the way";
    case Failure::kCancelled:
      return L"the run was cancelled";
    case Failure::kIsSource:
      return L"the name is the library file itself, which a sync never writes over";
    case Failure::kInLibrary:
      return L"the name lies in a library folder, which a sync never writes into";
    case Failure::kOther:
      return L"the destination reported an error";
  }
  return L"";
}

XStr clFileAccessCommon::LastFailureText() const {
  if (failure_ == Failure::kNone) return XStr();
  XStr text(FailureText(failure_));
  if (!failureDetail_.IsEmpty()) {
    text += L" (";
    text += failureDetail_;
    text += L")";
  }
  return text;
}

void clFileAccessCommon::ClearFailure() {
  failure_ = Failure::kNone;
  failureDetail_ = XStr();
}

void clFileAccessCommon::SetFailure(Failure cause, const XStr& detail) {
  failure_ = cause;
  failureDetail_ = detail;
}

clFileAccessCommon::Failure clFileAccessCommon::FailureOfErrno(int error) {
  switch (error) {
    case 0:
      return Failure::kNone;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Failure::kNoSpace;
    case EROFS:
      return Failure::kReadOnly;
    case EACCES:
    case EPERM:
      return Failure::kNoPermission;
    case EINVAL:
    case EILSEQ:
    case ENAMETOOLONG:
      return Failure::kNameRefused;
    // Folders are entered and files replaced without following links.
    case ELOOP:
    case ENOTDIR:
    case EISDIR:
      return Failure::kBlocked;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ESTALE:
      return Failure::kUnreachable;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
      return Failure::kConnectionLost;
    default:
      return Failure::kOther;
  }
}

void clFileAccessCommon::SetFailureFromErrno(int error) {
  const Failure cause = FailureOfErrno(error);
  // The system's words for what has no cause of its own.
  SetFailure(cause, cause == Failure::kOther ? XStr::FromUTF8(strerror(error)) : XStr());
}

bool clFileAccessCommon::TestDestination() {
  ClearFailure();
  return true;
}

// --- names on the destination ---

void clFileAccessCommon::SetNamesFoldCase(bool fold) {
  if (fold != foldCase_) ForgetNames();
  foldCase_ = fold;
}

int64_t clFileAccessCommon::NameKey(const wchar_t* deviceName) const {
  // Device names of one file come with and without a leading "/" (a root given with or
  // without its trailing one).
  const wchar_t* name = deviceName ? deviceName : L"";
  while (*name == L'/') ++name;
  // A store keys its name when it claims it and again when it takes it: the last key
  // this thread made is kept, for names of ordinary length.
  struct LastKey {
    wchar_t Name[256];
    bool FoldCase;
    bool Valid;
    int64_t Key;
  };
  thread_local LastKey last{};
  if (last.Valid && last.FoldCase == foldCase_ && std::wcscmp(last.Name, name) == 0) return last.Key;
  const int64_t key = clsDeviceFileNames::ComparisonHash(name, foldCase_);
  const size_t length = std::wcslen(name);
  last.Valid = length < std::size(last.Name);
  if (last.Valid) {
    std::wmemcpy(last.Name, name, length + 1);
    last.FoldCase = foldCase_;
    last.Key = key;
  }
  return key;
}

void clFileAccessCommon::ForgetNames() { names_.reset(); }

bool clFileAccessCommon::NamesOneFile(const wchar_t* first, const wchar_t* second) {
  return NameKey(first) == NameKey(second);
}

std::vector<int64_t> clFileAccessCommon::RecordNameKeys() {
  std::vector<int64_t> keys;
  for (int64_t f = 0; f < lists_.Count(); ++f) {
    SortFileOnDevice* list = lists_.GetAt(f);
    for (int64_t i = 0; list && i < list->SortedArray.Count(); ++i) keys.push_back(list->GetSorted(i)->DeviceNameHash);
  }
  // A name compared as it is, with no leading "/", keys by its own hash: where the store
  // checked that the name gives the record's hash, it is neither made nor hashed again.
  std::unique_ptr<bool[]> keyed(new bool[keys.size() + 1]());
  if (!foldCase_ && g_Engine && !keys.empty()) g_Engine->DeviceFileNamesKeyedByHash(keys.data(), keys.size(), keyed.get());
  XStr name;
  for (size_t n = 0; n < keys.size(); ++n) {
    // A name the store cannot give keeps its own hash as its key.
    bool hashChecked = false;
    if (!keyed[n] && LookUpDeviceName(keys[n], name, &hashChecked) && !name.IsEmpty()) {
      if (!hashChecked || foldCase_ || name.p[0] == L'/') keys[n] = NameKey(name.p);
    }
  }
  return keys;
}

clFileAccessCommon::NameIndex& clFileAccessCommon::Names() {
  if (names_) return *names_;
  names_ = std::make_unique<NameIndex>();
  const std::vector<int64_t> keys = RecordNameKeys();
  names_->Reserve(keys.size());
  size_t n = 0;
  for (int64_t f = 0; f < lists_.Count(); ++f) {
    SortFileOnDevice* list = lists_.GetAt(f);
    for (int64_t i = 0; list && i < list->SortedArray.Count(); ++i, ++n)
      names_->AddNew(keys[n], static_cast<int32_t>(f), list->GetSorted(i)->SourceHash);
  }
  return *names_;
}

bool clFileAccessCommon::NameKeyHeldByOtherRecord(int64_t key, int32_t folderIndex, int64_t sourceHash) {
  return Names().AnyHolder(
      key, [&](const NameIndex::Holder& h) { return h.Folder != folderIndex || h.Source != sourceHash; });
}

bool clFileAccessCommon::NameKeyHeldByOtherSource(int64_t key, int64_t sourceHash) {
  return Names().AnyHolder(key, [&](const NameIndex::Holder& h) { return h.Source != sourceHash; });
}

bool clFileAccessCommon::NameKeyFreeFor(int64_t key, int64_t sourceHash) {
  bool held = false;
  bool heldBySelf = false;
  bool lowest = true;
  Names().AnyHolder(key, [&](const NameIndex::Holder& h) {
    held = true;
    if (h.Source == sourceHash) heldBySelf = true;
    else if (h.Source < sourceHash) lowest = false;
    return false;
  });
  if (!held) return true;
  return heldBySelf && lowest;
}

namespace {

// What a component of a stored name holds at most: the file layer's safe names stop at
// 249 characters, and Linux file systems at 255 bytes.
constexpr int kComponentChars = 249;
constexpr int kComponentBytes = clFileAccessCommon::kMaxNameBytes;

int NativeLength(const std::wstring& text) {
  int bytes = 0;
  for (wchar_t c : text) bytes += XPath::NativeBytes(c);
  return bytes;
}

size_t FittingChars(const std::wstring& text, int chars, int bytes) {
  return static_cast<size_t>(XPath::FittingChars(text.c_str(), static_cast<int>(text.size()), chars, 0, bytes));
}

// Whether every component of the name holds at most kComponentChars characters and
// kComponentBytes bytes: then the shaping below, given no suffix, cuts nothing.
bool ComponentsFit(const wchar_t* name) {
  int chars = 0;
  int bytes = 0;
  for (const wchar_t* c = name; *c != 0; ++c) {
    if (*c == L'/') {
      chars = bytes = 0;
      continue;
    }
    bytes += *c > 0 && *c < 128 ? 1 : XPath::NativeBytes(*c);
    if (++chars > kComponentChars || bytes > kComponentBytes) return false;
  }
  return true;
}

}  // namespace

XStr clFileAccessCommon::ShapeDeviceName(const XStr& name, const XStr& suffix) {
  // The file systems behind these destinations (ext4, xfs, btrfs, tmpfs, an FTP server's
  // disk, a phone's storage) take 255 bytes per name, which text outside ASCII reaches
  // long before the file layer's 249 characters: each component is cut to both, by whole
  // characters. The file name keeps its suffix and extension and gives way in its stem;
  // a name the cut makes equal to another's is numbered when claimed, as any other.
  if (name.p && (!suffix.p || !*suffix.p) && ComponentsFit(name.p)) return name;
  std::wstring text(name.p ? name.p : L"");
  std::wstring out;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find(L'/', start);
    const bool leaf = slash == std::wstring::npos;
    std::wstring component = text.substr(start, leaf ? std::wstring::npos : slash - start);
    if (!out.empty() || start > 0) out += L'/';
    if (!leaf) {
      out += component.substr(0, FittingChars(component, kComponentChars, kComponentBytes));
      start = slash + 1;
      continue;
    }
    size_t dot = component.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) dot = component.size();
    const std::wstring suffixText(suffix.p ? suffix.p : L"");
    std::wstring stem = component.substr(0, dot);
    std::wstring tail = suffixText + component.substr(dot);
    if (static_cast<int>(tail.size()) >= kComponentChars || NativeLength(tail) >= kComponentBytes) {
      // No real extension is that long (a title with a dot in it, on a file without one):
      // it is cut as part of the text, and the suffix that tells two sources apart stays.
      stem = component;
      tail = suffixText;
    }
    const int roomChars = kComponentChars - static_cast<int>(tail.size());
    const int roomBytes = kComponentBytes - NativeLength(tail);
    stem.resize(FittingChars(stem, roomChars < 1 ? 1 : roomChars, roomBytes < 1 ? 1 : roomBytes));
    out += stem + tail;
    break;
  }
  return XStr(out.c_str());
}

XStr clFileAccessCommon::ProposeStoreName(const XStr& expanded, NTag& namingValues, const XStr& librarySource,
                                          const XStr& storedPath) {
  // The folder part and the file-name part are cleaned apart: a file name that cleans to
  // nothing ("", "." or "..", what an untagged track or an empty template gives) must not
  // let the last folder level or the bare extension stand in for it.
  const wchar_t* const text = expanded.p ? expanded.p : L"";
  const wchar_t* const slash = wcsrchr(text, L'/');
  XStr folder;
  if (slash) {
    folder.Set(text, static_cast<int>(slash - text) + 1);
    folder = clFileAccessFolder::CleanRelativePath(folder);
  }
  XStr leaf = clFileAccessFolder::CleanRelativePath(XStr(slash ? slash + 1 : text));
  // Nor a name that says nothing: titles "...", "   " or "!!!" clean to "_" and the
  // like, and every such track of an album would be "_", "_ (2)"... on the destination.
  if (!XCharClass::HoldsLetterOrDigit(leaf.p)) leaf = XStr();
  if (leaf.IsEmpty()) leaf = clFileAccessFolder::CleanRelativePath(namingValues.GetTag(L"origfilename"));
  if (leaf.IsEmpty()) leaf = clFileAccessFolder::CleanRelativePath(XPath::GetFileNameNoExtension(librarySource));
  // A file named only by its extension (".flac"): the placeholder the safe-name rules
  // give a name of nothing but dots.
  if (leaf.IsEmpty()) leaf = XStr(L"_");
  XStr name = folder;
  if (!name.IsEmpty()) name += L"/";
  name += leaf;
  name += XPath::GetExtension(storedPath);
  return name;
}

XStr clFileAccessCommon::ClaimStoreName(int32_t folderIndex, int64_t sourceHash, const XStr& expanded,
                                        NTag& namingValues, const XStr& librarySource, const XStr& storedPath,
                                        XStr* proposed, bool* numbered) {
  const XStr name = ProposeStoreName(expanded, namingValues, librarySource, storedPath);
  if (proposed) *proposed = name;
  return ClaimDeviceName(folderIndex, sourceHash, name, numbered);
}

clFileAccessCommon::Found clFileAccessCommon::StatFile(const wchar_t* deviceName, int64_t* size, int64_t* stamp) {
  if (stamp) *stamp = 0;
  return GetFileInfo(deviceName, size) ? Found::kFile : Found::kNothing;
}

bool clFileAccessCommon::SameContent(const wchar_t*, const XStr&) { return false; }

void clFileAccessCommon::TakeOver(const wchar_t*) {}

clFileAccessCommon::Holding clFileAccessCommon::CheckStoredFile(const STFileOnDevice& record, const XStr& name) {
  if (!ChecksItsFiles()) return Holding::kOurs;
  int64_t size = -1;
  int64_t stamp = 0;
  switch (StatFile(name.p, &size, &stamp)) {
    case Found::kNothing:
      return Holding::kGone;
    case Found::kOther:
      return Holding::kNotOurs;
    case Found::kUnanswered:
      return Holding::kUnknown;
    case Found::kFile:
      break;
  }
  if (size != record.Size) return Holding::kNotOurs;
  const int64_t recorded = RecordedStamp(record);
  if (recorded != 0 && stamp != 0 && !SameStamp(recorded, stamp)) return Holding::kNotOurs;
  return Holding::kOurs;
}

clFileAccessCommon::Place clFileAccessCommon::ExaminePlace(const XStr& deviceName, const XStr& storedPath) {
  if (!ChecksItsFiles()) return Place::kFree;
  int64_t size = -1;
  int64_t stamp = 0;
  const Found found = StatFile(deviceName.p, &size, &stamp);
  if (found == Found::kNothing) return Place::kFree;
  if (found == Found::kUnanswered) return Place::kUnknown;
  if (found != Found::kFile) return Place::kTaken;
  // A record of this sync that holds the name, and whose file it still is.
  const int64_t key = NameKey(deviceName.p);
  bool ours = false;
  Names().AnyHolder(key, [&](const NameIndex::Holder& h) {
    SortFileOnDevice* list = h.Folder >= 0 && h.Folder < lists_.Count() ? lists_.GetAt(h.Folder) : nullptr;
    const int64_t at = list ? list->FindSource(h.Source) : -1;
    if (at < 0) return false;
    const STFileOnDevice record = *list->GetSorted(at);
    if (record.Size != size) return false;
    const int64_t recorded = RecordedStamp(record);
    ours = recorded == 0 || stamp == 0 || SameStamp(recorded, stamp);
    return ours;
  });
  if (ours) return Place::kOwnCopy;
  bool failed = false;
  const int64_t storedSize = XPath::GetFileSize(storedPath, &failed);
  if (!failed && storedSize == size && SameContent(deviceName.p, storedPath)) return Place::kSameBytes;
  return RQ::isAbortRequested() ? Place::kUnknown : Place::kTaken;
}

XStr clFileAccessCommon::ClaimFreeStoreName(int32_t folderIndex, int64_t sourceHash, const XStr& expanded,
                                            NTag& namingValues, const XStr& librarySource, const XStr& storedPath,
                                            XStr* proposed, bool* numbered, Place* place, XStr* kept) {
  const XStr name = ProposeStoreName(expanded, namingValues, librarySource, storedPath);
  if (proposed) *proposed = name;
  Place last = Place::kFree;
  if (kept) *kept = XStr();
  const PlaceCheck check = [&](const XStr& form) {
    last = ExaminePlace(form, storedPath);
    if (last == Place::kUnknown) return -1;
    if (last != Place::kTaken) return 1;
    if (kept && kept->IsEmpty()) *kept = form;
    return 0;
  };
  const XStr claimed = ClaimDeviceName(folderIndex, sourceHash, name, numbered, &check);
  if (place) *place = claimed.IsEmpty() && last != Place::kUnknown ? Place::kTaken : last;
  return claimed;
}

XStr clFileAccessCommon::ClaimDeviceName(int32_t folderIndex, int64_t sourceHash, const XStr& proposed,
                                         bool* numbered, const PlaceCheck* placeFree) {
  bool scratch = false;
  if (!numbered) numbered = &scratch;
  *numbered = false;
  // Each form as it is stored: the destination's shaping, then the cleaning every stored
  // name goes through.
  auto form = [&](const XStr& suffix) {
    return clFileAccessFolder::CleanRelativePath(ShapeDeviceName(proposed, suffix));
  };
  // A name free among the records must also be free on the destination, where a back end
  // looks (a file no record holds is never stored over).
  bool unanswered = false;
  const auto free = [&](const XStr& name, int64_t key) {
    if (unanswered || !NameKeyFreeFor(key, sourceHash)) return false;
    if (!placeFree) return true;
    const int verdict = (*placeFree)(name);
    if (verdict < 0) unanswered = true;
    return verdict > 0;
  };
  const XStr plain = form(XStr());
  if (plain.IsEmpty()) return plain;
  if (free(plain, NameKey(plain.p))) return plain;
  if (unanswered) return XStr();
  *numbered = true;
  // The numbered form this source already holds stays its name, so a re-sync neither
  // renames nor copies it again.
  XStr held;
  if (SortFileOnDevice* list = folderIndex >= 0 && folderIndex < lists_.Count() ? lists_.GetAt(folderIndex) : nullptr) {
    const int64_t at = list->FindSource(sourceHash);
    if (at >= 0) held = DeviceNameOf(list->GetSorted(at)->DeviceNameHash);
  }
  if (const int counter = CounterOf(held); counter >= 2) {
    const XStr numberedForm = form(XStr::PrintFStatic(L" (%d)", counter));
    const int64_t key = NameKey(numberedForm.p);
    if (key == NameKey(held.p) && free(numberedForm, key)) return numberedForm;
  }
  for (int counter = 2; counter <= kMaxNameCounter && !unanswered; ++counter) {
    const XStr numberedForm = form(XStr::PrintFStatic(L" (%d)", counter));
    if (free(numberedForm, NameKey(numberedForm.p))) return numberedForm;
  }
  return XStr();
}

// --- the engine's device-name store ---

XStr clFileAccessCommon::DeviceNameOf(int64_t deviceNameHash) {
  if (!g_Engine || deviceNameHash == 0) return XStr();
  return g_Engine->DeviceFileNameFromHash(deviceNameHash);
}

bool clFileAccessCommon::LookUpDeviceName(int64_t deviceNameHash, XStr& name, bool* hashChecked) {
  name = XStr();
  if (hashChecked) *hashChecked = false;
  if (!g_Engine || deviceNameHash == 0) return true;
  return g_Engine->LookUpDeviceFileName(deviceNameHash, name, hashChecked);
}

int64_t clFileAccessCommon::DeviceNameHashOf(const wchar_t* deviceName) {
  if (!g_Engine) return 0;
  return g_Engine->DeviceFileNameHash(deviceName ? deviceName : L"");
}

// --- logs ---

void clFileAccessCommon::WriteLogText(XFile* log, const XStr& text) { SyncLog::WriteText(log, text); }

void clFileAccessCommon::WriteLogLine(XFile* log, const XStr& text) { SyncLog::WriteLine(log, text); }

// --- the file list ---

void clFileAccessCommon::ClearLists() {
  ForgetNames();
  tracksNotTaken_.clear();
  lists_.DeleteAll();
  superseded_ = 0;
  fileList_.Close();
  fileListEnd_ = -1;
}

void clFileAccessCommon::AddFolderList() { lists_.AddNew(); }

void clFileAccessCommon::EnsureFolderLists(int32_t folderIndex) {
  while (lists_.Count() <= folderIndex) {
    const int64_t before = lists_.Count();
    AddFolderList();
    if (lists_.Count() == before) return;  // out of memory: the lookups below see no list
  }
}

// The records are applied as if one after another (see STFileOnDevice): per folder and
// source, a record replaces the live entry in its place or, with none, adds one behind the
// folder's other entries; a removal record deletes the live entry; every replaced or
// deleted entry counts as superseded. Done per folder in one sort instead of a sorted
// insertion per record, whose moves grow with the square of the folder's size.
bool clFileAccessCommon::LoadRecords(const STFileOnDevice* records, size_t count) {
  ForgetNames();
  // The records before the first with a folder index out of range are applied.
  size_t valid = 0;
  int32_t lastFolder = -1;
  for (; valid < count; ++valid) {
    const int32_t folder = records[valid].FolderIndex;
    if (folder < 0 || folder > kMaxFolderIndex) break;
    if (folder > lastFolder) lastFolder = folder;
  }
  if (lastFolder >= 0) {
    EnsureFolderLists(lastFolder);
    // Out of memory: the folders that have a list are loaded, the loading ends.
    if (lists_.Count() <= lastFolder) lastFolder = static_cast<int32_t>(lists_.Count()) - 1;
  }
  // The records of each folder, in the file's order.
  std::vector<uint32_t> first(static_cast<size_t>(lastFolder + 2), 0);
  for (size_t i = 0; i < valid; ++i)
    if (records[i].FolderIndex <= lastFolder) ++first[static_cast<size_t>(records[i].FolderIndex) + 1];
  for (size_t f = 1; f < first.size(); ++f) first[f] += first[f - 1];
  std::vector<uint32_t> byFolder(first.back());
  {
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (size_t i = 0; i < valid; ++i)
      if (records[i].FolderIndex <= lastFolder)
        byFolder[next[static_cast<size_t>(records[i].FolderIndex)]++] = static_cast<uint32_t>(i);
  }
  struct Step {
    int64_t Source;
    // The order of events: a folder's entries before loading (by their place in it), then
    // its records in the file's order.
    uint64_t Order;
  };
  struct Live {
    uint64_t Made;  // Order of the step that made the entry
    STFileOnDevice* Entry;
  };
  std::vector<Step> steps;
  std::vector<Live> live;
  std::vector<STFileOnDevice*> kept;
  for (int32_t f = 0; f <= lastFolder; ++f) {
    const uint32_t begin = first[static_cast<size_t>(f)];
    const uint32_t end = first[static_cast<size_t>(f) + 1];
    if (begin == end) continue;
    SortFileOnDevice* list = lists_.GetAt(f);
    if (!list) return false;
    const uint64_t held = static_cast<uint64_t>(list->Count());
    steps.clear();
    steps.reserve(held + (end - begin));
    for (uint64_t i = 0; i < held; ++i) steps.push_back({list->GetAt(static_cast<int64_t>(i))->SourceHash, i});
    for (uint32_t k = begin; k < end; ++k) steps.push_back({records[byFolder[k]].SourceHash, held + (k - begin)});
    // By source, then by order: the steps were made in their order, and a stable sort
    // by source keeps it.
    RadixSortStable(steps, [](const Step& s) { return SignedKey(s.Source); });
    // Each source's steps in order; the entry it has at the end, in the order of sources.
    live.clear();
    live.reserve(steps.size());
    for (size_t at = 0; at < steps.size();) {
      const int64_t source = steps[at].Source;
      STFileOnDevice* entry = nullptr;
      uint64_t made = 0;
      for (; at < steps.size() && steps[at].Source == source; ++at) {
        const uint64_t order = steps[at].Order;
        if (order < held) {
          // An entry held before the loading (a folder holds a source once): the first step.
          entry = list->GetAt(static_cast<int64_t>(order));
          made = order;
          continue;
        }
        const STFileOnDevice& record = records[byFolder[begin + (order - held)]];
        if (record.IsRemoval()) {
          if (entry) {
            if (made >= held) delete entry;
            entry = nullptr;
            ++superseded_;
          }
          continue;
        }
        if (entry) {
          *entry = record;
          ++superseded_;
          continue;
        }
        entry = new (std::nothrow) STFileOnDevice(record);
        made = order;
      }
      if (entry) live.push_back({made, entry});
    }
    // Entries held before and gone now are deleted; the rest keep their objects.
    kept.clear();
    for (const Live& l : live)
      if (l.Made < held) kept.push_back(l.Entry);
    std::sort(kept.begin(), kept.end());
    for (uint64_t i = 0; i < held; ++i) {
      STFileOnDevice* entry = list->GetAt(static_cast<int64_t>(i));
      if (!std::binary_search(kept.begin(), kept.end(), entry)) delete entry;
    }
    // The entries in the order they were made, and the sorted positions onto them.
    // Made orders are distinct and below the steps' count: each entry's slot is its order.
    constexpr size_t kNone = SIZE_MAX;
    std::vector<size_t> bySlot(steps.size(), kNone);
    for (size_t i = 0; i < live.size(); ++i) bySlot[static_cast<size_t>(live[i].Made)] = i;
    std::vector<size_t> byMade;
    byMade.reserve(live.size());
    for (const size_t i : bySlot)
      if (i != kNone) byMade.push_back(i);
    list->lstObjs.lstObjs.RemoveAll();
    list->lstObjs.ActiveObj = nullptr;
    list->SortedArray.RemoveAll();
    list->lstObjs.lstObjs.SetAllocAmount(static_cast<int64_t>(live.size()));
    list->SortedArray.SetAllocAmount(static_cast<int64_t>(live.size()));
    std::vector<size_t> place(live.size());
    for (size_t i = 0; i < byMade.size(); ++i) {
      place[byMade[i]] = i;
      list->lstObjs.lstObjs.Add(live[byMade[i]].Entry);
    }
    for (size_t i = 0; i < live.size(); ++i) list->SortedArray.AddInt(static_cast<int64_t>(place[i]));
  }
  return valid == count;
}

bool clFileAccessCommon::LoadFileListBytes(const uint8_t* data, uint64_t size) {
  if (!data) return true;
  std::vector<STFileOnDevice> records(static_cast<size_t>(size / sizeof(STFileOnDevice)));
  if (!records.empty()) memcpy(records.data(), data, records.size() * sizeof(STFileOnDevice));
  return LoadRecords(records.data(), records.size());
}

XStr clFileAccessCommon::GetFileListPath(NTag& settings) {
  XStr id = settings.GetTag(L"uniqueid");
  return SyncPaths::FileListPath(id.p);
}

void clFileAccessCommon::ReportOpenFailure(XFile* detailedLog, const XStr& reason) {
  openFailure_ = reason;
  WriteLogLine(detailedLog, reason);
}

bool clFileAccessCommon::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  fileListUnreadable_ = false;
  openNotice_ = XStr();
  XStr path = GetFileListPath(settings);
  if (path.IsEmpty()) {
    // The id makes part of a path: one that is not a number never names a file.
    XStr id = settings.GetTag(L"uniqueid");
    WriteLogLine(detailedLog, XStr::PrintFStatic(L"Unable to open FileList-%s.fl.", id));
    return false;
  }
  fileListEnd_ = -1;
  // A list that exists without a byte, for a sync that has run before, lost its records
  // (a save cut off, a copy that went wrong); a new sync's list is made empty here.
  struct stat before {};
  const bool foundEmpty = ::lstat(XNativePath::Encode(path.p).c_str(), &before) == 0 && S_ISREG(before.st_mode) &&
                          before.st_size == 0 && XStr2Number::Str_Int64(settings.GetTag(L"DateLastSync").p) != 0;
  if (!fileList_.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, true)) {
    WriteLogLine(detailedLog, XStr::PrintFStatic(L"Unable to open %s.", path));
    fileList_.Close();
    return false;
  }
  std::vector<uint8_t> block(static_cast<size_t>(kRecordsPerRead) * sizeof(STFileOnDevice));
  // The records read, applied together once the reading ends.
  std::vector<STFileOnDevice> records;
  if (const int64_t bytes = fileList_.GetSize(); bytes > 0)
    records.reserve(static_cast<size_t>(bytes) / sizeof(STFileOnDevice));
  int64_t offset = 0;
  bool damaged = false;
  bool cutShort = false;
  for (;;) {
    bool failed = false;
    fileList_.Seek(offset, 0);
    const int32_t n = fileList_.Read(block.data(), static_cast<uint32_t>(block.size()), XFile::kFromCurrent, &failed);
    if (failed) {
      // A list read in part would have the run store its files again under new names and
      // never delete the rest, and its rewrite would drop the records not read.
      WriteLogLine(detailedLog, XStr::PrintFStatic(L"Unable to read %s.", path));
      fileListUnreadable_ = true;
      ClearLists();
      fileList_.Close();
      return false;
    }
    if (n <= 0) break;
    const uint64_t whole = static_cast<uint64_t>(n) / sizeof(STFileOnDevice) * sizeof(STFileOnDevice);
    // A record cut short at the end (a write that did not finish) ends the list.
    if (whole == 0) {
      cutShort = true;
      break;
    }
    // A damaged record (a folder index out of range) ends the reading: the records before
    // it are loaded.
    for (uint64_t at = 0; at < whole; at += sizeof(STFileOnDevice)) {
      STFileOnDevice& record = records.emplace_back();
      memcpy(&record, block.data() + at, sizeof record);
      if (record.FolderIndex < 0 || record.FolderIndex > kMaxFolderIndex) {
        records.pop_back();
        damaged = true;
        break;
      }
      offset += static_cast<int64_t>(sizeof record);
    }
    if (damaged) break;
  }
  if (!LoadRecords(records.data(), records.size()) && !damaged) {
    // Out of memory for a folder's list: the list is not whole, so it is not used.
    WriteLogLine(detailedLog, XStr::PrintFStatic(L"Unable to read %s.", path));
    fileListUnreadable_ = true;
    ClearLists();
    fileList_.Close();
    return false;
  }
  fileListEnd_ = offset;
  if (damaged || cutShort) ReportFileListDamage(path, offset, damaged);
  if (foundEmpty && offset == 0 && !damaged && !cutShort) {
    const XStr copy = clsSyncManager::KeepDamagedFile(path, nullptr, 0);
    openNotice_ = XStr::PrintFStatic(L" The file list %s is empty, though the sync has run before", path);
    if (!copy.IsEmpty()) openNotice_ += XStr::PrintFStatic(L"; it was kept as %s", copy);
    openNotice_ += L". No file is deleted on its account; the tracks are stored again";
  }
  return true;
}

void clFileAccessCommon::ReportFileListDamage(const XStr& path, int64_t readBytes, bool damaged) {
  const int64_t read = readBytes / static_cast<int64_t>(sizeof(STFileOnDevice));
  if (!damaged) {
    // The list as it was is kept first: what cut it may have cut more than one record.
    XStr kept;
    XMemBuffer whole;
    if (XFile::ReadFile(path.p, whole)) kept = clsSyncManager::KeepDamagedFile(path, whole.data, whole.used);
    openNotice_ = XStr::PrintFStatic(
        L" The last record of the file list %s was cut short and not read (%d records read)", path,
        static_cast<int>(read));
    if (!kept.IsEmpty()) openNotice_ += XStr::PrintFStatic(L"; the damaged list was kept as %s", kept);
    openNotice_ += L". Files those records named are not deleted; their tracks are stored again";
    // The piece of a record holds nothing that can be read: the list ends at the last whole
    // record, so a run that appends nothing does not leave it to be reported again.
    if (fileList_.Fd >= 0 && ::ftruncate(fileList_.Fd, static_cast<off_t>(readBytes)) != 0) {
      // Left as it is: the next record appended is written over it all the same.
    }
    return;
  }
  // The next record goes where the damage begins: the list as it was is kept first.
  XStr copy;
  XMemBuffer bytes;
  if (XFile::ReadFile(path.p, bytes)) copy = clsSyncManager::KeepDamagedFile(path, bytes.data, bytes.used);
  openNotice_ = XStr::PrintFStatic(
      L" The file list %s could not be read whole: its records from number %d on are damaged and were not read",
      path, static_cast<int>(read + 1));
  if (!copy.IsEmpty()) {
    openNotice_ += XStr::PrintFStatic(L"; the damaged list was kept as %s", copy);
    // The list itself ends where the damage began: the next run reads a sound list.
    if (fileList_.Fd >= 0 && ::ftruncate(fileList_.Fd, static_cast<off_t>(readBytes)) != 0) {
      // Left as it is: records appended go where the damage begins all the same.
    }
  }
  openNotice_ += L". Files those records named are not deleted; their tracks are stored again";
}

bool clFileAccessCommon::AppendRecord(const STFileOnDevice& record) {
  if (fileList_.Fd < 0) return false;
  if (fileListEnd_ < 0) return fileList_.Write(&record, sizeof record, XFile::kFromEnd);
  // One positioned write per record. A record cut short (a full disk) is written over by
  // the next one: records appended behind it would be out of step and lost to the reader.
  const char* bytes = reinterpret_cast<const char*>(&record);
  size_t done = 0;
  while (done < sizeof record) {
    const ssize_t n = ::pwrite(fileList_.Fd, bytes + done, sizeof record - done,
                               static_cast<off_t>(fileListEnd_ + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  fileListEnd_ += static_cast<int64_t>(sizeof record);
  return true;
}

bool clFileAccessCommon::RecordStoredFile(int32_t folderIndex, int64_t sourceHash, int64_t sourceModified,
                                          int64_t size, const wchar_t* deviceName, int64_t* delta, int64_t stamp) {
  int64_t scratch = 0;
  if (!delta) delta = &scratch;
  *delta = 0;
  if (folderIndex < 0 || folderIndex > kMaxFolderIndex) return false;
  const int64_t nameHash = DeviceNameHashOf(deviceName);
  // Without the engine's name store the record could never be resolved to a file again.
  if (nameHash == 0) return false;
  EnsureFolderLists(folderIndex);
  SortFileOnDevice* list = lists_.GetAt(folderIndex);
  if (!list) return false;

  STFileOnDevice record{};
  record.SourceHash = sourceHash;
  record.DeviceNameHash = nameHash;
  record.Size = size;
  record.SourceModified = sourceModified;
  record.FolderIndex = folderIndex;
  record.Reserved = stamp;

  const int64_t newKey = NameKey(deviceName);
  const int64_t at = list->FindSource(sourceHash);
  // The old copy of a replaced one whose file could not be deleted.
  bool oldKept = false;
  STFileOnDevice kept{};
  XStr keptName;
  if (at < 0) {
    STFileOnDevice* entry = list->AddNew();
    if (!entry) return false;
    *entry = record;
    list->PlaceLast();
    *delta = size;
  } else {
    STFileOnDevice* entry = list->GetSorted(at);
    if (entry->DeviceNameHash != nameHash) {
      XStr old = DeviceNameOf(entry->DeviceNameHash);
      // The old file goes, unless the destination takes the two names for one file (the
      // new copy is it) or another record holds the old name (the file is that one's).
      if (!old.IsEmpty() && !NamesOneFile(old.p, deviceName) &&
          !NameKeyHeldByOtherRecord(NameKey(old.p), folderIndex, sourceHash)) {
        const Holding holding = CheckStoredFile(*entry, old);
        if (holding == Holding::kNotOurs) {
          // Not the file stored under the old name: it stays, and the run says so.
          LogF(L" Not deleting %s: it is not the file this sync stored there (its size or time differs); it is kept",
               ShownName(old));
          removalFailed_ = true;
        } else if (holding != Holding::kGone) {
          LogF(L" Deleting: %s", ShownName(old));
          // A file that is not there (any more) needs no deleting; one that stays, or one
          // the destination could not be asked about, is kept on record.
          int64_t stillThere = 0;
          if (holding == Holding::kUnknown || (!DeleteFile(old.p) && GetFileInfo(old.p, &stillThere))) {
            LogF(L" Unable to delete file.");
            oldKept = true;
            kept = *entry;
            keptName = old;
          }
        } else {
          // Gone already: the folders it leaves empty go all the same.
          LogF(L" Deleting: %s", ShownName(old));
          DeleteFile(old.p);
        }
      }
    }
    const int64_t oldSize = entry->Size;
    if (__builtin_sub_overflow(size, oldSize, delta)) *delta = oldSize < 0 ? INT64_MAX : INT64_MIN;
    // The old copy stays on the destination and in the stored total.
    if (oldKept) *delta = size;
    *entry = record;
  }
  if (names_) names_->Add(newKey, folderIndex, sourceHash);
  if (oldKept && !KeepLeftover(folderIndex, kept, keptName)) return false;
  if (superseded_ < kCompactAfter) return AppendRecord(record);
  return RewriteFileList();
}

bool clFileAccessCommon::KeepLeftover(int32_t folderIndex, const STFileOnDevice& old, const XStr& oldName) {
  removalFailed_ = true;
  STFileOnDevice record = old;
  record.SourceHash = LeftoverSourceOf(old.DeviceNameHash);
  // The stamp stays: the old file is deleted later only while it is still the one stored.
  // Never read as a removal record.
  if (record.IsRemoval()) record.SourceModified = 1;
  SortFileOnDevice* list = lists_.GetAt(folderIndex);
  if (!list) return false;
  const int64_t at = list->FindSource(record.SourceHash);
  if (at >= 0) {
    *list->GetSorted(at) = record;
    ++superseded_;
  } else {
    STFileOnDevice* entry = list->AddNew();
    if (!entry) return false;
    *entry = record;
    list->PlaceLast();
  }
  if (names_) names_->Add(NameKey(oldName.p), folderIndex, record.SourceHash);
  return AppendRecord(record);
}

bool clFileAccessCommon::RemoveStoredFile(const STFileOnDevice& record, bool* notOurs) {
  if (notOurs) *notOurs = false;
  XStr name;
  if (!LookUpDeviceName(record.DeviceNameHash, name)) return false;
  // A file another record holds too (another source's, or this source's in another
  // folder) stays for that record.
  const bool shared =
      !name.IsEmpty() && NameKeyHeldByOtherRecord(NameKey(name.p), record.FolderIndex, record.SourceHash);
  if (!name.IsEmpty() && !shared) {
    // Only the file the record says was stored is deleted: one the user put in its place,
    // another sync's, or a file of another disk mounted at the same place stays.
    const Holding holding = CheckStoredFile(record, name);
    if (holding == Holding::kUnknown) {
      LogF(L" Deleting: %s", ShownName(name));
      return false;
    }
    if (holding == Holding::kNotOurs) {
      LogF(L" Not deleting %s: it is not the file this sync stored there (its size or time differs); it is kept",
           ShownName(name));
      if (notOurs) *notOurs = true;
      RecordRemoval(record);
      return false;
    }
    LogF(L" Deleting: %s", ShownName(name));
    if (!DeleteFile(name.p)) return false;
  } else if (!name.IsEmpty()) {
    LogF(L" Deleting: %s", ShownName(name));
  }
  return RecordRemoval(record);
}

bool clFileAccessCommon::RecordRemoval(const STFileOnDevice& record) {
  ++superseded_;
  STFileOnDevice removal{};
  removal.SourceHash = record.SourceHash;
  removal.DeviceNameHash = record.DeviceNameHash;
  removal.FolderIndex = record.FolderIndex;
  return AppendRecord(removal);
}

bool clFileAccessCommon::RewriteFileList() {
  if (fileList_.Fd < 0) return false;
  std::vector<STFileOnDevice> records;
  for (int64_t f = 0; f < lists_.Count(); ++f) {
    SortFileOnDevice* list = lists_.GetAt(f);
    for (int64_t i = 0; list && i < list->SortedArray.Count(); ++i) records.push_back(*list->GetSorted(i));
  }
  // The live records go to a new file beside the list, which then takes the list's
  // name: a failure on the way (a full disk, a crash) leaves the old list whole.
  XStr path(fileList_.Path.p);
  XStr temp(path);
  temp += L".new";
  XFile fresh;
  if (!fresh.Open(temp.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true)) return false;
  const uint64_t bytes = records.size() * sizeof(STFileOnDevice);
  bool ok = true;
  for (uint64_t done = 0; ok && done < bytes;) {
    const uint64_t chunk = bytes - done > (1u << 30) ? (1u << 30) : bytes - done;
    ok = fresh.Write(reinterpret_cast<const uint8_t*>(records.data()) + done, static_cast<uint32_t>(chunk),
                     XFile::kFromCurrent);
    done += chunk;
  }
  ok = ok && fresh.GetSize() == static_cast<int64_t>(bytes) && ::fsync(fresh.Fd) == 0;
  if (!ok) {
    fresh.Close();
    XPath::DeleteFile(temp);
    return false;
  }
  if (::rename(XNativePath::Encode(temp.p).c_str(), XNativePath::Encode(path.p).c_str()) != 0) {
    fresh.Close();
    XPath::DeleteFile(temp);
    return false;
  }
  // The new file is the list now; later records are appended to it.
  fileList_.Attach(fresh.Fd);
  fileList_.OwnsFd = true;
  fileList_.Path = path.p;
  fileListEnd_ = static_cast<int64_t>(bytes);
  fresh.OwnsFd = false;
  fresh.Fd = -1;
  superseded_ = 0;
  return true;
}

bool clFileAccessCommon::IsNameTakenByOther(int64_t sourceHash, const wchar_t* deviceName) {
  return NameKeyHeldByOtherSource(NameKey(deviceName), sourceHash);
}

bool clFileAccessCommon::IsNameRecordedFor(int64_t sourceHash, const wchar_t* deviceName) {
  // The name's hash only for a source that has a record (none has in a first sync).
  int64_t nameHash = 0;
  for (int64_t f = 0; f < lists_.Count(); ++f) {
    SortFileOnDevice* list = lists_.GetAt(f);
    const int64_t at = list ? list->FindSource(sourceHash) : -1;
    if (at < 0) continue;
    if (nameHash == 0) nameHash = DeviceNameHashOf(deviceName);
    if (list->GetSorted(at)->DeviceNameHash == nameHash) return true;
  }
  return false;
}

void clFileAccessCommon::LoadProtectedFolders() {
  if (protectedFolders_.Count() > 0) return;
  // The folders a user keeps other things in, and the system's own: emptied folders are
  // removed up to these, never these themselves. The desktop's own names for the music,
  // pictures and videos folders (XDG user folders, "Musik" in German) count as well.
  SyncPaths::GetProtectedFolders(protectedFolders_);
  for (int64_t i = 0; i < protectedFolders_.Count(); ++i) XPath::RemoveTrailingSlashes(*protectedFolders_.GetAt(i));
  for (int kind : {XPath::kSpecialMusic, XPath::kSpecialPictures, XPath::kSpecialMovies}) {
    XStr folder = XPath::GetSpecialFolder(kind);
    XPath::RemoveTrailingSlashes(folder);
    if (!folder.IsEmpty() && !protectedFolders_.Find(folder.p)) protectedFolders_.Add(folder);
  }
}

int64_t clFileAccessCommon::GetDeviceFileSize(const wchar_t* deviceName) {
  int64_t size = 0;
  if (!GetFileInfo(deviceName, &size)) return 0;
  return size;
}

// --- operations with a common behaviour ---

int64_t clFileAccessCommon::GetStoredBytes() {
  // Sizes come from a file that may be damaged: a negative one counts as nothing and the
  // sum stops at the largest count instead of wrapping to a small or negative total.
  int64_t total = 0;
  for (int64_t f = 0; f < lists_.Count(); ++f) {
    SortFileOnDevice* list = lists_.GetAt(f);
    for (int64_t i = 0; list && i < list->Count(); ++i) {
      const int64_t size = list->GetAt(i)->Size;
      if (size > 0 && __builtin_add_overflow(total, size, &total)) return INT64_MAX;
    }
  }
  return total;
}

bool clFileAccessCommon::SortKeepList(const XObjSimpleArray<int64_t>& keep, NativeTypeSortClass<long long>& sorted) {
  for (int64_t i = 0; i < keep.Count(); ++i) {
    long long* value = sorted.AddNew();
    if (!value) return false;
    *value = *keep.GetAt(i);
  }
  sorted.Sort();
  return true;
}

bool clFileAccessCommon::DeleteMissingFiles(int32_t folderIndex, const XObjSimpleArray<int64_t>& keep,
                                            bool includeMainFolder) {
  if (folderIndex < 0 || folderIndex >= lists_.Count()) return true;
  // Without "DelMissingFiles" the main folder keeps its copies of files gone from the
  // library; old copies of replaced ones go all the same.
  const bool leftoversOnly = folderIndex == 0 && !includeMainFolder;
  NativeTypeSortClass<long long> keepSorted;
  if (!SortKeepList(keep, keepSorted)) return false;

  SortFileOnDevice* list = lists_.GetAt(folderIndex);
  bool ok = true;
  RQ::abortPoll keptAbort;
  for (int64_t position = list->SortedArray.Count() - 1; position >= 0; --position) {
    if (keptAbort.requested()) return false;
    const STFileOnDevice entry = *list->GetSorted(position);
    if (leftoversOnly && !IsLeftover(entry)) continue;
    const long long key = entry.SourceHash;
    if (keepSorted.FindSorted(&key) >= 0) continue;
    // Each deletion asks again: it reaches the destination.
    if (RQ::isAbortRequested()) return false;
    XStr name;
    if (!LookUpDeviceName(entry.DeviceNameHash, name)) {
      // The store of names could not be read: the file cannot be found now, and its
      // record stays for a later run to delete it.
      LogF(L" Unable to delete a file: its name could not be read.");
      ok = false;
      continue;
    }
    bool notOurs = false;
    if (!RemoveStoredFile(entry, &notOurs)) {
      int64_t size = 0;
      if (notOurs) {
        // Named in the log already; the run is not a success.
        ok = false;
      } else if (IsLeftover(entry) && !name.IsEmpty() && !GetFileInfo(name.p, &size)) {
        // An old copy already gone (removed by hand, say) leaves nothing to do.
        RecordRemoval(entry);
      } else {
        LogF(L" Unable to delete file.");
        ok = false;
      }
    } else if (!name.IsEmpty()) {
      ++filesRemoved_;
    }
    list->RemoveSortedAt(position);
    if (names_) names_->Remove(folderIndex, entry.SourceHash);
  }
  return ok;
}

bool clFileAccessCommon::CheckFiles(XList& items) {
  RQ::abortPoll listAbort;
  // Each folder's entries by source side by side, looked up without going through the
  // list's index for every step of a search (the lists do not change here).
  using Sources = std::vector<std::pair<int64_t, const STFileOnDevice*>>;
  std::vector<Sources> bySource;
  const auto sources = [&](int32_t folder) -> const Sources& {
    if (bySource.size() <= static_cast<size_t>(folder)) bySource.resize(static_cast<size_t>(folder) + 1);
    Sources& found = bySource[static_cast<size_t>(folder)];
    SortFileOnDevice* list = lists_.GetAt(folder);
    if (found.empty() && list && list->SortedArray.Count() > 0) {
      found.reserve(static_cast<size_t>(list->SortedArray.Count()));
      for (int64_t i = 0; i < list->SortedArray.Count(); ++i) {
        const STFileOnDevice* entry = list->GetSorted(i);
        const int64_t source = entry->SourceHash;  // read by value: the records are packed
        found.emplace_back(source, entry);
      }
    }
    return found;
  };
  // Whose name another source holds too. Without the index of names, from every record's
  // name key at once: the keys that two sources or more hold (few, mostly none), and
  // where each folder's keys begin among them.
  std::vector<int64_t> keys;
  std::vector<size_t> keysFrom;
  std::vector<int64_t> shared;
  if (!names_ && items.Count() > 0) {
    keys = RecordNameKeys();
    for (int64_t f = 0, at = 0; f < lists_.Count(); ++f) {
      keysFrom.push_back(static_cast<size_t>(at));
      if (SortFileOnDevice* list = lists_.GetAt(f)) at += list->SortedArray.Count();
    }
    std::vector<std::pair<int64_t, int64_t>> holders;
    holders.reserve(keys.size());
    for (int64_t f = 0; f < lists_.Count(); ++f) {
      SortFileOnDevice* list = lists_.GetAt(f);
      for (int64_t i = 0; list && i < list->SortedArray.Count(); ++i) {
        const int64_t source = list->GetSorted(i)->SourceHash;
        holders.emplace_back(keys[keysFrom[static_cast<size_t>(f)] + static_cast<size_t>(i)], source);
      }
    }
    // By key alone: a key's holders are side by side, and two of them differ somewhere
    // among neighbours whatever their order.
    RadixSortStable(holders, [](const std::pair<int64_t, int64_t>& h) { return SignedKey(h.first); });
    for (size_t i = 1; i < holders.size(); ++i)
      if (holders[i].first == holders[i - 1].first && holders[i].second != holders[i - 1].second &&
          (shared.empty() || shared.back() != holders[i].first))
        shared.push_back(holders[i].first);
  }
  const auto nameHeldByOther = [&](int32_t folder, size_t position, int64_t source) {
    if (names_) {
      const NameIndex::Holder* holder = names_->Find(folder, source);
      return holder && NameKeyHeldByOtherSource(holder->Key, source);
    }
    if (shared.empty() || static_cast<size_t>(folder) >= keysFrom.size()) return false;
    return std::binary_search(shared.begin(), shared.end(), keys[keysFrom[static_cast<size_t>(folder)] + position]);
  };
  // Each item's entry among its folder's (its place there, or none), for all the items of
  // a folder in one walk: their sources in order beside the entries'.
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> placeOf(static_cast<size_t>(items.Count()), kNone);
  {
    std::vector<std::vector<std::pair<int64_t, size_t>>> byFolder;
    for (int64_t i = 0; i < items.Count(); ++i) {
      const auto* item = static_cast<const STFileCheck*>(items.GetAt(i));
      if (!item || item->FolderIndex < 0 || item->FolderIndex > kMaxFolderIndex) continue;
      const auto folder = static_cast<size_t>(item->FolderIndex);
      if (byFolder.size() <= folder) byFolder.resize(folder + 1);
      byFolder[folder].emplace_back(item->SourceHash, static_cast<size_t>(i));
    }
    for (size_t folder = 0; folder < byFolder.size(); ++folder) {
      std::vector<std::pair<int64_t, size_t>>& wanted = byFolder[folder];
      if (wanted.empty()) continue;
      EnsureFolderLists(static_cast<int32_t>(folder));
      if (!lists_.GetAt(static_cast<int64_t>(folder))) continue;
      const Sources& held = sources(static_cast<int32_t>(folder));
      FindSortedInOneWalk(
          wanted, held.size(), [&](size_t k) { return held[k].first; },
          [&](size_t item, size_t place) { placeOf[item] = place; });
    }
  }
  for (int64_t i = 0; i < items.Count(); ++i) {
    if (listAbort.requested()) return true;
    auto* item = static_cast<STFileCheck*>(items.GetAt(i));
    if (!item) continue;
    item->NeedsSync = true;
    if (item->FolderIndex < 0 || item->FolderIndex > kMaxFolderIndex) continue;
    EnsureFolderLists(item->FolderIndex);
    if (!lists_.GetAt(item->FolderIndex)) continue;
    const size_t place = placeOf[static_cast<size_t>(i)];
    if (place == kNone) continue;
    const Sources& held = sources(item->FolderIndex);
    const auto at = held.begin() + static_cast<std::ptrdiff_t>(place);
    const STFileOnDevice entry = *at->second;
    if (entry.SourceModified != item->SourceModified) continue;
    // A name two sources came to share (stored before names were told apart) holds one
    // of them at most: both are stored again, and one of them moves to a name of its own.
    if (nameHeldByOther(item->FolderIndex, static_cast<size_t>(at - held.begin()), item->SourceHash)) continue;
    if (!item->VerifySize && !item->VerifyOnDevice) {
      item->NeedsSync = false;
      continue;
    }
    // Looking at the destination asks again: it may be a server far away.
    if (RQ::isAbortRequested()) return true;
    XStr name = DeviceNameOf(entry.DeviceNameHash);
    if (item->VerifySize) {
      int64_t size = 0;
      item->NeedsSync = !(GetFileInfo(name.p, &size) && size == entry.Size);
    } else {
      item->NeedsSync = !GetFileInfo(name.p, nullptr);
    }
    const XStr folder = name.FindChar(L'/') > 0 ? XPath::GetFolder(name) : XStr();
    for (int64_t k = 0; k < item->AdditionalFiles.Count(); ++k) {
      XStr companion(folder);
      companion += XPath::GetFileName(XStr(item->AdditionalFiles.GetText(k)));
      if (!GetFileInfo(companion.p, nullptr)) item->NeedsSync = true;
    }
  }
  return true;
}

void clFileAccessCommon::Reorganise(int32_t*, int32_t*, bool) {}

bool clFileAccessCommon::FinishRun() { return true; }

bool clFileAccessCommon::CompleteStores() { return true; }

bool clFileAccessCommon::CompleteDueStores() { return true; }

void clFileAccessCommon::EndRun(bool) {
  fileList_.Close();
  fileListEnd_ = -1;
  fileListUnreadable_ = false;
}

void clFileAccessCommon::SetProgress(int32_t) {}

bool clFileAccessCommon::WantsAnotherRun() { return false; }

void clFileAccessCommon::SetLog(XFile* detailedLog) { detailedLog_ = detailedLog; }

bool clFileAccessCommon::ReservedQuery1() { return false; }

bool clFileAccessCommon::ReservedQuery2() { return false; }

void clFileAccessCommon::StoreSyncSupports(NTag& settings) {
  const int64_t type = XStr2Number::Str_Int64(settings.GetTag(L"Type").p);
  const int32_t capabilities = clFileAccessFactory::Capabilities(type);
  settings.SetTag(L"SyncSupports", XStr(static_cast<long long>(capabilities)).p);
}

void clFileAccessCommon::StoreBesideRemoteTrack(const std::string& track, const STCopyFileShared& transfer,
                                                const RemoteSize& remoteSize, const RemoteCopy& copy,
                                                const RemoteNameBytes& nameBytes) {
  if (transfer.AlbumArt.used > 0 && transfer.AlbumArt.data) {
    XTempFile art("orbisync-art-", ".jpg");
    if (!art.Path.IsEmpty() &&
        XFile::WriteFile(art.Path.p, transfer.AlbumArt.data, static_cast<uint32_t>(transfer.AlbumArt.used))) {
      const std::string target = clRemotePath::Sibling(track, "folder.jpg");
      const int64_t there = remoteSize(target);
      // Art and companions have no records: where the back end looks at its files, a file
      // there of another size, whoever made it, is never written over.
      if (ChecksItsFiles() && there >= 0 && there != static_cast<int64_t>(transfer.AlbumArt.used)) {
        LogF(L"    Not storing folder.jpg: a file this sync has no record of is there, and is kept");
      } else if (there != static_cast<int64_t>(transfer.AlbumArt.used)) {
        LogF(L"    Storing folder.jpg");
        STCopyFileShared artTransfer;
        artTransfer.Throttle = transfer.Throttle;
        if (!copy(art.Path, target, artTransfer)) LogF(L"  Unable to store folder.jpg");
      }
    }
  }
  for (int64_t i = 0; i < transfer.AdditionalFiles.Count(); ++i) {
    const XStr companion(transfer.AdditionalFiles.GetText(i));
    // Only the file's own name: a companion never lands outside the track's folder.
    XStr leaf = clFileAccessFolder::CleanRelativePath(XPath::GetFileName(companion));
    if (leaf.IsEmpty()) continue;
    const std::string target = clRemotePath::Sibling(track, nameBytes ? nameBytes(leaf) : std::string(leaf.GetUTF8()));
    bool failed = false;
    const int64_t localSize = XPath::GetFileSize(companion, &failed);
    const int64_t there = remoteSize(target);
    if (!failed && there == localSize) continue;
    const XStr targetText = nameBytes ? XNativePath::Decode(target) : XStr::FromUTF8(target.c_str());
    if (ChecksItsFiles() && there >= 0) {
      LogF(L"    Not storing Additional File %s: a file this sync has no record of is there, and is kept", targetText);
      continue;
    }
    LogF(L"    Storing Additional File %s", targetText);
    STCopyFileShared companionTransfer;
    companionTransfer.Throttle = transfer.Throttle;
    if (!copy(companion, target, companionTransfer)) LogF(L"  Unable to store %s", targetText);
  }
}
