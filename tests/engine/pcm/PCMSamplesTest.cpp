/*
 * Exercises views that lay sample access over memory the caller owns, with no copy in between. A
 * format tag, a bit depth and an option text choose the layout, and that layout then decides how a
 * double or a 32-bit integer is scaled, rounded and clipped on its way to and from the bytes. Most
 * tests write through a view and then check the raw bytes, so a fault in writing cannot be hidden
 * by a matching fault in reading. Dithered layouts also carry one state per channel, picked by the
 * sample index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// One expectation of the layout table: tag and bits go in, and type is the layout the view must
// choose.
struct Layout
{
    uint16_t tag;
    uint16_t bits;
    uint32_t type;
};

// Reads the stored integer of one sample of an integer layout.
int64_t Stored(uint16_t bits, const uint8_t* p)
{
    switch (bits)
    {
    case 8:
        // 8-bit samples are unsigned, with silence at 0x80, so the byte is returned with no sign
        // handling.
        return p[0];
    case 16: {
        int16_t v;
        // Copied rather than cast, because p may point at an odd address.
        std::memcpy(&v, p, 2);
        return v;
    }
    case 24: {
        const uint32_t u = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        // Moves bit 23 up into the sign bit and shifts back down to spread it. Bytes FF FF FF give
        // 0xFFFFFF, then -256, then -1.
        return static_cast<int32_t>(u << 8) >> 8;
    }
    default: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}
} // namespace

TEST(PCMSamples, SetupChoosesTheLayout)
{
    // Tag 3 accepts only the 32-bit and 64-bit depths here. Tag 6 with 8 bits shows that PCM8 is
    // not reserved for tag 1.
    const Layout layouts[] = {
        {1, 8, clPCMSamples::PCM8},      {1, 16, clPCMSamples::PCM16},    {1, 24, clPCMSamples::PCM24},
        {1, 32, clPCMSamples::PCM32},    {3, 32, clPCMSamples::Float32},  {3, 64, clPCMSamples::Float64},
        {1, 20, clPCMSamples::NoLayout}, {1, 64, clPCMSamples::NoLayout}, {3, 16, clPCMSamples::NoLayout},
        {3, 24, clPCMSamples::NoLayout}, {6, 8, clPCMSamples::PCM8},
    };
    uint8_t bytes[16] = {};
    for (const Layout& l : layouts)
    {
        clPCMSamples view(bytes, l.tag, l.bits, 2, nullptr);
        EXPECT_EQ(view.type, l.type) << l.tag << "/" << l.bits;
    }
    // Option text turns on dithering for 16 and 24 bits only, and "-x" shows that it need not
    // mention dither. The 8-bit and float layouts ignore it.
    clPCMSamples d16(bytes, 1, 16, 2, L"-dither=1");
    EXPECT_EQ(d16.type, clPCMSamples::PCM16Dithered);
    clPCMSamples d24(bytes, 1, 24, 2, L"-x");
    EXPECT_EQ(d24.type, clPCMSamples::PCM24Dithered);
    clPCMSamples d8(bytes, 1, 8, 2, L"-dither=1");
    EXPECT_EQ(d8.type, clPCMSamples::PCM8);
    clPCMSamples f(bytes, 3, 32, 2, L"-dither=1");
    EXPECT_EQ(f.type, clPCMSamples::Float32);
    clPCMSamples empty(bytes, 1, 16, 2, L"");
    EXPECT_EQ(empty.type, clPCMSamples::PCM16);
}

TEST(PCMSamples, ViewWithoutLayoutReadsZerosAndWritesNothing)
{
    uint8_t bytes[8];
    // A non-zero fill makes any stray write visible, even a write of zeros.
    std::memset(bytes, 0x5A, sizeof(bytes));
    clPCMSamples view(bytes, 1, 20, 1, nullptr);
    EXPECT_FALSE(view.HasLayout());
    view.PutSample(0, 0.5);
    view.SetSampleInt32(1, 12345);
    EXPECT_EQ(view.GetSampleInt32(0), 0);
    EXPECT_EQ(view.GetSample(0), 0.0);
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0x5A);
}

// A value is multiplied by 2^(bits-1), rounded and then clipped. At 16 bits 1.0 becomes 32768 and
// clips to 32767, while 1.5 / 32768 becomes 1.5 and rounds to 2. The 8-bit results are shifted up
// by 128, so 0.5 / 128 rounds to 1 and is stored as 0x81. NaN lands on the lowest value.
TEST(PCMSamples, PutSampleRoundsHalvesAwayFromZeroAndClips)
{
    struct Case
    {
        uint16_t bits;
        double value;
        int64_t stored;
    } cases[] = {
        {16, 1.0, 32767},
        {16, -1.0, -32768},
        {16, 0.5 / 32768, 1},
        {16, -0.5 / 32768, -1},
        {16, 0.49 / 32768, 0},
        {16, -0.49 / 32768, 0},
        {16, 1.5 / 32768, 2},
        {16, -1.5 / 32768, -2},
        {16, 0.0, 0},
        {16, kNaN, -32768},
        {16, 1e30, 32767}, // far beyond the 64-bit range: still clips high
        {16, -1e30, -32768},
        {16, std::numeric_limits<double>::infinity(), 32767},
        {8, 1.0, 0xFF},
        {8, -1.0, 0x00},
        {8, 0.0, 0x80},
        {8, 0.5 / 128, 0x81},
        {8, -0.5 / 128, 0x7F},
        {8, kNaN, 0x00},
        {24, 1.0, 8388607},
        {24, -1.0, -8388608},
        {24, 0.5 / 8388608, 1},
        {24, -0.5 / 8388608, -1},
        {24, 2.0, 8388607},
        {32, 1.0, kMax32},
        {32, -1.0, kMin32},
        {32, 0.5 / 2147483648.0, 1},
        {32, -0.5 / 2147483648.0, -1},
        {32, 0.25, 536870912},
    };
    for (const Case& c : cases)
    {
        uint8_t bytes[8] = {};
        clPCMSamples view(bytes, 1, c.bits, 1, nullptr);
        view.PutSample(1, c.value);
        // Sample 1 is written instead of sample 0 so that the sample stride is checked too: at 24
        // bits it must start at byte 3.
        EXPECT_EQ(Stored(c.bits, bytes + c.bits / 8), c.stored) << c.bits << " bits, value " << c.value;
    }
}

// Float layouts keep doubles as given, even beyond full scale. Integers are still divided by 2^31,
// so 1 << 30 becomes 0.5.
TEST(PCMSamples, FloatLayoutsStoreUnscaled)
{
    float f[2] = {};
    clPCMSamples fv(f, 3, 32, 1, nullptr);
    fv.PutSample(1, 2.0);
    EXPECT_EQ(f[1], 2.0f);
    fv.SetSampleInt32(0, 1 << 30);
    EXPECT_EQ(f[0], 0.5f);

    double d[2] = {};
    clPCMSamples dv(d, 3, 64, 1, nullptr);
    dv.PutSample(1, -3.25);
    EXPECT_EQ(d[1], -3.25);
    dv.SetSampleInt32(0, kMin32);
    EXPECT_EQ(d[0], -1.0);
}

// The same value goes through a plain and a dithered view. At 16 bits -0.25 / 32768 scales to
// -0.25, which the plain view rounds to 0 and the dithered one floors to -1; 0.75 gives 1 and 0.
TEST(PCMSamples, DitheredTypesRoundTowardMinusInfinity)
{
    struct Case
    {
        uint16_t bits;
        double value;
        int64_t plain;
        int64_t dithered;
    } cases[] = {
        {16, -0.25 / 32768, 0, -1},
        {16, 0.75 / 32768, 1, 0},
        {16, 1.0, 32767, 32767},
        {16, -1.0, -32768, -32768},
        {24, -0.25 / 8388608, 0, -1},
        {24, 0.75 / 8388608, 1, 0},
        {24, 1.0, 8388607, 8388607},
    };
    for (const Case& c : cases)
    {
        uint8_t plain[4] = {};
        uint8_t dithered[4] = {};
        clPCMSamples p(plain, 1, c.bits, 1, nullptr);
        clPCMSamples d(dithered, 1, c.bits, 1, L"-dither=1");
        p.PutSample(0, c.value);
        d.PutSample(0, c.value);
        EXPECT_EQ(Stored(c.bits, plain), c.plain) << c.bits << " " << c.value;
        EXPECT_EQ(Stored(c.bits, dithered), c.dithered) << c.bits << " " << c.value;
    }
}

TEST(PCMSamples, DitherStatesFollowTheChannels)
{
    int16_t s[6] = {};
    // The option name is matched whatever its case, and its value reaches the state of each of the
    // three channels.
    clPCMSamples view(s, 1, 16, 3, L"-rate=44100 -DITHER=2");
    ASSERT_EQ(view.dither.Count(), 3);
    for (int64_t c = 0; c < 3; ++c)
    {
        EXPECT_EQ(view.dither.GetAt(c)->targetBits, 16);
        EXPECT_EQ(view.dither.GetAt(c)->dither, 2);
    }
    // Samples are interleaved, so index 4 of three channels belongs to channel 4 % 3 = 1, whose
    // state becomes the active one.
    view.PutSample(4, 0.5);
    EXPECT_EQ(view.dither.ActiveObj, view.dither.GetAt(1));
    view.SetSampleInt32(2, 0);
    EXPECT_EQ(view.dither.ActiveObj, view.dither.GetAt(2));
    EXPECT_EQ(s[4], 16384);

    // Options without a "dither" element still choose the dithered layout, with value 0.
    clPCMSamples other(s, 1, 24, 2, L"-quality=3");
    ASSERT_EQ(other.dither.Count(), 2);
    EXPECT_EQ(other.dither.GetAt(0)->targetBits, 24);
    EXPECT_EQ(other.dither.GetAt(0)->dither, 0);

    // Re-running Setup replaces the states instead of adding to them.
    other.Set(s, 1, 16, 1, L"-dither=7");
    ASSERT_EQ(other.dither.Count(), 1);
    EXPECT_EQ(other.dither.GetAt(0)->dither, 7);

    // A dithered view without channels still writes.
    clPCMSamples none(s, 1, 16, 0, L"-dither=1");
    // With no channels there is no state to select and no count to divide the index by. The result
    // -1 shows that the dithered rounding still applies.
    none.PutSample(0, -0.25 / 32768);
    EXPECT_EQ(s[0], -1);
}

// An integer of fewer bits sits in the top bits of the 32-bit value. Written at 8 bits, 0x12800000
// is 18.5 steps, rounds to 19 and reads back as 0x13000000. A 64-bit float holds every 32-bit
// integer exactly, so kMax32 survives there.
TEST(PCMSamples, LeftJustifiedIntegersRoundTripThroughEveryLayout)
{
    struct Case
    {
        uint16_t tag;
        uint16_t bits;
        int32_t written;
        int32_t readBack;
    } cases[] = {
        {1, 8, 0x7F000000, 0x7F000000},
        {1, 8, kMin32, kMin32},
        {1, 8, 0x12345678, 0x12000000},
        {1, 8, 0x12800000, 0x13000000}, // narrowing rounds halves away from zero
        {1, 8, -0x12800000, -0x13000000},
        {1, 8, -1, 0},
        {1, 8, kMax32, 0x7F000000}, // rounds past full scale: clipped
        {1, 16, 0x12345678, 0x12340000},
        {1, 16, 0x12348000, 0x12350000},
        {1, 16, -0x12348000, -0x12350000},
        {1, 16, -0x12347FFF, -0x12340000},
        {1, 16, -1, 0},
        {1, 16, kMax32, 0x7FFF0000},
        {1, 16, kMin32, kMin32},
        {1, 24, 0x12345678, 0x12345600},
        {1, 24, 0x12345680, 0x12345700},
        {1, 24, -0x12345680, -0x12345700},
        {1, 24, kMax32, 0x7FFFFF00},
        {1, 24, kMin32, kMin32},
        {1, 32, 0x12345678, 0x12345678},
        {3, 32, 0x40000000, 0x40000000},
        {3, 32, kMin32, kMin32},
        {3, 64, kMax32, kMax32},
        {3, 64, -12345, -12345},
    };
    for (const Case& c : cases)
    {
        uint8_t bytes[24] = {};
        clPCMSamples view(bytes + 1, c.tag, c.bits, 2, nullptr); // deliberately unaligned
        view.SetSampleInt32(1, c.written);
        EXPECT_EQ(view.GetSampleInt32(1), c.readBack) << c.tag << "/" << c.bits << " " << c.written;
        EXPECT_EQ(view.GetSampleInt32(0), c.bits == 8 ? kMin32 : 0); // 8-bit zero bytes are full negative
    }
}

// Reads scale by 2^31 and drop the fraction, unlike writes, which round: 1.7 steps read as 1.
// Values past full scale clip, and NaN reads as the minimum.
TEST(PCMSamples, FloatReadsTruncateTowardZeroAndClip)
{
    struct Case
    {
        double value;
        int32_t read;
    } cases[] = {
        {1.0, kMax32},     {-1.0, kMin32},       {0.5, 1 << 30}, {-0.7 / 2147483648.0, 0},
        {0.7 / 2147483648.0, 0}, {1.7 / 2147483648.0, 1}, {2.0, kMax32}, {-5.0, kMin32},
        {kNaN, kMin32},
    };
    for (const Case& c : cases)
    {
        double d = c.value;
        clPCMSamples dv(&d, 3, 64, 1, nullptr);
        EXPECT_EQ(dv.GetSampleInt32(0), c.read) << c.value;
        float f = static_cast<float>(c.value);
        clPCMSamples fv(&f, 3, 32, 1, nullptr);
        // NaN needs its own test because any comparison with it is false. The tiny fractions are
        // checked through the double view only.
        if (std::isnan(c.value) || std::fabs(c.value) >= 0.5)
        {
            EXPECT_EQ(fv.GetSampleInt32(0), c.read) << c.value;
        }
    }
}

TEST(PCMSamples, ScaledReads)
{
    uint8_t u8 = 0;
    EXPECT_EQ(clPCMSamples(&u8, 1, 8, 1, nullptr).GetSample(0), -1.0);
    int16_t s16 = 16384;
    EXPECT_EQ(clPCMSamples(&s16, 1, 16, 1, nullptr).GetSample(0), 0.5);
    // Little-endian bytes of 0xC00000, which is -4194304; divided by 8388608 that is -0.5.
    uint8_t s24[3] = {0x00, 0x00, 0xC0};
    EXPECT_EQ(clPCMSamples(s24, 1, 24, 1, nullptr).GetSample(0), -0.5);
    int32_t s32 = kMin32;
    EXPECT_EQ(clPCMSamples(&s32, 1, 32, 1, nullptr).GetSample(0), -1.0);
    float f = 1.5f;
    EXPECT_EQ(clPCMSamples(&f, 3, 32, 1, nullptr).GetSample(0), 1.5);
}

TEST(PCMSamples, ViewsOverBuffers)
{
    clWaveFormat format(2, 44100, 16);
    clAudioBuffer buffer(4, format, true);
    buffer.used = buffer.capacity;
    // The offset counts single samples, not frames: sample 3 at 2 bytes each starts at byte 6.
    clPCMSamples view(buffer, 3, nullptr);
    view.PutSample(0, 0.5);
    int16_t s;
    std::memcpy(&s, buffer.data + 6, 2);
    EXPECT_EQ(s, 16384);

    // This offset counts frames of 2 channels x 2 bytes, so 2 frames are 8 bytes, whereas
    // SetFromBuffer below moves by one 2-byte sample.
    view.SetFromBufferFrames(buffer, 2);
    EXPECT_EQ(view.data, buffer.data + 8);
    view.SetFromBuffer(buffer, 1);
    EXPECT_EQ(view.data, buffer.data + 2);
    view.SetData(nullptr);
    view.PutSample(0, 1.0); // a view without data writes nothing
    EXPECT_EQ(view.GetSampleInt32(0), 0);
}
