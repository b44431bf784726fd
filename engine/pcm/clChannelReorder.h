#pragma once
// clChannelReorder: moves the channels of PCM blocks into another order (WAVE files
// follow the speaker-mask bits, AAC, Vorbis, Opus and AIFF each have orders of their
// own). The samples are moved, never rescaled.

#include <cstdint>

#include "engine/pcm/clAudioBuffer.h"

template <class T>
class XObj;

class clChannelReorder
{
public:
    static constexpr int kMaxChannels = 8;

    // map[i] is the 1-based source channel output channel i takes, one entry per channel
    // of the source. False for more than eight channels, a map entry outside the
    // source's channels, a block that is not PCM or float, or a failed allocation. An
    // identity map (or an empty block format) hands the source on unchanged.
    bool Reorder(const int* map, const clAudioBuffer& source, bool allowShare);

    clAudioBuffer output;
    // One frame of the source, as read before the reordered frame is written back (the
    // two may share memory).
    int32_t intFrame[kMaxChannels] = {};
    double floatFrame[kMaxChannels] = {};
};

// Splits a block into one mono block per channel. `buffers` is emptied first and owns the
// blocks it receives. False for a block that is not PCM or float, or a failed allocation.
bool DeinterleaveChannels(const clAudioBuffer& source, XObj<clAudioBuffer>& buffers);
// Joins mono blocks of one sample format and frame count into one interleaved block, in
// the order of the list. False for an empty list, blocks that differ in frame count or
// sample format, more than 65535 blocks, or a failed allocation.
bool InterleaveChannels(clAudioBuffer& destination, const XObj<clAudioBuffer>& buffers);
