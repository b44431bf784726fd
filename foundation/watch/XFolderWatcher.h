#pragma once

#include <memory>

#include "foundation/text/XStr.h"

// Watches one folder and everything below it on a thread of its own and raises a flag
// that the owner polls: "did anything change since I last asked?". Changes of a burst
// are gathered for about a second first.
class XFolderWatcher {
public:
    XStr Path;

    XFolderWatcher();
    // Stop.
    ~XFolderWatcher();
    XFolderWatcher(const XFolderWatcher&) = delete;
    XFolderWatcher& operator=(const XFolderWatcher&) = delete;

    // Stops a running watch, then watches path; the flag starts as initiallyChanged.
    // A folder that does not exist yet, or lies on a network file system, is checked by
    // looking every few seconds.
    void Start(const wchar_t* path, bool initiallyChanged);
    // Ends the watch and its thread and clears Path. Not from a thread of the watch.
    void Stop();
    // Whether something changed since the last call (or since Start); clears the flag.
    // False while not started.
    bool HasChanged();

private:
    struct Worker;
    std::unique_ptr<Worker> worker;
};
