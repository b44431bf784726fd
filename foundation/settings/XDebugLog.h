#pragma once

#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

// The debug log of codec tracing: switched on by the environment variable "KAVORA_DEBUG"
// (any value), which child processes inherit, and written to a file of its own per process
// in the user's Documents folder, where a user can find it and send it in.
class XDebugLog : public XFile {
public:
    // Opens MakeFileName() read-write when debug logging is on, keeping what an existing
    // file holds (positioned at its start); otherwise stays closed and creates nothing.
    XDebugLog();

    // On: sets "KAVORA_DEBUG" to "1" unless it already has a value; off: removes it.
    static void SetEnabled(bool on);
    static bool IsEnabled();
    // "<Documents>/KVDebug-<pid>.txt" for the first name of the process, then
    // "<Documents>/KVDebug-<pid>+<n>.txt" with n counting up.
    static XStr MakeFileName();
};
