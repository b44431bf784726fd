#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>

#include "foundation/text/XStr.h"

// Enumerates a folder in the find-first/find-next manner: every folder walk of the core
// goes through it.
//
// Pattern mode lists the entries of Folder whose names match Pattern ("*.*" lists every
// entry, also names without a dot); single-path mode (an empty pattern) looks at one path.
// "." and ".." never appear; entries come in the order the kernel gives.
//
// Names are decoded losslessly (XNativePath), so CurrentPath names the entry's file again
// even when its name is not valid UTF-8.
//
// By default Stat follows symbolic links and an entry whose link is broken is passed over.
// Walkers that change a tree (delete, copy, move) call SetNoFollow(true): Stat is then the
// entry itself (lstat), so a link shows as a link, broken links included, and a link to a
// folder is never mistaken for a folder to descend into.
class XFindFile {
public:
    XStr CurrentPath;  // Folder + '/' + Name
    XStr Name;         // the current entry's name
    XStr Folder;       // the folder listed, without a trailing '/' unless it is "/"; or the single path
    XStr Pattern;      // empty: single-path mode
    DIR* Dir = nullptr;
    dirent* Entry = nullptr;
    struct stat Stat {};
    // The listed folder itself, as seen through the open stream (valid after OpenStream).
    struct stat FolderStat {};

    XFindFile(const wchar_t* pattern, const wchar_t* folder);
    // Narrow texts are Windows-1252.
    XFindFile(const char* pattern, const char* folder);
    XFindFile(const XStr& pattern, const XStr& folder);
    ~XFindFile();
    XFindFile(const XFindFile&) = delete;
    XFindFile& operator=(const XFindFile&) = delete;

    // When the last component holds '*' or '?', it is the pattern and the rest the folder;
    // otherwise the path itself is looked at.
    static XFindFile XFindFileForPath(const wchar_t* path);
    static XFindFile XFindFileForPath(const char* path);
    static XFindFile XFindFileForPath(const XStr& path);

    void SetNoFollow(bool noFollow) { NoFollow = noFollow; }

    // Opens the folder stream (pattern mode); FindNext does this itself on its first call.
    // With followLink false a folder path that is a symbolic link is refused (ELOOP).
    bool OpenStream(bool followLink = true);

    bool FindNext();
    bool IsFolder() const { return S_ISDIR(Stat.st_mode); }
    bool IsLink() const { return S_ISLNK(Stat.st_mode); }
    int64_t GetSize() const { return static_cast<int64_t>(Stat.st_size); }

    void Stop() { Stopped = true; }
    bool StopAndFindNext() {
        Stop();
        return FindNext();
    }

    // File times: 100-ns ticks since 1601-01-01 UTC, whole seconds. struct stat carries no
    // birth time on Linux; the change time stands in for the creation time (XPath's
    // GetCreationTime asks statx for the real one).
    static uint64_t AccessTimeFromStat(const struct stat& st);
    static uint64_t ModifiedTimeFromStat(const struct stat& st);
    static uint64_t CreationTimeFromStat(const struct stat& st);

private:
    struct ForPath {};
    XFindFile(ForPath, const XStr& path);
    void InitPattern(const XStr& pattern, const XStr& folder);

    bool NoFollow = false;
    bool Stopped = false;
    bool StreamTried = false;
};
