#include "foundation/files/XFileRegionWrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Interrupted calls change nothing and are tried again; a few times are plenty.
constexpr int kInterruptTries = 8;

// Writes all of count bytes at offset, continuing after short writes; the bytes written
// before a failure are added to *done.
bool WriteAll(int fd, const char* data, size_t count, int64_t offset, size_t* done) {
    int interrupts = 0;
    while (*done < count) {
        const ssize_t n = pwrite(fd, data + *done, count - *done, static_cast<off_t>(offset + *done));
        if (n < 0 && errno == EINTR && ++interrupts < kInterruptTries) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        *done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t count, int64_t offset) {
    size_t got = 0;
    int interrupts = 0;
    while (got < count) {
        const ssize_t n = pread(fd, data + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR && ++interrupts < kInterruptTries) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool Sync(int fd) {
    int interrupts = 0;
    for (;;) {
        if (fdatasync(fd) == 0) return true;
        if (errno != EINTR || ++interrupts >= kInterruptTries) return false;
    }
}

}  // namespace

bool XFileRegionWrite::Replace(int fd, int64_t offset, const void* data, size_t count) {
    struct stat info {};
    if (fd < 0 || offset < 0 || (count > 0 && data == nullptr)) {
        errno = EINVAL;
        return false;
    }
    if (fstat(fd, &info) != 0) return false;
    const int64_t oldSize = info.st_size;
    if (offset > oldSize) {
        errno = EINVAL;
        return false;
    }
    // The bytes the write covers inside the old file, kept to be put back.
    const size_t oldCount = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), oldSize - offset));
    std::vector<char> old(oldCount);
    if (!ReadAll(fd, old.data(), oldCount, offset)) return false;

    size_t written = 0;
    bool ok = WriteAll(fd, static_cast<const char*>(data), count, offset, &written) && Sync(fd);
    if (ok) return true;
    const int failure = errno;
    if (written > 0) {
        // Best effort: the old bytes back, the old length back. Should this fail too the
        // file is left as it is, and the caller reports the failure either way.
        size_t restored = 0;
        if (WriteAll(fd, old.data(), std::min(written, oldCount), offset, &restored) &&
            (offset + static_cast<int64_t>(written) <= oldSize || ftruncate(fd, static_cast<off_t>(oldSize)) == 0))
            Sync(fd);
    }
    errno = failure;
    return false;
}
