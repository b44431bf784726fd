#pragma once
// clPCMSamples: a typed read/write view over interleaved PCM bytes. It writes a sample
// given as a double (full scale at -1.0/+1.0) or as a left-justified 32-bit integer in
// any of eight layouts, rounding halves away from zero and clipping, and reads samples
// back in the same two forms. The view does not know the size of the memory it points
// at: callers index only samples they own.

#include <cstddef>
#include <cstdint>

#include "engine/pcm/PCMDither.h"
#include "foundation/containers/XObj.h"

class clAudioBuffer;
class clWaveFormat;

class clPCMSamples
{
public:
    // The stored values of `type`.
    enum SampleType : uint32_t
    {
        PCM16 = 0,
        PCM24 = 1,
        PCM8 = 2,
        PCM32 = 3,
        Float32 = 4,
        Float64 = 5,
        PCM16Dithered = 6,
        PCM24Dithered = 7,
        NoLayout = 0xFFFFFFFFu,
    };

    clPCMSamples();
    clPCMSamples(void* samples, const clWaveFormat& format, const wchar_t* options);
    clPCMSamples(void* samples, uint16_t formatTag, uint16_t bits, int channelCount, const wchar_t* options);
    clPCMSamples(const clAudioBuffer& buffer, size_t sampleIndex, const wchar_t* options);
    clPCMSamples(const clPCMSamples&) = delete;
    clPCMSamples& operator=(const clPCMSamples&) = delete;
    ~clPCMSamples();

    // formatTag is the effective tag (clWaveFormat::GetFormatTag); a non-empty options
    // text makes 16- and 24-bit integer writes use the dithered types.
    void Setup(uint16_t formatTag, uint16_t bits, int channelCount, void* samples, const wchar_t* options);
    void Set(void* samples, const clWaveFormat& format, const wchar_t* options);
    void Set(void* samples, uint16_t formatTag, uint16_t bits, int channelCount, const wchar_t* options);
    void SetBuffer(const clAudioBuffer& buffer, size_t sampleIndex, const wchar_t* options);
    void SetData(void* samples);
    void SetFromBuffer(const clAudioBuffer& buffer, size_t sampleIndex);
    void SetFromBufferFrames(const clAudioBuffer& buffer, size_t frameIndex);

    void PutSample(size_t index, double value);
    // Writes a left-justified 32-bit value: narrower integer layouts keep the nearest
    // step (halves away from zero, clipped); the dithered layouts floor instead.
    void SetSampleInt32(size_t index, int32_t value);
    // The sample as a left-justified 32-bit value (float: x * 2^31 truncated toward zero).
    int32_t GetSampleInt32(size_t index) const;
    // The sample scaled to full scale -1.0..+1.0 (float and double as stored).
    double GetSample(size_t index) const;

    // Block forms of the four calls above: count samples from index first, with exactly
    // the same arithmetic, the layout chosen once per block instead of once per sample.
    void GetSamples(size_t first, size_t count, double* values) const;
    void PutSamples(size_t first, size_t count, const double* values);
    void GetSamplesInt32(size_t first, size_t count, int32_t* values) const;
    void SetSamplesInt32(size_t first, size_t count, const int32_t* values);
    // The samples as GetSamples would read them back after SetSamplesInt32 had written
    // them into the integer layout of `bits` (8, 16 or 24; never a dithered one): each
    // narrowed to that width (the nearest step, halves away from zero, clipped) and scaled
    // to full scale, without the narrowed copy. Only for integer views wider than `bits`.
    void GetSamplesNarrowed(size_t first, size_t count, uint16_t bits, double* values) const;

    bool HasLayout() const { return type <= PCM24Dithered; }
    // Bytes of one sample in the view's layout; 0 without a layout.
    uint32_t BytesPerSample() const;
    // The layout Setup chooses for an effective tag and a bit depth (NoLayout when the
    // depth has no layout).
    static uint32_t TypeFor(uint16_t formatTag, uint16_t bits, bool dithered);
    // The widest vectors the block forms and the channel mix use: 256 bits (AVX2), 128
    // (SSE2 and SSSE3) or 64 (plain code), each only where the processor has it. Every
    // width gives the same bytes. Process-wide, for running the narrower paths on a
    // machine that has the wider ones; set it before any samples are worked on.
    static void LimitVectorBits(int bits);
    static int VectorBits();

    uint8_t* data = nullptr;
    int channels = 0;
    uint32_t type = NoLayout;
    XObj<STDitherState> dither;

private:
    const STDitherState* DitherStateFor(size_t index);
};
