/*
 * Turns integer PCM blocks into 32-bit float, and decoded float blocks into 32-bit integers,
 * through two separate pairs of methods. The first method of a pair records the formats and sets
 * convertSamples when the change is possible; the second passes a matching block straight to
 * output, or converts it into work and assigns that to output. Both pairs share convertSamples,
 * which stays set until Reset.
 */
#include "engine/pcmconvert/clPCMConverterStage.h"

clPCMConverterStage::clPCMConverterStage() = default;

clPCMConverterStage::~clPCMConverterStage() = default;

bool clPCMConverterStage::NeedsConversion(const clWaveFormat& a, const clWaveFormat& b)
{
    return a.GetFormatTag() != b.GetFormatTag() || a.GetSampleRate() != b.GetSampleRate();
}

bool clPCMConverterStage::SetFormats(const clWaveFormat& sourceFormat, const clWaveFormat& targetFormat)
{
    // Copies first: either argument may be one of this stage's own formats.
    const clWaveFormat from(sourceFormat);
    const clWaveFormat to(targetFormat);
    source = from;
    target = to;
    if (!NeedsConversion(from, to))
        return true;
    if (from.GetFormatTag() == kWaveFormatPCM && to.GetFormatTag() == kWaveFormatIEEEFloat &&
        from.GetSampleRate() == to.GetSampleRate())
    {
        convertSamples = true;
        return true;
    }
    // Float to integer or a change of sample rate ends here, with source and target already
    // overwritten.
    return false;
}

bool clPCMConverterStage::SetFormats(const clAudioBuffer& sourceBlock, const clWaveFormat& targetFormat)
{
    return SetFormats(sourceBlock.format, targetFormat);
}

bool clPCMConverterStage::Convert(const clAudioBuffer& sourceBlock, const clWaveFormat& targetFormat, bool allowShare)
{
    if (!NeedsConversion(sourceBlock.format, targetFormat))
        return output.Attach(allowShare, sourceBlock);
    // The result can be dropped because convertSamples, tested next, tells whether the change is
    // possible.
    if (!convertSamples)
        SetFormats(sourceBlock.format, targetFormat);
    if (!convertSamples)
        return false;
    // The last argument picks the sample kind: true gives float here, false gives integers in
    // ConvertDecoded.
    if (!work.ConvertBitDepth(sourceBlock, 32, allowShare, nullptr, true))
        return false;
    return output.Assign(work);
}

bool clPCMConverterStage::NeedsDecodedConversion(const clWaveFormat& format, bool allowFloat)
{
    const uint16_t tag = format.GetFormatTag();
    if (tag == kWaveFormatPCM)
        return false;
    // A tag that is neither PCM nor float also needs conversion, which SetDecodedFormat then
    // refuses.
    return !(tag == kWaveFormatIEEEFloat && allowFloat);
}

bool clPCMConverterStage::SetDecodedFormat(const clWaveFormat& decodedFormat, bool allowFloat)
{
    const clWaveFormat decoded(decodedFormat);
    source = decoded;
    target = decoded;
    if (!NeedsDecodedConversion(decoded, allowFloat))
        return true;

    const bool isFloat = decoded.GetFormatTag() == kWaveFormatIEEEFloat;
    target.ReduceExtensible();
    target.SetFormat(kWaveFormatPCM);
    target.SetCbSize(0);
    if (target.GetBitsPerSample() < 8)
        target.SetBitsPerSample(16, false);
    // Float samples always come out as 32-bit integers (ConvertDecoded), so that is what
    // the caller must announce; a 64-bit float source would otherwise be announced as
    // 64-bit integers and its converted data misread.
    if (isFloat)
        target.SetBitsPerSample(32, false);
    // Must follow the bit depth changes, since the block size depends on them: two channels of
    // 64-bit float take 16 bytes a frame, but 8 once announced as 32-bit.
    target.RecalcBlockAlign();
    // The target is filled in even for a refused tag, so only the return value tells whether it
    // can be used.
    if (!isFloat)
        return false;
    convertSamples = true;
    return true;
}

bool clPCMConverterStage::ConvertDecoded(const clAudioBuffer& decodedBlock, bool allowShare, bool allowFloat)
{
    if (!NeedsDecodedConversion(decodedBlock.format, allowFloat))
        return output.Attach(allowShare, decodedBlock);
    if (!convertSamples)
        SetDecodedFormat(decodedBlock.format, allowFloat);
    if (!convertSamples)
        return false;
    if (!work.ConvertBitDepth(decodedBlock, 32, allowShare, nullptr, false))
        return false;
    return output.Assign(work);
}

void clPCMConverterStage::Reset()
{
    convertSamples = false;
}
