#include "foundation/files/XFileRegionWrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Interrupted calls change nothing and are tried again; a few times are plenty.
constexpr int kInterruptTries = 8;
// The page the kernel copies as a whole is never smaller than this.
constexpr uint64_t kSmallestPage = 4096;

// Writes all of count bytes at offset, continuing after short writes.
bool WriteAll(int fd, const uint8_t* data, uint64_t count, uint64_t offset) {
    uint64_t done = 0;
    int interrupts = 0;
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t n = pwrite(fd, data + done, want, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR && ++interrupts < kInterruptTries) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, uint64_t count, uint64_t offset) {
    uint64_t got = 0;
    int interrupts = 0;
    while (got < count) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - got, 1u << 30));
        const ssize_t n = pread(fd, data + got, want, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR && ++interrupts < kInterruptTries) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        got += static_cast<uint64_t>(n);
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

uint64_t XFileRegionWrite::PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? std::max<uint64_t>(static_cast<uint64_t>(page), kSmallestPage) : kSmallestPage;
}

bool XFileRegionWrite::Plan(uint64_t offset, const uint8_t* old, const uint8_t* fresh, uint64_t count,
                            const std::vector<Span>& hidden, std::vector<Span>& first, Span& last) {
    first.clear();
    last = Span();
    // The hidden spans by offset, each cut to the stretch.
    std::vector<Span> spans;
    for (const Span& h : hidden) {
        const uint64_t begin = std::max(h.Offset, offset);
        const uint64_t end = std::min(h.Offset + h.Count, offset + count);
        if (begin < end) spans.push_back({begin, end - begin});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.Offset < b.Offset; });
    size_t next = 0;
    uint64_t visibleBegin = UINT64_MAX;
    uint64_t visibleEnd = 0;
    for (uint64_t i = 0; i < count;) {
        while (next < spans.size() && spans[next].Offset + spans[next].Count <= offset + i) ++next;
        const bool inHidden = next < spans.size() && spans[next].Offset <= offset + i;
        // The end of this piece: the end of the hidden span, or the start of the next one.
        uint64_t end = count;
        if (inHidden)
            end = spans[next].Offset + spans[next].Count - offset;
        else if (next < spans.size())
            end = spans[next].Offset - offset;
        if (inHidden) {
            // Runs of changed bytes, so that unchanged stretches are not written again.
            for (uint64_t j = i; j < end;) {
                while (j < end && old[j] == fresh[j]) ++j;
                const uint64_t runBegin = j;
                while (j < end && old[j] != fresh[j]) ++j;
                if (j > runBegin) {
                    // Two runs a few bytes apart in one hidden span are one write.
                    if (!first.empty() && first.back().Offset >= spans[next].Offset &&
                        first.back().Offset + first.back().Count + 64 >= offset + runBegin)
                        first.back().Count = offset + j - first.back().Offset;
                    else
                        first.push_back({offset + runBegin, j - runBegin});
                }
            }
        } else {
            for (uint64_t j = i; j < end; ++j) {
                if (old[j] != fresh[j]) {
                    visibleBegin = std::min(visibleBegin, offset + j);
                    visibleEnd = offset + j + 1;
                }
            }
        }
        i = end;
    }
    if (visibleBegin == UINT64_MAX) return true;
    const uint64_t page = PageSize();
    if (visibleBegin / page != (visibleEnd - 1) / page) return false;
    last = {visibleBegin, visibleEnd - visibleBegin};
    return true;
}

XFileRegionWrite::Result XFileRegionWrite::Replace(int fd, uint64_t offset, const void* data, uint64_t count,
                                                   const std::vector<Span>& hidden) {
    struct stat info {};
    if (fd < 0 || (count > 0 && data == nullptr)) {
        errno = EINVAL;
        return kFailed;
    }
    if (fstat(fd, &info) != 0) return kFailed;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (offset > size || count > size - offset) {
        errno = EINVAL;
        return kFailed;
    }
    std::vector<uint8_t> old(static_cast<size_t>(count));
    if (!ReadAll(fd, old.data(), count, offset)) return kFailed;
    return Replace(fd, offset, old.data(), data, count, hidden);
}

XFileRegionWrite::Result XFileRegionWrite::Replace(int fd, uint64_t offset, const uint8_t* old, const void* data,
                                                   uint64_t count, const std::vector<Span>& hidden) {
    const auto* fresh = static_cast<const uint8_t*>(data);
    std::vector<Span> first;
    Span last;
    if (!Plan(offset, old, fresh, count, hidden, first, last)) return kNotInPlace;
    // On a failure the bytes written are put back (best effort: readers never saw the
    // hidden ones, but the file should be byte for byte what it was); the caller reports
    // the failure either way.
    const auto putBack = [&](size_t spans, bool withLast) {
        const int failure = errno;
        bool ok = true;
        if (withLast) ok = WriteAll(fd, old + (last.Offset - offset), last.Count, last.Offset);
        for (size_t i = 0; i < spans && ok; ++i)
            ok = WriteAll(fd, old + (first[i].Offset - offset), first[i].Count, first[i].Offset);
        if (ok) Sync(fd);
        errno = failure;
        return kFailed;
    };
    for (size_t i = 0; i < first.size(); ++i)
        if (!WriteAll(fd, fresh + (first[i].Offset - offset), first[i].Count, first[i].Offset))
            return putBack(i + 1, false);
    if (!first.empty() && !Sync(fd)) return putBack(first.size(), false);
    if (last.Count == 0) return kWritten;
    if (WriteAll(fd, fresh + (last.Offset - offset), last.Count, last.Offset) && Sync(fd)) return kWritten;
    return putBack(first.size(), true);
}
