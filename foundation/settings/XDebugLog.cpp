/*
 * Opens a debug file for each log object, but only while the environment variable exists. The
 * constructor asks IsEnabled first, so a disabled log uses up no number from nameCounter.
 */
#include "foundation/settings/XDebugLog.h"

#include <stdlib.h>

#include <atomic>

#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"

namespace {

constexpr const char* kDebugVariable = "KAVORA_DEBUG";

std::atomic<uint32_t> nameCounter{0};

}  // namespace

XDebugLog::XDebugLog() {
    if (IsEnabled()) Open(MakeFileName().p, kWrite, kOpenAlways, false, true);
}

void XDebugLog::SetEnabled(bool on) {
    if (on)
        setenv(kDebugVariable, "1", 0);
    else
        unsetenv(kDebugVariable);
}

bool XDebugLog::IsEnabled() {
    return getenv(kDebugVariable) != nullptr;
}

XStr XDebugLog::MakeFileName() {
    // Process 42 gets KVDebug-42.txt for n = 0, then KVDebug-42+1.txt for n = 1.
    uint32_t n = nameCounter.fetch_add(1);
    unsigned pid = static_cast<unsigned>(XSys::GetProcessId());
    XStr documents = XPath::GetDocumentsFolder();
    if (n == 0) return XStr::PrintFStatic(L"%s/KVDebug-%u.txt", documents, pid);
    return XStr::PrintFStatic(L"%s/KVDebug-%u+%u.txt", documents, pid, n);
}
