// XSys: the running program's own path, folder and resource files.
#include "foundation/XSys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/XNativePath.h"
#include "foundation/XPath.h"
#include "foundation/XStr.h"
#include "platform/ProgramPath.h"

namespace {

bool Exists(const XStr& path) {
    struct stat st;
    return stat(XNativePath::Encode(path.p).c_str(), &st) == 0;
}

}  // namespace

XStr XSys::GetExecutablePath() {
    std::string error;
    return XNativePath::Decode(platform::ProgramPath::Executable(&error));
}

XStr XSys::GetExecutableFolder() {
    XStr folder = XPath::GetFolder(GetExecutablePath());
    // A path run as "/opt/x/./prog" gives "/opt/x/./"; without its last slash that is "/opt/x/.",
    // whose folder is "/opt/x/".
    while (folder.EndsWith(L"/./")) {
        XPath::RemoveTrailingSlashes(folder);
        folder = XPath::GetFolder(folder);
    }
    return folder;
}

// A file beside the executable wins over one in the Resources folder next to the executable's
// folder. There only the folder is tested, so the result may name a file that does not exist, as
// does the fallback beside the executable.
XStr XSys::GetResourcePath(const wchar_t* fileName) {
    XStr folder = GetExecutableFolder();
    XStr beside = XPath::Join(folder, fileName);
    if (Exists(beside)) return beside;
    XStr parent = folder;
    XPath::GetParentFolder(parent, true);
    XStr resources = XPath::Join(parent, L"Resources");
    if (Exists(resources)) return XPath::Join(resources, fileName);
    return beside;
}
