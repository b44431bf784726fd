#pragma once

#include <cstdint>

#include "foundation/files/XFileName.h"
#include "foundation/text/XStr.h"

class XMemBuffer;
class XMemFile;

// The one file class of the core: an unbuffered POSIX descriptor with its path. Opening takes
// an advisory flock (shared unless asked otherwise), which is how processes that touch the
// same media file or settings file keep out of each other's way.
class XFile {
public:
    // Access bits.
    static constexpr int kRead = 1;
    static constexpr int kWrite = 2;  // any value holding this bit opens read-write

    // Disposition, low three bits.
    static constexpr uint32_t kCreateNew = 1;        // O_CREAT | O_EXCL
    static constexpr uint32_t kCreateAlways = 2;     // O_CREAT | O_TRUNC
    static constexpr uint32_t kOpenExisting = 3;
    static constexpr uint32_t kOpenAlways = 4;       // O_CREAT
    static constexpr uint32_t kTruncateExisting = 5; // O_TRUNC
    // Disposition flags.
    static constexpr uint32_t kNoLock = 0x80000000u;
    static constexpr uint32_t kWaitForLock = 0x40000000u;
    static constexpr uint32_t kKeepIfNotLocked = 0x20000000u;

    // `from` codes of Read and Write.
    static constexpr int kFromStart = 0;
    static constexpr int kFromEnd = 1;
    static constexpr int kFromCurrent = 2;

    XFileName Path;
    int32_t Fd = -1;
    bool ShowErrors = false;
    bool OwnsFd = false;
    // Every write goes to the end of the file, wherever the position stands (O_APPEND): set by
    // AppendOnly(), cleared when the descriptor closes or another one is attached.
    bool Appends = false;

    XFile();
    XFile(const wchar_t* name, int access, uint32_t disposition, bool showErrors = false, bool shared = true);
    XFile(const char* narrowName, int access, uint32_t disposition, bool showErrors = false, bool shared = true);
    explicit XFile(int fd);
    ~XFile();
    XFile(const XFile&) = delete;
    XFile& operator=(const XFile&) = delete;

    bool Open(const wchar_t* name, int access, uint32_t disposition, bool showErrors = false, bool shared = true);
    bool OpenAnsi(const char* narrowName, int access, uint32_t disposition, bool showErrors = false, bool shared = true);
    bool OpenRead(const wchar_t* name);
    bool OpenReadNoLock(const wchar_t* name);
    bool OpenUpdate(const wchar_t* name);
    bool OpenCreate(const wchar_t* name);
    bool OpenAlways(const wchar_t* name);
    // Retry every 100 ms for about a minute while another process holds an exclusive lock or
    // a network volume times out.
    bool OpenReadMedia(const wchar_t* name);
    bool OpenUpdateMedia(const wchar_t* name);

    void Close();
    void Attach(int fd);
    bool AttachDup(int fd);
    static bool DupHandle(int fd, int* newFd);
    bool Lock(bool exclusive, bool nonBlocking);
    // From now on every write of the open file lands at its end in one step, also after
    // another descriptor wrote to it or it was cut short. False when the flag cannot be set.
    bool AppendOnly();

    int32_t Read(void* buffer, uint32_t count, int from = kFromCurrent, bool* failed = nullptr);
    // Reads of files that failed on the calling thread so far (an I/O error, never the end
    // of a file). A reader that takes a short read for "nothing there" (a tag reader that
    // finds no tag) cannot tell the two apart; whoever must not mistake one for the other
    // compares the count before and after the work. Every read of a file by the core counts.
    static uint64_t ReadFailuresOnThread();
    static void NoteReadFailure();
    // Reads the file from the current position to its end through the system cache and
    // drops the data: the kernel hands the cached pages to the null device instead of
    // copying them into the process (a file that cannot be spliced is read through a scratch
    // buffer). False when a read fails or no file is open.
    bool ReadThrough();
    // True when every byte of the open regular file sits in the system cache, so that
    // reading it would wait for no disk. False when some part does not, or when the system
    // cannot tell (no file open, not a regular file, no way to ask).
    bool IsWhollyCached();
    // Brings the whole open regular file into the system cache as ReadThrough does, but
    // reads only the stretches (1 MiB each) the cache does not already hold whole, and
    // leaves the position where it was. Everything is read when the system cannot tell.
    // False when a read fails or the file is not an open regular file.
    bool ReadThroughUncached();
    bool Write(const void* data, uint32_t count, int from = kFromCurrent, int32_t* written = nullptr);
    bool Seek(int64_t offset, int origin);  // 0 SEEK_SET, 1 SEEK_END, 2 SEEK_CUR
    int64_t Tell();
    bool Truncate(int64_t length);
    int64_t GetSize(bool* failed = nullptr);
    uint64_t GetCreationTime(bool* failed = nullptr);
    uint64_t GetAccessTime(bool* failed = nullptr);
    uint64_t GetModifiedTime(bool* failed = nullptr);

    bool HasUTF16BOM();
    bool HasUTF8BOM();
    void WriteUTF16BOM();
    bool ReadLine(XStr& text, bool utf16, bool utf8);
    void WriteLineA(const char* narrowText, bool crlf);
    void WriteLineW(const wchar_t* text, bool crlf);

    // Inserts delta bytes at offset (delta > 0) or removes the -delta bytes that end at offset
    // (delta < 0), moving everything behind offset. On failure the file keeps all its bytes.
    // An offset past the end, or a removal larger than offset, is refused (false, EINVAL)
    // without touching the file.
    bool ShiftContents(int64_t offset, int64_t delta, bool zeroFill);

    static int32_t ReadFileAt(const wchar_t* name, void* buffer, uint32_t count, int64_t offset, int origin,
                              bool* failed = nullptr, bool showErrors = false);
    static bool ReadFile(const wchar_t* name, XMemBuffer& buffer, bool terminatorSpace = false);
    static bool ReadFile(const wchar_t* name, XMemFile& file, bool terminatorSpace = false);
    static bool WriteFile(const wchar_t* name, const void* data, uint32_t count);
    static bool WriteFile(const wchar_t* name, const XMemBuffer& buffer);
    static int64_t GetSizeOfFile(const wchar_t* name, bool* failed = nullptr);
    static uint64_t GetCreationTimeOfFile(const wchar_t* name, bool* failed = nullptr);
    static uint64_t GetAccessTimeOfFile(const wchar_t* name, bool* failed = nullptr);
    static uint64_t GetModifiedTimeOfFile(const wchar_t* name, bool* failed = nullptr);
    static XStr GetLinkTarget(const wchar_t* name);

    // File time (100-ns ticks since 1601-01-01 UTC) of Unix seconds.
    static uint64_t FileTimeFromUnix(int64_t seconds);

private:
    bool OpenEncoded(int access, uint32_t disposition, bool showErrors, bool shared);
    bool OpenMedia(const wchar_t* name, int access, uint32_t disposition);
    bool SeekFor(int from);
    void ReportError(const char* what);
};
