#include "foundation/files/XFileImage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/files/XFile.h"

namespace {

// The most one pread asks for: the kernel caps a read a little below 2 GB anyway.
constexpr uint64_t kMaxReadBytes = 1u << 30;

// The block the last image cleared on this thread left for the next one taken here. Plain
// values, which stay usable while the thread ends; SpareBlockOwner frees the block then.
thread_local uint8_t* tSpareBlock = nullptr;
thread_local bool tSpareBlocksEnded = false;

struct SpareBlockOwner {
    SpareBlockOwner() = default;
    SpareBlockOwner(const SpareBlockOwner&) = delete;
    SpareBlockOwner& operator=(const SpareBlockOwner&) = delete;
    void Keep(uint8_t* block) { tSpareBlock = block; }
    ~SpareBlockOwner() {
        delete[] tSpareBlock;
        tSpareBlock = nullptr;
        // An image cleared later in the thread's end frees its block itself.
        tSpareBlocksEnded = true;
    }
};
thread_local SpareBlockOwner tSpareBlockOwner;

std::unique_ptr<uint8_t[]> BorrowBlock() {
    if (tSpareBlock != nullptr) {
        std::unique_ptr<uint8_t[]> block(tSpareBlock);
        tSpareBlock = nullptr;
        return block;
    }
    // Not zero-filled: only the bytes read into it are ever read from it.
    return std::unique_ptr<uint8_t[]>(new uint8_t[XFileImage::kHeldBytes]);
}

void ReturnBlock(std::unique_ptr<uint8_t[]> block) {
    if (!block || tSpareBlocksEnded || tSpareBlock != nullptr) return;
    // Kept through the owner, whose end (which frees the block) then comes with the thread's.
    tSpareBlockOwner.Keep(block.release());
}

}  // namespace

XFileImage::~XFileImage() {
    ReturnBlock(std::move(Bytes));
}

void XFileImage::Clear() {
    Fd = -1;
    FileSize = 0;
    // The block goes too (to the thread's next image): a decoder keeps its source open
    // for the whole decode.
    ReturnBlock(std::move(Bytes));
    HeadCount = 0;
    TailStart = 0;
    TailCount = 0;
}

void XFileImage::Take(int fd, int64_t size) {
    Fd = -1;
    FileSize = 0;
    HeadCount = 0;
    TailStart = 0;
    TailCount = 0;
    if (fd < 0 || size < 0) {
        Clear();
        return;
    }
    Fd = fd;
    FileSize = size;
    const uint64_t total = static_cast<uint64_t>(size);
    const uint64_t head = std::min(total, kHeadBytes);
    const uint64_t tail = total > kHeadBytes ? std::min(kTailBytes, total - kHeadBytes) : 0;
    if (!Bytes) Bytes = BorrowBlock();
    HeadCount = ReadFile(0, Bytes.get(), head, nullptr);
    // A start that could not be read whole (a failed read, a file cut short meanwhile)
    // leaves the end to the reads of the file as well.
    if (tail == 0 || HeadCount != head) return;
    TailStart = size - static_cast<int64_t>(tail);
    TailCount = ReadFile(TailStart, Bytes.get() + head, tail, nullptr);
}

uint64_t XFileImage::ReadFile(int64_t offset, uint8_t* out, uint64_t count, bool* failed) const {
    uint64_t done = 0;
    while (done < count) {
        const size_t want = static_cast<size_t>(std::min(count - done, kMaxReadBytes));
        const ssize_t n = ::pread(Fd, out + done, want, offset + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            XFile::NoteReadFailure();
            if (failed) *failed = true;
        }
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

uint64_t XFileImage::ReadAt(int64_t offset, void* buffer, uint64_t count, bool* failed) const {
    if (failed) *failed = false;
    if (Fd < 0 || offset < 0 || offset >= FileSize || buffer == nullptr) return 0;
    count = std::min(count, static_cast<uint64_t>(FileSize - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    const int64_t tailEnd = TailStart + static_cast<int64_t>(TailCount);
    uint64_t done = 0;
    while (done < count) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const uint64_t want = count - done;
        if (static_cast<uint64_t>(at) < HeadCount) {
            const uint64_t take = std::min(want, HeadCount - static_cast<uint64_t>(at));
            std::memcpy(out + done, Bytes.get() + at, static_cast<size_t>(take));
            done += take;
            continue;
        }
        if (TailCount != 0 && at >= TailStart && at < tailEnd) {
            const uint64_t take = std::min(want, static_cast<uint64_t>(tailEnd - at));
            std::memcpy(out + done, Bytes.get() + HeadCount + (at - TailStart), static_cast<size_t>(take));
            done += take;
            continue;
        }
        // Outside what is held: the file itself, up to where the tail's bytes begin.
        const uint64_t gap = TailCount != 0 && at < TailStart ? std::min(want, static_cast<uint64_t>(TailStart - at)) : want;
        const uint64_t got = ReadFile(at, out + done, gap, failed);
        done += got;
        if (got < gap) break;
    }
    return done;
}
