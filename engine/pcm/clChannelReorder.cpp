#include "engine/pcm/clChannelReorder.h"

#include <algorithm>

#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XObj.h"

namespace
{
// The sample layout of a PCM or float block, or NoLayout for anything the sample views
// cannot read (compressed data, odd depths).
uint32_t LayoutOf(const clWaveFormat& format)
{
    const uint16_t tag = format.GetFormatTag();
    if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat)
        return clPCMSamples::NoLayout;
    return clPCMSamples::TypeFor(tag, format.GetBitsPerSample(), false);
}

bool IsFloat(const clWaveFormat& format)
{
    return format.GetFormatTag() == kWaveFormatIEEEFloat;
}

// Copies one sample between two views: integer samples through their left-justified
// 32-bit value (which every integer layout gives back bit for bit), float samples as
// doubles (which hold every float exactly).
void CopySample(const clPCMSamples& from, size_t fromIndex, clPCMSamples& to, size_t toIndex, bool isFloat)
{
    if (isFloat)
        to.PutSample(toIndex, from.GetSample(fromIndex));
    else
        to.SetSampleInt32(toIndex, from.GetSampleInt32(fromIndex));
}

// The WAVE speaker bit of channel `channel` (0-based) in a mask, or 0 when the mask names
// fewer channels.
uint32_t SpeakerBit(uint32_t mask, int channel)
{
    for (uint32_t bit = 1; bit != 0 && mask != 0; bit <<= 1)
    {
        if ((mask & bit) == 0)
            continue;
        if (channel-- == 0)
            return bit;
        mask &= ~bit;
    }
    return 0;
}
} // namespace

bool clChannelReorder::Reorder(const int* map, const clAudioBuffer& source, bool allowShare)
{
    const clWaveFormat& format = source.format;
    const int channels = format.GetChannels();
    if (channels > kMaxChannels)
        return false;
    bool identity = true;
    for (int i = 0; i < channels; ++i)
    {
        // An entry outside the source's channels would read past the frame.
        if (map == nullptr || map[i] < 1 || map[i] > channels)
            return false;
        identity = identity && map[i] == i + 1;
    }
    if (channels == 0 || identity)
        return &source == &output ? true : output.Attach(allowShare, source);
    if (LayoutOf(format) == clPCMSamples::NoLayout)
        return false;

    const uint32_t sampleBytes = format.GetBytesPerSample();
    const uint64_t frames = source.used / sampleBytes / static_cast<uint32_t>(channels);
    const uint64_t bytes = frames * static_cast<uint32_t>(channels) * sampleBytes;
    if (&source == &output)
    {
        // Reordering the own output: the frames are rewritten where they are.
    }
    else if (allowShare)
    {
        // Each frame is read whole before it is written back, so the order can change in
        // the source's memory.
        output.Set(source.data, source.used, format, false, true);
    }
    else if (!output.Allocate(frames, format, false, false))
    {
        return false;
    }
    output.used = static_cast<uint32_t>(std::min<uint64_t>(output.capacity, bytes));

    const clPCMSamples reader(source, 0, nullptr);
    clPCMSamples writer(output, 0, nullptr);
    const bool isFloat = IsFloat(format);
    const auto count = static_cast<size_t>(channels);
    for (uint64_t f = 0; f < frames; ++f)
    {
        const size_t first = static_cast<size_t>(f) * count;
        if (isFloat)
        {
            reader.GetSamples(first, count, floatFrame);
            for (size_t i = 0; i < count; ++i)
                writer.PutSample(first + i, floatFrame[map[i] - 1]);
        }
        else
        {
            reader.GetSamplesInt32(first, count, intFrame);
            for (size_t i = 0; i < count; ++i)
                writer.SetSampleInt32(first + i, intFrame[map[i] - 1]);
        }
    }
    return true;
}

bool DeinterleaveChannels(const clAudioBuffer& source, XObj<clAudioBuffer>& buffers)
{
    buffers.DeleteAll();
    const clWaveFormat& format = source.format;
    const int channels = format.GetChannels();
    if (channels == 0)
        return true;
    if (LayoutOf(format) == clPCMSamples::NoLayout)
        return false;

    const uint32_t sampleBytes = format.GetBytesPerSample();
    const uint64_t frames = source.used / sampleBytes / static_cast<uint32_t>(channels);
    const bool isFloat = IsFloat(format);
    const clPCMSamples reader(source, 0, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        clWaveFormat mono(format);
        mono.SetChannels(1, true);
        // A mono block keeps the speaker its channel had, where the source named one.
        if (mono.IsExtensible())
            mono.SetChannelMask(SpeakerBit(format.GetChannelMask(), c));
        clAudioBuffer* buffer = buffers.AddNew();
        if (buffer == nullptr || !buffer->Allocate(frames, mono, false, false))
        {
            buffers.DeleteAll();
            return false;
        }
        buffer->used = static_cast<uint32_t>(std::min<uint64_t>(buffer->capacity, frames * sampleBytes));
        clPCMSamples writer(*buffer, 0, nullptr);
        for (uint64_t f = 0; f < frames; ++f)
            CopySample(reader, static_cast<size_t>(f) * static_cast<size_t>(channels) + static_cast<size_t>(c),
                       writer, static_cast<size_t>(f), isFloat);
    }
    return true;
}

bool InterleaveChannels(clAudioBuffer& destination, const XObj<clAudioBuffer>& buffers)
{
    const int64_t count = buffers.Count();
    // The channel count of a format is a 16-bit field.
    if (count == 0 || count > 0xFFFF)
        return false;
    const clAudioBuffer& first = *buffers.GetAt(0);
    const clWaveFormat& firstFormat = first.format;
    if (LayoutOf(firstFormat) == clPCMSamples::NoLayout)
        return false;
    const uint32_t sampleBytes = firstFormat.GetBytesPerSample();
    const uint64_t frames = first.used / sampleBytes;
    for (int64_t c = 0; c < count; ++c)
    {
        const clAudioBuffer& b = *buffers.GetAt(c);
        // Blocks of another sample format would be read with the first block's layout.
        if (b.format.GetChannels() != 1 || b.format.GetFormatTag() != firstFormat.GetFormatTag() ||
            b.format.GetBitsPerSample() != firstFormat.GetBitsPerSample() || b.used / sampleBytes != frames)
            return false;
    }

    clWaveFormat joined(firstFormat);
    joined.SetChannels(static_cast<uint16_t>(count), true);
    if (joined.IsExtensible())
    {
        // A mask lists its channels in the order of its bits: the joined block keeps the
        // mono blocks' speakers when each names one speaker, in rising order.
        uint32_t mask = 0;
        uint32_t last = 0;
        for (int64_t c = 0; c < count; ++c)
        {
            const uint32_t bit = buffers.GetAt(c)->format.GetChannelMask();
            if (bit == 0 || (bit & (bit - 1)) != 0 || bit <= last)
            {
                mask = 0;
                break;
            }
            mask |= bit;
            last = bit;
        }
        joined.SetChannelMask(mask);
    }
    const bool isFloat = IsFloat(firstFormat);
    if (!destination.Allocate(frames, joined, false, false))
        return false;
    destination.used =
        static_cast<uint32_t>(std::min<uint64_t>(destination.capacity, frames * static_cast<uint64_t>(count) * sampleBytes));
    clPCMSamples writer(destination, 0, nullptr);
    for (int64_t c = 0; c < count; ++c)
    {
        const clPCMSamples reader(*buffers.GetAt(c), 0, nullptr);
        for (uint64_t f = 0; f < frames; ++f)
            CopySample(reader, static_cast<size_t>(f), writer,
                       static_cast<size_t>(f) * static_cast<size_t>(count) + static_cast<size_t>(c), isFloat);
    }
    return true;
}
