// XSys: the running program's own path, folder, arguments and resource files.
#include "foundation/os/XSys.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"
#include "platform/ProgramPath.h"

namespace {

// True for folders as well as files. stat follows symbolic links, so a dangling link counts as
// absent, as does a path that cannot be reached.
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
    // Drops "." components at the end, so "/opt/app/./" becomes "/opt/app/"; otherwise the parent
    // taken in GetResourcePath would be the same folder again.
    while (folder.EndsWith(L"/./")) {
        XPath::RemoveTrailingSlashes(folder);
        folder = XPath::GetFolder(folder);
    }
    return folder;
}

XStr XSys::GetArguments() {
    // /proc/self/cmdline holds the arguments back to back, each ended by a zero byte.
    XStrList arguments;
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string bytes;
        char chunk[4096];
        // Reads until end of file because files under /proc report no usable size beforehand.
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(chunk, static_cast<size_t>(n));
        }
        close(fd);
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\0', start);
            // A last piece without its zero byte runs to the end of the data. Two zero bytes in a
            // row yield an empty argument, which keeps its place in the list.
            if (end == std::string::npos) end = bytes.size();
            arguments.Add(XNativePath::Decode(bytes.data() + start, end - start).p);
            start = end + 1;
        }
    }
    return arguments.JoinQuoted();
}

XStr XSys::GetCommandLineTail() {
    XStr line = GetArguments();
    XStr tail;
    int cut = 0;
    // A quoted program path ends at its closing quote, so spaces inside it do not split it; the
    // search starts past the opening quote.
    if (line.Length() > 0 && line.p[0] == L'"') cut = line.FindChar(L'"', 2);
    else cut = line.FindChar(L' ', 2);
    tail = cut != 0 ? line.Mid(cut + 1) : line;
    tail.TrimLeft();
    tail.TrimRight();
    return tail;
}

XStr XSys::GetResourcePath(const wchar_t* fileName) {
    XStr folder = GetExecutableFolder();
    XStr beside = XPath::Join(folder, fileName);
    if (Exists(beside)) return beside;
    XStr parent = folder;
    XPath::GetParentFolder(parent, true);
    XStr resources = XPath::Join(parent, L"Resources");
    // Tests the folder, not the file in it, so the returned path may name a file that does not
    // exist.
    if (Exists(resources)) return XPath::Join(resources, fileName);
    return beside;
}
