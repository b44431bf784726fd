#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

// Notices that one file changed by comparing its modification time (whole seconds) with
// the one seen last; a file that is missing counts as time 0.
class XFileChangeCheck {
public:
    XStr Path;
    uint64_t ModifiedTime = 0;

    XFileChangeCheck(const wchar_t* path, bool forceChange);

    // Remembers the file's current time, or 0 with forceChange, so that the next check
    // reports an existing file as changed.
    void Set(const wchar_t* path, bool forceChange);
    // True when the time differs from the one remembered, which it then remembers.
    bool HasChanged();
};
