#pragma once
// clWaveFormat: the one description of an audio stream that every audio path passes
// around (the "WFX" of log lines). It owns a copy of a WAVEFORMATEX-style record and any
// extra bytes behind it (the WAVEFORMATEXTENSIBLE extension, codec data) and answers the
// derived questions: effective format tag, byte/millisecond/sample arithmetic, texts.

#include <cstdint>

#include "engine/pcm/WaveFormatRecords.h"
#include "foundation/containers/XMemBuffer.h"

class XStr;

class clWaveFormat
{
public:
    clWaveFormat();
    clWaveFormat(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);
    explicit clWaveFormat(const tWAVEFORMATEX* record);
    explicit clWaveFormat(const void* record);
    clWaveFormat(const void* record, uint64_t sizeInBytes);
    explicit clWaveFormat(const tWAVEFORMAT* record);
    clWaveFormat(const clWaveFormat& other);
    clWaveFormat& operator=(const clWaveFormat& other);
    ~clWaveFormat();

    // Whole assignment. The record must hold 18 + cbSize readable bytes; use AssignSized
    // for records read from a file or handed over with a known size.
    void Assign(const tWAVEFORMATEX* source);
    void AssignSized(const void* record, uint64_t sizeInBytes);
    void SetPCM(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);

    // The record in use and its size (18 + cbSize); valid until the next change.
    const tWAVEFORMATEX* Get() const { return active; }
    uint32_t GetRecordSize() const { return 18u + active->cbSize; }
    // The extensible view, or null when the record is not extensible.
    const tWAVEFORMATEXTENSIBLE* GetExtensible() const;
    // The bytes after the 18-byte header, or null when cbSize is 0.
    const uint8_t* GetExtraBytes() const;

    uint16_t GetFormatTag() const;
    bool IsExtensible() const;
    bool IsSubFormat(const tGUID& guid) const;
    bool ReduceExtensible();
    bool MakeExtensible();
    void RecalcBlockAlign();
    void NormaliseCbSize();

    uint16_t GetStoredFormatTag() const { return active->wFormatTag; }
    uint16_t GetChannels() const { return active->nChannels; }
    uint32_t GetSampleRate() const { return active->nSamplesPerSec; }
    uint32_t GetAvgBytesPerSec() const { return active->nAvgBytesPerSec; }
    uint16_t GetBlockAlign() const { return active->nBlockAlign; }
    uint16_t GetBitsPerSample() const { return active->wBitsPerSample; }
    uint16_t GetCbSize() const { return active->cbSize; }
    // Extensible fields; 0 for a record that is not extensible.
    uint16_t GetValidBitsPerSample() const;
    uint32_t GetChannelMask() const;

    void SetFormatTag(uint16_t tag);
    void SetAvgBytesPerSec(uint32_t bytesPerSecond);
    void SetBlockAlign(uint16_t blockAlign);
    void SetChannels(uint16_t channels, bool recalculate = true);
    void SetSampleRate(uint32_t sampleRate, bool recalculate = true);
    void SetBitsPerSample(uint16_t bits, bool recalculate = true);
    void SetFormat(uint16_t tag);
    // Extensible fields; ignored for a record that is not extensible.
    void SetValidBitsPerSample(uint16_t bits);
    void SetChannelMask(uint32_t mask);
    // Lowers cbSize (never beyond the extra bytes the descriptor actually holds).
    void SetCbSize(uint16_t cbSize);

    // Bytes of one sample of one channel: wBitsPerSample / 8, at least 1.
    uint32_t GetBytesPerSample() const;

    int64_t BytesToMs(int64_t bytes) const;
    int64_t MsToBytes(int64_t ms) const;
    int64_t AlignToBlock(int64_t bytes) const;
    int32_t AlignToChannels(int32_t samples) const;
    int64_t SamplesToBytes(int64_t samples) const;
    int64_t BytesToSamples(int64_t bytes) const;

    XStr Dump() const;
    XStr ChannelMappingText() const;
    XStr FormatTagText() const;
    XStr AudioQualityText() const;

    static const tGUID kSubFormatPCM;
    static const tGUID kSubFormatIEEEFloat;
    static const tGUID kSubFormatALaw;
    static const tGUID kSubFormatMuLaw;
    static const tGUID kSubFormatADPCM;
    static const tGUID kSubFormatMPEG;

private:
    uint32_t HeldExtraBytes() const;
    tWAVEFORMATEXTENSIBLE* MutableExtensible();

    XMemBuffer storage;
    tWAVEFORMATEX inlineRecord;
    tWAVEFORMATEX* active;
};
