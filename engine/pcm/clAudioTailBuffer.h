#pragma once
// clAudioTailBuffer: keeps the most recent stretch of audio written through it (a window
// of a given duration), for code that needs to look back at what was just played.

#include <cstdint>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"

class clAudioTailBuffer
{
public:
    clAudioTailBuffer();
    clAudioTailBuffer(const clAudioTailBuffer&) = delete;
    clAudioTailBuffer& operator=(const clAudioTailBuffer&) = delete;
    ~clAudioTailBuffer();

    bool Init(int64_t milliseconds, const clWaveFormat& newFormat);
    void Write(const void* bytes, uint64_t length);
    // A block borrowing the bytes held, valid until the next Write or Init.
    clAudioBuffer& View();

    clWaveFormat format;
    XMemBuffer window;
    XMemBuffer scratch;

private:
    clAudioBuffer view;
};
