// XPath: queries by path, creating, copying, moving and deleting files and folders, file
// times, and the error texts readers show when a file cannot be opened.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/settings/AppLog.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFindFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "platform/VolumeInfo.h"

namespace {

std::string Native(const XStr& path) {
    return XNativePath::Encode(path.p);
}

// Keeps errno across clean-up calls that may change it.
class SavedErrno {
public:
    SavedErrno() : value_(errno) {}
    ~SavedErrno() { errno = value_; }

private:
    int value_;
};

void CloseKeepingErrno(int fd) {
    SavedErrno keep;
    close(fd);
}

// --- copying one file ---

bool CopyData(int from, int to) {
    // A reflink shares the blocks on file systems that can (btrfs, XFS): instant and no
    // extra space.
    if (ioctl(to, FICLONE, from) == 0) return true;

    bool ranged = true;
    for (;;) {
        ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        // Older kernels and some file systems (network, FUSE) cannot copy ranges; nothing has
        // been written yet when the first call fails this way.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
            ranged = false;
            break;
        }
        return false;
    }
    if (ranged) return true;

    if (lseek(from, 0, SEEK_SET) < 0 || lseek(to, 0, SEEK_SET) < 0 || ftruncate(to, 0) != 0) return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

// Extended attributes travel where the target's file system takes them; a target that
// cannot hold one (FAT, some network shares) or a namespace we may not write (trusted.*)
// does not fail the copy.
void CopyExtendedAttributes(int from, int to) {
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    size = flistxattr(from, names.data(), names.size());
    if (size <= 0) return;
    std::vector<char> value;
    for (ssize_t at = 0; at < size;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(strlen(name)) + 1;
        ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<size_t>(length) + 1);
        length = fgetxattr(from, name, value.data(), value.size());
        if (length < 0) continue;
        fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0);
    }
}

// The data decides whether a copy succeeded; the rest is carried where the target's file
// system can hold it. FAT volumes (most players and memory cards) refuse owners and modes,
// and a copy onto them must not fail for that.
void CopyMetadata(int from, int to, const struct stat& st) {
    CopyExtendedAttributes(from, to);
    // The owner can only be kept by a privileged process; without it the set-id bits are
    // dropped, as they would otherwise grant the copier's identity.
    bool owned = fchown(to, st.st_uid, st.st_gid) == 0;
    fchmod(to, st.st_mode & (owned ? 07777 : 01777));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(to, times);
}

std::string ReadLinkText(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// A symbolic link is copied as a link with the same target text; it is never followed.
bool CopyLink(const std::string& from, const std::string& to, bool failIfExists) {
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return false;
    errno = 0;
    std::string target = ReadLinkText(from);
    if (target.empty()) {
        if (errno == 0) errno = EINVAL;
        return false;
    }
    if (symlink(target.c_str(), to.c_str()) != 0) {
        struct stat existing;
        if (errno != EEXIST || failIfExists) return false;
        if (lstat(to.c_str(), &existing) != 0) return false;
        if (S_ISDIR(existing.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (unlink(to.c_str()) != 0 || symlink(target.c_str(), to.c_str()) != 0) return false;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

// --- walking trees ---

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId& other) const { return dev == other.dev && ino == other.ino; }
};

// Deep enough for any real library; a deeper tree is refused rather than walked on an
// exhausted stack.
constexpr size_t kMaxDepth = 256;

// The state of one tree walk: the folders open on the way down (a folder met again is a
// loop) and, for copies and moves, the target folder, which must never be walked as part of
// its own source.
struct TreeWalk {
    std::vector<FolderId> open;
    bool hasTarget = false;
    FolderId target{};
};

// Opens the listing of a folder of the walk. A nested folder was seen by lstat as a real
// folder; the open refuses a link and checks that the folder is still the one seen, so a
// folder swapped for a link meanwhile is not walked.
bool EnterFolder(XFindFile& find, TreeWalk& walk, const struct stat* expected) {
    if (walk.open.size() >= kMaxDepth) {
        errno = ELOOP;
        return false;
    }
    if (!find.OpenStream(expected == nullptr)) return false;
    FolderId id{find.FolderStat.st_dev, find.FolderStat.st_ino};
    if (expected && !(id == FolderId{expected->st_dev, expected->st_ino})) {
        errno = ESTALE;
        return false;
    }
    for (const FolderId& seen : walk.open) {
        if (seen == id) {
            errno = ELOOP;
            return false;
        }
    }
    if (walk.hasTarget && id == walk.target) {
        errno = ELOOP;
        return false;
    }
    walk.open.push_back(id);
    return true;
}

class LeaveFolder {
public:
    explicit LeaveFolder(TreeWalk& walk) : walk_(walk) {}
    ~LeaveFolder() { walk_.open.pop_back(); }

private:
    TreeWalk& walk_;
};

bool DeleteTree(const XStr& folder, bool removeFolder, const wchar_t* pattern, bool recurse, TreeWalk& walk,
                const struct stat* expected) {
    XFindFile find(pattern, folder.p);
    find.SetNoFollow(true);
    // A folder that cannot be listed was not emptied; saying so keeps a caller from taking
    // a half-deleted tree for a deleted one.
    if (!EnterFolder(find, walk, expected)) return false;
    LeaveFolder leave(walk);

    bool ok = true;
    int saved = 0;
    while (find.FindNext()) {
        if (find.IsFolder()) {
            if (recurse && !DeleteTree(find.CurrentPath, true, pattern, true, walk, &find.Stat)) {
                ok = false;
                saved = errno;
            }
            continue;
        }
        // Relative to the open folder, so the entry deleted is the one just listed.
        if (unlinkat(dirfd(find.Dir), find.Entry->d_name, 0) != 0) {
            ok = false;
            saved = errno;
        }
    }
    if (ok && removeFolder) {
        XStr path(folder.p);
        XPath::RemoveTrailingSlashes(path);
        if (!path.IsEmpty()) rmdir(Native(path).c_str());
    }
    if (!ok) errno = saved;
    return ok;
}

// True when `path`, or a folder that holds it, is the folder `id`. Every existing prefix of
// the path is asked, so links and ".." are resolved as the kernel would.
bool IsAtOrBelow(const XStr& path, const FolderId& id) {
    std::string native = Native(path);
    if (native.empty()) return false;
    if (native[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        native = std::string(cwd) + "/" + native;
    }
    for (;;) {
        struct stat st;
        if (stat(native.c_str(), &st) == 0 && FolderId{st.st_dev, st.st_ino} == id) return true;
        while (native.size() > 1 && native.back() == '/') native.pop_back();
        size_t slash = native.rfind('/');
        if (slash == std::string::npos || native.size() <= 1) return false;
        native.resize(slash == 0 ? 1 : slash);
    }
}

// Prepares a copy or a move of a tree: the target must not lie inside the source, where the
// walk would meet its own output again; then the target folder is made and remembered.
bool BeginTreeTransfer(const XStr& from, const XStr& to, TreeWalk& walk) {
    struct stat source;
    if (stat(Native(from).c_str(), &source) != 0) return false;
    if (!S_ISDIR(source.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (IsAtOrBelow(to, FolderId{source.st_dev, source.st_ino})) {
        errno = EINVAL;
        return false;
    }
    if (!XPath::CreateFolder(to)) return false;
    struct stat target;
    if (stat(Native(to).c_str(), &target) != 0) return false;
    walk.hasTarget = true;
    walk.target = FolderId{target.st_dev, target.st_ino};
    return true;
}

// Makes a folder of the target tree. One that is there already must be a real folder: a
// link there (left in an earlier copy, or planted) would carry the copy somewhere else.
bool MakeTargetFolder(const XStr& path) {
    if (!XPath::CreateFolder(path)) return false;
    struct stat st;
    if (lstat(Native(path).c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void ReportPassedOver(const XStr& path) {
    AppLog::WriteNotice(("XPath: passing over '" + Native(path) + "': neither a file, a folder nor a link\n").c_str());
}

bool CopyTree(const XStr& from, const XStr& to, TreeWalk& walk, const struct stat* expected) {
    if (expected && !MakeTargetFolder(to)) return false;
    XFindFile find(L"*.*", from.p);
    find.SetNoFollow(true);
    if (!EnterFolder(find, walk, expected)) return false;
    LeaveFolder leave(walk);

    while (find.FindNext()) {
        XStr target = XPath::Join(to, find.Name.p);
        bool ok = true;
        if (find.IsFolder()) {
            ok = CopyTree(find.CurrentPath, target, walk, &find.Stat);
        } else if (find.IsLink()) {
            ok = CopyLink(Native(find.CurrentPath), Native(target), false);
        } else if (S_ISREG(find.Stat.st_mode)) {
            ok = XPath::CopyFile(find.CurrentPath, target, false);
        } else {
            // FIFOs, sockets and devices hold no data to copy; opening a FIFO to read it
            // would wait for a writer forever.
            ReportPassedOver(find.CurrentPath);
        }
        if (!ok) return false;
    }
    return true;
}

bool MoveTree(const XStr& from, const XStr& to, TreeWalk& walk, const struct stat* expected) {
    if (expected && !MakeTargetFolder(to)) return false;
    XFindFile find(L"*.*", from.p);
    find.SetNoFollow(true);
    if (!EnterFolder(find, walk, expected)) return false;
    {
        LeaveFolder leave(walk);
        while (find.FindNext()) {
            XStr target = XPath::Join(to, find.Name.p);
            bool ok = find.IsFolder() ? MoveTree(find.CurrentPath, target, walk, &find.Stat)
                                      : XPath::MoveFileNoReplace(find.CurrentPath, target);
            if (!ok) return false;
        }
    }
    rmdir(Native(from).c_str());
    return true;
}

// Moves across volumes: the source goes only once its copy is complete.
bool MoveByCopy(const XStr& from, const XStr& to, bool failIfExists) {
    std::string source = Native(from);
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) return false;
    bool copied;
    if (S_ISLNK(st.st_mode)) {
        copied = CopyLink(source, Native(to), failIfExists);
    } else if (S_ISDIR(st.st_mode)) {
        errno = EXDEV;
        copied = false;
    } else if (failIfExists) {
        copied = XPath::CopyFile(from, to, true);
    } else {
        // The copy goes beside the target first and is renamed over it: a copy that fails
        // part way (a full disk) then leaves the file that was there as it was, and no
        // reader of the target ever sees half of the new one.
        XStr part = to + L".part-" + XTempFile::UniqueToken();
        copied = XPath::CopyFile(from, part, true);
        if (copied && rename(Native(part).c_str(), Native(to).c_str()) != 0) {
            int saved = errno;
            remove(Native(part).c_str());
            errno = saved;
            copied = false;
        }
    }
    return copied && remove(source.c_str()) == 0;
}

bool IsMountRoot(const std::string& path, const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        if (path == root) return true;
    }
    return false;
}

bool IsBelowMountRoot(const std::string& path, const std::vector<std::string>& roots) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    return IsMountRoot(path.substr(0, slash), roots);
}

template <class Value>
Value WithFindFile(const XStr& path, bool* failed, Value (*read)(const XFindFile&)) {
    if (failed) *failed = true;
    if (path.IsEmpty()) return Value();
    XFindFile find = XFindFile::XFindFileForPath(path);
    if (!find.FindNext()) return Value();
    if (failed) *failed = false;
    return read(find);
}

}  // namespace

// --- queries by path ---

bool XPath::Exists(const XStr& path, bool* isFolder) {
    if (isFolder) *isFolder = false;
    if (path.IsEmpty()) return false;
    XFindFile find = XFindFile::XFindFileForPath(path);
    if (!find.FindNext()) return false;
    if (isFolder) *isFolder = find.IsFolder();
    return true;
}

bool XPath::IsFolder(const XStr& path, bool* failed) {
    return WithFindFile<bool>(path, failed, [](const XFindFile& f) { return f.IsFolder(); });
}

int64_t XPath::GetFileSize(const XStr& path, bool* failed) {
    // A path without wildcards names one entry: asked for directly, as the search would
    // (a sync asks this for every file it stores).
    if (!path.IsEmpty() && !XPath::HasWildcards(XPath::GetFileName(path))) {
        if (failed) *failed = true;
        const std::string native = XNativePath::Encode(path.p);
        struct stat st {};
        if (native.empty() || ::stat(native.c_str(), &st) != 0) return 0;
        if (failed) *failed = false;
        return static_cast<int64_t>(st.st_size);
    }
    return WithFindFile<int64_t>(path, failed, [](const XFindFile& f) { return f.GetSize(); });
}

uint64_t XPath::GetCreationTime(const XStr& path, bool* failed) {
    return WithFindFile<uint64_t>(path, failed, [](const XFindFile& f) {
        struct statx stx;
        std::string native = Native(f.CurrentPath);
        if (statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
            return XFile::FileTimeFromUnix(stx.stx_btime.tv_sec);
        return XFindFile::CreationTimeFromStat(f.Stat);
    });
}

uint64_t XPath::GetAccessTime(const XStr& path, bool* failed) {
    return WithFindFile<uint64_t>(path, failed, [](const XFindFile& f) { return XFindFile::AccessTimeFromStat(f.Stat); });
}

uint64_t XPath::GetModifiedTime(const XStr& path, bool* failed) {
    return WithFindFile<uint64_t>(path, failed,
                                  [](const XFindFile& f) { return XFindFile::ModifiedTimeFromStat(f.Stat); });
}

// --- changing the file system ---

bool XPath::CreateFolder(const XStr& path, unsigned mode) {
    if (path.IsEmpty()) return false;
    std::string native = Native(path);

    // Components between slashes; empty ones (doubled or trailing slashes) say nothing.
    std::vector<std::string> components;
    for (size_t at = 0; at < native.size();) {
        size_t slash = native.find('/', at);
        if (slash == std::string::npos) slash = native.size();
        if (slash > at) components.push_back(native.substr(at, slash - at));
        at = slash + 1;
    }
    if (components.empty()) return native[0] == '/';

    std::vector<std::string> roots = platform::VolumeInfo::MountRoots();
    std::string sofar = native[0] == '/' ? "/" : "";
    for (const std::string& component : components) {
        sofar += component;
        if (IsMountRoot(sofar, roots)) {
            // Owned by the system or the desktop; taken as there.
        } else if (IsBelowMountRoot(sofar, roots)) {
            // A mount point: creating it would put the files on the system disk, where they
            // would vanish under the medium once it is mounted.
            if (access(sofar.c_str(), R_OK) != 0) return false;
        } else if (mkdir(sofar.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return false;
        }
        sofar += '/';
    }
    return true;
}

bool XPath::CopyFile(const XStr& from, const XStr& to, bool failIfExists) {
    std::string source = Native(from);
    std::string target = Native(to);
    // Non-blocking, so that a FIFO met here cannot hold the call; it is refused below.
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0) {
        CloseKeepingErrno(in);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(in);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Copying a file onto itself would truncate it before a byte was read.
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
        close(in);
        errno = failIfExists ? EEXIST : EINVAL;
        return false;
    }

    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC);
    int out = open(target.c_str(), flags, 0600);
    if (out < 0 && errno == ELOOP && !failIfExists) {
        // The target is a symbolic link: it is replaced by the copy, never written through.
        if (unlink(target.c_str()) == 0) out = open(target.c_str(), flags | O_EXCL, 0600);
    }
    if (out < 0) {
        CloseKeepingErrno(in);
        return false;
    }

    bool ok = CopyData(in, out);
    int saved = errno;
    if (ok) CopyMetadata(in, out, st);
    close(in);
    // Network file systems report late write errors at close.
    if (close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        // A partial copy would pass for the file later.
        unlink(target.c_str());
        errno = saved;
    }
    return ok;
}

bool XPath::MoveFile(const XStr& from, const XStr& to) {
    if (rename(Native(from).c_str(), Native(to).c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    return MoveByCopy(from, to, false);
}

bool XPath::MoveFileNoReplace(const XStr& from, const XStr& to) {
    std::string source = Native(from);
    std::string target = Native(to);
    // One step, so that nothing can appear at the target between a check and the rename.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EXDEV) return MoveByCopy(from, to, true);
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace rename (some network and FUSE ones).
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return MoveFile(from, to);
}

bool XPath::MoveFileEx(const XStr& from, const XStr& to, bool replace) {
    return replace ? MoveFile(from, to) : MoveFileNoReplace(from, to);
}

bool XPath::DeleteFile(const XStr& path) {
    return remove(Native(path).c_str()) == 0;
}

bool XPath::RemoveFolder(const XStr& path) {
    return rmdir(Native(path).c_str()) == 0;
}

bool XPath::DeleteFiles(const XStr& folder, bool removeFolder, const wchar_t* pattern, bool recurse) {
    // Never a walk of "/" or of the current folder by accident.
    if (folder.Length() < 3) {
        errno = EINVAL;
        return false;
    }
    TreeWalk walk;
    return DeleteTree(folder, removeFolder, pattern && *pattern ? pattern : L"*.*", recurse, walk, nullptr);
}

bool XPath::CopyFolder(const XStr& from, const XStr& to) {
    TreeWalk walk;
    if (!BeginTreeTransfer(from, to, walk)) return false;
    return CopyTree(from, to, walk, nullptr);
}

bool XPath::MoveFolder(const XStr& from, const XStr& to) {
    TreeWalk walk;
    if (!BeginTreeTransfer(from, to, walk)) return false;
    return MoveTree(from, to, walk, nullptr);
}

bool XPath::GetTimes(const XStr& path, struct timespec times[2]) {
    struct stat st;
    if (stat(Native(path).c_str(), &st) != 0) return false;
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    return true;
}

bool XPath::SetTimes(const XStr& path, const struct timespec times[2]) {
    return utimensat(AT_FDCWD, Native(path).c_str(), times, 0) == 0;
}

bool XPath::CopyTimes(const XStr& from, const XStr& to) {
    struct timespec times[2];
    return GetTimes(from, times) && SetTimes(to, times);
}

// --- error texts ---

XStr XPath::ErrnoText(int error) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof buffer);
    XStr result(text ? text : "", false);
    if (!result.IsEmpty()) result.AppendChar(L' ');
    char number[32];
    snprintf(number, sizeof number, "(errno:%i)", error);
    result.Append(XStr(number, false).p);
    return result;
}

XStr XPath::ErrnoText() {
    return ErrnoText(errno);
}

XStr XPath::OpenErrorText(const wchar_t* name) {
    int error = errno;
    if (!name || !*name) return XStr(L"No file specified!");
    XStr text(L"Error opening file '");
    text.Append(name);
    text.Append(L"', check no other program has it open.");
    XStr reason = ErrnoText(error);
    if (!reason.IsEmpty()) {
        text.AppendChar(L' ');
        text.Append(reason.p);
    }
    return text;
}
