/*
 * Checks the buffer that holds raw audio blocks: who owns its memory, how it grows, and how it
 * turns samples of one layout into another. The ownership tests watch the data pointer, the
 * borrowed flag and the used count together. The conversion tests fill a source block through the
 * sample writer or from an array, convert it into a second buffer, and compare the stored bytes or
 * the values read back. A source created by frame count has its used count set to the capacity by
 * hand before it is converted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

namespace
{
// The constructor takes no format tag, so the tag is set afterwards and the block alignment is
// recomputed last, from the finished fields. Tag 1 is integer PCM, 3 is IEEE float, and 0x55
// stands for compressed data.
clWaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 44100)
{
    clWaveFormat f(channels, rate, bits);
    f.SetFormatTag(tag);
    f.RecalcBlockAlign();
    return f;
}

struct SampleKind
{
    uint16_t tag;
    uint16_t bits;
    const char* name;
};

// The conversion test walks the 36 ordered pairs of these layouts and skips the four from integers
// to f64, which leaves 32 pairs, run with sharing off and on.
const SampleKind kKinds[] = {
    {1, 8, "u8"}, {1, 16, "s16"}, {1, 24, "s24"}, {1, 32, "s32"}, {3, 32, "f32"}, {3, 64, "f64"},
};

// Values every layout holds exactly, so any conversion must give them back unchanged.
const double kExact[] = {-1.0, -0.5, -0.25, -1.0 / 128, 0.0, 1.0 / 128, 0.25, 0.5, 127.0 / 128};
} // namespace

TEST(AudioBuffer, SetCopiesBorrowsOrAllocates)
{
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    clWaveFormat f(2, 44100, 16);

    clAudioBuffer borrowed(bytes, 8, f, true);
    EXPECT_TRUE(borrowed.borrowed);
    EXPECT_EQ(borrowed.data, bytes);
    EXPECT_EQ(borrowed.capacity, 8u);
    EXPECT_EQ(borrowed.used, 8u);
    EXPECT_EQ(borrowed.Frames(), 2u);

    clAudioBuffer copy(bytes, 8, f, false);
    EXPECT_FALSE(copy.borrowed);
    EXPECT_NE(copy.data, bytes);
    EXPECT_EQ(std::memcmp(copy.data, bytes, 8), 0);
    EXPECT_EQ(copy.used, 8u);

    clAudioBuffer fresh;
    // Without source bytes, Set allocates the block itself; the fourth argument fills it with
    // silence and the fifth asks to borrow. Unsigned 8-bit audio is centred on 0x80, so zeros
    // would be full negative scale.
    EXPECT_TRUE(fresh.Set(nullptr, 6, clWaveFormat(1, 8000, 8), true, false));
    EXPECT_EQ(fresh.capacity, 6u);
    EXPECT_EQ(fresh.used, 6u);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(fresh.data[i], 0x80); // unsigned 8-bit silence

    // A zero-length borrow stays a borrow with nothing in it.
    clAudioBuffer none;
    EXPECT_TRUE(none.Set(bytes, 0, f, false, true));
    EXPECT_TRUE(none.borrowed);
    EXPECT_EQ(none.used, 0u);

    // readOffset never stays beyond used.
    copy.readOffset = 8;
    // Refilling with 4 bytes pulls the read offset of 8 down to 4. Left at 8, it would point past
    // the content of the buffer.
    copy.Set(bytes, 4, f, false, false);
    EXPECT_EQ(copy.readOffset, 4u);
}

TEST(AudioBuffer, AttachAssignAndSelfCopies)
{
    uint8_t bytes[4] = {9, 8, 7, 6};
    clAudioBuffer source(bytes, 4, clWaveFormat(1, 8000, 16), false);

    clAudioBuffer b;
    b.Attach(true, source);
    EXPECT_EQ(b.data, source.data);
    EXPECT_TRUE(b.borrowed);
    b.Assign(source);
    EXPECT_NE(b.data, source.data);
    EXPECT_EQ(std::memcmp(b.data, bytes, 4), 0);
    EXPECT_EQ(b.format.GetChannels(), 1);

    // Assigning a buffer to itself keeps its bytes.
    b.Assign(b);
    EXPECT_EQ(std::memcmp(b.data, bytes, 4), 0);
    EXPECT_EQ(b.used, 4u);
}

TEST(AudioBuffer, ReserveKeepsOrDropsContents)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    clAudioBuffer b(bytes, 4, clWaveFormat(1, 8000, 16), true);
    // Reserve takes the wanted capacity, a clear flag and a keep flag. The lender's 4-byte array
    // cannot be resized, so growing moves the buffer to memory of its own, and keep carries the
    // used bytes over.
    ASSERT_TRUE(b.Reserve(100, false, true));
    EXPECT_FALSE(b.borrowed);
    EXPECT_NE(b.data, bytes);
    EXPECT_GE(b.capacity, 100u);
    EXPECT_EQ(b.used, 4u);
    EXPECT_EQ(std::memcmp(b.data, bytes, 4), 0);

    ASSERT_TRUE(b.Reserve(10, true, false));
    EXPECT_EQ(b.used, 0u);
    EXPECT_EQ(b.data[0], 0);

    ASSERT_TRUE(b.ReserveSamples(3, false, false));
    EXPECT_GE(b.capacity, 6u);

    // Counts are 32-bit: a larger block is refused, never wrapped.
    EXPECT_FALSE(b.Reserve(uint64_t(1) << 33, false, false));
    // 2^40 two-byte samples are 2^41 bytes, whose low 32 bits are zero, so a wrapped size would
    // pass for an empty request.
    EXPECT_FALSE(b.ReserveSamples(uint64_t(1) << 40, false, false));
    clWaveFormat wide(0xFFFF, 48000, 32);
    EXPECT_FALSE(b.Allocate(uint64_t(1) << 20, wide, false, false));
}

TEST(AudioBuffer, WriteReadAndAppendFrames)
{
    clWaveFormat f(2, 44100, 16);
    clAudioBuffer b(2, f, false);
    const int16_t frames[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    // The arguments are the frame count, the first source frame and the destination frame. The
    // buffer then holds samples 3, 4, 5 and 6.
    b.WriteAt(frames, 2, 1, 0); // frames 1 and 2 of the source at 0
    EXPECT_EQ(b.used, 8u);
    int16_t out[4] = {};
    b.ReadAt(out, 2, 0, 0);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[3], 6);

    b.Append(frames, 4); // grows, keeping what is there
    EXPECT_EQ(b.used, 24u);
    EXPECT_GE(b.capacity, 24u);
    int16_t all[12] = {};
    b.ReadAt(all, 6, 0, 0);
    EXPECT_EQ(all[3], 6);
    EXPECT_EQ(all[4], 1);
    EXPECT_EQ(all[11], 8);

    // Beyond the capacity in frames nothing happens, for writes and reads alike.
    const uint32_t usedBefore = b.used;
    b.WriteAt(frames, 1, 0, b.capacity / 4 + 1);
    EXPECT_EQ(b.used, usedBefore);
    out[0] = 99;
    // Two frames from the last frame of the capacity would run one frame over. The read is refused
    // as a whole, not shortened, which the untouched 99 shows.
    b.ReadAt(out, 2, 0, b.capacity / 4 - 1);
    EXPECT_EQ(out[0], 99);
    b.WriteAt(nullptr, 1, 0, 0);
    EXPECT_EQ(b.used, usedBefore);
}

TEST(AudioBuffer, BorrowedBuffersCopyOnlyWhenTheyMustGrow)
{
    int16_t lender[4] = {1, 2, 3, 4};
    clWaveFormat f(2, 44100, 16);
    clAudioBuffer b(lender, 8, f, true);

    b.Append(lender, 1); // a borrowed buffer never appends
    EXPECT_EQ(b.used, 8u);

    const int16_t one[2] = {10, 20};
    b.WriteAt(one, 1, 0, 1); // fits: written in the lender's memory
    EXPECT_TRUE(b.borrowed);
    EXPECT_EQ(lender[2], 10);

    // Frame 2 starts at byte 8, the end of the lent block, so 12 bytes are needed. The owned copy
    // reads 1, 2, 10, 20, 10, 20: the earlier write came along.
    b.WriteAt(one, 1, 0, 2); // does not fit: an owned copy grows
    EXPECT_FALSE(b.borrowed);
    EXPECT_EQ(b.used, 12u);
    int16_t all[6] = {};
    b.ReadAt(all, 3, 0, 0);
    EXPECT_EQ(all[2], 10);
    EXPECT_EQ(all[4], 10);
    EXPECT_EQ(lender[0], 1);

    clAudioBuffer c(lender, 8, f, true);
    c.MakeOwned();
    EXPECT_FALSE(c.borrowed);
    EXPECT_NE(c.data, reinterpret_cast<uint8_t*>(lender));
    EXPECT_EQ(std::memcmp(c.data, lender, 8), 0);
}

TEST(AudioBuffer, CanConvertBitDepth)
{
    // An equal depth counts as convertible even for the compressed tag 0x55, which passes at 16
    // bits and fails at 24. Integer samples cannot become 64 bits wide, float samples can.
    EXPECT_TRUE(clAudioBuffer::CanConvertBitDepth(Format(1, 2, 16), 16));
    EXPECT_TRUE(clAudioBuffer::CanConvertBitDepth(Format(1, 2, 16), 8));
    EXPECT_TRUE(clAudioBuffer::CanConvertBitDepth(Format(1, 2, 16), 32));
    EXPECT_FALSE(clAudioBuffer::CanConvertBitDepth(Format(1, 2, 16), 64));
    EXPECT_FALSE(clAudioBuffer::CanConvertBitDepth(Format(1, 2, 16), 20));
    EXPECT_TRUE(clAudioBuffer::CanConvertBitDepth(Format(3, 2, 32), 64));
    EXPECT_FALSE(clAudioBuffer::CanConvertBitDepth(Format(0x55, 2, 16), 24));
    EXPECT_TRUE(clAudioBuffer::CanConvertBitDepth(Format(0x55, 2, 16), 16));
}

TEST(AudioBuffer, ConvertsEverySampleTypeIntoEveryOther)
{
    const size_t n = sizeof(kExact) / sizeof(kExact[0]);
    for (const SampleKind& from : kKinds)
    {
        for (const SampleKind& to : kKinds)
        {
            if (to.bits == 64 && from.tag != 3)
                continue; // only float sources reach 64-bit float
            clAudioBuffer source(static_cast<uint32_t>(n), Format(from.tag, 1, from.bits), false);
            source.used = source.capacity;
            clPCMSamples writer(source, 0, nullptr);
            for (size_t i = 0; i < n; ++i)
                writer.PutSample(i, kExact[i]);

            for (bool share : {false, true})
            {
                // A fresh copy for each pass, since a shared conversion may write its result into
                // the source's memory and spoil it for the next pass.
                clAudioBuffer copy(source, false);
                clAudioBuffer dest;
                ASSERT_TRUE(dest.ConvertBitDepth(copy, to.bits, share, nullptr, to.tag == 3))
                    << from.name << " -> " << to.name;
                EXPECT_EQ(dest.format.GetFormatTag(), to.tag);
                EXPECT_EQ(dest.format.GetBitsPerSample(), to.bits);
                EXPECT_EQ(dest.format.GetBlockAlign(), to.bits / 8);
                EXPECT_EQ(dest.used, n * to.bits / 8);
                // Sharing reuses the source memory just when the target sample is no wider: s24 to
                // s16 and s32 to f32 run in place, s16 to s24 needs a new block.
                EXPECT_EQ(dest.data == copy.data, share && from.bits >= to.bits) << from.name << " -> " << to.name;
                clPCMSamples reader(dest, 0, nullptr);
                // Exact equality works because the values are multiples of 1/128, the step of the
                // coarsest layout, and stop at its largest value, 127/128.
                for (size_t i = 0; i < n; ++i)
                    EXPECT_EQ(reader.GetSample(i), kExact[i]) << from.name << " -> " << to.name << " #" << i;
            }
        }
    }
}

// Each row gives a source value and the integer the target must store. For example, 0x180 in 24
// bits is 384 and a 16-bit step is 256 of those units; 384 / 256 is 1.5, which rounds away from
// zero to 2, and -384 gives -2. Values past full scale clip, as 2.0 does to 8388607 in 24 bits.
TEST(AudioBuffer, ConversionEdgeValues)
{
    constexpr double k24 = 8388608.0;
    constexpr double k32 = 2147483648.0;
    struct Case
    {
        uint16_t fromTag, fromBits;
        double value;
        uint16_t toBits;
        // For 8-bit targets this is the raw unsigned byte, offset by 128, so one step up from
        // silence is 0x81.
        int64_t expected; // stored integer of the target
    } cases[] = {
        {1, 8, 0.0, 16, 0},                    // 8-bit 0x80 is silence
        {1, 16, 32767.0 / 32768, 8, 0xFF},      // 0x7FFF to 8 bits
        {3, 32, 1.0, 16, 32767},
        {3, 32, -1.0, 16, -32768},
        {3, 64, 2.0, 24, 8388607},
        {1, 24, 0x123456 / k24, 16, 0x1234},
        {1, 32, 0x7FFFFFFF / k32, 24, 0x7FFFFF}, // rounds up past full scale: clipped
        {1, 32, 0x7FFFFFFF / k32, 16, 32767},
        {1, 32, -1.0, 16, -32768},
        // Narrowing rounds to the nearest step of the target, halves away from zero
        // (-1.5 steps give -2), instead of flooring.
        {1, 24, -1 / k24, 16, 0},
        {1, 24, 0x7F / k24, 16, 0},
        {1, 24, 0x80 / k24, 16, 1},
        {1, 24, -0x80 / k24, 16, -1},
        {1, 24, 0x180 / k24, 16, 2},
        {1, 24, -0x180 / k24, 16, -2},
        {1, 32, 0x7F / k32, 24, 0},
        {1, 32, 0x80 / k32, 24, 1},
        {1, 32, -0x80 / k32, 24, -1},
        {1, 32, 0x180 / k32, 24, 2},
        {1, 32, -0x180 / k32, 24, -2},
        {1, 32, 0x7FFF / k32, 16, 0},
        {1, 32, 0x8000 / k32, 16, 1},
        {1, 32, -0x8000 / k32, 16, -1},
        {1, 32, 0x18000 / k32, 16, 2},
        {1, 32, -0x18000 / k32, 16, -2},
        {1, 16, 0x80 / 32768.0, 8, 0x81},
        {1, 16, -0x80 / 32768.0, 8, 0x7F},
        // Float scales straight to the target width and rounds there.
        {3, 32, 0.7 / 32768, 16, 1},
        {3, 32, -0.7 / 32768, 16, -1},
        {3, 32, 0.5 / 32768, 16, 1},
        {3, 32, -0.5 / 32768, 16, -1},
        {3, 32, 1.5 / 32768, 16, 2},
        {3, 32, -1.5 / 32768, 16, -2},
        {3, 64, 0.49 / 32768, 16, 0},
        {3, 64, -0.49 / 32768, 16, 0},
        {3, 32, 0.5 / k24, 24, 1},
        {3, 32, -0.5 / k24, 24, -1},
        {3, 64, 1.5 / k24, 24, 2},
        {3, 64, -1.5 / k24, 24, -2},
        {3, 64, 0.5 / k32, 32, 1},
        {3, 64, -0.5 / k32, 32, -1},
        {3, 64, -2.0, 32, INT32_MIN},
        {3, 32, 0.5 / 128, 8, 0x81},
        {3, 32, -0.5 / 128, 8, 0x7F},
    };
    for (const Case& c : cases)
    {
        clAudioBuffer source(1, Format(c.fromTag, 1, c.fromBits), false);
        source.used = source.capacity;
        clPCMSamples(source, 0, nullptr).PutSample(0, c.value);
        clAudioBuffer dest;
        ASSERT_TRUE(dest.ConvertBitDepth(source, c.toBits, false, nullptr, false));
        int64_t stored = 0;
        if (c.toBits == 8)
            stored = dest.data[0];
        else if (c.toBits == 16)
        {
            int16_t v;
            std::memcpy(&v, dest.data, 2);
            stored = v;
        }
        else if (c.toBits == 24)
        {
            const uint32_t u = dest.data[0] | (dest.data[1] << 8) | (static_cast<uint32_t>(dest.data[2]) << 16);
            // Moving the 24 bits to the top puts their sign bit into bit 31, and the signed shift
            // back down copies it: 0xFFFFFE becomes 0xFFFFFE00 and then -2.
            stored = static_cast<int32_t>(u << 8) >> 8;
        }
        else
        {
            int32_t v;
            std::memcpy(&v, dest.data, 4);
            stored = v;
        }
        EXPECT_EQ(stored, c.expected) << c.fromTag << "/" << c.fromBits << " -> " << c.toBits << " of " << c.value;
    }
}

TEST(AudioBuffer, DitheredReductionStillFloors)
{
    // An options text selects the dithered writers, whose reduction keeps flooring:
    // half a 16-bit step below zero becomes -1, a quarter step above zero 0.
    const int32_t values[] = {-0x4000, 0x4000, 0xC000};
    // A 16-bit step is 0x10000 in 32-bit units, so the values are -0.25, 0.25 and 0.75 of a step.
    // Flooring gives -1, 0 and 0, where the undithered path would round to 0, 0 and 1.
    const int16_t expected[] = {-1, 0, 0};
    clAudioBuffer source(values, sizeof(values), Format(1, 1, 32), false);
    clAudioBuffer dest;
    ASSERT_TRUE(dest.ConvertToFormat(source, Format(1, 1, 16), false, L"-dither=1"));
    ASSERT_EQ(dest.used, 6u);
    int16_t out[3];
    std::memcpy(out, dest.data, sizeof(out));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;

    // Float sources on the dithered path: truncated to 32 bits, then floored.
    const float f[] = {-0.25f / 32768, 0.75f / 32768};
    clAudioBuffer fl(f, sizeof(f), Format(3, 1, 32), false);
    ASSERT_TRUE(dest.ConvertToFormat(fl, Format(1, 1, 16), false, L"-dither=1"));
    std::memcpy(out, dest.data, 4);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[1], 0);
}

TEST(AudioBuffer, FloatToFloatKeepsValuesBeyondFullScale)
{
    const double d[] = {1.5, -2.25, 1e-12};
    clAudioBuffer source(d, sizeof(d), Format(3, 1, 64), false);
    clAudioBuffer dest;
    // Sharing is allowed and the target is narrower, so the floats may overwrite the doubles. A
    // route through integers would clip the first two values and turn 1e-12 into 0.
    ASSERT_TRUE(dest.ConvertBitDepth(source, 32, true, nullptr, true));
    float f[3];
    std::memcpy(f, dest.data, sizeof(f));
    EXPECT_EQ(f[0], 1.5f);
    EXPECT_EQ(f[1], -2.25f);
    EXPECT_EQ(f[2], 1e-12f); // far below a 32-bit integer step
    clAudioBuffer back;
    ASSERT_TRUE(back.ConvertBitDepth(dest, 64, false, nullptr, true));
    double w[3];
    std::memcpy(w, back.data, sizeof(w));
    EXPECT_EQ(w[0], 1.5);
    EXPECT_EQ(w[1], -2.25);
    EXPECT_EQ(w[2], double(1e-12f));
}

TEST(AudioBuffer, EqualFormatsPassThroughBorrowed)
{
    clAudioBuffer source(4, Format(1, 2, 16), true);
    source.used = source.capacity;
    clAudioBuffer dest;
    ASSERT_TRUE(dest.ConvertBitDepth(source, 16, true, nullptr, false));
    EXPECT_EQ(dest.data, source.data);
    EXPECT_TRUE(dest.borrowed);
    ASSERT_TRUE(dest.ConvertToFormat(source, Format(1, 2, 16), false, L"-dither=1"));
    EXPECT_NE(dest.data, source.data);
    EXPECT_EQ(dest.used, source.used);
}

TEST(AudioBuffer, ConversionKeepsTheFormatFamily)
{
    clWaveFormat ext(6, 48000, 24);
    ext.MakeExtensible();
    ext.SetChannelMask(0x3F);
    clAudioBuffer source(10, ext, true);
    source.used = source.capacity;
    clAudioBuffer dest;
    // The target is a plain float format, yet the result stays an extensible record like its
    // source: sub-format and valid bits are updated and the channel mask is carried over.
    ASSERT_TRUE(dest.ConvertToFormat(source, Format(3, 6, 32), false, nullptr));
    EXPECT_TRUE(dest.format.IsExtensible());
    EXPECT_TRUE(dest.format.IsSubFormat(clWaveFormat::kSubFormatIEEEFloat));
    EXPECT_EQ(dest.format.GetValidBitsPerSample(), 32);
    EXPECT_EQ(dest.format.GetChannelMask(), 0x3Fu);
    EXPECT_EQ(dest.format.GetBlockAlign(), 24);
    EXPECT_EQ(dest.used, 10u * 24);
}

TEST(AudioBuffer, UnsupportedConversionsFailAndLeaveTheDestination)
{
    // A filled destination acts as the witness: a refused conversion must leave its pointer, size
    // and format alone, so support has to be decided before the destination is touched.
    clAudioBuffer dest(3, Format(1, 1, 16), true);
    dest.used = 6;
    const uint8_t* before = dest.data;

    struct Case
    {
        clWaveFormat source;
        uint16_t bits;
        bool toFloat;
        const char* why;
    } cases[] = {
        {Format(1, 2, 16), 64, true, "integer to 64-bit float"},
        {Format(1, 2, 16), 20, false, "no 20-bit layout"},
        {Format(3, 2, 32), 64, false, "no 64-bit integer layout"},
        {Format(1, 2, 16), 16 + 8, true, "no 24-bit float layout"},
        {Format(3, 2, 16), 32, true, "a 16-bit float source has no layout"},
        {Format(0x55, 2, 16), 16, false, "compressed data is not PCM"},
        {Format(0x55, 2, 16), 24, false, "compressed data is not PCM"},
    };
    for (const Case& c : cases)
    {
        clAudioBuffer source(8, c.source, true);
        source.used = source.capacity;
        EXPECT_FALSE(dest.ConvertBitDepth(source, c.bits, true, nullptr, c.toFloat)) << c.why;
        EXPECT_EQ(dest.data, before) << c.why;
        EXPECT_EQ(dest.used, 6u) << c.why;
        EXPECT_EQ(dest.format.GetBitsPerSample(), 16) << c.why;
    }

    clAudioBuffer fl(2, Format(3, 1, 32), true);
    fl.used = fl.capacity;
    clAudioBuffer wide;
    EXPECT_TRUE(wide.ConvertBitDepth(fl, 64, true, nullptr, true));
    EXPECT_EQ(wide.used, 16u);
}

TEST(AudioBuffer, ConvertingABufferOntoItself)
{
    clAudioBuffer b(3, Format(1, 1, 16), false);
    b.used = b.capacity;
    clPCMSamples w(b, 0, nullptr);
    w.PutSample(0, 0.5);
    w.PutSample(1, -0.25);
    w.PutSample(2, 0.0);
    // Source and destination are one object and the result is twice as wide, so the old samples
    // have to be read before their memory and format are replaced.
    ASSERT_TRUE(b.ConvertBitDepth(b, 32, true, nullptr, true));
    EXPECT_EQ(b.format.GetFormatTag(), kWaveFormatIEEEFloat);
    EXPECT_EQ(b.used, 12u);
    // A new reader is made because w was set up for the 16-bit layout and the old memory.
    clPCMSamples r(b, 0, nullptr);
    EXPECT_EQ(r.GetSample(0), 0.5);
    EXPECT_EQ(r.GetSample(1), -0.25);
    EXPECT_EQ(r.GetSample(2), 0.0);
}

TEST(AudioBuffer, PartialFramesAndZeroChannels)
{
    // 7 bytes of 16-bit stereo hold one whole frame.
    clAudioBuffer source;
    ASSERT_TRUE(source.Set(nullptr, 7, Format(1, 2, 16), true, false));
    clAudioBuffer dest;
    ASSERT_TRUE(dest.ConvertBitDepth(source, 24, false, nullptr, false));
    EXPECT_EQ(dest.used, 6u);

    clAudioBuffer none;
    ASSERT_TRUE(none.Set(nullptr, 8, Format(1, 0, 16), true, false));
    // A frame without channels has no size to divide the 8 bytes by. The conversion still
    // succeeds, with an empty result.
    ASSERT_TRUE(dest.ConvertBitDepth(none, 24, false, nullptr, false));
    EXPECT_EQ(dest.used, 0u);
}
