/*
 * Set stores a baseline time that HasChanged compares and then moves, so one difference is
 * reported once.
 */
#include "foundation/watch/XFileChangeCheck.h"

#include "foundation/files/XPath.h"

XFileChangeCheck::XFileChangeCheck(const wchar_t* path, bool forceChange) {
    Set(path, forceChange);
}

void XFileChangeCheck::Set(const wchar_t* path, bool forceChange) {
    Path = path ? path : L"";
    ModifiedTime = forceChange ? 0 : XPath::GetModifiedTime(Path);
}

bool XFileChangeCheck::HasChanged() {
    uint64_t now = XPath::GetModifiedTime(Path);
    // Unequal rather than newer: an older file moved into place counts too, as does deletion (time
    // 0).
    if (now == ModifiedTime) return false;
    ModifiedTime = now;
    return true;
}
