#include "foundation/files/XFindFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/settings/AppLog.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"

namespace {

const wchar_t kEveryEntry[] = L"*.*";

// A name whose decoded form would not encode back to the same bytes could name another
// file when used as a path; such an entry is left out rather than risked. With the
// lossless decoding this cannot happen, but the check keeps that promise local.
void ReportSkippedName(const XStr& folder, const char* name) {
    std::string shown;
    for (const char* c = name; *c; ++c) {
        unsigned char b = static_cast<unsigned char>(*c);
        if (b >= 0x20 && b < 0x7F) {
            shown += *c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", b);
            shown += hex;
        }
    }
    std::string line = "XFindFile: passing over an entry of '";
    line += XNativePath::Encode(folder.p);
    line += "' whose name does not read back: ";
    line += shown;
    line += "\n";
    AppLog::WriteNotice(line.c_str());
}

}  // namespace

XFindFile::XFindFile(const wchar_t* pattern, const wchar_t* folder) {
    InitPattern(XStr(pattern ? pattern : L""), XStr(folder ? folder : L""));
}

XFindFile::XFindFile(const char* pattern, const char* folder) {
    InitPattern(XStr(pattern ? pattern : "", false), XStr(folder ? folder : "", false));
}

XFindFile::XFindFile(const XStr& pattern, const XStr& folder) {
    InitPattern(pattern, folder);
}

XFindFile::XFindFile(ForPath, const XStr& path) {
    XStr last = XPath::GetFileName(path);
    if (XPath::HasWildcards(last)) {
        XStr folder = path.Left(path.Length() - last.Length());
        InitPattern(last, folder);
    } else {
        Folder = path;
    }
}

XFindFile XFindFile::XFindFileForPath(const wchar_t* path) {
    return XFindFile(ForPath{}, XStr(path ? path : L""));
}

XFindFile XFindFile::XFindFileForPath(const char* path) {
    return XFindFile(ForPath{}, XStr(path ? path : "", false));
}

XFindFile XFindFile::XFindFileForPath(const XStr& path) {
    return XFindFile(ForPath{}, path);
}

XFindFile::~XFindFile() {
    if (Dir) closedir(Dir);
}

void XFindFile::InitPattern(const XStr& pattern, const XStr& folder) {
    Pattern = pattern;
    Folder = folder;
    if (Folder.Length() > 1) XPath::RemoveTrailingSlashes(Folder);
    if (Folder.IsEmpty() && folder.Length() > 0) Folder = L"/";
}

bool XFindFile::OpenStream(bool followLink) {
    if (Dir) return true;
    if (StreamTried) return false;
    StreamTried = true;
    // An empty folder text is the current folder, as for a relative path.
    std::string folder = Folder.IsEmpty() ? std::string(".") : XNativePath::Encode(Folder.p);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd = open(folder.c_str(), flags);
    if (fd < 0) return false;
    if (fstat(fd, &FolderStat) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    Dir = fdopendir(fd);
    if (!Dir) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    return true;
}

bool XFindFile::FindNext() {
    if (Stopped) return false;
    if (Pattern.IsEmpty()) {
        CurrentPath = Folder;
        Name = XPath::GetFileName(Folder);
        std::string path = XNativePath::Encode(Folder.p);
        if (path.empty()) return false;
        return (NoFollow ? lstat(path.c_str(), &Stat) : stat(path.c_str(), &Stat)) == 0;
    }

    if (!Dir && !OpenStream(true)) return false;
    bool everyEntry = Pattern == kEveryEntry;
    for (;;) {
        errno = 0;
        Entry = readdir(Dir);
        if (!Entry) return false;
        const char* raw = Entry->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;

        XStr name = XNativePath::Decode(raw);
        if (XNativePath::Encode(name.p) != raw) {
            ReportSkippedName(Folder, raw);
            continue;
        }
        if (!everyEntry && !XPath::MatchWildcard(name.p, Pattern.p)) continue;

        // Asked relative to the open stream, so the answer is about this folder's entry even
        // if the folder's path has been renamed meanwhile.
        if (fstatat(dirfd(Dir), raw, &Stat, NoFollow ? AT_SYMLINK_NOFOLLOW : 0) != 0) continue;

        Name = name;
        // An empty folder is the current one: the entry's path is then its bare name, never
        // "/name", which would be another file.
        CurrentPath = Folder;
        if (!Folder.IsEmpty() && !(Folder == L"/")) CurrentPath.AppendChar(L'/');
        CurrentPath.Append(name.p);
        return true;
    }
}

uint64_t XFindFile::AccessTimeFromStat(const struct stat& st) {
    return XFile::FileTimeFromUnix(st.st_atime);
}

uint64_t XFindFile::ModifiedTimeFromStat(const struct stat& st) {
    return XFile::FileTimeFromUnix(st.st_mtime);
}

uint64_t XFindFile::CreationTimeFromStat(const struct stat& st) {
    return XFile::FileTimeFromUnix(st.st_ctime);
}
