#pragma once
// clPCMConverter: turns PCM or float blocks into the format an encoder (or a reader's
// caller) requires, block by block. The steps always run in one order: bit depth and
// integer/float kind, channel count, sample rate, and a last integer-to-float step. A
// step with nothing to do passes its input on (borrowed when the caller allows it), and
// the resampler keeps its filter history between blocks, so the last block of a stream
// must be converted with lastBlock set.

#include "dsp/ssrc/clSSRC.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcmconvert/clPCMConverterStage.h"

class clWaveFormat;

class clPCMConverter
{
public:
    clPCMConverter();
    clPCMConverter(const clPCMConverter&) = delete;
    clPCMConverter& operator=(const clPCMConverter&) = delete;
    ~clPCMConverter();

    // Back to the state after construction (allocated buffers are kept).
    void Reset();
    // Prepares the conversion of source into target; true when the formats already
    // match or every step could be prepared. Optional: Convert prepares the steps lazily
    // on its first block. options is the dither options text of the sample writers; it
    // reaches at most one writer, and keepOptions gives it to the resampler whenever that
    // changes the rate of a source of more than 8 bits.
    bool Begin(const clWaveFormat& source, const clWaveFormat& target, const wchar_t* options, bool keepOptions);
    // Converts one block; on success the result is in `output` (replaced by every call).
    bool Convert(const clAudioBuffer& source, const clWaveFormat& target, bool allowShare, bool lastBlock,
                 const wchar_t* options, bool keepOptions);
    void ResetMixer();

    clAudioBuffer output;
    clAudioBuffer depthOutput;
    clChannelMixer mixer;
    clSSRC resampler;
    clPCMConverterStage finalStage;
    bool mixerNeedsInit = true;
    bool resamplerNeedsInit = true;
};
