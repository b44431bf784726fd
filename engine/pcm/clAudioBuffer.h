#pragma once
// clAudioBuffer: a block of PCM audio with its format. The bytes are either owned (kept
// in `storage`) or borrowed from whoever produced them, which is what lets a pipeline
// stage hand a block on without copying it. A borrowed block is valid only while the
// lender's memory is.

#include <cstdint>

#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"

class clAudioBuffer
{
public:
    clAudioBuffer();
    clAudioBuffer(const void* source, uint32_t length, const clWaveFormat& format, bool borrow);
    clAudioBuffer(uint32_t frames, const clWaveFormat& format, bool silenceFill);
    clAudioBuffer(const clAudioBuffer& other, bool borrow);
    // Copies must say whether they borrow, so the plain copy operations do not exist.
    clAudioBuffer(const clAudioBuffer&) = delete;
    clAudioBuffer& operator=(const clAudioBuffer&) = delete;
    // Moving hands the bytes (owned or borrowed) over and leaves the source empty.
    clAudioBuffer(clAudioBuffer&& other);
    clAudioBuffer& operator=(clAudioBuffer&& other);
    ~clAudioBuffer();

    void Reset();
    bool Set(const void* source, uint32_t length, const clWaveFormat& newFormat, bool silenceFill, bool borrow);
    bool Attach(bool borrow, const clAudioBuffer& other);
    bool Assign(const clAudioBuffer& other);

    bool Reserve(uint64_t bytes, bool silenceFill, bool keep);
    bool ReserveSamples(uint64_t frames, bool silenceFill, bool keep);
    bool Allocate(uint64_t frames, const clWaveFormat& newFormat, bool silenceFill, bool keep);

    void WriteAt(const void* source, uint32_t frames, uint32_t sourceFrame, uint32_t position);
    void ReadAt(void* destination, uint32_t frames, uint32_t destinationFrame, uint32_t position) const;
    void Append(const void* source, uint32_t frames);
    void MakeOwned();
    void FillSilence();

    // Bytes of one frame (all channels) and the whole frames held.
    uint32_t FrameBytes() const;
    uint32_t Frames() const;
    uint8_t SilenceByte() const;

    static bool CanConvertBitDepth(const clWaveFormat& source, uint16_t bits);
    bool ConvertBitDepth(const clAudioBuffer& source, uint16_t bits, bool allowShare, const wchar_t* options,
                         bool toFloat);
    bool ConvertToFormat(const clAudioBuffer& source, const clWaveFormat& target, bool allowShare,
                         const wchar_t* options);

    clWaveFormat format;
    XMemBuffer storage;
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t used = 0;
    uint32_t readOffset = 0;
    bool borrowed = false;

private:
    bool ConvertBitDepthFrom(const clAudioBuffer& source, uint16_t bits, bool allowShare, const wchar_t* options,
                             bool toFloat);
    bool OwnAtLeast(uint64_t bytes, bool keep);
    void SyncToStorage();
};
