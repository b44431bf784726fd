#include "foundation/files/XTempFolder.h"

#include <errno.h>
#include <sys/stat.h>

#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"

namespace {

// As for temporary files: taken names are skipped, but not without end.
constexpr int kMaxAttempts = 10000;

}  // namespace

XTempFolder::XTempFolder(const char* prefix) {
    Create(prefix);
}

XTempFolder::~XTempFolder() {
    Delete();
}

bool XTempFolder::Create(const char* prefix) {
    Delete();
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        XStr name = XTempFile::MakeName(prefix, ".tmp");
        if (name.IsEmpty()) {
            errno = ENOENT;
            return false;
        }
        // Made here and now, never adopted: a folder that already carries the name belongs
        // to someone else, and ours is deleted with everything in it. Like the files, it
        // is for this user alone.
        if (mkdir(XNativePath::Encode(name.p).c_str(), 0700) == 0) {
            XPath::AddTrailingSlash(name);
            Path = name;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

void XTempFolder::Delete() {
    if (Path.IsEmpty()) return;
    XPath::DeleteFiles(Path, true, L"*.*", true);
    Path = L"";
}
