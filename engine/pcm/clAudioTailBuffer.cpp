/*
 * Holds the newest bytes written, oldest first from the start of a linear window whose size Init
 * derives from a duration and format. Write does nothing until Init has given the window a size,
 * and View exposes the filled part without copying.
 */
#include "engine/pcm/clAudioTailBuffer.h"

#include <cstring>
#include <limits>

clAudioTailBuffer::clAudioTailBuffer() = default;

clAudioTailBuffer::~clAudioTailBuffer() = default;

bool clAudioTailBuffer::Init(int64_t milliseconds, const clWaveFormat& newFormat)
{
    format = newFormat;
    int64_t bytes = format.MsToBytes(milliseconds);
    if (bytes < 0)
        bytes = 0;
    // The view describes the window with 32-bit counts.
    if (bytes > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        return false;
    const auto size = static_cast<uint64_t>(bytes);
    const bool ok = window.Alloc(size, false, false, 0, true) && scratch.Alloc(size, false, false, 0, true);
    window.used = 0;
    scratch.used = 0;
    return ok;
}

void clAudioTailBuffer::Write(const void* bytes, uint64_t length)
{
    const uint64_t size = window.size;
    if (bytes == nullptr || length == 0 || size == 0 || window.data == nullptr || scratch.data == nullptr)
        return;
    const auto* source = static_cast<const uint8_t*>(bytes);
    auto* held = static_cast<uint8_t*>(static_cast<void*>(window.data));
    // A block at least as long as the window replaces everything, and only its last size bytes
    // matter.
    if (length >= size)
    {
        std::memcpy(held, source + (length - size), size);
        window.used = size;
        return;
    }
    if (window.used + length > size)
    {
        // Drop the oldest bytes: the newest (size - length) held bytes move to the front.
        const uint64_t keep = size - length;
        // For size 10, used 8 and length 5, keep is 5: bytes 3 to 7 go through scratch to the
        // front, and the new 5 fill the window to 10.
        std::memcpy(scratch.data, held + (window.used - keep), keep);
        std::memcpy(held, scratch.data, keep);
        window.used = keep;
    }
    std::memcpy(held + window.used, source, length);
    window.used += length;
}

clAudioBuffer& clAudioTailBuffer::View()
{
    view.Set(window.data, static_cast<uint32_t>(window.used), format, false, true);
    return view;
}
