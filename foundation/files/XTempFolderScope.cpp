#include "foundation/files/XTempFolderScope.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/settings/AppLog.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"

namespace {

// Candidates held by other live processes are skipped; this bounds the search.
constexpr int kMaxCandidates = 1000;

// Takes the candidate folder when it is a real folder of ours and its lock is free.
// Returns the locked descriptor, or -1.
int ClaimFolder(const std::string& folder) {
    // The folder may be there already: left by an ended owner, or someone else's. Only a
    // real folder (not a link) that we own is used, as it is deleted with its contents later.
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return -1;

    std::string lockPath = folder + "/" + XTempFolderScope::kLockFileName;
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    // An owner that was just closing its scope may have deleted the lock file after we opened
    // it; a lock on a file no longer in the folder would guard nothing.
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) != 0 || lstat(lockPath.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

XTempFolderScope::XTempFolderScope(const wchar_t* name, bool force) {
    const char* current = getenv(kVariable);
    if (current && *current) {
        if (!force) return;
        Previous = XNativePath::Decode(current);
    }

    XStr base = XTempFile::GetFolder();
    if (base.IsEmpty()) {
        Previous = L"";
        return;
    }
    // The name becomes one folder name; a '/' in it would reach into other folders.
    XStr safeName(name ? name : L"");
    XPath::ReplaceSlashes(safeName, L'-');

    for (int i = 0; i < kMaxCandidates; ++i) {
        XStr candidate(base.p);
        char number[16];
        if (name) {
            candidate.Append(safeName.p);
            candidate.Append(L"-temp");
            if (i != 0) {
                snprintf(number, sizeof number, "-%i", i);
                candidate.Append(XStr::FromASCII(number).p);
            }
        } else {
            snprintf(number, sizeof number, "%i", i);
            candidate.Append(L"XTempFolder-");
            candidate.Append(XStr::FromASCII(number).p);
        }
        std::string native = XNativePath::Encode(candidate.p);
        if (mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) break;
        int fd = ClaimFolder(native);
        if (fd < 0) continue;

        Folder = candidate;
        LockFd = fd;
        setenv(kVariable, native.c_str(), 1);
        return;
    }
    AppLog::WriteNotice(("XTempFolderScope: no private temporary folder could be claimed in '" +
                         XNativePath::Encode(base.p) + "'\n")
                            .c_str());
    Previous = L"";
}

XTempFolderScope::~XTempFolderScope() {
    if (LockFd < 0) return;
    if (Previous.IsEmpty()) {
        unsetenv(kVariable);
    } else {
        setenv(kVariable, XNativePath::Encode(Previous.p).c_str(), 1);
    }
    XPath::DeleteFiles(Folder, true, L"*.*", true);
    close(LockFd);
    LockFd = -1;
}
