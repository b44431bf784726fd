#include "foundation/files/XFileRewrite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/files/XFindFile.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"

namespace {
// Concurrent rewrites of one target in one process each need their own temporary name.
constexpr int kMaxTempAttempts = 100;
// XFile writes at most this much per call.
constexpr uint64_t kWriteChunk = 0x40000000u;

// A rewrite holds a lock on its temporary file while it is open, so a temporary that
// cannot be locked belongs to a rewrite under way (in this process or another) and is
// not stale: deleting it would make that rewrite's commit fail.
bool InUse(const XStr& path) {
    const std::string native = XNativePath::Encode(path.p);
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    const bool held = rc < 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
}  // namespace

XFileRewrite::~XFileRewrite() { Finish(); }

XStr XFileRewrite::MakeTempName(const wchar_t* target, int n) {
    XStr name(target ? target : L"");
    name += L".p";
    name += XStr2Number::Int_Str(XSys::GetProcessId());
    if (n != 0) {
        name += L".";
        name += XStr2Number::Int_Str(n);
    }
    name += L".rewrite.tmp";
    return name;
}

bool XFileRewrite::Begin(const wchar_t* target) {
    if (Pending) Discard();
    Target = target ? target : L"";
    for (int n = 0; n < kMaxTempAttempts; ++n) {
        const XStr temp = MakeTempName(Target.p, n);
        if (Open(temp.p, kRead | kWrite, kCreateNew, false, true)) {
            Pending = true;
            return true;
        }
    }
    return false;
}

bool XFileRewrite::BeginWithTemp(const wchar_t* target, const wchar_t* tempName) {
    if (Pending) Discard();
    Target = target ? target : L"";
    if (!Open(tempName, kRead | kWrite, kCreateAlways, false, true)) return false;
    Pending = true;
    return true;
}

bool XFileRewrite::DeleteTemp() {
    Pending = false;
    return XPath::DeleteFile(Path);
}

bool XFileRewrite::Commit() {
    if (!Pending) {
        errno = EBADF;
        return false;
    }
    // The data must be on the disk before the rename makes it the target: otherwise a
    // crash soon after could leave an empty file where the old contents were.
    bool ok = true;
    if (Fd >= 0) {
        int rc;
        do {
            rc = ::fdatasync(Fd);
        } while (rc < 0 && errno == EINTR);
        ok = rc == 0;
    }
    int err = errno;
    Close();
    if (ok) {
        ok = XPath::MoveFile(XStr(Path), Target);
        err = errno;
    }
    if (ok) {
        Pending = false;
        return true;
    }
    DeleteTemp();
    errno = err;
    return false;
}

bool XFileRewrite::Discard() {
    if (!Pending) return true;
    Close();
    const int err = errno;
    const bool deleted = DeleteTemp();
    if (deleted) errno = err;
    return deleted;
}

bool XFileRewrite::Finish() {
    if (!Pending) return true;
    if (!CommitOnFinish) return Discard();
    return Commit();
}

bool XFileRewrite::WriteFileAtomically(const wchar_t* target, const void* data, uint64_t count) {
    XFileRewrite rewrite;
    if (!rewrite.Begin(target)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const uint32_t chunk = static_cast<uint32_t>(count > kWriteChunk ? kWriteChunk : count);
        if (!bytes || !rewrite.Write(bytes, chunk, kFromCurrent)) {
            const int err = bytes ? errno : EINVAL;
            rewrite.Discard();
            errno = err;
            return false;
        }
        bytes += chunk;
        count -= chunk;
    }
    return rewrite.Finish();
}

bool XFileRewrite::WriteFileAtomically(const wchar_t* target, const XMemBuffer& buffer) {
    return WriteFileAtomically(target, buffer.data, buffer.used);
}

void XFileRewrite::CleanupStaleTemps(const wchar_t* folder) {
    XFindFile find(L"*.rewrite.tmp", folder);
    find.SetNoFollow(true);
    while (find.FindNext()) {
        if (!find.IsFolder() && !InUse(find.CurrentPath)) XPath::DeleteFile(find.CurrentPath);
    }
}
