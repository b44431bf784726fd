#include "foundation/files/XTempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settings/AppLog.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFolderScope.h"

namespace {

std::atomic<uint32_t> gNameCounter{0};

// The process id for names, asked once per process: a run names a temporary file for
// every track it stores. A child made by fork asks again.
std::atomic<pid_t> gNamePid{0};

pid_t NamePid() {
    pid_t pid = gNamePid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag atFork;
        std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, [] { gNamePid.store(0); }); });
        pid = getpid();
        gNamePid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Names already taken are skipped; this many in a row means something other than chance
// (a folder filled by a runaway process), and the caller hears of it instead of a hang.
constexpr int kMaxAttempts = 10000;

// The scope folder comes from the environment, which whoever starts the process chooses,
// and it may have been swapped since it was made. Temporary files, locks and events are
// only put into a real folder (not a link to one) of this user that nobody else may
// write into; anything else could hand our files to another user or let them plant names.
bool IsTrustedScopeFolder(const char* value, std::string& why) {
    if (value[0] != '/') {
        why = "it is not an absolute path";
        return false;
    }
    std::string path(value);
    // With a trailing '/' lstat would follow a final link.
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        why = strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        why = "it is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        why = "it is not a folder";
    } else if (st.st_uid != geteuid()) {
        why = "it belongs to user id " + std::to_string(st.st_uid);
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "other users may write into it";
    } else {
        return true;
    }
    return false;
}

// Every temporary name asks for the folder; the refusal is logged once per value.
void ReportRefusedScope(const char* value, const std::string& why) {
    static std::mutex lock;
    static std::string lastReported;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (lastReported == value) return;
        lastReported = value;
    }
    AppLog::WriteNotice((std::string("XTempFile: the temporary folder scope '") + value + "' is not used (" + why +
                         "); temporary files go to the private temporary folder\n")
                            .c_str());
}

}  // namespace

XTempFile::XTempFile(const char* prefix, const char* extension) {
    Create(prefix, extension);
}

XTempFile::~XTempFile() {
    Delete();
}

XStr XTempFile::GetFolder() {
    const char* scope = getenv(XTempFolderScope::kVariable);
    // An empty value names no folder; taken as it stands it would become "/".
    if (!scope || !*scope) return XPath::GetTempFolder();
    std::string why;
    if (!IsTrustedScopeFolder(scope, why)) {
        ReportRefusedScope(scope, why);
        return XPath::GetTempFolder();
    }
    XStr folder = XNativePath::Decode(scope);
    XPath::AddTrailingSlash(folder);
    return folder;
}

XStr XTempFile::UniqueToken() {
    char token[32];
    snprintf(token, sizeof token, "%u-%u", static_cast<unsigned>(NamePid()), gNameCounter.fetch_add(1));
    return XStr::FromASCII(token);
}

XStr XTempFile::MakeName(const char* prefix, const char* extension) {
    XStr folder = GetFolder();
    if (folder.IsEmpty()) return XStr();
    XStr name(prefix ? prefix : "", false);
    name.Append(L"XTempFile-");
    name.Append(UniqueToken().p);
    name.Append(XStr(extension ? extension : ".tmp", false).p);
    XPath::Append(folder, name.p);
    return folder;
}

namespace {
// The process id in a temporary name: the digits after "XTempFile-" and before the next
// "-"; 0 when the name is none of ours.
pid_t OwnerOfName(const std::string& name) {
    static const char kMark[] = "XTempFile-";
    const size_t mark = name.find(kMark);
    if (mark == std::string::npos) return 0;
    size_t at = mark + sizeof kMark - 1;
    uint64_t pid = 0;
    const size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 10) pid = pid * 10 + (name[at++] - '0');
    if (at == start || at >= name.size() || name[at] != '-' || pid == 0 || pid > 0x7fffffff) return 0;
    return static_cast<pid_t>(pid);
}
}  // namespace

void XTempFile::RemoveLeftovers() {
    const XStr folder = GetFolder();
    if (folder.IsEmpty()) return;
    const std::string native = XNativePath::Encode(folder.p);
    const int folderFd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        ::close(folderFd);
        return;
    }
    std::vector<std::pair<std::string, pid_t>> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = OwnerOfName(name);
        if (owner != 0) candidates.emplace_back(name, owner);
    }
    ::closedir(dir);
    // A process that still runs (or one of another user's) keeps its files, and so does one
    // whose id only looks gone while it holds its lock; links and folders are not ours.
    for (const auto& [name, owner] : candidates) XFileRewrite::RemoveLeftover(folderFd, name.c_str(), owner);
    ::close(folderFd);
}

bool XTempFile::Create(const char* prefix, const char* extension) {
    Delete();
    // The first temporary file of a process clears what killed processes left, so that
    // an interrupted write leaves nothing behind once the program has run again.
    static std::once_flag leftoversRemoved;
    std::call_once(leftoversRemoved, [] { RemoveLeftovers(); });
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        XStr name = MakeName(prefix, extension);
        if (name.IsEmpty()) {
            errno = ENOENT;
            return false;
        }
        const std::string native = XNativePath::Encode(name.p);
        const int fd = open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Held until the file goes. A cleanup that took the file for a leftover between its
            // making and the lock (only one that cannot see this process) removed it under
            // its own lock: the name is then gone, and the next one is tried.
            int rc;
            do {
                rc = ::flock(fd, LOCK_SH);
            } while (rc < 0 && errno == EINTR);
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) == 0 && ::lstat(native.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                named.st_ino == opened.st_ino) {
                Path = name;
                LockFd = fd;
                return true;
            }
            close(fd);
            continue;
        }
        // Only a name in use is worth another try; a folder that is missing, read-only or
        // full fails every name alike.
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool XTempFile::CreateNewFile(const XStr& path) {
    // O_EXCL never opens what is already there, a link included, so a name planted ahead
    // of us fails instead of being written through; 0600 keeps the contents (audio being
    // converted, command files) to this user whatever the umask.
    const int fd = open(XNativePath::Encode(path.p).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void XTempFile::Delete() {
    if (!Path.IsEmpty()) remove(XNativePath::Encode(Path.p).c_str());
    Path = L"";
    // The lock goes after the name: a cleanup never finds the file unlocked while it is ours.
    if (LockFd >= 0) close(LockFd);
    LockFd = -1;
}

void XTempFile::Attach(const XStr& path) {
    Delete();
    Path = path;
}

void XTempFile::TakeOver(XTempFile& other) {
    if (&other == this) return;
    Delete();
    Path = other.Path;
    LockFd = other.LockFd;
    other.Path = L"";
    other.LockFd = -1;
}
