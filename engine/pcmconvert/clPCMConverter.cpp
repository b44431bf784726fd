#include "engine/pcmconvert/clPCMConverter.h"

#include "engine/pcm/clWaveFormat.h"

namespace
{
constexpr uint32_t kPlainRateLimit = 48000;
constexpr uint16_t kPlainBitsLimit = 16;
constexpr uint16_t kPlainChannelsLimit = 2;

bool HasText(const wchar_t* text)
{
    return text != nullptr && text[0] != 0;
}

bool SameFormat(const clWaveFormat& a, const clWaveFormat& b)
{
    return a.GetFormatTag() == b.GetFormatTag() && a.GetBitsPerSample() == b.GetBitsPerSample() &&
           a.GetSampleRate() == b.GetSampleRate() && a.GetChannels() == b.GetChannels();
}

// Dither belongs to the last writer that reduces the samples. When the rate changes into
// a high-resolution, multichannel or float target (or the caller always wants it there),
// that writer is the resampler's.
bool ResamplerTakesOptions(const clWaveFormat& source, const clWaveFormat& target, bool keepOptions)
{
    if (source.GetSampleRate() == target.GetSampleRate())
        return false;
    return keepOptions || target.GetSampleRate() > kPlainRateLimit || target.GetBitsPerSample() > kPlainBitsLimit ||
           target.GetChannels() > kPlainChannelsLimit || target.GetFormatTag() == kWaveFormatIEEEFloat;
}

// The format after the bit-depth step: the source with the target's bits and kind.
clWaveFormat DepthFormat(const clWaveFormat& source, const clWaveFormat& target)
{
    clWaveFormat depth(source);
    const bool targetFloat = target.GetFormatTag() == kWaveFormatIEEEFloat;
    // Below 8 bits a target names no sample layout; the depth is then left as it is.
    if (target.GetBitsPerSample() > 7)
    {
        depth.SetBitsPerSample(target.GetBitsPerSample(), true);
        if (targetFloat)
            depth.SetFormat(kWaveFormatIEEEFloat);
    }
    if (source.GetFormatTag() == kWaveFormatIEEEFloat && !targetFloat)
        depth.SetFormat(kWaveFormatPCM);
    return depth;
}
} // namespace

clPCMConverter::clPCMConverter() = default;

clPCMConverter::~clPCMConverter()
{
    Reset();
}

void clPCMConverter::Reset()
{
    mixer.SetRouting(0, 0);
    resampler.Reset();
    finalStage.Reset();
    mixerNeedsInit = true;
    resamplerNeedsInit = true;
}

bool clPCMConverter::Begin(const clWaveFormat& sourceFormat, const clWaveFormat& targetFormat, const wchar_t* options,
                           bool keepOptions)
{
    // Copies first: a caller may pass a format of one of this converter's own buffers.
    const clWaveFormat source(sourceFormat);
    const clWaveFormat target(targetFormat);
    Reset();
    if (SameFormat(source, target))
        return true;

    const wchar_t* resamplerOptions = nullptr;
    if (HasText(options) && source.GetBitsPerSample() >= 9 && ResamplerTakesOptions(source, target, keepOptions))
        resamplerOptions = options;

    const clWaveFormat depth = DepthFormat(source, target);
    if (!clAudioBuffer::CanConvertBitDepth(source, depth.GetBitsPerSample()))
        return false;
    clWaveFormat mixed(depth);
    mixed.SetChannels(target.GetChannels(), true);
    if (!mixer.Prepare(depth, target.GetChannels()))
        return false;
    clWaveFormat resampled(mixed);
    resampled.SetSampleRate(target.GetSampleRate(), true);

    if (!resampler.Init(mixed, target.GetSampleRate(), resamplerOptions) ||
        !finalStage.SetFormats(resampled, target))
        return false;
    mixerNeedsInit = false;
    resamplerNeedsInit = false;
    return true;
}

bool clPCMConverter::Convert(const clAudioBuffer& source, const clWaveFormat& targetFormat, bool allowShare,
                             bool lastBlock, const wchar_t* options, bool keepOptions)
{
    // The target may be the format of a buffer this call rewrites (`output` included).
    const clWaveFormat target(targetFormat);
    const clWaveFormat sourceFormat(source.format);
    if (SameFormat(sourceFormat, target))
        return output.Attach(allowShare, source);

    const wchar_t* depthOptions = nullptr;
    const wchar_t* resamplerOptions = nullptr;
    if (HasText(options) && sourceFormat.GetBitsPerSample() > 8)
    {
        if (ResamplerTakesOptions(sourceFormat, target, keepOptions))
            resamplerOptions = options;
        else if (sourceFormat.GetChannels() == target.GetChannels() &&
                 sourceFormat.GetBitsPerSample() != target.GetBitsPerSample())
            depthOptions = options;
    }

    const clWaveFormat depth = DepthFormat(sourceFormat, target);
    if (sourceFormat.GetChannels() == target.GetChannels() && sourceFormat.GetSampleRate() == target.GetSampleRate() &&
        !clPCMConverterStage::NeedsConversion(depth, target))
    {
        // Only the sample layout changes: the mixer, the resampler and the final stage
        // would each hand the block on as it is, and `output` would copy it at the end.
        // Written straight into `output` it is the same bytes without the second buffer
        // (not shared: `output` always owns its block).
        return output.ConvertToFormat(source, depth, false, depthOptions);
    }
    const bool mixes = sourceFormat.GetChannels() != target.GetChannels();
    if (mixerNeedsInit && mixes)
    {
        mixer.Build();
        mixerNeedsInit = false;
    }
    if (mixes && allowShare && depthOptions == nullptr && depth.GetFormatTag() == kWaveFormatPCM &&
        clChannelMixer::CanProcessNarrowed(sourceFormat, depth.GetBitsPerSample()))
    {
        // Integer samples narrowed and then mixed, in a block that may be rewritten: the
        // mixer narrows each sample as it reads it, in one pass over the block instead of
        // two (the same bytes). The narrowed block would be mixed over at once, so none is
        // kept. Without sharing the depth step's block stays for the caller to read.
        depthOutput.Reset();
        if (!mixer.ProcessNarrowed(source, depth.GetBitsPerSample(), target.GetChannels(), true))
            return false;
    }
    else
    {
        if (!depthOutput.ConvertToFormat(source, depth, allowShare, depthOptions))
            return false;
        if (!mixer.Process(depthOutput, target.GetChannels(), allowShare, nullptr))
            return false;
    }

    if (resamplerNeedsInit)
    {
        if (!resampler.Init(mixer.output.format, target.GetSampleRate(), resamplerOptions))
            return false;
        resamplerNeedsInit = false;
    }
    if (!resampler.Process(mixer.output, allowShare, lastBlock))
        return false;

    // The earlier stages' blocks all live until this call returns, and `output` takes its
    // own copy below: the final stage can read the resampler's block where it lies.
    clAudioBuffer resampled(resampler.output, true);
    const bool converted = finalStage.Convert(resampled, target, allowShare) && output.Assign(finalStage.output);
    // A final stage with nothing to do borrowed the resampler's block: drop the reference.
    if (finalStage.output.borrowed)
        finalStage.output.Reset();
    return converted;
}

void clPCMConverter::ResetMixer()
{
    mixer.Build();
    mixerNeedsInit = false;
}
