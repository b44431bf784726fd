/*
 * Keeps queued PCM as one contiguous run of unread bytes starting at data + readOffset, either in
 * storage or in a lender's block. Pushing onto queued bytes first moves them to the front of
 * storage and then appends. Popping copies nothing: it advances readOffset and returns a view of
 * the bytes where they lie, so they can be given back until a push, compaction or clear resets
 * readOffset. Both pop operations refill the same view object.
 */
#include "engine/pcm/clAudioFIFO.h"

#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr uint64_t kMaxQueueBytes = std::numeric_limits<uint32_t>::max();
}

clAudioFIFO::clAudioFIFO() = default;

clAudioFIFO::~clAudioFIFO() = default;

// An allocation may move the bytes, so callers reload data from storage after a successful call.
bool clAudioFIFO::GrowStorage(uint64_t bytes, bool keep)
{
    // A tenth more than asked for, so that a queue fed block by block does not
    // reallocate on every push.
    if (storage.data != nullptr && storage.size >= bytes)
        return true;
    return storage.Alloc(bytes, keep, false, bytes / 10, false) && storage.data != nullptr;
}

bool clAudioFIFO::Compact(uint32_t extraBytes)
{
    if (borrowed)
    {
        const uint8_t* queued = data == nullptr ? nullptr : data + readOffset;
        // Nothing in storage needs keeping here, because the queued bytes still lie in the
        // lender's memory.
        if (!GrowStorage(static_cast<uint64_t>(unread) + extraBytes, false))
        {
            // The borrowed bytes are still where they were; nothing is lost.
            return false;
        }
        if (unread > 0)
            std::memmove(storage.data, queued, unread);
        borrowed = false;
    }
    else if (unread > 0 && readOffset > 0)
    {
        // Source and destination can overlap within storage, which memmove allows.
        std::memmove(storage.data, data + readOffset, unread);
    }
    data = static_cast<uint8_t*>(static_cast<void*>(storage.data));
    readOffset = 0;
    return true;
}

bool clAudioFIFO::Push(const clAudioBuffer& buffer, bool borrowIfEmpty)
{
    if (buffer.format.GetBitsPerSample() != 0)
        format = buffer.format;

    const uint32_t n = buffer.used > buffer.readOffset ? buffer.used - buffer.readOffset : 0;
    const uint8_t* incoming = buffer.data == nullptr ? nullptr : buffer.data + buffer.readOffset;
    if (incoming == nullptr && n > 0)
        return false;

    // A block that lives in our own storage (a popped view pushed back) would move
    // under the compaction below: queue a copy of it instead.
    std::vector<uint8_t> ownBytes;
    const auto* held = static_cast<const uint8_t*>(static_cast<const void*>(storage.data));
    if (n > 0 && held != nullptr && incoming >= held && incoming < held + storage.size)
    {
        ownBytes.assign(incoming, incoming + n);
        incoming = ownBytes.data();
        borrowIfEmpty = false;
    }

    if (unread > 0)
    {
        const uint64_t total = static_cast<uint64_t>(unread) + n;
        // unread is a 32-bit count, so a larger total is refused before any queued byte moves.
        if (total > kMaxQueueBytes)
            return false;
        if (!Compact(n))
            return false;
        if (!GrowStorage(total, true))
        {
            // The allocation failed and took the queued bytes with it.
            data = nullptr;
            unread = 0;
            readOffset = 0;
            return false;
        }
        data = static_cast<uint8_t*>(static_cast<void*>(storage.data));
        if (n > 0)
            std::memmove(data + unread, incoming, n);
        unread = static_cast<uint32_t>(total);
    }
    else if (borrowIfEmpty)
    {
        // Push does not write through this pointer: with bytes still queued, the next push has
        // Compact copy them into storage first.
        data = const_cast<uint8_t*>(incoming);
        borrowed = true;
        unread = n;
    }
    else
    {
        if (!GrowStorage(n, false))
        {
            data = nullptr;
            borrowed = false;
            unread = 0;
            readOffset = 0;
            return false;
        }
        data = static_cast<uint8_t*>(static_cast<void*>(storage.data));
        if (n > 0)
            std::memmove(data, incoming, n);
        borrowed = false;
        unread = n;
    }
    readOffset = 0;
    return true;
}

clAudioBuffer* clAudioFIFO::PopBytes(int64_t n)
{
    // With 10 bytes unread, a request for 4 takes 4, while -1 or 50 takes all 10.
    const uint32_t take = (n < 0 || n > unread) ? unread : static_cast<uint32_t>(n);
    uint8_t* start = data == nullptr ? nullptr : data + readOffset;
    readOffset += take;
    unread -= take;
    view.Set(start, take, format, false, true);
    view.readOffset = 0;
    return &view;
}

clAudioBuffer* clAudioFIFO::PopSamples(int64_t frames)
{
    const uint64_t frameBytes = static_cast<uint64_t>(format.GetChannels()) * format.GetBytesPerSample();
    // Only whole frames leave: with 4-byte frames and 10 bytes unread, 8 are taken and 2 stay
    // queued.
    if (frames < 0)
        return PopBytes(frameBytes == 0 ? 0 : unread - unread % frameBytes);
    // The 128-bit product cannot overflow for any frame count. A request beyond the queue becomes
    // -1, which also takes a trailing partial frame.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(frames) * frameBytes;
    return PopBytes(bytes > unread ? -1 : static_cast<int64_t>(bytes));
}

void clAudioFIFO::UnreadBytes(uint32_t n)
{
    // All or nothing: only bytes still lying before the read position can return, so after popping
    // 8, asking for 12 changes nothing.
    if (readOffset < n)
        return;
    unread += n;
    readOffset -= n;
}

void clAudioFIFO::UnreadSamples(uint32_t frames)
{
    const uint64_t bytes = static_cast<uint64_t>(frames) * format.GetChannels() * format.GetBytesPerSample();
    if (bytes <= readOffset)
        UnreadBytes(static_cast<uint32_t>(bytes));
}

void clAudioFIFO::Clear()
{
    // Zeroing readOffset as well means bytes popped earlier can no longer be given back.
    unread = 0;
    readOffset = 0;
}

uint32_t clAudioFIFO::UnreadFrames() const
{
    const uint32_t frameBytes = static_cast<uint32_t>(format.GetChannels()) * format.GetBytesPerSample();
    return frameBytes == 0 ? 0 : unread / frameBytes;
}
