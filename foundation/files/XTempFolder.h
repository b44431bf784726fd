#pragma once

#include "foundation/text/XStr.h"

// A temporary folder of its own, deleted with everything in it together with the object.
// Its name has the form of a temporary file's name and ends in ".tmp/".
class XTempFolder {
public:
    // The folder owned, with a trailing '/'; empty when nothing is owned.
    XStr Path;

    XTempFolder() = default;
    // Creates a folder at once; the prefix is Windows-1252.
    explicit XTempFolder(const char* prefix);
    ~XTempFolder();
    XTempFolder(const XTempFolder&) = delete;
    XTempFolder& operator=(const XTempFolder&) = delete;

    // Deletes the folder owned, then creates a new, empty one. False (owning nothing) when
    // none could be created.
    bool Create(const char* prefix);
    // Deletes the folder owned and everything in it (links inside are removed, never
    // followed).
    void Delete();
};
