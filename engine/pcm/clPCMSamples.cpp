#include "engine/pcm/clPCMSamples.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORBISYNC_PCM24_SSSE3 1
#endif

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace
{
std::atomic<int> gVectorBits{256};
} // namespace

void clPCMSamples::LimitVectorBits(int bits)
{
    gVectorBits.store(bits, std::memory_order_relaxed);
}

int clPCMSamples::VectorBits()
{
    return gVectorBits.load(std::memory_order_relaxed);
}

namespace
{
constexpr double kScale8 = 128.0;
constexpr double kScale16 = 32768.0;
constexpr double kScale24 = 8388608.0;
constexpr double kScale32 = 2147483648.0;
constexpr double kTwoTo63 = 9223372036854775808.0;

// Halves round away from zero: 0.5 is added to a positive product and subtracted from
// any other (zero, negative or NaN), then the value is truncated. NaN and products below
// the 64-bit range give the most negative value; products above it the most positive
// one, so that a huge positive sample clips to full scale instead of changing its sign.
int64_t RoundHalfAway(double product)
{
    const double r = product > 0.0 ? product + 0.5 : product - 0.5;
    if (std::isnan(r) || r < -kTwoTo63)
        return std::numeric_limits<int64_t>::min();
    if (r >= kTwoTo63)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(r);
}

// Clip(RoundHalfAway(product), low, high) for ranges well inside 32 bits, worked out in
// doubles without branches so that block loops vectorise. Adding 0.5 with the product's
// sign truncates to the same whole number as RoundHalfAway (a zero of either sign gives 0
// both ways); clamping before the truncation gives the same value as clipping after it
// (the bounds are whole numbers); and a NaN fails the first comparison and becomes the
// low bound, as RoundHalfAway's most negative value would.
inline int32_t RoundClipNarrow(double product, double low, double high)
{
    double r = product + std::copysign(0.5, product);
    r = r > low ? r : low;
    r = r < high ? r : high;
    return static_cast<int32_t>(r);
}

int32_t Clip(int64_t value, int64_t low, int64_t high)
{
    return static_cast<int32_t>(value < low ? low : (value > high ? high : value));
}

// Float to a left-justified 32-bit value: truncation toward zero, clipped; NaN counts as
// the most negative value, as it does for writes.
int32_t FloatToInt32(double x)
{
    const double p = x * kScale32;
    if (std::isnan(p) || p <= -kScale32)
        return std::numeric_limits<int32_t>::min();
    if (p >= kScale32)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(p);
}

// Sample memory can sit at any byte offset (24-bit layouts, borrowed blocks), so every
// access goes through memcpy.
template <typename T> T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T> void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

void Store24(uint8_t* p, int32_t value)
{
    const auto u = static_cast<uint32_t>(value);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
}

int32_t LoadLeftJustified24(const uint8_t* p)
{
    const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 24);
    return static_cast<int32_t>(u);
}

// Count packed 24-bit samples as left-justified 32-bit values, without a vector unit:
// every sample but the last is read with one 4-byte load (its own three bytes and the
// next sample's first, which the shift drops); the last one byte by byte, since the byte
// after it may not belong to the block.
void LoadLeftJustified24BlockScalar(const uint8_t* p, size_t count, int32_t* values)
{
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 1 < count; ++i)
            values[i] = static_cast<int32_t>(Load<uint32_t>(p + i * 3) << 8);
    for (; i < count; ++i)
        values[i] = LoadLeftJustified24(p + i * 3);
}

#ifdef ORBISYNC_PCM24_SSSE3
// The same with one 16-byte load and one byte shuffle per four samples. A load reads 4
// bytes past its 12, so the vector loop stops while at least 6 samples (18 bytes) remain;
// the rest goes the scalar way.
__attribute__((target("ssse3"))) void LoadLeftJustified24BlockSsse3(const uint8_t* p, size_t count,
                                                                    int32_t* values)
{
    const __m128i order = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t i = 0;
    for (; i + 6 <= count; i += 4)
    {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), _mm_shuffle_epi8(packed, order));
    }
    LoadLeftJustified24BlockScalar(p + i * 3, count - i, values + i);
}
#endif

#ifdef ORBISYNC_PCM24_SSSE3
// Eight samples a step with AVX2: two 16-byte loads 12 bytes apart fill the two halves,
// each shuffled as above. The second load reads 4 bytes past its 12, so the loop stops
// while at least 10 samples remain; the rest goes the SSSE3 way.
__attribute__((target("avx2"))) void LoadLeftJustified24BlockAvx2(const uint8_t* p, size_t count, int32_t* values)
{
    const __m256i order = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                                           4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t i = 0;
    for (; i + 10 <= count; i += 8)
    {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 3));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 3 + 12));
        const __m256i packed = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + i), _mm256_shuffle_epi8(packed, order));
    }
    LoadLeftJustified24BlockSsse3(p + i * 3, count - i, values + i);
}
#endif

void LoadLeftJustified24Block(const uint8_t* p, size_t count, int32_t* values)
{
#ifdef ORBISYNC_PCM24_SSSE3
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && clPCMSamples::VectorBits() >= 256)
    {
        LoadLeftJustified24BlockAvx2(p, count, values);
        return;
    }
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && clPCMSamples::VectorBits() >= 128)
    {
        LoadLeftJustified24BlockSsse3(p, count, values);
        return;
    }
#endif
    LoadLeftJustified24BlockScalar(p, count, values);
}

// A left-justified 32-bit value narrowed to its top (32 - shift) bits: rounded to the
// nearest step of the narrower width, halves away from zero, and clipped to its range.
// A plain arithmetic shift would floor instead, which lowers every sample by half a step
// on average and turns the lost bits into distortion.
// The magnitudes are taken in 32-bit unsigned arithmetic (half + |value| stays below 2^32
// for every shift of 8 or more), which keeps the loops over whole blocks vectorisable.
inline int32_t NarrowRounded(int32_t value, unsigned shift)
{
    const uint32_t half = uint32_t(1) << (shift - 1);
    const auto u = static_cast<uint32_t>(value);
    const auto up = static_cast<int32_t>((u + half) >> shift);
    const auto down = -static_cast<int32_t>((half - u) >> shift);
    const int32_t r = value >= 0 ? up : down;
    const int32_t high = static_cast<int32_t>((uint32_t(1) << (31 - shift)) - 1);
    return r > high ? high : r;
}

// Doubles to 16-bit samples: RoundClipNarrow(value * 32768, -32768, 32767) for each.
void PutBlock16(const double* values, size_t count, uint8_t* p)
{
    size_t i = 0;
#ifdef __SSE2__
    // Eight samples a step, with the scalar arithmetic's operations one for one: the
    // half carries the product's sign bit, max(r, low) and min(r, high) keep r unless the
    // comparison fails (a NaN becomes the low bound, as it does below), and the clamped
    // whole numbers are truncated and packed (they are in range: the packing does not
    // saturate).
    const __m128d scale = _mm_set1_pd(kScale16);
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d low = _mm_set1_pd(-32768.0);
    const __m128d high = _mm_set1_pd(32767.0);
    const auto narrow = [&](const double* v) {
        const __m128d product = _mm_mul_pd(_mm_loadu_pd(v), scale);
        __m128d r = _mm_add_pd(product, _mm_or_pd(_mm_and_pd(product, sign), half));
        r = _mm_min_pd(_mm_max_pd(r, low), high);
        return _mm_cvttpd_epi32(r);
    };
    const size_t wide = clPCMSamples::VectorBits() >= 128 ? count : 0;
    for (; i + 8 <= wide; i += 8)
    {
        const __m128i a = _mm_unpacklo_epi64(narrow(values + i), narrow(values + i + 2));
        const __m128i b = _mm_unpacklo_epi64(narrow(values + i + 4), narrow(values + i + 6));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 2), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < count; ++i)
        Store<int16_t>(p + i * 2, static_cast<int16_t>(RoundClipNarrow(values[i] * kScale16, -32768.0, 32767.0)));
}

#ifdef ORBISYNC_PCM24_SSSE3
// PutBlock16 eight samples a step with AVX2: the same operations on four doubles at a
// time (max and min keep their second operand, the bound, when the first is a NaN, as
// their SSE2 forms do); the rest goes through PutBlock16.
__attribute__((target("avx2"))) void PutBlock16Avx2(const double* values, size_t count, uint8_t* p)
{
    const __m256d scale = _mm256_set1_pd(kScale16);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d low = _mm256_set1_pd(-32768.0);
    const __m256d high = _mm256_set1_pd(32767.0);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m128i narrowed[2];
        for (int half4 = 0; half4 < 2; ++half4)
        {
            const __m256d product = _mm256_mul_pd(_mm256_loadu_pd(values + i + 4 * half4), scale);
            __m256d r = _mm256_add_pd(product, _mm256_or_pd(_mm256_and_pd(product, sign), half));
            r = _mm256_min_pd(_mm256_max_pd(r, low), high);
            narrowed[half4] = _mm256_cvttpd_epi32(r);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 2), _mm_packs_epi32(narrowed[0], narrowed[1]));
    }
    PutBlock16(values + i, count - i, p + i * 2);
}

// 16-bit samples to doubles (value / 32768, a product with the exact 2^-15) eight a step.
__attribute__((target("avx2"))) void GetBlock16Avx2(const uint8_t* p, size_t count, double* values)
{
    const __m256d scale = _mm256_set1_pd(1.0 / kScale16);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256i wide =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 2)));
        _mm256_storeu_pd(values + i, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(wide)), scale));
        _mm256_storeu_pd(values + i + 4, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(wide, 1)), scale));
    }
    for (; i < count; ++i)
        values[i] = Load<int16_t>(p + i * 2) / kScale16;
}
#endif

bool HasAvx2()
{
#ifdef ORBISYNC_PCM24_SSSE3
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && clPCMSamples::VectorBits() >= 256;
#else
    return false;
#endif
}

// Left-justified 32-bit values to 16-bit samples: NarrowRounded(value, 16) for each.
void SetBlock16(const int32_t* values, size_t count, uint8_t* p)
{
    size_t i = 0;
#ifdef __SSE2__
    // Eight samples a step, as NarrowRounded works them out: (u + half) >> 16 for the
    // samples at or above zero, -((half - u) >> 16) for the others, in unsigned 32-bit
    // arithmetic. The results lie in -32768..32768, and the saturating pack clips the one
    // value above the range to 32767, as NarrowRounded's last step does.
    const __m128i half = _mm_set1_epi32(0x8000);
    const __m128i zero = _mm_setzero_si128();
    const auto narrow = [&](const int32_t* v) {
        const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        const __m128i up = _mm_srli_epi32(_mm_add_epi32(u, half), 16);
        const __m128i down = _mm_sub_epi32(zero, _mm_srli_epi32(_mm_sub_epi32(half, u), 16));
        const __m128i negative = _mm_cmpgt_epi32(zero, u);
        return _mm_or_si128(_mm_and_si128(negative, down), _mm_andnot_si128(negative, up));
    };
    const size_t wide = clPCMSamples::VectorBits() >= 128 ? count : 0;
    for (; i + 8 <= wide; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 2),
                         _mm_packs_epi32(narrow(values + i), narrow(values + i + 4)));
#endif
    for (; i < count; ++i)
        Store<int16_t>(p + i * 2, static_cast<int16_t>(NarrowRounded(values[i], 16)));
}

int32_t ShiftLeft(int32_t value, unsigned bits)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value) << bits);
}

int ParseDitherOption(const wchar_t* options)
{
    XListElementValue elements(options, 1);
    XStr value;
    if (!elements.GetValue(L"dither", value, true))
        return 0;
    return static_cast<int>(XStr2Number::Str_Int64(value));
}
} // namespace

clPCMSamples::clPCMSamples() = default;

clPCMSamples::clPCMSamples(void* samples, const clWaveFormat& format, const wchar_t* options)
{
    Set(samples, format, options);
}

clPCMSamples::clPCMSamples(void* samples, uint16_t formatTag, uint16_t bits, int channelCount,
                           const wchar_t* options)
{
    Setup(formatTag, bits, channelCount, samples, options);
}

clPCMSamples::clPCMSamples(const clAudioBuffer& buffer, size_t sampleIndex, const wchar_t* options)
{
    SetBuffer(buffer, sampleIndex, options);
}

clPCMSamples::~clPCMSamples() = default;

uint32_t clPCMSamples::TypeFor(uint16_t formatTag, uint16_t bits, bool dithered)
{
    if (formatTag == kWaveFormatIEEEFloat)
    {
        // Float samples exist only as 32- and 64-bit values; any other width would make
        // the view step through memory in the wrong size.
        if (bits == 64)
            return Float64;
        return bits == 32 ? Float32 : NoLayout;
    }
    if (dithered && (bits == 16 || bits == 24))
        return bits == 16 ? PCM16Dithered : PCM24Dithered;
    switch (bits)
    {
    case 8:
        return PCM8;
    case 16:
        return PCM16;
    case 24:
        return PCM24;
    case 32:
        return PCM32;
    default:
        return NoLayout;
    }
}

void clPCMSamples::Setup(uint16_t formatTag, uint16_t bits, int channelCount, void* samples,
                         const wchar_t* options)
{
    channels = channelCount;
    data = static_cast<uint8_t*>(samples);
    const bool withOptions = options != nullptr && options[0] != 0;
    type = TypeFor(formatTag, bits, withOptions);
    if (type == PCM16Dithered || type == PCM24Dithered)
    {
        dither.DeleteAll();
        const int value = ParseDitherOption(options);
        for (int c = 0; c < channelCount; ++c)
        {
            STDitherState* state = dither.AddNew(nullptr, true, -1);
            if (state == nullptr)
                break;
            state->targetBits = bits;
            state->dither = value;
        }
    }
}

void clPCMSamples::Set(void* samples, const clWaveFormat& format, const wchar_t* options)
{
    Setup(format.GetFormatTag(), format.GetBitsPerSample(), format.GetChannels(), samples, options);
}

void clPCMSamples::Set(void* samples, uint16_t formatTag, uint16_t bits, int channelCount, const wchar_t* options)
{
    Setup(formatTag, bits, channelCount, samples, options);
}

void clPCMSamples::SetBuffer(const clAudioBuffer& buffer, size_t sampleIndex, const wchar_t* options)
{
    const clWaveFormat& format = buffer.format;
    uint8_t* start = buffer.data == nullptr ? nullptr : buffer.data + sampleIndex * format.GetBytesPerSample();
    Setup(format.GetFormatTag(), format.GetBitsPerSample(), format.GetChannels(), start, options);
}

void clPCMSamples::SetData(void* samples)
{
    data = static_cast<uint8_t*>(samples);
}

void clPCMSamples::SetFromBuffer(const clAudioBuffer& buffer, size_t sampleIndex)
{
    data = buffer.data == nullptr ? nullptr : buffer.data + sampleIndex * buffer.format.GetBytesPerSample();
}

void clPCMSamples::SetFromBufferFrames(const clAudioBuffer& buffer, size_t frameIndex)
{
    SetFromBuffer(buffer, frameIndex * buffer.format.GetChannels());
}

uint32_t clPCMSamples::BytesPerSample() const
{
    switch (type)
    {
    case PCM8:
        return 1;
    case PCM16:
    case PCM16Dithered:
        return 2;
    case PCM24:
    case PCM24Dithered:
        return 3;
    case PCM32:
    case Float32:
        return 4;
    case Float64:
        return 8;
    default:
        return 0;
    }
}

const STDitherState* clPCMSamples::DitherStateFor(size_t index)
{
    if (channels <= 0)
        return nullptr;
    const auto channel = static_cast<int64_t>(index % static_cast<size_t>(channels));
    if (channel >= dither.Count())
        return nullptr;
    STDitherState* state = dither.GetAt(channel);
    dither.ActiveObj = state;
    return state;
}

void clPCMSamples::PutSample(size_t index, double value)
{
    if (data == nullptr)
        return;
    switch (type)
    {
    case PCM16:
        Store<int16_t>(data + index * 2, static_cast<int16_t>(Clip(RoundHalfAway(value * kScale16), -32768, 32767)));
        break;
    case PCM24:
        Store24(data + index * 3, Clip(RoundHalfAway(value * kScale24), -8388608, 8388607));
        break;
    case PCM8:
        data[index] = static_cast<uint8_t>(Clip(RoundHalfAway(value * kScale8), -128, 127) ^ 0x80);
        break;
    case PCM32:
        Store<int32_t>(data + index * 4, Clip(RoundHalfAway(value * kScale32), std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max()));
        break;
    case Float32:
        Store<float>(data + index * 4, static_cast<float>(value));
        break;
    case Float64:
        Store<double>(data + index * 8, value);
        break;
    case PCM16Dithered:
    case PCM24Dithered:
        SetSampleInt32(index, Clip(RoundHalfAway(value * kScale32), std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max()));
        break;
    default:
        break;
    }
}

void clPCMSamples::SetSampleInt32(size_t index, int32_t value)
{
    if (data == nullptr)
        return;
    switch (type)
    {
    case PCM16:
        Store<int16_t>(data + index * 2, static_cast<int16_t>(NarrowRounded(value, 16)));
        break;
    case PCM24:
        Store24(data + index * 3, NarrowRounded(value, 8));
        break;
    case PCM8:
        data[index] = static_cast<uint8_t>(NarrowRounded(value, 24) ^ 0x80);
        break;
    case PCM32:
        Store<int32_t>(data + index * 4, value);
        break;
    case Float32:
        Store<float>(data + index * 4, static_cast<float>(value / kScale32));
        break;
    case Float64:
        Store<double>(data + index * 8, value / kScale32);
        break;
    case PCM16Dithered:
    case PCM24Dithered: {
        const bool to16 = type == PCM16Dithered;
        const STDitherState* state = DitherStateFor(index);
        const STDitherState fallback{to16 ? 16 : 24, 0};
        const int32_t reduced = PCMDither::ReduceTo16Or24(state != nullptr ? *state : fallback, value);
        if (to16)
            Store<int16_t>(data + index * 2, static_cast<int16_t>(reduced));
        else
            Store24(data + index * 3, reduced);
        break;
    }
    default:
        break;
    }
}

int32_t clPCMSamples::GetSampleInt32(size_t index) const
{
    if (data == nullptr)
        return 0;
    switch (type)
    {
    case PCM16:
    case PCM16Dithered:
        return ShiftLeft(Load<int16_t>(data + index * 2), 16);
    case PCM24:
    case PCM24Dithered:
        return LoadLeftJustified24(data + index * 3);
    case PCM8:
        return ShiftLeft(static_cast<int8_t>(data[index] ^ 0x80), 24);
    case PCM32:
        return Load<int32_t>(data + index * 4);
    case Float32:
        return FloatToInt32(Load<float>(data + index * 4));
    case Float64:
        return FloatToInt32(Load<double>(data + index * 8));
    default:
        return 0;
    }
}

double clPCMSamples::GetSample(size_t index) const
{
    if (data == nullptr)
        return 0.0;
    switch (type)
    {
    case PCM16:
    case PCM16Dithered:
        return Load<int16_t>(data + index * 2) / kScale16;
    case PCM24:
    case PCM24Dithered:
        return (LoadLeftJustified24(data + index * 3) >> 8) / kScale24;
    case PCM8:
        return (static_cast<int>(data[index]) - 128) / kScale8;
    case PCM32:
        return Load<int32_t>(data + index * 4) / kScale32;
    case Float32:
        return Load<float>(data + index * 4);
    case Float64:
        return Load<double>(data + index * 8);
    default:
        return 0.0;
    }
}

void clPCMSamples::GetSamples(size_t first, size_t count, double* values) const
{
    if (data == nullptr)
    {
        std::fill(values, values + count, 0.0);
        return;
    }
    switch (type)
    {
    case PCM16:
    case PCM16Dithered: {
        const uint8_t* p = data + first * 2;
#ifdef ORBISYNC_PCM24_SSSE3
        if (HasAvx2())
        {
            GetBlock16Avx2(p, count, values);
            break;
        }
#endif
        for (size_t i = 0; i < count; ++i)
            values[i] = Load<int16_t>(p + i * 2) / kScale16;
        break;
    }
    case PCM24:
    case PCM24Dithered: {
        const uint8_t* p = data + first * 3;
        constexpr size_t kChunk = 256;
        int32_t chunk[kChunk];
        for (size_t done = 0; done < count; done += kChunk)
        {
            const size_t m = std::min(kChunk, count - done);
            LoadLeftJustified24Block(p + done * 3, m, chunk);
            for (size_t i = 0; i < m; ++i)
                values[done + i] = (chunk[i] >> 8) / kScale24;
        }
        break;
    }
    case PCM8: {
        const uint8_t* p = data + first;
        for (size_t i = 0; i < count; ++i)
            values[i] = (static_cast<int>(p[i]) - 128) / kScale8;
        break;
    }
    case PCM32: {
        const uint8_t* p = data + first * 4;
        for (size_t i = 0; i < count; ++i)
            values[i] = Load<int32_t>(p + i * 4) / kScale32;
        break;
    }
    case Float32: {
        const uint8_t* p = data + first * 4;
        for (size_t i = 0; i < count; ++i)
            values[i] = Load<float>(p + i * 4);
        break;
    }
    case Float64:
        std::memmove(values, data + first * 8, count * sizeof(double));
        break;
    default:
        std::fill(values, values + count, 0.0);
        break;
    }
}

void clPCMSamples::PutSamples(size_t first, size_t count, const double* values)
{
    if (data == nullptr)
        return;
    switch (type)
    {
    case PCM16:
#ifdef ORBISYNC_PCM24_SSSE3
        if (HasAvx2())
        {
            PutBlock16Avx2(values, count, data + first * 2);
            break;
        }
#endif
        PutBlock16(values, count, data + first * 2);
        break;
    case PCM24: {
        uint8_t* p = data + first * 3;
        for (size_t i = 0; i < count; ++i)
            Store24(p + i * 3, RoundClipNarrow(values[i] * kScale24, -8388608.0, 8388607.0));
        break;
    }
    case PCM8: {
        uint8_t* p = data + first;
        for (size_t i = 0; i < count; ++i)
            p[i] = static_cast<uint8_t>(RoundClipNarrow(values[i] * kScale8, -128.0, 127.0) ^ 0x80);
        break;
    }
    case PCM32: {
        uint8_t* p = data + first * 4;
        for (size_t i = 0; i < count; ++i)
            Store<int32_t>(p + i * 4, Clip(RoundHalfAway(values[i] * kScale32), std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()));
        break;
    }
    case Float32: {
        uint8_t* p = data + first * 4;
        for (size_t i = 0; i < count; ++i)
            Store<float>(p + i * 4, static_cast<float>(values[i]));
        break;
    }
    case Float64:
        std::memmove(data + first * 8, values, count * sizeof(double));
        break;
    default:
        // The dithered layouts keep a state per channel: one sample at a time.
        for (size_t i = 0; i < count; ++i)
            PutSample(first + i, values[i]);
        break;
    }
}

void clPCMSamples::GetSamplesInt32(size_t first, size_t count, int32_t* values) const
{
    if (data == nullptr)
    {
        std::fill(values, values + count, 0);
        return;
    }
    switch (type)
    {
    case PCM16:
    case PCM16Dithered: {
        const uint8_t* p = data + first * 2;
        for (size_t i = 0; i < count; ++i)
            values[i] = ShiftLeft(Load<int16_t>(p + i * 2), 16);
        break;
    }
    case PCM24:
    case PCM24Dithered:
        LoadLeftJustified24Block(data + first * 3, count, values);
        break;
    case PCM8: {
        const uint8_t* p = data + first;
        for (size_t i = 0; i < count; ++i)
            values[i] = ShiftLeft(static_cast<int8_t>(p[i] ^ 0x80), 24);
        break;
    }
    case PCM32:
        std::memmove(values, data + first * 4, count * sizeof(int32_t));
        break;
    case Float32: {
        const uint8_t* p = data + first * 4;
        for (size_t i = 0; i < count; ++i)
            values[i] = FloatToInt32(Load<float>(p + i * 4));
        break;
    }
    case Float64: {
        const uint8_t* p = data + first * 8;
        for (size_t i = 0; i < count; ++i)
            values[i] = FloatToInt32(Load<double>(p + i * 8));
        break;
    }
    default:
        std::fill(values, values + count, 0);
        break;
    }
}

namespace
{
// NarrowRounded(value, shift) x scale for each of count left-justified values.
void NarrowToDoublesScalar(const int32_t* values, size_t count, unsigned shift, double scale, double* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = NarrowRounded(values[i], shift) * scale;
}

#ifdef ORBISYNC_PCM24_SSSE3
// The same eight values a step, NarrowRounded's operations one for one: (u + half) >> shift
// for the values at or above zero, -((half - u) >> shift) for the others (the sign bit
// picks), the top clipped; then to doubles and scaled.
__attribute__((target("avx2"))) void NarrowToDoublesAvx2(const int32_t* values, size_t count, unsigned shift,
                                                          double scale, double* out)
{
    const __m256i half = _mm256_set1_epi32(static_cast<int32_t>(uint32_t(1) << (shift - 1)));
    const __m256i high = _mm256_set1_epi32(static_cast<int32_t>((uint32_t(1) << (31 - shift)) - 1));
    const __m128i bits = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m256d factor = _mm256_set1_pd(scale);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256i up = _mm256_srl_epi32(_mm256_add_epi32(u, half), bits);
        const __m256i down = _mm256_sub_epi32(zero, _mm256_srl_epi32(_mm256_sub_epi32(half, u), bits));
        const __m256i r = _mm256_min_epi32(_mm256_blendv_epi8(up, down, _mm256_srai_epi32(u, 31)), high);
        _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(r)), factor));
        _mm256_storeu_pd(out + i + 4, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(r, 1)), factor));
    }
    NarrowToDoublesScalar(values + i, count - i, shift, scale, out + i);
}
#endif

void NarrowToDoubles(const int32_t* values, size_t count, unsigned shift, double scale, double* out)
{
#ifdef ORBISYNC_PCM24_SSSE3
    if (HasAvx2())
    {
        NarrowToDoublesAvx2(values, count, shift, scale, out);
        return;
    }
#endif
    NarrowToDoublesScalar(values, count, shift, scale, out);
}
} // namespace

void clPCMSamples::GetSamplesNarrowed(size_t first, size_t count, uint16_t bits, double* values) const
{
    const unsigned shift = 32u - bits;
    // 1 / 2^(bits - 1), exact: the product is the quotient GetSamples divides out.
    const double scale = std::ldexp(1.0, 1 - static_cast<int>(bits));
    constexpr size_t kChunk = 256;
    int32_t chunk[kChunk];
    for (size_t done = 0; done < count; done += kChunk)
    {
        const size_t m = std::min(kChunk, count - done);
        GetSamplesInt32(first + done, m, chunk);
        NarrowToDoubles(chunk, m, shift, scale, values + done);
    }
}

void clPCMSamples::SetSamplesInt32(size_t first, size_t count, const int32_t* values)
{
    if (data == nullptr)
        return;
    switch (type)
    {
    case PCM16:
        SetBlock16(values, count, data + first * 2);
        break;
    case PCM24: {
        uint8_t* p = data + first * 3;
        for (size_t i = 0; i < count; ++i)
            Store24(p + i * 3, NarrowRounded(values[i], 8));
        break;
    }
    case PCM8: {
        uint8_t* p = data + first;
        for (size_t i = 0; i < count; ++i)
            p[i] = static_cast<uint8_t>(NarrowRounded(values[i], 24) ^ 0x80);
        break;
    }
    case PCM32:
        std::memmove(data + first * 4, values, count * sizeof(int32_t));
        break;
    case Float32: {
        uint8_t* p = data + first * 4;
        for (size_t i = 0; i < count; ++i)
            Store<float>(p + i * 4, static_cast<float>(values[i] / kScale32));
        break;
    }
    case Float64: {
        uint8_t* p = data + first * 8;
        for (size_t i = 0; i < count; ++i)
            Store<double>(p + i * 8, values[i] / kScale32);
        break;
    }
    default:
        // The dithered layouts keep a state per channel: one sample at a time.
        for (size_t i = 0; i < count; ++i)
            SetSampleInt32(first + i, values[i]);
        break;
    }
}
