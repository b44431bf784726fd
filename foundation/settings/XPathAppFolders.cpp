#include <stdlib.h>

#include <mutex>

#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XProcess.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XTempFile.h"
#include "platform/UserFolders.h"

namespace {

// Set once at start-up and read from every thread afterwards.
std::mutex& ProgramDataLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

XStr& ProgramDataFolder() {
    static XStr* folder = new XStr;
    return *folder;
}

XStr WithTrailingSlash(XStr path) {
    XPath::AddTrailingSlash(path);
    return path;
}

XStr FromNative(const std::string& path) {
    return XNativePath::Decode(path.c_str());
}

// A user directory, or "~/" + fallbackName when the home folder is unknown (the tilde
// then stays, as ExpandTilde cannot replace it).
XStr UserDirectory(const char* key, const wchar_t* fallbackName) {
    std::string dir = platform::UserFolders::UserDir(key);
    if (!dir.empty()) return FromNative(dir);
    XStr path(L"~/");
    path.Append(fallbackName);
    return path;
}

}  // namespace

XStr XPath::GetAppDataFolder() {
    const char* overrideFolder = getenv("_APPDATA_OVERRIDE");
    // An empty value would put the profile at the root of the file system.
    if (overrideFolder && overrideFolder[0]) return WithTrailingSlash(XNativePath::Decode(overrideFolder));
    return WithTrailingSlash(GetSpecialFolder(kSpecialLibrary));
}

XStr XPath::GetAppDataSubfolder(const wchar_t* name) {
    XStr folder = GetAppDataFolder();
    Append(folder, name ? name : L"");
    return WithTrailingSlash(folder);
}

bool XPath::SetProgramDataFolder(const wchar_t* name) {
    XStr folder = GetAppDataSubfolder(name);
    {
        std::lock_guard<std::mutex> hold(ProgramDataLock());
        ProgramDataFolder() = folder;
    }
    // The profile holds the settings and the sync bookkeeping: private to the user.
    if (!IsFolder(folder)) CreateFolder(folder, 0700);
    return IsFolder(folder);
}

XStr XPath::GetProgramDataFolder() {
    std::lock_guard<std::mutex> hold(ProgramDataLock());
    return ProgramDataFolder();
}

XStr XPath::GetProgramDataFile(const wchar_t* name) {
    XStr path = GetProgramDataFolder();
    Append(path, name ? name : L"");
    return path;
}

XStr XPath::GetSpecialFolder(int kind, const wchar_t* fallback) {
    XStr path;
    switch (kind) {
    case kSpecialTemp:
        path = XTempFile::GetFolder();
        break;
    case kSpecialHome:
        path = L"~";
        break;
    case kSpecialMusic:
        path = UserDirectory("MUSIC", L"Music");
        break;
    case kSpecialMovies:
        path = UserDirectory("VIDEOS", L"Videos");
        break;
    case kSpecialPictures:
        path = UserDirectory("PICTURES", L"Pictures");
        break;
    case kSpecialLibrary: {
        std::string dataHome = platform::UserFolders::DataHome();
        path = dataHome.empty() ? XStr(L"~/.local/share") : FromNative(dataHome);
        break;
    }
    default:
        path = fallback ? fallback : L"";
        break;
    }
    ExpandTilde(path);
    return path;
}

XStr XPath::GetDocumentsFolder() {
    XStr path = UserDirectory("DOCUMENTS", L"Documents");
    ExpandTilde(path);
    return path;
}

bool XPath::RunCommandAsync(const wchar_t* program, const wchar_t* arguments, bool wait) {
    XStrList args;
    args.SetCommandLine(program, arguments);
    XProcess child;
    // No pipes: nobody would read them, and a child writing into a full pipe would block
    // for ever while we wait for it.
    if (!child.SpawnWithPipes(args, 0)) return false;
    if (wait) {
        int exitCode = 0;
        child.WaitForExit(-1, &exitCode);
    } else {
        // Forgotten, not killed: the child runs on and is reaped when it ends.
        child.ClosePipes();
    }
    return true;
}
