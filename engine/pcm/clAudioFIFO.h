#pragma once
// clAudioFIFO: a byte queue of PCM for code that consumes audio in other block sizes
// than it receives. The first block pushed into an empty queue may be borrowed; any
// later push or compaction makes the queue own its bytes again. The views handed out by
// the pop operations borrow from the queue and die with its next call.

#include <cstdint>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"

class clAudioFIFO
{
public:
    clAudioFIFO();
    clAudioFIFO(const clAudioFIFO&) = delete;
    clAudioFIFO& operator=(const clAudioFIFO&) = delete;
    ~clAudioFIFO();

    bool Push(const clAudioBuffer& buffer, bool borrowIfEmpty);
    bool Compact(uint32_t extraBytes);
    // n < 0 (or more than is queued) takes everything.
    clAudioBuffer* PopBytes(int64_t n);
    // frames < 0 takes every whole frame queued.
    clAudioBuffer* PopSamples(int64_t frames);
    void UnreadBytes(uint32_t n);
    void UnreadSamples(uint32_t frames);
    void Clear();

    uint32_t UnreadFrames() const;

    clWaveFormat format;
    XMemBuffer storage;
    uint8_t* data = nullptr;
    clAudioBuffer view;
    uint32_t unread = 0;
    uint32_t readOffset = 0;
    bool borrowed = false;

private:
    bool GrowStorage(uint64_t bytes, bool keep);
};
