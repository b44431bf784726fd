#pragma once
// clPCMConverterStage: a single-step converter for the two kind changes that need no
// resampling and no mixing: integer PCM to 32-bit float (the last step of the PCM format
// converter) and decoded float to 32-bit integer PCM (for readers whose callers take
// integer samples only).

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"

class clPCMConverterStage
{
public:
    clPCMConverterStage();
    clPCMConverterStage(const clPCMConverterStage&) = delete;
    clPCMConverterStage& operator=(const clPCMConverterStage&) = delete;
    ~clPCMConverterStage();

    // True when the effective tags or the sample rates differ (bits and channels are not
    // this stage's business).
    static bool NeedsConversion(const clWaveFormat& a, const clWaveFormat& b);
    // Prepares a conversion between the two formats: true when none is needed or when
    // it is integer PCM to float at one rate; any other difference cannot be done here.
    bool SetFormats(const clWaveFormat& sourceFormat, const clWaveFormat& targetFormat);
    bool SetFormats(const clAudioBuffer& sourceBlock, const clWaveFormat& targetFormat);
    // Converts one block to the target's kind; the result is in `output`.
    bool Convert(const clAudioBuffer& sourceBlock, const clWaveFormat& targetFormat, bool allowShare);

    // Decoded audio: PCM always passes, float only when allowFloat is set.
    static bool NeedsDecodedConversion(const clWaveFormat& format, bool allowFloat);
    // Records a decoder's format and works out the integer PCM format the caller is to
    // announce (`target`); false when the decoded format cannot be turned into it.
    bool SetDecodedFormat(const clWaveFormat& decodedFormat, bool allowFloat);
    // Passes a decoded block on, or turns float into 32-bit integer PCM; the result is
    // in `output`.
    bool ConvertDecoded(const clAudioBuffer& decodedBlock, bool allowShare, bool allowFloat);

    void Reset();

    clWaveFormat source;
    clWaveFormat target;
    clAudioBuffer output;
    bool convertSamples = false;
    clAudioBuffer work;
};
