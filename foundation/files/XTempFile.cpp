#include "foundation/files/XTempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/settings/AppLog.h"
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
    DIR* dir = ::opendir(native.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t owner = OwnerOfName(name);
        // A process that still runs (or one of another user's, EPERM) keeps its files.
        if (owner == 0 || owner == getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(native + name);
    }
    ::closedir(dir);
    for (const std::string& path : stale) {
        struct stat st;
        // Only regular files: a folder or a link by such a name is none of ours to remove.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    }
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
        if (CreateNewFile(name)) {
            Path = name;
            return true;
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
    if (Path.IsEmpty()) return;
    remove(XNativePath::Encode(Path.p).c_str());
    Path = L"";
}

void XTempFile::Attach(const XStr& path) {
    Delete();
    Path = path;
}
