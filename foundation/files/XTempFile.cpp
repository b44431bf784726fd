#include "foundation/files/XTempFile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "foundation/files/XFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFolderScope.h"

namespace {

std::atomic<uint32_t> gNameCounter{0};

// Names already taken are skipped; this many in a row means something other than chance
// (a folder filled by a runaway process), and the caller hears of it instead of a hang.
constexpr int kMaxAttempts = 10000;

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
    XStr folder = XNativePath::Decode(scope);
    XPath::AddTrailingSlash(folder);
    return folder;
}

XStr XTempFile::UniqueToken() {
    char token[32];
    snprintf(token, sizeof token, "%u-%u", static_cast<unsigned>(getpid()), gNameCounter.fetch_add(1));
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

bool XTempFile::Create(const char* prefix, const char* extension) {
    Delete();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        XStr name = MakeName(prefix, extension);
        if (name.IsEmpty()) {
            errno = ENOENT;
            return false;
        }
        XFile file(name.p, XFile::kRead | XFile::kWrite, XFile::kCreateNew, false, false);
        if (file.Fd >= 0) {
            file.Close();
            Path = name;
            return true;
        }
        // Only a name in use is worth another try; a folder that is missing, read-only or
        // full fails every name alike.
        if (errno != EEXIST && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
    errno = EEXIST;
    return false;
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
