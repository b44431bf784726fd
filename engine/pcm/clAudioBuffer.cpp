/*
 * Holds a block of interleaved samples with their format, either in memory of its own or borrowed
 * from a lender who must keep it alive. The data pointer leads to whichever is in use, capacity
 * and used count bytes, and storage keeps the owned memory; after storage is reallocated,
 * SyncToStorage has to bring pointer and counts back in line. Set and Reserve prepare the block,
 * WriteAt and ReadAt move whole frames, and bit depth conversion reads through one clPCMSamples
 * and writes through another, in the source's memory when sharing is allowed.
 */
#include "engine/pcm/clAudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/pcm/clPCMSamples.h"

namespace
{
constexpr uint64_t kMaxBufferBytes = std::numeric_limits<uint32_t>::max();
// Samples converted per step: read into a small typed block, then written out. A block
// written in place never overtakes the reads, since a converted sample is never wider
// than its source there.
constexpr size_t kBlockSamples = 1024;

// Tests against the allocated size, not the used part; the address just past the end counts as
// outside.
bool Inside(const uint8_t* p, const XMemBuffer& buffer)
{
    const auto* start = static_cast<const uint8_t*>(static_cast<const void*>(buffer.data));
    return p != nullptr && start != nullptr && p >= start && p < start + buffer.size;
}

// Copies bytes into a buffer's storage, also when they already lie inside it (a block
// attached to itself, a borrow of its own memory).
bool CopyIntoStorage(XMemBuffer& storage, const uint8_t* source, uint64_t length)
{
    if (Inside(source, storage))
    {
        // The bytes are shifted to the front without allocating, which could release them before
        // they are copied. The whole length must lie in storage, as only its first byte was
        // tested.
        std::memmove(storage.data, source, length);
        storage.used = length;
        return true;
    }
    storage.Set(source, length, 0, false);
    return storage.data != nullptr;
}
} // namespace

clAudioBuffer::clAudioBuffer() = default;

clAudioBuffer::clAudioBuffer(const void* source, uint32_t length, const clWaveFormat& newFormat, bool borrow)
{
    // The result is dropped, so a failed copy shows only as null data and a used of 0.
    Set(source, length, newFormat, false, borrow);
}

clAudioBuffer::clAudioBuffer(uint32_t frames, const clWaveFormat& newFormat, bool silenceFill)
{
    Allocate(frames, newFormat, silenceFill, false);
}

clAudioBuffer::clAudioBuffer(const clAudioBuffer& other, bool borrow)
{
    Set(other.data, other.used, other.format, false, borrow);
}

clAudioBuffer::clAudioBuffer(clAudioBuffer&& other)
{
    *this = static_cast<clAudioBuffer&&>(other);
}

clAudioBuffer& clAudioBuffer::operator=(clAudioBuffer&& other)
{
    if (&other == this)
        return *this;
    format = other.format;
    storage = static_cast<XMemBuffer&&>(other.storage);
    // Copied as a plain pointer, which relies on the storage's move handing over its memory block
    // at the same address.
    data = other.data;
    capacity = other.capacity;
    used = other.used;
    readOffset = other.readOffset;
    borrowed = other.borrowed;
    other.Reset();
    return *this;
}

clAudioBuffer::~clAudioBuffer() = default;

void clAudioBuffer::Reset()
{
    // Frees owned memory only; borrowed bytes belong to the lender and stay untouched.
    storage.Free();
    data = nullptr;
    capacity = 0;
    used = 0;
    readOffset = 0;
    borrowed = false;
    format = clWaveFormat();
}

// Has three ways to get memory: borrow the source, copy it, or, with a null source, allocate
// length bytes. Source and length arrive by value, so clearing the fields first does no harm when
// they came from this same block.
bool clAudioBuffer::Set(const void* source, uint32_t length, const clWaveFormat& newFormat, bool silenceFill,
                        bool borrow)
{
    format = newFormat;
    borrowed = false;
    data = nullptr;
    capacity = 0;
    used = 0;

    bool ok = false;
    const auto* bytes = static_cast<const uint8_t*>(source);
    if (bytes != nullptr && borrow)
    {
        // Writes through a borrowed block change the lender's bytes. Storage is not freed here,
        // since the borrowed bytes may lie in it.
        data = const_cast<uint8_t*>(bytes);
        capacity = length;
        borrowed = true;
        ok = true;
    }
    else if (bytes != nullptr)
    {
        ok = CopyIntoStorage(storage, bytes, length);
        if (ok)
        {
            data = static_cast<uint8_t*>(static_cast<void*>(storage.data));
            capacity = static_cast<uint32_t>(storage.size);
        }
    }
    else
    {
        ok = storage.Alloc(length, false, false, 0, false) && storage.data != nullptr;
        if (ok)
        {
            data = static_cast<uint8_t*>(static_cast<void*>(storage.data));
            capacity = static_cast<uint32_t>(storage.size);
            if (silenceFill)
                FillSilence();
        }
    }

    if (data != nullptr)
        used = length;
    // The read position survives a Set and is only pulled back to the new end, whereas Reserve
    // rewinds it to 0.
    if (readOffset > used)
        readOffset = used;
    return ok;
}

bool clAudioBuffer::Attach(bool borrow, const clAudioBuffer& other)
{
    return Set(other.data, other.used, other.format, false, borrow);
}

bool clAudioBuffer::Assign(const clAudioBuffer& other)
{
    return Set(other.data, other.used, other.format, false, false);
}

bool clAudioBuffer::OwnAtLeast(uint64_t bytes, bool keep)
{
    // Storage that is already large enough is reused, so the capacity can exceed the request. The
    // caller must run SyncToStorage afterwards, as data and capacity are not updated here.
    if (storage.data != nullptr && storage.size >= bytes)
        return true;
    return storage.Alloc(bytes, keep, false, 0, false) && storage.data != nullptr;
}

void clAudioBuffer::SyncToStorage()
{
    // After a failed allocation the storage may be gone: never keep a pointer into it.
    data = static_cast<uint8_t*>(static_cast<void*>(storage.data));
    capacity = data == nullptr ? 0 : static_cast<uint32_t>(storage.size > kMaxBufferBytes ? kMaxBufferBytes : storage.size);
    if (used > capacity)
        used = capacity;
    if (readOffset > used)
        readOffset = used;
    // Ends a borrow: from here on data is the block's own memory.
    borrowed = false;
}

bool clAudioBuffer::Reserve(uint64_t bytes, bool silenceFill, bool keep)
{
    // Capacity and counts are 32-bit: a larger block cannot be described.
    if (bytes > kMaxBufferBytes)
        return false;
    // Growing storage with keep preserves only what storage holds, so borrowed bytes have to be
    // copied into it first.
    if (borrowed && keep && used > 0 && data != nullptr)
    {
        if (!CopyIntoStorage(storage, data, used))
            return false;
    }
    const bool ok = OwnAtLeast(bytes, keep);
    // Without keep the block has room but no content: used stays 0 until something is written.
    if (!keep)
        used = 0;
    readOffset = 0;
    // Runs before the result is checked, so that a failure leaves no stale pointer behind.
    SyncToStorage();
    if (!ok)
        return false;
    if (silenceFill)
        FillSilence();
    return true;
}

bool clAudioBuffer::ReserveSamples(uint64_t frames, bool silenceFill, bool keep)
{
    // The product is taken in 128 bits because 64 could wrap past the limit check: 2^62 frames of
    // 16-bit stereo are 2^64 bytes, which would read as 0.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(frames) * format.GetChannels() * format.GetBytesPerSample();
    if (bytes > kMaxBufferBytes)
        return false;
    return Reserve(static_cast<uint64_t>(bytes), silenceFill, keep);
}

bool clAudioBuffer::Allocate(uint64_t frames, const clWaveFormat& newFormat, bool silenceFill, bool keep)
{
    // Set first, because the byte count is worked out from it; it stays changed when the
    // allocation fails. Kept bytes are not converted to it.
    format = newFormat;
    return ReserveSamples(frames, silenceFill, keep);
}

uint32_t clAudioBuffer::FrameBytes() const
{
    return static_cast<uint32_t>(format.GetChannels()) * format.GetBytesPerSample();
}

uint32_t clAudioBuffer::Frames() const
{
    const uint32_t frameBytes = FrameBytes();
    // Counts used bytes, not capacity, and drops a partial frame: 10 bytes of 16-bit stereo at 4
    // bytes a frame give 2.
    return frameBytes == 0 ? 0 : used / frameBytes;
}

uint8_t clAudioBuffer::SilenceByte() const
{
    // Unsigned 8-bit samples are centred on 0x80.
    return format.GetBitsPerSample() == 8 ? 0x80 : 0x00;
}

void clAudioBuffer::FillSilence()
{
    // Covers the whole capacity, so frames beyond used are silent as well.
    if (data != nullptr && capacity > 0)
        std::memset(data, SilenceByte(), capacity);
}

void clAudioBuffer::MakeOwned()
{
    if (!borrowed)
        return;
    // Copies the full capacity rather than the used part, so frames lying beyond used survive too.
    // On failure the block stays borrowed, which is how WriteAt notices.
    const bool ok = (data == nullptr || capacity == 0) ? OwnAtLeast(0, false) : CopyIntoStorage(storage, data, capacity);
    if (ok)
        SyncToStorage();
}

void clAudioBuffer::WriteAt(const void* source, uint32_t frames, uint32_t sourceFrame, uint32_t position)
{
    const uint64_t frameBytes = FrameBytes();
    // A write may start at the end of the capacity but not past it: with 400 bytes and 4-byte
    // frames, position 100 grows the block and 101 is ignored.
    if (source == nullptr || frameBytes == 0 || position > capacity / frameBytes)
        return;
    const uint64_t end = (static_cast<uint64_t>(position) + frames) * frameBytes;
    if (end > kMaxBufferBytes)
        return;

    // Borrowed memory cannot be grown, so the block takes its own copy first. A write that fits
    // goes straight into the lender's memory.
    if (borrowed && end > capacity)
    {
        MakeOwned();
        if (borrowed)
            return;
    }
    if (!borrowed && end > capacity)
    {
        const bool ok = OwnAtLeast(end, true);
        SyncToStorage();
        if (!ok)
            return;
    }
    std::memmove(data + position * frameBytes, static_cast<const uint8_t*>(source) + sourceFrame * frameBytes,
                 frames * frameBytes);
    // Only ever grows: overwriting frames in the middle leaves the length alone.
    if (used < end)
        used = static_cast<uint32_t>(end);
}

void clAudioBuffer::ReadAt(void* destination, uint32_t frames, uint32_t destinationFrame, uint32_t position) const
{
    const uint64_t frameBytes = FrameBytes();
    if (destination == nullptr || data == nullptr || frameBytes == 0)
        return;
    // All or nothing: a request running past the end leaves the destination untouched. The limit
    // is the capacity, so frames beyond used can be read.
    if ((static_cast<uint64_t>(position) + frames) * frameBytes > capacity)
        return;
    std::memmove(static_cast<uint8_t*>(destination) + destinationFrame * frameBytes, data + position * frameBytes,
                 frames * frameBytes);
}

void clAudioBuffer::Append(const void* source, uint32_t frames)
{
    // Unlike WriteAt, which may write into borrowed memory, appending to a borrowed block does
    // nothing.
    if (borrowed)
        return;
    const uint32_t frameBytes = FrameBytes();
    if (frameBytes == 0)
        return;
    // Starts at the last whole frame boundary: with 10 used bytes and 4-byte frames the data goes
    // to byte 8, over the partial frame.
    WriteAt(source, frames, 0, used / frameBytes);
}

bool clAudioBuffer::CanConvertBitDepth(const clWaveFormat& source, uint16_t bits)
{
    // An unchanged width passes for any format tag, since no sample has to be reinterpreted.
    // ConvertBitDepthFrom therefore tests the tag again when integer and float are to be
    // exchanged.
    if (source.GetBitsPerSample() == bits)
        return true;
    const uint16_t tag = source.GetFormatTag();
    if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat)
        return false;
    switch (bits)
    {
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    case 64:
        // 64 bits exist only as float here, so 32-bit float may widen to 64 while 24-bit PCM may
        // not.
        return tag == kWaveFormatIEEEFloat;
    default:
        return false;
    }
}

bool clAudioBuffer::ConvertBitDepth(const clAudioBuffer& source, uint16_t bits, bool allowShare,
                                    const wchar_t* options, bool toFloat)
{
    if (&source == this)
    {
        // Converting a block onto itself: work from a copy so that the source survives
        // the destination's reallocation.
        clAudioBuffer copy(source, false);
        // Sharing is turned off because the copy dies on return, and a borrow of it would be left
        // dangling.
        return ConvertBitDepthFrom(copy, bits, false, options, toFloat);
    }
    return ConvertBitDepthFrom(source, bits, allowShare, options, toFloat);
}

bool clAudioBuffer::ConvertBitDepthFrom(const clAudioBuffer& source, uint16_t bits, bool allowShare,
                                        const wchar_t* options, bool toFloat)
{
    const clWaveFormat& sourceFormat = source.format;
    const uint16_t sourceTag = sourceFormat.GetFormatTag();
    const uint16_t targetTag = toFloat ? kWaveFormatIEEEFloat : kWaveFormatPCM;
    // With width and type unchanged the samples are only attached or copied, and the options,
    // dither included, play no part.
    if (sourceFormat.GetBitsPerSample() == bits && sourceTag == targetTag)
        return Attach(allowShare, source);
    if (!CanConvertBitDepth(sourceFormat, bits))
        return false;
    // Only PCM and float samples can be read, and only layouts that exist can be
    // written (a 16-bit "float" or a 64-bit integer would step through memory in the
    // wrong size).
    if (sourceTag != kWaveFormatPCM && sourceTag != kWaveFormatIEEEFloat)
        return false;
    if (clPCMSamples::TypeFor(sourceTag, sourceFormat.GetBitsPerSample(), false) == clPCMSamples::NoLayout ||
        clPCMSamples::TypeFor(targetTag, bits, false) == clPCMSamples::NoLayout)
        return false;

    const uint32_t sourceSampleBytes = sourceFormat.GetBytesPerSample();
    const uint32_t channels = sourceFormat.GetChannels();
    // Rounds down to whole frames: 10 bytes of 16-bit stereo give 2 frames, hence 4 samples.
    const uint64_t frames = channels == 0 ? 0 : source.used / sourceSampleBytes / channels;
    const uint64_t samples = frames * channels;

    clWaveFormat target(sourceFormat);
    target.SetBitsPerSample(bits, true);
    const uint64_t targetBytes = samples * target.GetBytesPerSample();

    // Sharing converts in the source's own memory. The source keeps its old format over the new
    // samples, so the caller must not go on reading it as before.
    if (allowShare && sourceFormat.GetBitsPerSample() >= bits)
    {
        // Never wider than the source sample: writing sample i cannot overtake reading.
        Set(source.data, source.used, target, false, true);
        // Set took over the source's length; 400 bytes of 16-bit samples become 200 at 8 bits.
        used = static_cast<uint32_t>(targetBytes < capacity ? targetBytes : capacity);
    }
    else
    {
        if (!Allocate(frames, target, false, false))
            return false;
        used = static_cast<uint32_t>(targetBytes < capacity ? targetBytes : capacity);
    }
    // Has to precede the writer, which takes its sample type from this block. Until now the format
    // still carried the source's tag.
    format.SetFormat(targetTag);

    clPCMSamples reader(source, 0, nullptr);
    clPCMSamples writer(*this, 0, options);
    // A dithering writer gets the integer path even when the source is float.
    const bool dithered = writer.type == clPCMSamples::PCM16Dithered || writer.type == clPCMSamples::PCM24Dithered;
    if (sourceTag == kWaveFormatIEEEFloat && !dithered)
    {
        // Float samples are scaled straight to the target width (rounded and clipped
        // there, or kept as they are for a float target): a detour through a truncated
        // 32-bit value would bias the rounding and clip float values beyond full scale.
        double block[kBlockSamples];
        for (uint64_t i = 0; i < samples; i += kBlockSamples)
        {
            // The last step is short: 2500 samples go as 1024, 1024 and 452.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockSamples, samples - i));
            reader.GetSamples(i, n, block);
            writer.PutSamples(i, n, block);
        }
    }
    else
    {
        // Integer samples move as left-justified 32-bit values: widening is exact and
        // narrowing rounds to the nearest step (the dithered writers floor).
        int32_t block[kBlockSamples];
        for (uint64_t i = 0; i < samples; i += kBlockSamples)
        {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockSamples, samples - i));
            reader.GetSamplesInt32(i, n, block);
            writer.SetSamplesInt32(i, n, block);
        }
    }
    return true;
}

bool clAudioBuffer::ConvertToFormat(const clAudioBuffer& source, const clWaveFormat& target, bool allowShare,
                                    const wchar_t* options)
{
    // Only the width and the choice between float and PCM come from the target; channels and
    // sample rate remain those of the source.
    return ConvertBitDepth(source, target.GetBitsPerSample(), allowShare, options,
                           target.GetFormatTag() == kWaveFormatIEEEFloat);
}
