#include "foundation/files/XFolderPlace.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"

namespace {

struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Known = false;
    bool operator==(const FileIdentity& other) const {
        return Known && other.Known && Device == other.Device && Inode == other.Inode;
    }
};

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

// The identities of a path and of every folder above it, nearest first, up to "/". The
// longest part of the path that is there is resolved (links, "." and ".."), and the rest
// stays as written below it; empty when no part of it can be resolved.
std::vector<FileIdentity> ChainOf(const wchar_t* path) {
    std::string native = XNativePath::Encode(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) return {};
    std::string existing = native;
    std::string rest;
    std::string resolved;
    for (;;) {
        if (char* real = ::realpath(existing.c_str(), nullptr)) {
            resolved = real;
            ::free(real);
            break;
        }
        const size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || existing == "/") return {};
        rest = existing.substr(slash) + rest;
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
    if (resolved == "/" && !rest.empty()) resolved.clear();
    resolved += rest;
    std::vector<FileIdentity> chain;
    for (std::string at = resolved;;) {
        chain.push_back(IdentityOf(at));
        if (at == "/" || at.empty()) break;
        const size_t slash = at.find_last_of('/');
        if (slash == std::string::npos) break;
        at = slash == 0 ? std::string("/") : at.substr(0, slash);
    }
    return chain;
}

}  // namespace

XFolderPlace::Place XFolderPlace::Of(const wchar_t* folder, const wchar_t* other) {
    if (!folder || !other || !*folder || !*other) return Place::kApart;
    const std::vector<FileIdentity> mine = ChainOf(folder);
    const std::vector<FileIdentity> theirs = ChainOf(other);
    if (mine.empty() || theirs.empty() || !mine[0].Known || !theirs[0].Known) {
        // One of them is not there: what their texts say, and what the part that is there
        // says of the one that is.
        if (!mine.empty() && !theirs.empty() && theirs[0].Known)
            for (size_t i = 1; i < mine.size(); ++i)
                if (mine[i] == theirs[0]) return Place::kInside;
        if (!mine.empty() && !theirs.empty() && mine[0].Known)
            for (size_t i = 1; i < theirs.size(); ++i)
                if (theirs[i] == mine[0]) return Place::kHolds;
        XStr a(folder), b(other);
        XPath::RemoveTrailingSlashes(a);
        XPath::RemoveTrailingSlashes(b);
        if (a == b) return Place::kSame;
        if (XPath::IsInFolder(folder, other)) return Place::kInside;
        if (XPath::IsInFolder(other, folder)) return Place::kHolds;
        return Place::kApart;
    }
    if (mine[0] == theirs[0]) return Place::kSame;
    for (size_t i = 1; i < mine.size(); ++i)
        if (mine[i] == theirs[0]) return Place::kInside;
    for (size_t i = 1; i < theirs.size(); ++i)
        if (theirs[i] == mine[0]) return Place::kHolds;
    return Place::kApart;
}

bool XFolderPlace::SameFile(const wchar_t* first, const wchar_t* second) {
    if (!first || !second || !*first || !*second) return false;
    return IdentityOf(XNativePath::Encode(first)) == IdentityOf(XNativePath::Encode(second));
}
