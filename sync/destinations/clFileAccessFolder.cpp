#include "sync/destinations/clFileAccessFolder.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XFolderPlace.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/os/XSpawnGate.h"
#include "foundation/os/XSys.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XNativePath.h"
#include "platform/MountTable.h"
#include "platform/VolumeInfo.h"
#include "rq/aborter.h"
#include "sync/STCarriedSource.h"
#include "sync/naming/DynamicNaming.h"
#include "sync/destinations/clWindowsFileNames.h"
#include "tags/NTag.h"

namespace {

// Closes a descriptor at the end of a scope.
class FdGuard {
public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Whether path is folder or lies below it, by whole components.
bool AtOrBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// The mount a descriptor's folder was reached through, as the kernel lists it for the
// descriptor; 0 when it cannot tell.
int MountIdOf(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line))
    if (line.rfind("mnt_id:", 0) == 0) return std::atoi(line.c_str() + 7);
  return 0;
}

// Where a descriptor's folder lies inside its file system: the folder of the file system
// its mount shows (a bind mount shows one below the file system's top) joined with the
// folder's path below the mount point. Two folders of one file system lie one inside the
// other exactly when their places do, through whichever mounts they are reached. Empty
// when the kernel cannot tell.
std::string PlaceInFileSystem(int fd, const platform::MountTable& table) {
  if (fd < 0) return std::string();
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link, path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::string();
  path.resize(static_cast<size_t>(length));
  if (path[0] != '/') return std::string();
  const int mountId = MountIdOf(fd);
  const platform::MountTable::Entry* mount = nullptr;
  for (const platform::MountTable::Entry& entry : table.Entries())
    if (mountId != 0 && entry.mountId == mountId) mount = &entry;
  if (!mount) mount = table.FindMountFor(path);
  if (!mount || mount->root.empty() || !AtOrBelow(path, mount->mountPoint)) return std::string();
  const std::string below = mount->mountPoint == "/" ? path : path.substr(mount->mountPoint.size());
  std::string place = mount->root == "/" ? below : mount->root + below;
  if (place.empty()) place = "/";
  return place;
}

// A path's file-system bytes: a destination folder chosen by the user, or a name read
// back from it, may hold bytes that are not UTF-8.
std::string Native(const XStr& text) { return XNativePath::Encode(text.p); }

// Splits a cleaned relative path into its folder part (no trailing "/", empty at the top)
// and its last component.
void SplitRelative(const XStr& relative, XStr& folder, XStr& leaf) {
  const int slash = relative.FindCharReverse(L'/');
  if (slash <= 0) {
    folder = XStr();
    leaf = relative;
    return;
  }
  folder = relative.Left(slash - 1);
  leaf = relative.Mid(slash + 1);
}

std::vector<XStr> Components(const XStr& relative) {
  std::vector<XStr> parts;
  XStrList pieces;
  pieces.Split(relative.p, L"/");
  for (int64_t i = 0; i < pieces.Count(); ++i)
    if (pieces.GetText(i)[0] != 0) parts.emplace_back(pieces.GetText(i));
  return parts;
}

// Whether the path reaches the file first or second (device and inode, links followed,
// as XFolderPlace::SameFile); the path is looked at once, second only when it is another text.
bool ReachesFile(const XStr& path, const XStr& first, const XStr& second) {
  struct stat there {};
  if (::stat(Native(path).c_str(), &there) != 0) return false;
  for (const XStr* file : {&first, &second}) {
    if (file == &second && second == first) break;
    struct stat st {};
    if (!file->IsEmpty() && ::stat(Native(*file).c_str(), &st) == 0 && st.st_dev == there.st_dev &&
        st.st_ino == there.st_ino)
      return true;
  }
  return false;
}

// The size of a regular file in a folder, without following a link; -1 when there is none.
int64_t RegularFileSizeAt(int folderFd, const XStr& leaf) {
  struct stat st {};
  if (folderFd < 0 || ::fstatat(folderFd, Native(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool WriteAll(int fd, const uint8_t* data, uint32_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // a write that takes nothing: the file system is full
    if (n <= 0) return false;
    data += n;
    count -= static_cast<uint32_t>(n);
  }
  return true;
}

uint32_t ReadFull(XFile& file, uint8_t* data, uint32_t count) {
  uint32_t done = 0;
  while (done < count) {
    bool failed = false;
    const int32_t n = file.Read(data + done, count - done, XFile::kFromCurrent, &failed);
    if (failed || n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// The process id in a hidden copy's name (".orbisync-<pid>-<counter>.part"), 0 for any
// other name.
pid_t OwnerOfCopyName(const std::string& name) {
  static const char kPrefix[] = ".orbisync-";
  static const char kSuffix[] = ".part";
  const size_t prefix = sizeof kPrefix - 1;
  const size_t suffix = sizeof kSuffix - 1;
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0)
    return 0;
  uint64_t pid = 0;
  size_t at = prefix;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - prefix < 10)
    pid = pid * 10 + static_cast<uint64_t>(name[at++] - '0');
  if (at == prefix || name[at] != '-' || pid == 0 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

// The name of a hidden copy or probe of this process: ".orbisync-<pid>-<counter>-<mark>.part",
// the mark telling the sweep of leftovers that this program made the file.
XStr NewHiddenName() {
  const XStr token = XTempFile::UniqueToken();
  XStr name(L".orbisync-");
  name += token;
  name += L"-";
  name += XStr(static_cast<long long>(XFileRewrite::NameMark(XNativePath::Encode(token.p))));
  name += L".part";
  return name;
}

// The file-name options' table of character pairs; the options' default when unset.
std::wstring ReplacementTable() {
  XStr table;
  XRegistry::GetString(table, L"kVCFileNameChrReplace");
  std::wstring text(table.IsEmpty() ? L"/-:;" : table.p);
  if (text.size() % 2) text.pop_back();
  return text;
}

// The probe's test, on an open folder: 0 or the errno of the failure.
int ProbeAt(int folderFd, bool* foldsCase, bool* refusesWindowsCharacters = nullptr) {
  const XStr name = NewHiddenName();
  const std::string narrow = Native(name);
  const int fd = ::openat(folderFd, narrow.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  if (refusesWindowsCharacters) {
    // The same name with the characters Windows refuses before its ending (so a probe
    // left behind is still a leftover copy of this process): a FAT reached through FUSE
    // under a type name of its own refuses it where the plain name was taken.
    const std::string odd = narrow.substr(0, narrow.size() - 5) + "<>:\"|?*.part";
    const int oddFd = ::openat(folderFd, odd.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    *refusesWindowsCharacters = oddFd < 0;
    if (oddFd >= 0) {
      ::close(oddFd);
      ::unlinkat(folderFd, odd.c_str(), 0);
    }
  }
  if (foldsCase) {
    // The name holds lower-case letters only; a folder that finds it in upper case takes
    // names that differ in case for one.
    std::string upper = narrow;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    struct stat st {};
    *foldsCase = ::fstatat(folderFd, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  ::unlinkat(folderFd, narrow.c_str(), 0);
  return 0;
}

}  // namespace

void clFileAccessFolder::RemoveLeftoverCopies(int folderFd, const XStr& relativeFolder) {
  if (!sweptFolders_.insert(std::wstring(relativeFolder.p ? relativeFolder.p : L"")).second) return;
  const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return;
  }
  std::vector<std::pair<std::string, pid_t>> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The sync's own hidden copies, and the temporary files of conversions and tag writes
    // killed in this folder (a converter's, an editor's), which would stay beside the
    // music for good.
    pid_t owner = OwnerOfCopyName(name);
    if (owner == 0) owner = XFileRewrite::OwnerOfTempName(name.c_str());
    // Only names this program gives its temporary files: a user's look-alike stays.
    if (owner != 0 && XFileRewrite::CarriesMark(name.c_str())) candidates.emplace_back(name, owner);
  }
  ::closedir(dir);
  // The one test every cleanup applies: only a name that carries this program's mark (a
  // user's look-alike stays), a process that still runs (or one of another user's) keeps
  // its file, and so does one that holds it locked while it looks gone (another process
  // namespace, another machine sharing the folder); only regular files.
  for (const auto& [name, owner] : candidates) {
    if (!XFileRewrite::RemoveLeftover(folderFd, name.c_str(), owner)) continue;
    // The path as it is: cleaning a name would take its leading dot.
    XStr shown(Root.p);
    if (!shown.EndsWith(L"/")) shown += L"/";
    if (!relativeFolder.IsEmpty()) {
      shown += relativeFolder;
      shown += L"/";
    }
    shown += XNativePath::Decode(name);
    LogF(L" Removed %s, left by an interrupted run", shown);
  }
}

XStr clFileAccessFolder::CleanRelativePath(const XStr& path) {
  // Most names are clean already (a store cleans its name as the claim's form, and again
  // inside its full path and as that path's part below the root): told by one look.
  if (DynamicNaming::IsSafeRelativePath(path.p)) return path;
  // Of the others, the last few answers of this thread are kept.
  struct Answer {
    std::wstring In;
    XStr Out;
  };
  constexpr size_t kKept = 4;
  thread_local std::array<Answer, kKept> answers;
  thread_local size_t nextAnswer = 0;
  const wchar_t* const text = path.p != nullptr ? path.p : L"";
  for (const Answer& answer : answers)
    if (!answer.In.empty() && answer.In == text) return answer.Out;
  XStr cleaned = CleanRelativePathUncached(path);
  Answer& slot = answers[nextAnswer++ % kKept];
  slot.In = text;
  slot.Out = cleaned;
  return cleaned;
}

XStr clFileAccessFolder::CleanRelativePathUncached(const XStr& path) {
  // "." and ".." would step out of the folder the name is joined to: they go first, then
  // every remaining component is made a valid file name.
  XStr kept;
  for (const XStr& part : Components(path)) {
    if (part == L"." || part == L"..") continue;
    if (!kept.IsEmpty()) kept += L"/";
    kept += part;
  }
  return DynamicNaming::MakeSafeRelativePath(kept);
}

XStr clFileAccessFolder::MakeFullPath(const wchar_t* deviceName) const {
  if (Root.IsEmpty()) return XStr();
  XStr full(Root.p);
  if (!full.EndsWith(L"/")) full += L"/";
  full += CleanRelativePath(XStr(deviceName ? deviceName : L""));
  return full;
}

bool clFileAccessFolder::RelativeOf(const XStr& full, XStr& relative) const {
  relative = XStr();
  if (Root.IsEmpty()) return false;
  XStr prefix(Root.p);
  if (!prefix.EndsWith(L"/")) prefix += L"/";
  if (XStr::CompareStatic(full.p, prefix.p, -1, false) != 0) return false;
  XStr rest = full.Mid(prefix.Length() + 1);
  relative = CleanRelativePath(rest);
  // A path that cleaning changes was not made by MakeFullPath: it may point elsewhere.
  return !relative.IsEmpty() && relative == rest;
}

int clFileAccessFolder::OpenFolder(const XStr& relativeFolder, bool create) const {
  if (Root.IsEmpty()) {
    errno = ENOENT;
    return -1;
  }
  // The root itself is the place the user chose, also when it is reached through a link.
  int fd = ::open(Native(Root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat rootStat {};
  if (rootDeviceKnown_ && (::fstat(fd, &rootStat) != 0 || rootStat.st_dev != rootDevice_)) {
    // The volume or share was unmounted: what is there now is the empty mount point on
    // another file system, which must not receive the files.
    ::close(fd);
    errno = ENODEV;
    return -1;
  }
  for (const XStr& part : Components(relativeFolder)) {
    const std::string name = Native(part);
    if (create && ::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    ::close(fd);
    if (next < 0) {
      errno = error;
      return -1;
    }
    fd = next;
  }
  return fd;
}

clFileAccessFolder::OpenedFolder::~OpenedFolder() {
  if (Fd >= 0) ::close(Fd);
}

clFileAccessFolder::~clFileAccessFolder() {
  // The running sync uses the group's descriptors: it ends before they are closed.
  if (syncResult_.valid()) syncResult_.wait();
  for (size_t i = named_; i < syncing_.size(); ++i) DiscardCopy(syncing_[i]);
  for (PendingCopy& copy : pending_) DiscardCopy(copy);
}

bool clFileAccessFolder::SyncsAsWhole(const std::string& fsType) {
  // Block-device file systems of the kernel, whose syncfs writes back every dirty file and
  // flushes the device. Network file systems and FUSE make a file durable on its server
  // only through the file's own sync.
  static const char* const kTypes[] = {"ext2", "ext3",  "ext4", "xfs",   "btrfs",   "f2fs",    "vfat",
                                       "msdos", "exfat", "ntfs3", "jfs", "hfsplus", "nilfs2", "reiserfs"};
  for (const char* type : kTypes)
    if (fsType == type) return true;
  return false;
}

bool clFileAccessFolder::Open(NTag& settings, XFile* detailedLog) {
  TakeLibraryFolders(settings);
  return clFileAccessCommon::Open(settings, detailedLog);
}

void clFileAccessFolder::TakeLibraryFolders(NTag& settings) {
  libraryFolders_.clear();
  const XStrList library(settings.GetTag(L"LibPaths").p, L"\r");
  std::optional<platform::MountTable> table;
  for (int64_t i = 0; i < library.Count(); ++i) {
    const XStr folder(library.GetText(i));
    if (folder.IsEmpty()) continue;
    FdGuard fd(::open(Native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) continue;
    if (!table) table = platform::MountTable::LoadCurrent(nullptr);
    libraryFolders_.push_back({st.st_dev, st.st_ino, folder, table ? PlaceInFileSystem(fd.get(), *table) : std::string()});
  }
}

const clFileAccessFolder::LibraryFolder* clFileAccessFolder::LibraryFolderAt(int fd) const {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return nullptr;
  for (const LibraryFolder& folder : libraryFolders_)
    if (folder.Device == st.st_dev && folder.Inode == st.st_ino) return &folder;
  return nullptr;
}

XStr clFileAccessFolder::LibraryFolderOnTheWay(const XStr& relativeFolder) const {
  if (libraryFolders_.empty() || Root.IsEmpty()) return XStr();
  // Each level as a store enters it: the root as given, then one level at a time without
  // following links. A bind mount shows the device and inode of the folder it binds.
  FdGuard root(::open(Native(Root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return XStr();
  if (const LibraryFolder* hit = LibraryFolderAt(root.get())) return hit->Path;
  int fd = ::dup(root.get());
  for (const XStr& part : Components(relativeFolder)) {
    if (fd < 0) break;
    const int next = ::openat(fd, Native(part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) break;
    ::close(fd);
    fd = next;
    if (const LibraryFolder* hit = LibraryFolderAt(fd)) {
      ::close(fd);
      return hit->Path;
    }
  }
  // The deepest folder there (those made below it lie where it lies) may lie inside a
  // library folder without being one: a bind mount of a library's sub-folder shows that
  // sub-folder's device and inode, which no library folder has.
  FdGuard deepest(fd);
  const LibraryFolder* inside = LibraryFolderHolding(deepest.get(), root.get());
  return inside ? inside->Path : XStr();
}

const clFileAccessFolder::LibraryFolder* clFileAccessFolder::LibraryFolderHolding(int fd, int rootFd) const {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return nullptr;
  // The mount table is read only where a library folder lies on the folder's file system.
  const bool sameFileSystem = std::any_of(libraryFolders_.begin(), libraryFolders_.end(), [&](const LibraryFolder& f) {
    return f.Device == st.st_dev && !f.Place.empty();
  });
  if (!sameFileSystem) return nullptr;
  const std::optional<platform::MountTable> table = platform::MountTable::LoadCurrent(nullptr);
  if (!table) return nullptr;
  const std::string place = PlaceInFileSystem(fd, *table);
  if (place.empty()) return nullptr;
  struct stat rootStat {};
  const std::string rootPlace =
      ::fstat(rootFd, &rootStat) == 0 && rootStat.st_dev == st.st_dev ? PlaceInFileSystem(rootFd, *table) : std::string();
  for (const LibraryFolder& folder : libraryFolders_) {
    if (folder.Device != st.st_dev || folder.Place.empty() || !AtOrBelow(place, folder.Place)) continue;
    // A destination folder inside a library folder is left out of that library: what is
    // stored below it stays out of the library.
    if (!rootPlace.empty() && rootPlace != folder.Place && AtOrBelow(rootPlace, folder.Place) &&
        AtOrBelow(place, rootPlace))
      continue;
    return &folder;
  }
  return nullptr;
}

void clFileAccessFolder::LetFolderGo() {
  lastFolder_.reset();
  lastFolderName_ = XStr();
  keptRoot_.reset();
  keptRootPath_.clear();
}

bool clFileAccessFolder::KeepsFolder(const XStr& relativeFolder) {
  if (!lastFolder_ || !(lastFolderName_ == relativeFolder)) return false;
  if (checkedFolder_ == lastFolder_.get()) return true;
  // The folder stays open for the copies of one folder in a row while its path, through
  // the root, still reaches that very folder: a volume unmounted mid-run leaves an empty
  // mount point, which must not receive files, and a folder moved away or replaced (by
  // another folder, a link, a mount) is no longer where the copies are named.
  const OpenedFolder& kept = *lastFolder_;
  if (kept.Known && ReachesFolderWithoutLinks(relativeFolder, kept.Device, kept.Inode)) return true;
  LetFolderGo();
  return false;
}

bool clFileAccessFolder::ReachesFolderWithoutLinks(const XStr& relativeFolder, dev_t device, ino_t inode) {
  if (Root.IsEmpty()) return false;
  // The root is the place the user chose, also when it is reached through a link; below
  // it no link is followed (a folder moved into the library with a link left at its path
  // still reaches the folder kept open, and is no folder of the destination's). This runs
  // before every copy, so each case takes as few calls as it can.
  const std::string root = Native(Root);
  struct stat st {};
  const auto isTheFolder = [&] { return st.st_dev == device && st.st_ino == inode; };
  if (relativeFolder.IsEmpty()) return ::stat(root.c_str(), &st) == 0 && isTheFolder();
  const std::string relative = Native(relativeFolder);
  if (relative.find('/') == std::string::npos && relative != "." && relative != "..") {
    // One level: the path of the root is followed as above, the folder's own name is not
    // (a link there is looked at itself, and is no folder).
    std::string path = root;
    if (path.back() != '/') path += '/';
    path += relative;
    return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && isTheFolder();
  }
  // Several levels: walked without links from the root, kept open while the folder is
  // kept, as long as the root's path still reaches that very root (its descriptor holds
  // it, so no other folder can have its device and inode meanwhile).
  if (keptRoot_ && keptRootPath_ == root) {
    if (::stat(root.c_str(), &st) != 0 || st.st_dev != keptRoot_->Device || st.st_ino != keptRoot_->Inode) {
      keptRoot_.reset();
      keptRootPath_.clear();
      return false;
    }
  } else {
    keptRoot_.reset();
    keptRootPath_.clear();
    auto opened = std::make_unique<OpenedFolder>(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (opened->Fd < 0 || ::fstat(opened->Fd, &st) != 0) return false;
    opened->Known = true;
    opened->Device = st.st_dev;
    opened->Inode = st.st_ino;
    keptRoot_ = std::move(opened);
    keptRootPath_ = root;
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  int fd = static_cast<int>(::syscall(SYS_openat2, keptRoot_->Fd, relative.c_str(), &how, sizeof how));
  // A kernel without openat2 (before Linux 5.6): the folder is opened a component at a time.
  if (fd < 0 && errno == ENOSYS) fd = OpenFolder(relativeFolder, false);
  FdGuard folder(fd);
  return folder.get() >= 0 && ::fstat(folder.get(), &st) == 0 && isTheFolder();
}

std::shared_ptr<clFileAccessFolder::OpenedFolder> clFileAccessFolder::FolderForCopy(const XStr& relativeFolder) {
  if (KeepsFolder(relativeFolder)) return lastFolder_;
  lastFolder_.reset();
  const int fd = OpenFolder(relativeFolder, true);
  if (fd < 0) return nullptr;
  auto folder = std::make_shared<OpenedFolder>(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    folder->Known = true;
    folder->Device = st.st_dev;
    folder->Inode = st.st_ino;
  }
  RemoveLeftoverCopies(fd, relativeFolder);
  lastFolder_ = folder;
  lastFolderName_ = relativeFolder;
  return folder;
}

void clFileAccessFolder::DiscardCopy(PendingCopy& copy) {
  if (copy.Output >= 0) ::close(copy.Output);
  copy.Output = -1;
  if (copy.Folder && !copy.TemporaryName.empty()) ::unlinkat(copy.Folder->Fd, copy.TemporaryName.c_str(), 0);
  copy.TemporaryName.clear();
  copy.Folder.reset();
}

bool clFileAccessFolder::PlaceCopy(const XStr& source, const XStr& target, STCopyFileShared& transfer,
                                   PendingCopy& copy) {
  // The engine's look at the file just before the store gives its size, where it looked.
  bool failed = false;
  const int64_t size = transfer.SourceSize >= 0 ? transfer.SourceSize : XPath::GetFileSize(source, &failed);
  if (failed || size < 0) {
    SetFailure(Failure::kSourceUnreadable);
    return false;
  }
  transfer.TotalBytes = size;
  XStr relative;
  if (!RelativeOf(target, relative)) {
    SetFailure(Failure::kNameRefused);
    return false;
  }
  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  // Checked before any folder is made: not even an empty folder goes into the library.
  // The folder kept open for the copies in a row was checked when it was opened.
  if (!KeepsFolder(folder)) {
    const XStr library = LibraryFolderOnTheWay(folder);
    if (!library.IsEmpty()) {
      SetFailure(Failure::kInLibrary, library);
      return false;
    }
  }
  std::shared_ptr<OpenedFolder> opened = FolderForCopy(folder);
  if (!opened) {
    SetFailureFromErrno(errno);
    return false;
  }
  copy.Folder = opened;
  copy.LeafName = Native(leaf);
  copy.Full = target.p;
  copy.Relative = relative.p;
  copy.Size = size;
  return true;
}

bool clFileAccessFolder::WriteHiddenCopy(const XStr& source, const XStr& target, STCopyFileShared& transfer,
                                         PendingCopy& copy) {
  if (!PlaceCopy(source, target, transfer, copy)) return false;
  const int64_t size = copy.Size;

  XFile input;
  if (!input.Open(source.p, XFile::kRead, XFile::kOpenExisting, false, true)) {
    SetFailure(Failure::kSourceUnreadable);
    return false;
  }
  // A small file needs no block larger than itself (most tracks of a run are copied
  // one after another, and a full block each time was a fresh allocation to fault in).
  const uint32_t blockSize = size < kCopyBlock ? static_cast<uint32_t>(size > 0 ? size : 1) : kCopyBlock;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[blockSize]);
  if (!buffer) {
    SetFailureFromErrno(ENOMEM);
    return false;
  }

  // A new hidden name of our own, created exclusively: nothing that lies in the folder
  // (a user's file, a link to one) is ever opened for writing.
  const std::string temporaryName = Native(NewHiddenName());
  const int output =
      ::openat(copy.Folder->Fd, temporaryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (output < 0) {
    SetFailureFromErrno(errno);
    return false;
  }
  copy.Output = output;
  copy.TemporaryName = temporaryName;

  const int64_t total = size;
  const uint32_t start = XSys::TickCountMs();
  bool ok = true;
  int64_t remaining = total;
  while (ok && remaining > 0) {
    if (RQ::isAbortRequested()) break;
    transfer.Percent = static_cast<int32_t>((total - remaining) * 100 / (total == 0 ? 1 : total));
    if (transfer.Throttle != 0) {
      // Bytes already copied within the same millisecond as the start are a rate above
      // any limit, not a reason to skip the wait.
      while (!RQ::isAbortRequested() && total > remaining) {
        const uint32_t elapsed = XSys::TickCountMs() - start;
        if (elapsed != 0 &&
            static_cast<double>(total - remaining) / static_cast<double>(elapsed) < static_cast<double>(transfer.Throttle))
          break;
        XSys::SleepMs(25);
      }
      if (RQ::isAbortRequested()) break;
    }
    const uint32_t n = remaining < kCopyBlock ? static_cast<uint32_t>(remaining) : kCopyBlock;
    if (ReadFull(input, buffer.get(), n) < n) {
      SetFailure(Failure::kSourceUnreadable);
      ok = false;
      break;
    }
    if (!WriteAll(output, buffer.get(), n)) {
      SetFailureFromErrno(errno);
      ok = false;
      break;
    }
    remaining -= n;
  }
  // A copy whose last block was written is whole: a cancel that came meanwhile ends the
  // run before its next file.
  if (ok && remaining != 0) {
    SetFailure(Failure::kCancelled);
    ok = false;
  }
  struct stat st {};
  if (ok && (::fstat(output, &st) != 0 || static_cast<int64_t>(st.st_size) != total)) {
    SetFailure(Failure::kOther, XStr(L"the copy does not have the size of its source"));
    ok = false;
  }
  if (ok && syncWholeFileSystem_) {
    // The file system's sync makes this copy durable with its group, and reports a
    // write-back failure of any of them; the descriptor is not needed for that.
    const int closed = ::close(copy.Output);
    copy.Output = -1;
    if (closed != 0) {
      SetFailureFromErrno(errno);
      ok = false;
    }
    // Neither the close nor the rename changes the time of a local disk's file.
    copy.Stamp = StampOf(st);
  }
  if (!ok) DiscardCopy(copy);
  return ok;
}

bool clFileAccessFolder::PrepareDeferredCopy(const XStr& source, const XStr& target, STCopyFileShared& transfer,
                                             PendingCopy& copy) {
  if (!PlaceCopy(source, target, transfer, copy)) return false;
  copy.Output = -1;
  copy.TemporaryName = Native(NewHiddenName());
  copy.Deferred = true;
  copy.Source = XNativePath::Encode(source.p);
  // The engine's look gave the file's size and time: the writer checks both, and the
  // engine leaves the file alone after the store.
  if (transfer.SourceSize >= 0 && transfer.SourceFileTime >= 0) {
    copy.SourceFileTime = transfer.SourceFileTime;
    transfer.SourceCheckedLater = true;
  }
  return true;
}

bool clFileAccessFolder::NameCopy(PendingCopy& copy, bool synced) {
  bool ok = true;
  // The copy's data reaches the disk before it takes the stored name: after a crash or a
  // stick pulled out, the name holds the old file or the whole new one, never an empty
  // one. A full disk found only at write-back is reported here too.
  if (!synced && copy.Output >= 0 && ::fdatasync(copy.Output) != 0) {
    SetFailureFromErrno(errno);
    ok = false;
  }
  // A file system that takes the data only when the file is closed (network shares)
  // reports a full disk there.
  if (copy.Output >= 0) {
    const int closed = ::close(copy.Output);
    copy.Output = -1;
    if (closed != 0 && ok) {
      SetFailureFromErrno(errno);
      ok = false;
    }
  }
  if (ok && copy.NameFree) {
    // A file put under the name since the store found it free is someone else's: it stays.
    // A file system that cannot rename without replacing is looked at just before.
    const int folderFd = copy.Folder->Fd;
    int renamed =
        ::renameat2(folderFd, copy.TemporaryName.c_str(), folderFd, copy.LeafName.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat there {};
      if (::fstatat(folderFd, copy.LeafName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT) {
        renamed = ::renameat(folderFd, copy.TemporaryName.c_str(), folderFd, copy.LeafName.c_str());
      }
    }
    if (renamed != 0) {
      if (errno == EEXIST)
        SetFailure(Failure::kOther, XStr(L"another file took its name meanwhile, and is kept"));
      else
        SetFailureFromErrno(errno);
      ok = false;
    }
  } else if (ok &&
             ::renameat(copy.Folder->Fd, copy.TemporaryName.c_str(), copy.Folder->Fd, copy.LeafName.c_str()) != 0) {
    SetFailureFromErrno(errno);
    ok = false;
  }
  if (ok) {
    // The time the record keeps, so that only this file is ever taken for the copy: the
    // one its own descriptor showed where the file system keeps it through the rename, else
    // the named file's (a network share or FUSE may set it as the file is closed).
    struct stat named {};
    if (copy.Stamp == 0 && ::fstatat(copy.Folder->Fd, copy.LeafName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0)
      copy.Stamp = StampOf(named);
    copy.TemporaryName.clear();
    copy.Folder.reset();
  } else {
    DiscardCopy(copy);
  }
  return ok;
}

bool clFileAccessFolder::CopyFileThrottled(const XStr& source, const XStr& target, STCopyFileShared& transfer) {
  PendingCopy copy;
  const bool written = WriteHiddenCopy(source, target, transfer, copy);
  // The folder is not kept open for later copies: this one is complete on its own.
  LetFolderGo();
  if (!written) return false;
  // A copy closed for the file system's sync is synced the same way, alone.
  if (copy.Output < 0 && ::syncfs(copy.Folder->Fd) != 0) {
    SetFailureFromErrno(errno);
    DiscardCopy(copy);
    return false;
  }
  return NameCopy(copy, false);
}

int64_t clFileAccessFolder::PendingSize(const XStr& relative) const {
  for (auto copy = pending_.rbegin(); copy != pending_.rend(); ++copy)
    if (copy->Relative == relative.p) return copy->Size;
  for (size_t i = syncing_.size(); i-- > named_;)
    if (syncing_[i].Relative == relative.p) return syncing_[i].Size;
  return -1;
}

bool clFileAccessFolder::PendingClaims(int64_t sourceHash, int64_t nameKey) const {
  return pendingSources_.count(sourceHash) != 0 || pendingNameKeys_.count(nameKey) != 0;
}

void clFileAccessFolder::CountClaim(const PendingCopy& copy, bool add) {
  if (copy.What != PendingCopy::Kind::kTrack) return;
  auto count = [add](std::unordered_map<int64_t, uint32_t>& claims, int64_t key) {
    if (add) {
      ++claims[key];
      return;
    }
    const auto at = claims.find(key);
    if (at != claims.end() && --at->second == 0) claims.erase(at);
  };
  count(pendingSources_, copy.SourceHash);
  count(pendingNameKeys_, copy.NameKey);
}

bool clFileAccessFolder::GroupDue() const {
  if (pending_.empty()) return false;
  return pending_.size() >= (syncWholeFileSystem_ ? kGroupFiles : kGroupFilesSyncedOneByOne) ||
         pendingBytes_ >= kGroupBytes ||
         XSys::TickCountMs() - pendingSince_ >= kGroupMs;
}

int clFileAccessFolder::WriteDeferredCopy(const DeferredWrite& write, int64_t& stamp) {
  // Opened without waiting: a FIFO put in the file's place since the store would hold the
  // writer, and the run, until something wrote to it (a regular file reads as ever).
  const int input = ::open(write.Source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A file gone since the engine looked at it changed as much as one written to.
  if (input < 0) return write.SourceFileTime >= 0 && errno == ENOENT ? kSourceChanged : kSourceUnreadable;
  FdGuard inputGuard(input);
  // As every reader of library files here: a file another program holds locked for
  // writing is not read half-written.
  const int locked = XSpawnGate::Lock(input, LOCK_SH | LOCK_NB);
  if (locked != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) return kSourceUnreadable;
  // The file as the store found it, and as it stays while it is read: one still being
  // written (a download) would be stored as its first part.
  struct stat before {};
  if (::fstat(input, &before) != 0) return kSourceUnreadable;
  if (!S_ISREG(before.st_mode) || static_cast<int64_t>(before.st_size) != write.Size) return kSourceChanged;
  // Where the engine's look before the store gave its time too, the file is still the one
  // it found, whatever happened to it since (a change of its time only, a file put in its
  // place with its size).
  if (write.SourceFileTime >= 0 && static_cast<int64_t>(STCarriedSource::FileTimeOf(before)) != write.SourceFileTime)
    return kSourceChanged;
  // A new hidden name of our own, created exclusively: nothing that lies in the folder
  // (a user's file, a link to one) is ever opened for writing.
  const int output = ::openat(write.FolderFd, write.TemporaryName.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (output < 0) return errno;
  int result = 0;
  const size_t blockSize = static_cast<size_t>(
      write.Size < static_cast<int64_t>(kCopyBlock) ? std::max<int64_t>(write.Size, 1) : kCopyBlock);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[blockSize]);
  if (!buffer) result = ENOMEM;
  int64_t remaining = write.Size;
  while (result == 0 && remaining > 0) {
    const size_t want = remaining < static_cast<int64_t>(blockSize) ? static_cast<size_t>(remaining) : blockSize;
    size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(input, buffer.get() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < want) {
      // A file cut short while it was read changed; one that still has its size could not be read.
      struct stat now {};
      result = ::fstat(input, &now) == 0 && static_cast<int64_t>(now.st_size) != write.Size ? kSourceChanged
                                                                                              : kSourceUnreadable;
      break;
    }
    if (!WriteAll(output, buffer.get(), static_cast<uint32_t>(want))) {
      result = errno != 0 ? errno : EIO;
      break;
    }
    remaining -= static_cast<int64_t>(want);
  }
  struct stat st {};
  if (result == 0 && (::fstat(output, &st) != 0 || static_cast<int64_t>(st.st_size) != write.Size))
    result = kSizeChanged;
  stamp = result == 0 ? StampOf(st) : 0;
  struct stat after {};
  // A file removed (or renamed over) while it was read has no links left: it is no library file now.
  if (result == 0 && (::fstat(input, &after) != 0 || after.st_nlink == 0 || after.st_size != before.st_size ||
                      after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
    result = kSourceChanged;
  // The file system's sync makes the copy durable with its group, and reports a
  // write-back failure of any of them; the descriptor is not needed for that.
  if (::close(output) != 0 && result == 0) result = errno;
  if (result != 0) ::unlinkat(write.FolderFd, write.TemporaryName.c_str(), 0);
  return result;
}

std::vector<clFileAccessFolder::DeferredWrite> clFileAccessFolder::DeferredWrites(
    const std::vector<PendingCopy>& group) {
  std::vector<DeferredWrite> writes;
  for (size_t i = 0; i < group.size(); ++i) {
    const PendingCopy& copy = group[i];
    if (!copy.Deferred || !copy.Folder || copy.FolderLost) continue;
    DeferredWrite write;
    write.Index = i;
    write.FolderFd = copy.Folder->Fd;
    write.TemporaryName = copy.TemporaryName;
    write.Source = copy.Source;
    write.Size = copy.Size;
    write.SourceFileTime = copy.SourceFileTime;
    writes.push_back(std::move(write));
  }
  return writes;
}

void clFileAccessFolder::LeaveLostFolders(std::vector<PendingCopy>& group, size_t from, size_t to) {
  // Copies wait for their group with their folder open, for up to a group's time: a folder
  // moved into the library (with a link left at its path or not) or elsewhere meanwhile
  // would take them through that descriptor.
  std::unordered_map<const OpenedFolder*, bool> reached;
  for (size_t i = from; i < to && i < group.size(); ++i) {
    PendingCopy& copy = group[i];
    if (!copy.Folder || copy.FolderLost) continue;
    const OpenedFolder* folder = copy.Folder.get();
    auto found = reached.find(folder);
    if (found == reached.end()) {
      XStr relativeFolder, leaf;
      SplitRelative(XStr(copy.Relative.c_str()), relativeFolder, leaf);
      const bool reaches = folder->Known && ReachesFolderWithoutLinks(relativeFolder, folder->Device, folder->Inode);
      found = reached.emplace(folder, reaches).first;
    }
    if (!found->second) copy.FolderLost = true;
  }
}

DeferredRunQueue::DeferredRunQueue(const std::vector<int>& folders) {
  for (size_t i = 0; i < folders.size(); ++i) {
    if (runs_.empty() || runs_.back().Folder != folders[i] || runs_.back().End - runs_.back().First >= kRun)
      runs_.push_back({i, i, folders[i]});
    runs_.back().End = i + 1;
  }
  taken_.assign(runs_.size(), false);
}

size_t DeferredRunQueue::WritersIn(int folder) const {
  for (const auto& [fd, writers] : writersIn_)
    if (fd == folder) return writers;
  return 0;
}

bool DeferredRunQueue::Take(size_t& run, size_t& first, size_t& end) {
  while (firstOpen_ < runs_.size() && taken_[firstOpen_]) ++firstOpen_;
  if (firstOpen_ >= runs_.size()) return false;
  run = firstOpen_;
  for (size_t r = firstOpen_; r < runs_.size(); ++r)
    if (!taken_[r] && WritersIn(runs_[r].Folder) == 0) {
      run = r;
      break;
    }
  taken_[run] = true;
  first = runs_[run].First;
  end = runs_[run].End;
  for (auto& [fd, writers] : writersIn_)
    if (fd == runs_[run].Folder) {
      ++writers;
      return true;
    }
  writersIn_.emplace_back(runs_[run].Folder, 1);
  return true;
}

void DeferredRunQueue::Done(size_t run) {
  if (run >= runs_.size()) return;
  for (auto& [fd, writers] : writersIn_)
    if (fd == runs_[run].Folder && writers > 0) {
      --writers;
      return;
    }
}

void clFileAccessFolder::WriteDeferredCopies(const std::vector<DeferredWrite>& writes, std::vector<int>& results,
                                             std::vector<int64_t>& stamps) {
  // A few writers side by side: creating and filling hundreds of small files one after
  // another made the group's sync wait for them, and the storing wait for the group. Each
  // keeps to a folder of its own where the group has enough of them.
  std::vector<int> folders;
  folders.reserve(writes.size());
  for (const DeferredWrite& write : writes) folders.push_back(write.FolderFd);
  DeferredRunQueue queue(folders);
  std::mutex queueLock;
  auto work = [&] {
    size_t run = 0, first = 0, end = 0;
    bool holding = false;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(queueLock);
        if (holding) queue.Done(run);
        holding = queue.Take(run, first, end);
        if (!holding) return;
      }
      for (size_t i = first; i < end; ++i)
        if (writes[i].Index < results.size() && writes[i].Index < stamps.size())
          results[writes[i].Index] = WriteDeferredCopy(writes[i], stamps[writes[i].Index]);
    }
  };
  std::vector<std::thread> helpers;
  const size_t runs = queue.Runs();
  const unsigned cpus = std::thread::hardware_concurrency();
  const size_t wanted = std::min<size_t>({runs > 0 ? runs - 1 : 0, kDeferredWriters - 1, cpus > 1 ? cpus - 1 : 0});
  for (size_t h = 0; h < wanted; ++h) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer writers: the ones there share the copies
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

std::vector<int> clFileAccessFolder::SyncGroup(const std::vector<int>& descriptors, bool wholeFileSystem,
                                               const std::vector<DeferredWrite>& writes,
                                               std::vector<int64_t>* stamps) {
  if (wholeFileSystem) {
    std::vector<int> written(descriptors.size() > 1 ? descriptors.size() - 1 : 0, 0);
    std::vector<int64_t> writtenStamps(written.size(), 0);
    WriteDeferredCopies(writes, written, writtenStamps);
    if (stamps) *stamps = std::move(writtenStamps);
    // One sync of the file system: its error (a write-back failure of any file there
    // since the group's first copy was opened) fails every copy of the group.
    const int error = !descriptors.empty() && ::syncfs(descriptors.front()) != 0 ? errno : 0;
    for (int& result : written)
      if (result == 0) result = error;
    return written;
  }
  std::vector<int> errors;
  errors.reserve(descriptors.size());
  for (int fd : descriptors) errors.push_back(fd >= 0 && ::fdatasync(fd) != 0 ? errno : 0);
  return errors;
}

std::vector<int> clFileAccessFolder::SyncDescriptors(const std::vector<PendingCopy>& group) const {
  std::vector<int> descriptors;
  if (syncWholeFileSystem_) {
    // The file system's descriptor first, then one place per copy.
    descriptors.push_back(group.empty() ? -1 : group.front().Folder->Fd);
    descriptors.resize(group.size() + 1, -1);
    return descriptors;
  }
  for (const PendingCopy& copy : group) descriptors.push_back(copy.Output);
  return descriptors;
}

bool clFileAccessFolder::NameGroup(std::vector<PendingCopy>& group, const std::vector<int>& errors) {
  NamingTally tally;
  NameCopies(group, errors, 0, group.size(), tally);
  return EndNaming(tally);
}

void clFileAccessFolder::NameCopies(std::vector<PendingCopy>& group, const std::vector<int>& errors, size_t from,
                                    size_t to, NamingTally& tally) {
  // The copies' folders are looked at again as they take their names: their group's
  // writing and sync may have taken a while.
  LeaveLostFolders(group, from, to);
  for (size_t i = from; i < to && i < group.size(); ++i) {
    PendingCopy& copy = group[i];
    CountClaim(copy, false);
    ClearFailure();
    bool named = false;
    const int error = i < errors.size() ? errors[i] : EIO;
    const bool sourceChanged = !copy.FolderLost && error == kSourceChanged;
    if (copy.FolderLost) {
      // As a copy placed where a link is in the way now.
      SetFailure(Failure::kBlocked);
      DiscardCopy(copy);
    } else if (error == kSourceUnreadable) {
      SetFailure(Failure::kSourceUnreadable);
      DiscardCopy(copy);
    } else if (error == kSizeChanged) {
      SetFailure(Failure::kOther, XStr(L"the copy does not have the size of its source"));
      DiscardCopy(copy);
    } else if (error == kSourceChanged) {
      SetFailure(Failure::kOther, XStr(L"the library file changed while it was being copied; it goes again at the next run"));
      DiscardCopy(copy);
    } else if (error != 0) {
      SetFailureFromErrno(error);
      DiscardCopy(copy);
    } else {
      named = NameCopy(copy, true);
    }
    if (named && copy.What == PendingCopy::Kind::kTrack) {
      int64_t delta = 0;
      if (!RecordStoredFile(copy.FolderIndex, copy.SourceHash, copy.SourceModified, copy.Size, copy.DeviceName.c_str(),
                            &delta, copy.Stamp)) {
        // A file the list does not know would never be deleted again. A copy that replaced
        // this source's stored file keeps its name, which the list records already: the
        // older record's date has the next run store it again.
        if (!copy.Replacing) {
          XStr folder, leaf;
          SplitRelative(XStr(copy.Relative.c_str()), folder, leaf);
          FdGuard folderFd(OpenFolder(folder, false));
          if (folderFd.get() >= 0) ::unlinkat(folderFd.get(), Native(leaf).c_str(), 0);
        }
        SetFailure(Failure::kOther, XStr(L"the sync's file list could not be written"));
        named = false;
      }
    }
    if (named) continue;
    tally.Ok = false;
    if (tally.Cause == Failure::kNone || (EndsStoring(LastFailure()) && !EndsStoring(tally.Cause))) {
      tally.Cause = LastFailure();
      tally.Detail = LastFailureDetail();
    }
    if (copy.What == PendingCopy::Kind::kArt) {
      WriteLogLine(DetailedLog(), ArtFailedText());
    } else {
      WriteLogLine(DetailedLog(), StoreFailedText(XStr(copy.Full.c_str())));
      // A track the destination did not take while it takes others is left out of the
      // run with why; one that ends the storing (a full disk) is counted by the run.
      // A source that changed while it was copied is named by its library path and the
      // run's own words, as the run names one it saw change itself (it is counted once).
      if (copy.What == PendingCopy::Kind::kTrack && sourceChanged) {
        tracksNotTaken_.emplace_back(XNativePath::Decode(copy.Source),
                                     XStr(L"the file changed while it was being stored; it goes again at the next run"));
      } else if (copy.What == PendingCopy::Kind::kTrack && !EndsStoring(LastFailure())) {
        const XStr why = LastFailureText();
        tracksNotTaken_.emplace_back(XStr(copy.Full.c_str()),
                                     why.IsEmpty() ? XStr(L"the destination did not take it") : why);
      }
      // Folders made for it and left empty go again.
      if (copy.What == PendingCopy::Kind::kTrack) RemoveEmptyFolders(XStr(copy.Full.c_str()));
    }
  }
}

bool clFileAccessFolder::EndNaming(const NamingTally& tally) {
  if (tally.Ok) ClearFailure();
  else SetFailure(tally.Cause, tally.Detail);
  return tally.Ok;
}

bool clFileAccessFolder::TakeSyncResult(bool wait) {
  if (syncTaken_) return true;
  if (!wait && syncResult_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    syncErrors_ = syncResult_.get();
    TakeStamps(syncing_, syncStamps_);
  } catch (...) {
    // The thread could not be started: the copies were never synced.
    syncErrors_.assign(syncing_.size(), EAGAIN);
  }
  syncStamps_.clear();
  syncTaken_ = true;
  named_ = 0;
  namingTally_ = NamingTally();
  return true;
}

void clFileAccessFolder::TakeStamps(std::vector<PendingCopy>& group, const std::vector<int64_t>& stamps) {
  for (size_t i = 0; i < group.size() && i < stamps.size(); ++i)
    if (stamps[i] != 0) group[i].Stamp = stamps[i];
}

bool clFileAccessFolder::FinishGroupSync() {
  if (syncing_.empty()) return true;
  TakeSyncResult(true);
  NameCopies(syncing_, syncErrors_, named_, syncing_.size(), namingTally_);
  const NamingTally tally = namingTally_;
  syncing_.clear();
  syncErrors_.clear();
  syncTaken_ = false;
  named_ = 0;
  namingTally_ = NamingTally();
  return EndNaming(tally);
}

bool clFileAccessFolder::StartGroupSync() {
  const bool ok = FinishGroupSync();
  const Failure cause = LastFailure();
  const XStr detail = LastFailureDetail();
  // The folder is not kept open past its group: a volume can be unmounted between groups.
  LetFolderGo();
  if (pending_.empty()) return ok;
  syncing_.swap(pending_);
  pending_.clear();
  pendingBytes_ = 0;
  // The copies are closed where the file system's sync makes them durable; the folder's
  // descriptor stays open with the group, whatever later copies do with lastFolder_.
  const std::vector<int> descriptors = SyncDescriptors(syncing_);
  const bool whole = syncWholeFileSystem_;
  LeaveLostFolders(syncing_, 0, syncing_.size());
  std::vector<DeferredWrite> writes = DeferredWrites(syncing_);
  // Filled by the sync's thread, read here only once its result is taken.
  syncStamps_.clear();
  std::vector<int64_t>* const stamps = &syncStamps_;
  try {
    syncResult_ = std::async(std::launch::async, [descriptors, whole, writes = std::move(writes), stamps] {
      return SyncGroup(descriptors, whole, writes, stamps);
    });
  } catch (...) {
    // No thread to be had: the group is written and synced here.
    std::promise<std::vector<int>> done;
    done.set_value(SyncGroup(descriptors, whole, DeferredWrites(syncing_), stamps));
    syncResult_ = done.get_future();
  }
  if (!ok) SetFailure(cause, detail);
  return ok;
}

bool clFileAccessFolder::CompleteStores() {
  bool ok = FinishGroupSync();
  Failure cause = LastFailure();
  XStr detail = LastFailureDetail();
  LetFolderGo();
  if (!pending_.empty()) {
    std::vector<PendingCopy> group;
    group.swap(pending_);
    pendingBytes_ = 0;
    std::vector<int64_t> stamps;
    LeaveLostFolders(group, 0, group.size());
    const std::vector<int> errors =
        SyncGroup(SyncDescriptors(group), syncWholeFileSystem_, DeferredWrites(group), &stamps);
    TakeStamps(group, stamps);
    if (!NameGroup(group, errors) && (ok || (EndsStoring(LastFailure()) && !EndsStoring(cause)))) {
      cause = LastFailure();
      detail = LastFailureDetail();
      ok = false;
    }
  }
  if (ok) ClearFailure();
  else SetFailure(cause, detail);
  return ok;
}

bool clFileAccessFolder::CompleteDueStores() {
  if (GroupDue()) return StartGroupSync();
  if (syncing_.empty() || !TakeSyncResult(false)) return true;
  if (syncing_.size() - named_ <= kNamedWhileWaiting) return FinishGroupSync();
  // A few copies of the synced group take their names; what they found is told once the
  // group is done, and the failure state the caller sees stays as it was.
  const Failure before = LastFailure();
  const XStr beforeDetail = LastFailureDetail();
  NameCopies(syncing_, syncErrors_, named_, named_ + kNamedWhileWaiting, namingTally_);
  named_ += kNamedWhileWaiting;
  if (before == Failure::kNone) ClearFailure();
  else SetFailure(before, beforeDetail);
  return true;
}

void clFileAccessFolder::EndRun(bool succeeded) {
  // A run that ended without completing its stores (an exception on the way) still names
  // the copies that were whole.
  CompleteStores();
  clFileAccessCommon::EndRun(succeeded);
}

bool clFileAccessFolder::IsWindowsFileSystem(const std::string& fsType) {
  // FUSE block devices are NTFS (ntfs-3g) or exFAT (exfat-fuse) in practice.
  static const char* const kTypes[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "cifs", "smb3", "smbfs", "fuseblk"};
  for (const char* type : kTypes)
    if (fsType == type) return true;
  return false;
}

bool clFileAccessFolder::CountsNameUnits(const std::string& fsType) {
  // SMB shares are left out: the server's disk may count bytes, and a name cut to both
  // measures is taken either way.
  static const char* const kTypes[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk"};
  for (const char* type : kTypes)
    if (fsType == type) return true;
  return false;
}

int clFileAccessFolder::ProbeFolder(const XStr& folder, bool* foldsCase, bool* refusesWindowsCharacters) {
  if (foldsCase) *foldsCase = false;
  if (refusesWindowsCharacters) *refusesWindowsCharacters = false;
  if (folder.IsEmpty()) return ENOENT;
  FdGuard folderFd(::open(Native(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0) return errno;
  return ProbeAt(folderFd.get(), foldsCase, refusesWindowsCharacters);
}

void clFileAccessFolder::ExamineRoot(bool forWindows) {
  rootDeviceKnown_ = false;
  struct stat st {};
  if (!Root.IsEmpty() && ::stat(Native(Root).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    rootDevice_ = st.st_dev;
    rootDeviceKnown_ = true;
  }
  std::string fsType;
  if (!Root.IsEmpty())
    if (auto volume = platform::VolumeInfo::ForPath(XNativePath::Encode(Root.p), nullptr)) fsType = volume->fsType;
  bool folds = false;
  bool refuses = false;
  // Not every FAT says so by its type name (one through FUSE is "fuse.fusefat"): what
  // the folder refuses tells as well.
  if (!forWindows && !IsWindowsFileSystem(fsType) && !Root.IsEmpty()) ProbeFolder(Root, &folds, &refuses);
  windowsNames_ = forWindows || IsWindowsFileSystem(fsType) || refuses;
  syncWholeFileSystem_ = SyncsAsWhole(fsType);
  // FAT holds paths of at most 260 units with the drive; the others take long paths.
  pathLimitUnits_ = (forWindows || fsType == "vfat" || fsType == "msdos") ? clWindowsFileNames::kMaxFatPathUnits : 0;
  // A stick gets Windows' names whatever it holds, but one formatted ext4 still counts bytes.
  nameBytes_ = CountsNameUnits(fsType) ? 0 : kMaxNameBytes;
  replacementTable_ = windowsNames_ ? ReplacementTable() : std::wstring();
  SetNamesFoldCase(windowsNames_ || folds);
}

XStr clFileAccessFolder::ShapeDeviceName(const XStr& name, const XStr& suffix) {
  if (!windowsNames_) return clFileAccessCommon::ShapeDeviceName(name, suffix);
  return clWindowsFileNames::Clean(name, replacementTable_.c_str(), pathLimitUnits_, suffix, nameBytes_);
}

bool clFileAccessFolder::NamesOneFile(const wchar_t* first, const wchar_t* second) {
  if (!clFileAccessCommon::NamesOneFile(first, second)) return false;
  struct stat stats[2] {};
  const wchar_t* names[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const XStr relative = CleanRelativePath(XStr(names[i] ? names[i] : L""));
    XStr folder, leaf;
    SplitRelative(relative, folder, leaf);
    FdGuard folderFd(OpenFolder(folder, false));
    if (relative.IsEmpty() || folderFd.get() < 0 ||
        ::fstatat(folderFd.get(), Native(leaf).c_str(), &stats[i], AT_SYMLINK_NOFOLLOW) != 0)
      return true;
  }
  return stats[0].st_dev == stats[1].st_dev && stats[0].st_ino == stats[1].st_ino;
}

bool clFileAccessFolder::TestDestination() {
  ClearFailure();
  FdGuard rootFd(OpenFolder(XStr(), false));
  if (rootFd.get() < 0) {
    SetFailureFromErrno(errno);
    return false;
  }
  RemoveLeftoverCopies(rootFd.get(), XStr());
  const int error = ProbeAt(rootFd.get(), nullptr);
  // A full file system may still take what needs storing (nothing, or files that
  // replace larger ones); the stores and the limits tell.
  if (error == 0 || FailureOfErrno(error) == Failure::kNoSpace) return true;
  SetFailureFromErrno(error);
  return false;
}

XStr clFileAccessFolder::StoreFailedText(const XStr& target) {
  const XStr cause = LastFailureText();
  if (cause.IsEmpty()) return XStr::PrintFStatic(L"  Unable to store %s", target);
  return XStr::PrintFStatic(L"  Unable to store %s: %s", target, cause);
}

XStr clFileAccessFolder::ArtFailedText() {
  const XStr cause = LastFailureText();
  if (cause.IsEmpty()) return XStr(L"  Unable to store folder.jpg");
  return XStr::PrintFStatic(L"  Unable to store folder.jpg: %s", cause);
}

bool clFileAccessFolder::StoreFile(int32_t folderIndex, const wchar_t* sourcePath, NTag& namingValues,
                                   const wchar_t* namingTemplate, int64_t sourceHash, int64_t sourceModified,
                                   STCopyFileShared& transfer, int64_t* bytesAdded, bool* stopRun) {
  int64_t scratchBytes = 0;
  bool scratchStop = false;
  if (!bytesAdded) bytesAdded = &scratchBytes;
  if (!stopRun) stopRun = &scratchStop;
  *bytesAdded = 0;
  *stopRun = false;
  ClearFailure();
  if (Root.IsEmpty() || !sourcePath) {
    SetFailure(Failure::kUnreachable);
    return false;
  }

  const XStr source(sourcePath);
  // Tag values never add a folder level and every component is cleaned, so the name
  // stays below the root whatever the tags hold.
  const XStr expanded =
      transfer.NameExpanded
          ? transfer.ExpandedName
          : DynamicNaming::Expand(XStr(namingTemplate ? namingTemplate : L""), namingValues, nullptr, true);
  const XStr librarySource = transfer.Source.IsEmpty() ? source : transfer.Source;
  // Copies awaiting their names are not in the file list yet: one of this source, or one
  // that holds the name this source would get, is completed first, so that the name is
  // claimed against the list as it will be.
  bool groupFailed = false;
  bool numbered = false;
  XStr proposed;
  // What lies under the name: a file no record holds is never written over.
  Place place = Place::kFree;
  XStr kept;
  // The folder kept open for the copies in a row is looked at once for this track: the
  // claim looks in it (StatFile), and its copy goes there. Art and companion files look
  // again.
  struct CheckedFolder {
    const OpenedFolder*& Checked;
    bool& Claiming;
    ~CheckedFolder() {
      Checked = nullptr;
      Claiming = false;
    }
  } checkedFolder{checkedFolder_, claiming_};
  checkedFolder_ = nullptr;
  if (lastFolder_ && KeepsFolder(lastFolderName_)) checkedFolder_ = lastFolder_.get();
  auto claim = [&] {
    absentInKeptFolder_.clear();
    claiming_ = true;
    XStr claimed = ClaimFreeStoreName(folderIndex, sourceHash, expanded, namingValues, librarySource, source,
                                      &proposed, &numbered, &place, &kept);
    claiming_ = false;
    return claimed;
  };
  XStr name = claim();
  int64_t nameKey = NameKey(name.p);
  if ((!pending_.empty() || !syncing_.empty()) && PendingClaims(sourceHash, nameKey)) {
    groupFailed = !CompleteStores();
    name = claim();
    nameKey = NameKey(name.p);
  }
  const Failure groupCause = LastFailure();
  const XStr groupDetail = LastFailureDetail();
  const XStr full = MakeFullPath(name.p);
  XStr relative;
  if (name.IsEmpty() || !RelativeOf(full, relative)) {
    if (place == Place::kUnknown)
      SetFailure(RQ::isAbortRequested() ? Failure::kCancelled : Failure::kOther,
                 XStr(L"what lies under its name could not be looked at"));
    else
      SetFailure(Failure::kNameRefused, kept.IsEmpty() ? XStr(L"no free name is left for it")
                                                     : XStr::PrintFStatic(L"no free name is left for it; %s is not a "
                                                                          L"file this sync stored, and is kept",
                                                                          MakeFullPath(kept.p)));
    WriteLogLine(DetailedLog(), StoreFailedText(MakeFullPath(proposed.p)));
    return false;
  }
  const XStr deviceName = full.Mid(Root.Length() + 1);
  // A destination that holds a library folder may give a track the name of a library
  // file, its own among them: that file is the user's, and is never written over. Where
  // the claim found nothing under the name in the folder its copy goes to, no file is
  // there to be reached.
  const XStr& track = transfer.Source.IsEmpty() ? source : transfer.Source;
  const bool seenFree = place == Place::kFree && !absentInKeptFolder_.empty() && absentInKeptFolder_ == relative.p;
  if (!seenFree && ReachesFile(full, track, source)) {
    SetFailure(Failure::kIsSource);
    WriteLogLine(DetailedLog(), StoreFailedText(full));
    return false;
  }

  if (!kept.IsEmpty()) {
    // A file of someone else's holds the name: it stays as it is.
    LogF(L"  %s is not a file this sync stored; it is kept, and %s is stored as %s", MakeFullPath(kept.p), track, full);
  } else if (numbered) {
    // Another track holds the name the template gives: this one gets a numbered form,
    // and the line says which track that is.
    LogF(L"  The name %s belongs to another track; %s is stored as %s",
         MakeFullPath(ShapeDeviceName(proposed, XStr()).p), track, full);
  }
  if (place == Place::kSameBytes) {
    // The file there holds the very bytes this store would write (a sync whose file list
    // was lost, a copy made by hand): it becomes this sync's copy instead of a second one.
    LogF(L"  %s holds this track's bytes already; it is kept as its copy", full);
    TakeOver(deviceName.p);
    int64_t size = 0;
    int64_t stamp = 0;
    int64_t delta = 0;
    if (StatFile(deviceName.p, &size, &stamp) != Found::kFile ||
        !RecordStoredFile(folderIndex, sourceHash, sourceModified, size, deviceName.p, &delta, stamp)) {
      SetFailure(Failure::kOther, XStr(L"the sync's file list could not be written"));
      WriteLogLine(DetailedLog(), StoreFailedText(full));
      return false;
    }
    if (groupFailed) {
      SetFailure(groupCause, groupDetail);
      *stopRun = EndsStoring(groupCause);
      return false;
    }
    *bytesAdded = delta;
    return true;
  }
  LogF(L"  Storing %s", full);
  PendingCopy copy;
  // A library file stored as it is, without a throttle, on a file system synced as a
  // whole: its data is written by its group's sync, beside the naming and recording of
  // the next tracks here, and what fails it then fails the track when the group is
  // completed. A file made for this store (a conversion, a copy with new tags) is
  // deleted once the store returns, so it is written here.
  const bool deferred =
      syncWholeFileSystem_ && transfer.Throttle == 0 && !transfer.Source.IsEmpty() && transfer.Source == source;
  const bool placed =
      deferred ? PrepareDeferredCopy(source, full, transfer, copy) : WriteHiddenCopy(source, full, transfer, copy);
  checkedFolder_ = nullptr;
  if (!placed) {
    // The copy went to a name of its own: whatever was stored before is still whole.
    // Folders made for it and left empty go again.
    WriteLogLine(DetailedLog(), StoreFailedText(full));
    *stopRun = EndsStoring(LastFailure());
    RemoveEmptyFolders(full);
    return false;
  }
  copy.What = PendingCopy::Kind::kTrack;
  copy.FolderIndex = folderIndex;
  copy.SourceHash = sourceHash;
  copy.SourceModified = sourceModified;
  copy.DeviceName = deviceName.p;
  copy.NameKey = nameKey;
  copy.Replacing = IsNameRecordedFor(sourceHash, deviceName.p);
  copy.NameFree = place == Place::kFree;
  // The growth of the stored total, as the record will give it.
  int64_t recordedSize = 0;
  if (SortFileOnDevice* list = folderIndex < FolderListCount() ? FolderList(folderIndex) : nullptr) {
    const int64_t at = list->FindSource(sourceHash);
    if (at >= 0) recordedSize = list->GetSorted(at)->Size;
  }
  const int64_t size = copy.Size;
  if (pending_.empty()) {
    pendingSince_ = XSys::TickCountMs();
    pending_.reserve(kGroupFiles);
  }
  pendingBytes_ += size;
  CountClaim(copy, true);
  pending_.push_back(std::move(copy));

  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  const XStr folderPrefix = folder.IsEmpty() ? XStr() : XStr::PrintFStatic(L"%s/", folder);
  // The size a file below the root has, or will have once the group awaiting its names has them.
  auto sizeOf = [this](const XStr& fileRelative) {
    const int64_t awaited = PendingSize(fileRelative);
    if (awaited >= 0) return awaited;
    XStr fileFolder, fileLeaf;
    SplitRelative(fileRelative, fileFolder, fileLeaf);
    FdGuard folderFd(OpenFolder(fileFolder, false));
    return RegularFileSizeAt(folderFd.get(), fileLeaf);
  };
  // Art and companion files have no records: one stored earlier in this run (awaiting its
  // name) may be stored again, but an entry found on the destination, whoever made it, is
  // never written over (its size, when it is a file; -1 for any other entry). Absent:
  // std::nullopt.
  auto foundThere = [this](const XStr& fileRelative) -> std::optional<int64_t> {
    if (PendingSize(fileRelative) >= 0) return std::nullopt;
    XStr fileFolder, fileLeaf;
    SplitRelative(fileRelative, fileFolder, fileLeaf);
    FdGuard folderFd(OpenFolder(fileFolder, false));
    struct stat st {};
    if (folderFd.get() < 0 || ::fstatat(folderFd.get(), Native(fileLeaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::nullopt;
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : int64_t{-1};
  };

  // The library's own folder (the track's copy went elsewhere in it) keeps its pictures.
  if (transfer.AlbumArt.used > 0 && transfer.AlbumArt.data &&
      !XFolderPlace::SameFile(XPath::GetFolder(full).p, XPath::GetFolder(track).p)) {
    XStr artName(folderPrefix);
    artName += L"folder.jpg";
    const XStr target = MakeFullPath(artName.p);
    XStr artRelative;
    const bool named = RelativeOf(target, artRelative);
    const int64_t existing = named ? sizeOf(artRelative) : -1;
    const std::optional<int64_t> there = named ? foundThere(artRelative) : std::nullopt;
    if (there && *there != static_cast<int64_t>(transfer.AlbumArt.used)) {
      LogF(L"    Not storing folder.jpg: %s holds a file this sync has no record of, which is kept", target);
    } else if ((existing < 0 ? 0 : existing) != static_cast<int64_t>(transfer.AlbumArt.used)) {
      XTempFile art("orbisync-art-", ".jpg");
      if (!art.Path.IsEmpty() &&
          XFile::WriteFile(art.Path.p, transfer.AlbumArt.data, static_cast<uint32_t>(transfer.AlbumArt.used))) {
        LogF(L"    Storing folder.jpg");
        STCopyFileShared artTransfer;
        artTransfer.Throttle = transfer.Throttle;
        PendingCopy artCopy;
        if (WriteHiddenCopy(art.Path, target, artTransfer, artCopy)) {
          artCopy.What = PendingCopy::Kind::kArt;
          pendingBytes_ += artCopy.Size;
          pending_.push_back(std::move(artCopy));
        } else {
          WriteLogLine(DetailedLog(), ArtFailedText());
        }
      }
    }
  }

  for (int64_t i = 0; i < transfer.AdditionalFiles.Count(); ++i) {
    const XStr companionSource(transfer.AdditionalFiles.GetText(i));
    XStr companionName(folderPrefix);
    companionName += XPath::GetFileName(companionSource);
    const XStr target = MakeFullPath(companionName.p);
    XStr companionRelative;
    if (!RelativeOf(target, companionRelative) || XFolderPlace::SameFile(target.p, companionSource.p)) continue;
    const int64_t existing = sizeOf(companionRelative);
    bool failed = false;
    const int64_t sourceSize = XPath::GetFileSize(companionSource, &failed);
    if ((existing < 0 ? 0 : existing) == sourceSize && !failed) continue;
    if (foundThere(companionRelative)) {
      LogF(L"    Not storing Additional File %s: a file this sync has no record of is there, and is kept", target);
      continue;
    }
    LogF(L"    Storing Additional File %s", target);
    STCopyFileShared companionTransfer;
    companionTransfer.Throttle = transfer.Throttle;
    PendingCopy companionCopy;
    if (WriteHiddenCopy(companionSource, target, companionTransfer, companionCopy)) {
      companionCopy.What = PendingCopy::Kind::kCompanion;
      pendingBytes_ += companionCopy.Size;
      pending_.push_back(std::move(companionCopy));
    } else {
      WriteLogLine(DetailedLog(), StoreFailedText(target));
    }
  }

  if (GroupDue() && !StartGroupSync()) {
    // Copies of this group could not be completed: the run learns of it through this
    // store, and ends storing when the destination takes nothing more.
    *stopRun = EndsStoring(LastFailure());
    return false;
  }
  if (groupFailed) {
    SetFailure(groupCause, groupDetail);
    *stopRun = EndsStoring(groupCause);
    return false;
  }
  *bytesAdded = size - recordedSize;
  return true;
}

int64_t clFileAccessFolder::GetFreeSpace() {
  // What cannot be known is negative, never 0: a run takes 0 bytes free for a full
  // destination and stores nothing. A file system that reports no blocks at all (a FAT
  // through FUSE) cannot tell, nor can a query that fails.
  if (Root.IsEmpty()) return -1;
  bool failed = false;
  uint64_t total = 0;
  const uint64_t free = XPath::GetDiskSpace(Root, &total, &failed);
  if (failed || total == 0) return -1;
  return static_cast<int64_t>(std::min<uint64_t>(free, INT64_MAX));
}

bool clFileAccessFolder::GetFileInfo(const wchar_t* deviceName, int64_t* size) {
  if (Root.IsEmpty()) return false;
  const XStr relative = CleanRelativePath(XStr(deviceName ? deviceName : L""));
  if (relative.IsEmpty()) return false;
  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  FdGuard folderFd(OpenFolder(folder, false));
  const int64_t found = RegularFileSizeAt(folderFd.get(), leaf);
  if (found < 0) return false;
  if (size) *size = found;
  return true;
}

bool clFileAccessFolder::DeleteFile(const wchar_t* deviceName) {
  if (Root.IsEmpty()) return false;
  const XStr relative = CleanRelativePath(XStr(deviceName ? deviceName : L""));
  // A name that cleans to nothing names the root itself, which is never deleted.
  if (relative.IsEmpty()) return true;
  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  FdGuard folderFd(OpenFolder(folder, false));
  if (folderFd.get() < 0) return errno == ENOENT;
  struct stat st {};
  const std::string leafName = Native(leaf);
  if (::fstatat(folderFd.get(), leafName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  if (::unlinkat(folderFd.get(), leafName.c_str(), 0) != 0) return errno == ENOENT;
  RemoveEmptyFolders(MakeFullPath(relative.p));
  return true;
}

int64_t clFileAccessFolder::StampOf(const struct stat& status) {
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000LL + static_cast<int64_t>(status.st_mtim.tv_nsec);
}

clFileAccessCommon::Found clFileAccessFolder::StatFile(const wchar_t* deviceName, int64_t* size, int64_t* stamp) {
  if (stamp) *stamp = 0;
  if (Root.IsEmpty()) return Found::kUnanswered;
  const XStr relative = CleanRelativePath(XStr(deviceName ? deviceName : L""));
  if (relative.IsEmpty()) return Found::kOther;
  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  struct stat st {};
  if (claiming_ && lastFolder_ && checkedFolder_ == lastFolder_.get() && lastFolderName_ == folder) {
    // A store claiming its name looks in the folder kept open for the copies in a row,
    // found still in its place when the store began: where its copy goes.
    if (::fstatat(lastFolder_->Fd, Native(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) absentInKeptFolder_ = relative.p;
      return errno == ENOENT || errno == ENOTDIR ? Found::kNothing : Found::kUnanswered;
    }
  } else {
    // A folder that cannot be entered (missing, a link, no permission, the volume gone)
    // holds no file of this name that could be reached: a store there, or a deletion,
    // fails with its own cause.
    FdGuard folderFd(OpenFolder(folder, false));
    if (folderFd.get() < 0) return Found::kNothing;
    if (::fstatat(folderFd.get(), Native(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT || errno == ENOTDIR ? Found::kNothing : Found::kUnanswered;
  }
  if (!S_ISREG(st.st_mode)) return Found::kOther;
  if (size) *size = static_cast<int64_t>(st.st_size);
  if (stamp) *stamp = StampOf(st);
  return Found::kFile;
}

bool clFileAccessFolder::SameStamp(int64_t recorded, int64_t found) const {
  constexpr int64_t kSecond = 1000000000LL;
  constexpr int64_t kSlack = 2 * kSecond;
  const int64_t difference = recorded > found ? recorded - found : found - recorded;
  if (difference <= kSlack) return true;
  if (!windowsNames_ || difference > 15 * 3600 * kSecond + kSlack) return false;
  // Local time read under another zone or summer time: whole quarter hours apart.
  const int64_t rest = difference % (900 * kSecond);
  return rest <= kSlack || 900 * kSecond - rest <= kSlack;
}

bool clFileAccessFolder::SameContent(const wchar_t* deviceName, const XStr& localPath) {
  const XStr relative = CleanRelativePath(XStr(deviceName ? deviceName : L""));
  if (relative.IsEmpty()) return false;
  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  FdGuard folderFd(OpenFolder(folder, false));
  if (folderFd.get() < 0) return false;
  FdGuard there(::openat(folderFd.get(), Native(leaf).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  FdGuard here(::open(Native(localPath).c_str(), O_RDONLY | O_CLOEXEC));
  if (there.get() < 0 || here.get() < 0) return false;
  std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[kCopyBlock]);
  std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[kCopyBlock]);
  if (!a || !b) return false;
  const auto readBlock = [](int fd, uint8_t* data) -> ssize_t {
    size_t done = 0;
    while (done < kCopyBlock) {
      const ssize_t n = ::read(fd, data + done, kCopyBlock - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  };
  for (;;) {
    if (RQ::isAbortRequested()) return false;
    const ssize_t first = readBlock(there.get(), a.get());
    const ssize_t second = readBlock(here.get(), b.get());
    if (first < 0 || second < 0 || first != second) return false;
    if (first == 0) return true;
    if (memcmp(a.get(), b.get(), static_cast<size_t>(first)) != 0) return false;
  }
}

void clFileAccessFolder::TakeOver(const wchar_t* deviceName) {
  int64_t size = 0;
  int64_t old = 0;
  if (StatFile(deviceName, &size, &old) != Found::kFile) return;
  const XStr relative = CleanRelativePath(XStr(deviceName ? deviceName : L""));
  XStr folder, leaf;
  SplitRelative(relative, folder, leaf);
  FdGuard folderFd(OpenFolder(folder, false));
  if (folderFd.get() < 0) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t stamp = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  // A time the old one does not pass for, also on a file system of two-second steps.
  for (int step = 0; step < 8 && SameStamp(old, stamp); ++step) stamp += 4000000000LL;
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(stamp / 1000000000LL);
  times[1].tv_nsec = static_cast<long>(stamp % 1000000000LL);
  ::utimensat(folderFd.get(), Native(leaf).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void clFileAccessFolder::RemoveEmptyFolders(const XStr& path) {
  // The folder kept open for copies may be among those removed.
  LetFolderGo();
  XStr relative;
  if (!RelativeOf(path, relative)) return;
  LoadProtectedFolders();
  std::vector<XStr> parts = Components(relative);
  if (parts.empty()) return;
  parts.pop_back();  // the deleted file
  XStr rootWithSlash(Root.p);
  if (!rootWithSlash.EndsWith(L"/")) rootWithSlash += L"/";
  while (!parts.empty()) {
    XStr parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!parent.IsEmpty()) parent += L"/";
      parent += parts[i];
    }
    XStr folderPath(rootWithSlash);
    if (!parent.IsEmpty()) {
      folderPath += parent;
      folderPath += L"/";
    }
    folderPath += parts.back();
    folderPath += L"/";
    if (Components(folderPath).size() < 2) return;
    for (int64_t i = 0; i < ProtectedFolders().Count(); ++i) {
      XStr guarded(ProtectedFolders().GetText(i));
      XPath::AddTrailingSlash(guarded);
      if (XStr::CompareStatic(folderPath.p, guarded.p, 0, true) == 0) return;
    }
    // A folder of the library (reached through the destination) is the user's, also
    // when it is empty.
    XStr folderRelative(parent);
    if (!folderRelative.IsEmpty()) folderRelative += L"/";
    folderRelative += parts.back();
    if (!LibraryFolderOnTheWay(folderRelative).IsEmpty()) return;
    FdGuard parentFd(OpenFolder(parent, false));
    if (parentFd.get() < 0) return;
    // rmdir removes only an empty folder and never follows a link.
    if (::unlinkat(parentFd.get(), Native(parts.back()).c_str(), AT_REMOVEDIR) != 0) return;
    parts.pop_back();
  }
}
