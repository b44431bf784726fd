#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

// A private temporary folder for the work of one stretch of code. While the scope is open,
// every temporary name of this process and of the child processes it starts lands inside
// its folder (they find it through the environment variable "XTempFolderScope_Location");
// closing the scope deletes the folder with whatever is left in it.
//
// A scope claims its folder with an exclusive flock on "XTempFolderLock" inside it, held
// for the scope's lifetime; a second process asking for the same name therefore moves on to
// the next candidate. The environment is process-wide: open and close a scope on one thread,
// around the work that starts child processes.
class XTempFolderScope {
public:
    static constexpr const char* kVariable = "XTempFolderScope_Location";
    static constexpr const char* kLockFileName = "XTempFolderLock";

    XStr Previous;       // the variable's value before, empty when it was unset
    XStr Folder;         // the scope's folder
    int32_t LockFd = -1; // -1: the scope is inactive

    // With the variable already set and force false the scope stays inactive and the outer
    // scope remains in effect. The name (wide text) names the folder "<name>-temp"; without
    // one it is "XTempFolder-<n>".
    explicit XTempFolderScope(const wchar_t* name = nullptr, bool force = false);
    ~XTempFolderScope();
    XTempFolderScope(const XTempFolderScope&) = delete;
    XTempFolderScope& operator=(const XTempFolderScope&) = delete;

    bool IsActive() const { return LockFd >= 0; }
};
