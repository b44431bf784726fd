#include "foundation/settings/AppLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/files/XFile.h"
#include "foundation/os/XLockGuard.h"
#include "foundation/os/XMutex.h"
#include "foundation/text/XNativePath.h"
#include "foundation/files/XPath.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"
#include "foundation/files/XTempFile.h"
#include "platform/OSVersion.h"

namespace {

constexpr const wchar_t* kLogName = L"AppLog.txt";
constexpr const wchar_t* kPreviousLogName = L"AppLog-previous.txt";
constexpr const wchar_t* kNamedLogFolder = L"Kavora";
constexpr unsigned char kUTF8BOM[3] = {0xEF, 0xBB, 0xBF};

// Lives for the whole process and is never destroyed, so that code running during static
// destruction (or in other threads at exit) can still log without touching a dead mutex.
struct LogState {
    XMutex lock;  // recursive
    XFile file;
    bool opened = false;
};

LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

void OpenLog(LogState& state) {
    XStr folder = XPath::GetProgramDataFolder();
    // Until start-up names the program data folder there is nowhere to put the log: a
    // relative name would plant (and rotate) an "AppLog.txt" in whatever folder the
    // process happens to run in. Such early texts are dropped.
    if (folder.IsEmpty()) return;
    state.opened = true;
    XStr path = XPath::Join(folder, kLogName);
    XPath::MoveFile(path, XPath::Join(folder, kPreviousLogName));
    if (!state.file.Open(path.p, XFile::kWrite, XFile::kCreateAlways, false, true)) return;
    state.file.Write(kUTF8BOM, sizeof kUTF8BOM);
}

// Appends to the open log; false when it is not open or a write failed.
bool AppendToLog(LogState& state, const char* bytes, size_t length) {
    if (state.file.Fd < 0 || !bytes) return false;
    // One write call per text where possible, so that the text stays whole even for
    // readers that look at the file while it grows.
    while (length > 0) {
        uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        if (!state.file.Write(bytes, piece)) return false;
        bytes += piece;
        length -= piece;
    }
    return true;
}

}  // namespace

void AppLog::WriteUTF8(const char* text) {
    if (text) WriteUTF8(text, std::strlen(text));
}

void AppLog::WriteUTF8(const char* bytes, size_t length) {
    LogState& state = State();
    XLockGuard hold(state.lock);
    if (!state.opened) OpenLog(state);
    AppendToLog(state, bytes, length);
}

void AppLog::WriteW(const wchar_t* text) {
    if (!text) return;
    XStr copy(text);
    const char* utf8 = copy.GetUTF8();
    WriteUTF8(utf8, std::strlen(utf8));
}

void AppLog::WriteNotice(const char* text) {
    if (!text) return;
    // Notices are written on the way out of failed operations, whose callers still look
    // at errno.
    struct KeepErrno {
        int saved = errno;
        ~KeepErrno() { errno = saved; }
    } keep;
    const size_t length = std::strlen(text);
    {
        LogState& state = State();
        XLockGuard hold(state.lock);
        if (!state.opened) OpenLog(state);
        // A log that cannot take the line (a full disk) is no reason to lose it.
        if (AppendToLog(state, text, length)) return;
    }
    // Outside the log's lock: a standard error that blocks (a pipe nobody drains) must not
    // stop every other thread's log lines. One write keeps a line whole on a pipe.
    const char* rest = text;
    size_t left = length;
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, rest, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest += n;
        left -= static_cast<size_t>(n);
    }
}

void AppLog::WriteList(const XStrList& list) {
    LogState& state = State();
    // The list goes in as one block, as it was meant to be read.
    XLockGuard hold(state.lock);
    for (int64_t i = 0; i < list.Count(); ++i) WriteF(L"%s\n", list.GetText(i));
}

void AppLog::startup(const wchar_t* name, const wchar_t* version) {
    WriteF(L"%s starting up, PID: %u\n", name ? name : L"", static_cast<unsigned>(XSys::GetProcessId()));
    WriteF(L"Version: %s\n", version ? version : L"");
    XStr tempFolder;
    {
        // Made only to see where this process's temporary files go (a scope of the
        // converter, $TMPDIR, or the private folder); deleted again at once.
        XTempFile probe("AppLog", ".tmp");
        if (!probe.Path.IsEmpty()) tempFolder = XPath::GetFolder(probe.Path);
    }
    WriteF(L"Temp path: %s\n", tempFolder);
    WriteF(L"OS: %s\n", XStr::FromUTF8(platform::OSVersion::Describe().c_str()));
    WriteF(L"CPU: %s\n", XStr::FromUTF8(platform::OSVersion::Machine().c_str()));
}

int AppLog::OpenNamedLog(const char* name) {
    LogState& state = State();
    XLockGuard hold(state.lock);
    XStr base = XPath::GetAppDataSubfolder(kNamedLogFolder);
    base += XStr::FromAnsi(name ? name : "");
    XStr path = base + L".txt";
    if (XPath::Exists(path)) XPath::MoveFile(path, base + L"-prev.txt");
    return open(XNativePath::Encode(path.p).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

XStr AppLog::GetPath() {
    LogState& state = State();
    XLockGuard hold(state.lock);
    return state.file.Fd >= 0 ? XStr(state.file.Path.p) : XStr();
}
