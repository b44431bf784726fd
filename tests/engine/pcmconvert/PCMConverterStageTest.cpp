/*
 * These tests pin down a stage that turns integer samples into 32-bit float, and float from a
 * decoder into 32-bit integers, at an unchanged rate. Blocks that need neither pass through,
 * borrowed or copied. Static checks say whether two formats differ in a way that matters, the
 * setters record source and target and set convertSamples, and the convert calls fill the stage's
 * output. The convert calls also work without a setter call first, since they take the source
 * format from the block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcmconvert/clPCMConverterStage.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

namespace
{
// The argument order differs from the clWaveFormat constructor, which takes the rate before the
// bits. The block align is recalculated last, after the tag is set.
clWaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 44100)
{
    clWaveFormat f(channels, rate, bits);
    f.SetFormatTag(tag);
    f.RecalcBlockAlign();
    return f;
}

clWaveFormat Extensible(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 44100)
{
    clWaveFormat f = Format(tag, channels, bits, rate);
    f.MakeExtensible();
    return f;
}

// A block of the given format holding the given values (full scale -1..+1).
clAudioBuffer Block(const clWaveFormat& format, std::initializer_list<double> values)
{
    // The buffer size is given in frames but the value count is passed, so multichannel blocks get
    // more room than they need. The used field counts bytes: four 24-bit stereo values give 4 * 3
    // = 12 bytes, which is two frames.
    clAudioBuffer b(static_cast<uint32_t>(values.size()), format, false);
    b.used = static_cast<uint32_t>(values.size()) * format.GetBytesPerSample();
    clPCMSamples w(b, 0, nullptr);
    size_t i = 0;
    for (double v : values)
        w.PutSample(i++, v);
    return b;
}
} // namespace

// Bit depth and channel count may differ without a conversion being reported. A true result only
// says that the formats differ: A-law to PCM reports true here, yet SetFormats refuses an A-law
// source.
TEST(PCMConverterStage, NeedsConversionComparesKindAndRateOnly)
{
    using S = clPCMConverterStage;
    EXPECT_FALSE(S::NeedsConversion(Format(1, 2, 16), Format(1, 6, 24)));
    EXPECT_FALSE(S::NeedsConversion(Extensible(1, 2, 16), Format(1, 2, 32)));
    EXPECT_TRUE(S::NeedsConversion(Format(1, 2, 16), Format(3, 2, 32)));
    EXPECT_TRUE(S::NeedsConversion(Format(1, 2, 16, 44100), Format(1, 2, 16, 48000)));
    EXPECT_TRUE(S::NeedsConversion(Format(6, 1, 8), Format(1, 1, 8)));
}

// The return value and convertSamples are separate answers: a pass-through succeeds with the flag
// off, and a refused pair fails with it off.
TEST(PCMConverterStage, SetFormatsAcceptsOnlyIntegerToFloatAtOneRate)
{
    struct Case
    {
        clWaveFormat from, to;
        bool ok, convert;
        const char* what;
    } cases[] = {
        {Format(1, 2, 16), Format(1, 2, 24), true, false, "same kind and rate"},
        {Format(1, 2, 16), Format(3, 2, 32), true, true, "integer to float"},
        {Extensible(1, 6, 24), Extensible(3, 6, 32), true, true, "extensible records by effective tag"},
        {Format(3, 2, 32), Format(1, 2, 16), false, false, "float to integer"},
        {Format(1, 2, 16, 44100), Format(3, 2, 32, 48000), false, false, "rate change"},
        {Format(6, 1, 8), Format(3, 1, 32), false, false, "A-law"},
    };
    for (const Case& c : cases)
    {
        clPCMConverterStage stage;
        EXPECT_EQ(stage.SetFormats(c.from, c.to), c.ok) << c.what;
        EXPECT_EQ(stage.convertSamples, c.convert) << c.what;
        // Checked for the refused pairs too, so both formats are recorded even when SetFormats
        // returns false.
        EXPECT_EQ(stage.source.GetChannels(), c.from.GetChannels()) << c.what;
        EXPECT_EQ(stage.target.GetFormatTag(), c.to.GetFormatTag()) << c.what;
        stage.Reset();
        EXPECT_FALSE(stage.convertSamples);
    }
}

TEST(PCMConverterStage, ConvertTurnsIntegersIntoFloatAndPassesTheRest)
{
    clPCMConverterStage stage;
    // All four values are exact 24-bit steps, and a float's 24-bit significand holds each without
    // loss, so the results can be compared for equality. The last is the largest positive 24-bit
    // sample.
    clAudioBuffer ints = Block(Format(1, 2, 24), {0.5, -0.25, -1.0, 8388607.0 / 8388608});
    ASSERT_TRUE(stage.Convert(ints, Format(3, 2, 32), true));
    EXPECT_EQ(stage.output.format.GetFormatTag(), kWaveFormatIEEEFloat);
    EXPECT_EQ(stage.output.format.GetBitsPerSample(), 32);
    ASSERT_EQ(stage.output.used, 16u);
    EXPECT_FALSE(stage.output.borrowed);
    float f[4];
    std::memcpy(f, stage.output.data, sizeof(f));
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(f[1], -0.25f);
    EXPECT_EQ(f[2], -1.0f);
    EXPECT_EQ(f[3], float(8388607.0 / 8388608));

    // Same kind and rate: the block itself, borrowed or copied as allowed.
    clAudioBuffer same = Block(Format(1, 2, 16), {0.5, 0.25});
    // The target asks for 24 bits, but the 16-bit block comes back as it is because this stage
    // does not change integer depth. A borrowed output points into the caller's block, so that
    // block must outlive its use.
    ASSERT_TRUE(stage.Convert(same, Format(1, 2, 24), true));
    EXPECT_EQ(stage.output.data, same.data);
    EXPECT_TRUE(stage.output.borrowed);
    ASSERT_TRUE(stage.Convert(same, Format(1, 2, 16), false));
    EXPECT_NE(stage.output.data, same.data);
    EXPECT_EQ(std::memcmp(stage.output.data, same.data, same.used), 0);

    // What the stage cannot do fails and leaves the output as it was.
    clPCMConverterStage other;
    clAudioBuffer fl = Block(Format(3, 1, 32), {0.5});
    EXPECT_FALSE(other.Convert(fl, Format(1, 1, 16), true));
    EXPECT_FALSE(other.Convert(same, Format(1, 2, 16, 48000), true));
    EXPECT_EQ(other.output.used, 0u);
}

TEST(PCMConverterStage, NeedsDecodedConversion)
{
    using S = clPCMConverterStage;
    EXPECT_FALSE(S::NeedsDecodedConversion(Format(1, 2, 16), false));
    EXPECT_FALSE(S::NeedsDecodedConversion(Extensible(1, 2, 24), false));
    EXPECT_FALSE(S::NeedsDecodedConversion(Format(3, 2, 32), true));
    EXPECT_TRUE(S::NeedsDecodedConversion(Format(3, 2, 32), false));
    EXPECT_TRUE(S::NeedsDecodedConversion(Format(6, 1, 8), true));
}

TEST(PCMConverterStage, SetDecodedFormatAnnouncesThirtyTwoBitIntegersForFloat)
{
    struct Case
    {
        clWaveFormat decoded;
        bool allowFloat;
        bool ok;
        // Filled in even for refused formats: A-law keeps its 8 bits, while a 4-bit format is
        // announced as 16.
        uint16_t bits; // of the announced target
        const char* what;
    } cases[] = {
        {Format(1, 2, 16), false, true, 16, "PCM passes"},
        {Format(3, 2, 32), true, true, 32, "float passes when allowed"},
        {Format(3, 2, 32), false, true, 32, "float 32"},
        {Format(3, 2, 64), false, true, 32, "float 64 comes out as 32-bit integers too"},
        {Extensible(3, 6, 32), false, true, 32, "extensible float"},
        {Format(6, 1, 8), false, false, 8, "A-law cannot be converted"},
        {Format(7, 1, 4), false, false, 16, "under 8 bits: 16"},
    };
    for (const Case& c : cases)
    {
        clPCMConverterStage stage;
        EXPECT_EQ(stage.SetDecodedFormat(c.decoded, c.allowFloat), c.ok) << c.what;
        EXPECT_EQ(stage.target.GetBitsPerSample(), c.bits) << c.what;
        EXPECT_EQ(stage.source.GetFormatTag(), c.decoded.GetFormatTag()) << c.what;
        if (!clPCMConverterStage::NeedsDecodedConversion(c.decoded, c.allowFloat))
        {
            EXPECT_EQ(stage.target.GetFormatTag(), c.decoded.GetFormatTag()) << c.what;
            continue;
        }
        // The stored tag is compared, not the effective one, so an extensible float source must
        // yield a plain PCM record with no extra bytes.
        EXPECT_EQ(stage.target.GetStoredFormatTag(), kWaveFormatPCM) << c.what;
        EXPECT_EQ(stage.target.GetCbSize(), 0) << c.what;
        // The block align follows the announced width, not the source's: 64-bit stereo float gives
        // 2 * 32 / 8 = 8 bytes.
        EXPECT_EQ(stage.target.GetBlockAlign(), c.decoded.GetChannels() * c.bits / 8) << c.what;
        EXPECT_EQ(stage.target.GetChannels(), c.decoded.GetChannels()) << c.what;
        EXPECT_EQ(stage.target.GetSampleRate(), c.decoded.GetSampleRate()) << c.what;
        EXPECT_EQ(stage.convertSamples, c.ok) << c.what;
    }
}

TEST(PCMConverterStage, ConvertDecodedRoundsFloatToThirtyTwoBitIntegers)
{
    constexpr double k32 = 2147483648.0;
    for (uint16_t bits : {32, 64})
    {
        clPCMConverterStage stage;
        // Dividing by 2^31 makes the first two values half an integer step, exact in both float
        // widths. 1.0 scales to 2^31, one above the largest int32_t, so it must clamp, as 2.0 and
        // -3.0 do; 0.25 gives 2^29.
        clAudioBuffer fl = Block(Format(3, 1, bits), {0.5 / k32, -0.5 / k32, 1.0, 2.0, -3.0, 0.25});
        ASSERT_TRUE(stage.SetDecodedFormat(fl.format, false));
        ASSERT_TRUE(stage.ConvertDecoded(fl, true, false)) << bits;
        EXPECT_EQ(stage.output.format.GetFormatTag(), kWaveFormatPCM);
        EXPECT_EQ(stage.output.format.GetBitsPerSample(), 32);
        ASSERT_EQ(stage.output.used, 24u);
        int32_t v[6];
        std::memcpy(v, stage.output.data, sizeof(v));
        EXPECT_EQ(v[0], 1); // half a step rounds away from zero
        EXPECT_EQ(v[1], -1);
        EXPECT_EQ(v[2], std::numeric_limits<int32_t>::max());
        EXPECT_EQ(v[3], std::numeric_limits<int32_t>::max());
        EXPECT_EQ(v[4], std::numeric_limits<int32_t>::min());
        EXPECT_EQ(v[5], 1 << 29);
    }

    // Lazily prepared from the first block; PCM and allowed float pass unchanged.
    clPCMConverterStage lazy;
    clAudioBuffer fl = Block(Format(3, 2, 32), {0.5, -0.5});
    ASSERT_TRUE(lazy.ConvertDecoded(fl, false, false));
    EXPECT_TRUE(lazy.convertSamples);
    EXPECT_EQ(lazy.output.used, 8u);
    // The last argument allows float, so the stage that just converted this block now hands it
    // back untouched. The choice is made anew on each call.
    ASSERT_TRUE(lazy.ConvertDecoded(fl, true, true));
    EXPECT_EQ(lazy.output.data, fl.data);
    clAudioBuffer pcm = Block(Format(1, 2, 16), {0.5, -0.5});
    ASSERT_TRUE(lazy.ConvertDecoded(pcm, true, false));
    EXPECT_EQ(lazy.output.data, pcm.data);

    clPCMConverterStage alaw;
    clAudioBuffer a(4, Format(6, 1, 8), true);
    // The block is not empty, so the failure comes from its format and not from a lack of data.
    a.used = 4;
    EXPECT_FALSE(alaw.ConvertDecoded(a, true, false));
}
