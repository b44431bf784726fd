/*
 * Compares the block calls of clPCMSamples with its single-sample calls, and the depth conversion
 * of clAudioBuffer with both. kLayouts supplies the sample formats, Doubles and Integers the
 * values to write, and RandomBytes the raw samples to read. Each test makes its expected result by
 * a second route over the same input and compares memory, mostly bit for bit. Known filler around
 * the samples shows writes outside the requested range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

// The block reads and writes must give exactly what the single-sample calls give, byte for
// byte, in every layout: the converter's output may not change with the way it loops.
namespace
{
// Must exceed the fixed values that Doubles and Integers begin with, 86 and 12 of them, so that
// random values fill the rest.
constexpr size_t kCount = 700;
// With three channels, sample 5 is the last channel of the second frame (5 = 1 * 3 + 2), so the
// blocks start in the middle of a frame.
constexpr size_t kFirst = 5;
constexpr int kChannels = 3;

struct Layout
{
    uint16_t tag;
    uint16_t bits;
    const wchar_t* options;
};

const Layout kLayouts[] = {
    {kWaveFormatPCM, 8, nullptr},          {kWaveFormatPCM, 16, nullptr},        {kWaveFormatPCM, 24, nullptr},
    {kWaveFormatPCM, 32, nullptr},         {kWaveFormatIEEEFloat, 32, nullptr},  {kWaveFormatIEEEFloat, 64, nullptr},
    {kWaveFormatPCM, 16, L"dither=1"},     {kWaveFormatPCM, 24, L"dither=1"},    {kWaveFormatPCM, 16, L"dither=0"},
};

std::string Name(const Layout& l)
{
    return std::to_string(l.tag) + "/" + std::to_string(l.bits) + (l.options ? "/dithered" : "");
}

std::vector<double> Doubles()
{
    // Values such as 1e300, the infinities and NaN have no integer equivalent, and converting them
    // in C++ without a check is undefined, so both routes must handle them before the cast.
    std::vector<double> v = {0.0,       -0.0,        1.0,     -1.0,    1.5,     -1.5,
                             0.5 / 32768, -0.5 / 32768, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    // Halfway points and their neighbours at each depth, and the edges of full scale, where
    // rounding and clipping decide.
    for (double scale : {128.0, 32768.0, 8388608.0})
    {
        for (double step : {0.5, -0.5, 2.5, -2.5, scale - 0.5, -scale - 0.5, scale + 0.5, -scale + 0.5})
        {
            // The scales are powers of two, so the division is exact and the halfway point stays a
            // true tie. For scale 32768 and step 2.5 it lies midway between 2 and 3. The two
            // neighbours are the closest doubles on either side: towards 0.0, and towards 2.0 *
            // at, which points away from zero for both signs.
            const double at = step / scale;
            v.insert(v.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0 * at)});
        }
    }
    // Differs from the earlier NaN in its sign bit, which a vector path could treat differently
    // from a scalar one.
    v.push_back(-std::numeric_limits<double>::quiet_NaN());
    // The fixed seed makes a failing sample index repeatable, and levels up to 1.2 put some
    // samples beyond full scale.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> level(-1.2, 1.2);
    while (v.size() < kCount)
        v.push_back(level(random));
    return v;
}

std::vector<int32_t> Integers()
{
    // These sit where narrowing has to round or clip. 0x8000 is half of 0x10000, the step left
    // when 16 bits are dropped, and 0x80 is half of 0x100, the step for 8 bits. Rounding
    // 0x7FFF8000 up by 0x8000 would give 0x80000000, one more than an int32_t can hold.
    std::vector<int32_t> v = {0, -1, 1, 32767, -32768, 0x7FFF8000, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), 0x00008000, -0x00008000, 0x80, -0x80};
    std::mt19937 random(11);
    while (v.size() < kCount)
        v.push_back(static_cast<int32_t>(random()));
    return v;
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

size_t Bytes(const Layout& l)
{
    // Room for the kFirst samples that are skipped, the kCount samples in use and 16 spare bytes
    // that show an overrun. At 24 bits that is 705 * 3 + 16 = 2131 bytes.
    return (kFirst + kCount) * (l.bits / 8u) + 16;
}
} // namespace

TEST(PCMSampleBlocks, WritesEqualSingleSampleWrites)
{
    const std::vector<double> doubles = Doubles();
    const std::vector<int32_t> integers = Integers();
    for (const Layout& l : kLayouts)
    {
        // Both buffers start with the same filler and are compared whole, so a block write that
        // strays before kFirst or into the spare bytes shows up as a difference.
        std::vector<uint8_t> one(Bytes(l), 0xA5), block(Bytes(l), 0xA5);
        clPCMSamples single(one.data(), l.tag, l.bits, kChannels, l.options);
        clPCMSamples many(block.data(), l.tag, l.bits, kChannels, l.options);
        // A view without a layout might write nothing on either route, and the two untouched
        // buffers would then compare equal.
        ASSERT_TRUE(single.HasLayout()) << Name(l);
        for (size_t i = 0; i < kCount; ++i)
            single.PutSample(kFirst + i, doubles[i]);
        many.PutSamples(kFirst, kCount, doubles.data());
        EXPECT_EQ(one, block) << Name(l) << " from doubles";

        // New views let both routes start the integer run from the same state, so nothing carried
        // over from the doubles can differ. The buffers are not refilled: the integers overwrite
        // the same samples.
        clPCMSamples singleInt(one.data(), l.tag, l.bits, kChannels, l.options);
        clPCMSamples manyInt(block.data(), l.tag, l.bits, kChannels, l.options);
        for (size_t i = 0; i < kCount; ++i)
            singleInt.SetSampleInt32(kFirst + i, integers[i]);
        manyInt.SetSamplesInt32(kFirst, kCount, integers.data());
        EXPECT_EQ(one, block) << Name(l) << " from integers";
    }
}

TEST(PCMSampleBlocks, ReadsEqualSingleSampleReads)
{
    for (const Layout& l : kLayouts)
    {
        std::vector<uint8_t> bytes = RandomBytes(Bytes(l), l.bits);
        // Options stay null for reading, so the rows of kLayouts with options read like the plain
        // rows of their depth.
        clPCMSamples view(bytes.data(), l.tag, l.bits, kChannels, nullptr);
        std::vector<double> doubles(kCount);
        std::vector<int32_t> integers(kCount);
        view.GetSamples(kFirst, kCount, doubles.data());
        view.GetSamplesInt32(kFirst, kCount, integers.data());
        for (size_t i = 0; i < kCount; ++i)
        {
            const double expected = view.GetSample(kFirst + i);
            // Bit patterns, so that NaN payloads read from float samples compare too.
            EXPECT_EQ(std::memcmp(&doubles[i], &expected, sizeof(double)), 0) << Name(l) << " sample " << i;
            EXPECT_EQ(integers[i], view.GetSampleInt32(kFirst + i)) << Name(l) << " sample " << i;
        }
    }

    // A view without data or without a layout reads zeros.
    clPCMSamples empty;
    // Filled with ones first, so a call that left the array alone would fail the comparison with
    // zeros.
    std::vector<double> doubles(4, 1.0);
    std::vector<int32_t> integers(4, 1);
    empty.GetSamples(0, 4, doubles.data());
    empty.GetSamplesInt32(0, 4, integers.data());
    EXPECT_EQ(doubles, std::vector<double>(4, 0.0));
    EXPECT_EQ(integers, std::vector<int32_t>(4, 0));
}

// Reading samples narrowed to a smaller integer depth gives what writing them at that
// depth and reading them back gives, bit for bit: halves, full scale and the most negative
// value included, and a count that ends between the vector steps.
TEST(PCMSampleBlocks, NarrowedReadsEqualANarrowedCopyReadBack)
{
    const std::vector<int32_t> integers = Integers();
    const struct
    {
        uint16_t from;
        uint16_t to;
    } pairs[] = {{16, 8}, {24, 8}, {24, 16}, {32, 8}, {32, 16}, {32, 24}};
    for (const auto& pair : pairs)
    {
        std::vector<uint8_t> source(Bytes({kWaveFormatPCM, pair.from, nullptr}), 0xA5);
        clPCMSamples wide(source.data(), kWaveFormatPCM, pair.from, kChannels, nullptr);
        wide.SetSamplesInt32(kFirst, kCount, integers.data());
        std::vector<int32_t> stored(kCount);
        // Reads back what the source depth really kept of each integer. The expected values must
        // start from these and not from the originals, whose low bits a 16-bit source has already
        // lost; rounding twice can differ from rounding once.
        wide.GetSamplesInt32(kFirst, kCount, stored.data());

        std::vector<uint8_t> narrow(Bytes({kWaveFormatPCM, pair.to, nullptr}), 0xA5);
        clPCMSamples narrowView(narrow.data(), kWaveFormatPCM, pair.to, kChannels, nullptr);
        // The narrow copy starts at sample 0 while the wide one starts at kFirst, so expected[i]
        // belongs to wide sample kFirst + i.
        narrowView.SetSamplesInt32(0, kCount, stored.data());
        std::vector<double> expected(kCount);
        narrowView.GetSamples(0, kCount, expected.data());

        // 697 leaves one sample over after steps of 2, 4 or 8, and 7 is shorter than a step of 8,
        // so the code that finishes a block runs as well.
        for (const size_t count : {kCount, kCount - 3, size_t{7}})
        {
            // The extra element holds 9.0, a value far outside full scale, and must still hold it
            // after the read.
            std::vector<double> read(count + 1, 9.0);
            wide.GetSamplesNarrowed(kFirst, count, pair.to, read.data());
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(std::memcmp(&read[i], &expected[i], sizeof(double)), 0)
                    << pair.from << " to " << pair.to << ", sample " << i << " of " << count;
            EXPECT_EQ(read[count], 9.0) << "written past the count";
        }
    }
}

TEST(PCMSampleBlocks, InPlaceDepthChangeEqualsACopyingOne)
{
    struct Case
    {
        uint16_t tag, bits, toBits;
        bool toFloat;
    };
    // No target sample is wider than its source, which is what lets the conversion run forwards in
    // the same memory. From 24 to 16 bits, sample i is read at byte 3 * i and written at byte 2 *
    // i, so a write never reaches input still to be read. The last case keeps the width and
    // changes only the type.
    const Case cases[] = {
        {kWaveFormatPCM, 24, 16, false},
        {kWaveFormatPCM, 32, 8, false},
        {kWaveFormatIEEEFloat, 64, 16, false},
        {kWaveFormatIEEEFloat, 32, 24, false},
        {kWaveFormatPCM, 32, 32, true},
    };
    for (const Case& c : cases)
    {
        clWaveFormat format(2, 48000, c.bits);
        format.SetFormat(c.tag);
        // Several of the conversion's blocks, and a part block at the end.
        const uint32_t frames = 2500;
        std::vector<uint8_t> bytes = RandomBytes(frames * 2u * (c.bits / 8u), c.bits + c.toBits);
        if (c.tag == kWaveFormatIEEEFloat)
        {
            // Finite levels around full scale rather than random bit patterns.
            std::mt19937 random(3);
            std::uniform_real_distribution<double> level(-1.1, 1.1);
            clPCMSamples writer(bytes.data(), c.tag, c.bits, 2, nullptr);
            for (uint32_t i = 0; i < frames * 2; ++i)
                writer.PutSample(i, level(random));
        }
        clAudioBuffer shared(bytes.data(), static_cast<uint32_t>(bytes.size()), format, false);
        // This copy has to be made before the conversion in place, which overwrites the samples of
        // shared; the copying route and the reader below both need the original values.
        clAudioBuffer source(shared, false);
        clAudioBuffer inPlace;
        clAudioBuffer copied;
        ASSERT_TRUE(inPlace.ConvertBitDepth(shared, c.toBits, true, nullptr, c.toFloat));
        // Equal addresses prove that the conversion worked in the source's memory; otherwise the
        // comparison below would only set one copy against another.
        ASSERT_EQ(inPlace.data, shared.data) << c.bits << " -> " << c.toBits;
        ASSERT_TRUE(copied.ConvertBitDepth(source, c.toBits, false, nullptr, c.toFloat));
        ASSERT_NE(copied.data, source.data);
        ASSERT_EQ(inPlace.used, copied.used);
        // For 24 to 16 bits, 5000 samples shrink from 15000 to 10000 bytes.
        EXPECT_EQ(inPlace.used, frames * 2u * (c.toBits / 8u));
        EXPECT_EQ(std::memcmp(inPlace.data, copied.data, copied.used), 0) << c.bits << " -> " << c.toBits;

        // And the copy holds what converting sample by sample gives.
        clPCMSamples reader(source, 0, nullptr);
        const uint32_t width = c.toBits / 8u;
        for (uint32_t i = 0; i < frames * 2; ++i)
        {
            uint8_t expected[8] = {};
            clPCMSamples one(expected, c.toFloat ? kWaveFormatIEEEFloat : kWaveFormatPCM, c.toBits, 1, nullptr);
            // Float sources travel as doubles, which keep fractions and levels beyond full scale
            // until the final rounding. Integer sources travel as int32_t, which is wide enough
            // for each integer depth used here.
            if (c.tag == kWaveFormatIEEEFloat)
                one.PutSample(0, reader.GetSample(i));
            else
                one.SetSampleInt32(0, reader.GetSampleInt32(i));
            ASSERT_EQ(std::memcmp(expected, copied.data + i * width, width), 0) << c.bits << " -> " << c.toBits << " " << i;
        }
    }
}

TEST(PCMSampleBlocks, ShortBlocksAtTheEndOfTheirMemoryEqualSingleSampleCalls)
{
    // The block loops take several samples a step and finish the rest one by one; a block
    // that ends exactly where its memory ends must be read and written without touching
    // a byte past it (the memory here is exactly as long as the samples), for every count
    // around the step sizes.
    const std::vector<double> doubles = Doubles();
    const std::vector<int32_t> integers = Integers();
    for (const Layout& l : kLayouts)
    {
        const size_t width = l.bits / 8u;
        for (size_t count = 1; count <= 40; ++count)
        {
            SCOPED_TRACE(Name(l) + " count " + std::to_string(count));
            // Moves the start through samples 0, 1 and 2 as the count grows, so the block begins
            // on different channels and byte offsets.
            const size_t first = count % 3;
            std::vector<uint8_t> bytes = RandomBytes((first + count) * width, static_cast<unsigned>(count + l.bits));
            // A plain array has exactly the requested size, whereas a vector may own more than it
            // uses. A memory checker can therefore report a single byte touched past the last
            // sample. At 24 bits and count 40, first is 1 and the array is 41 * 3 = 123 bytes.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
            std::memcpy(exact.get(), bytes.data(), bytes.size());
            clPCMSamples view(exact.get(), l.tag, l.bits, kChannels, nullptr);
            std::vector<double> read(count);
            std::vector<int32_t> readInt(count);
            view.GetSamples(first, count, read.data());
            view.GetSamplesInt32(first, count, readInt.data());
            for (size_t i = 0; i < count; ++i)
            {
                const double expected = view.GetSample(first + i);
                EXPECT_EQ(std::memcmp(&read[i], &expected, sizeof(double)), 0) << "sample " << i;
                EXPECT_EQ(readInt[i], view.GetSampleInt32(first + i)) << "sample " << i;
            }

            std::vector<uint8_t> one(bytes.size()), many(bytes.size());
            // Both writers use this one exact array in turn, and their results are copied out to
            // one and many for the comparison.
            std::unique_ptr<uint8_t[]> target(new uint8_t[bytes.size()]);
            for (int fromIntegers = 0; fromIntegers < 2; ++fromIntegers)
            {
                std::memset(target.get(), 0xA5, bytes.size());
                clPCMSamples single(target.get(), l.tag, l.bits, kChannels, l.options);
                for (size_t i = 0; i < count; ++i)
                {
                    // Inputs start at index count, so each count writes a different stretch of
                    // values. The highest index is 39 + 40 = 79, which keeps the doubles within
                    // their 86 hand-picked values, where rounding and clipping are hardest.
                    if (fromIntegers)
                        single.SetSampleInt32(first + i, integers[i + count]);
                    else
                        single.PutSample(first + i, doubles[i + count]);
                }
                std::memcpy(one.data(), target.get(), bytes.size());
                // Without this refill, samples the block call failed to write would still hold the
                // single-sample results and the comparison would pass.
                std::memset(target.get(), 0xA5, bytes.size());
                clPCMSamples block(target.get(), l.tag, l.bits, kChannels, l.options);
                if (fromIntegers)
                    block.SetSamplesInt32(first, count, integers.data() + count);
                else
                    block.PutSamples(first, count, doubles.data() + count);
                std::memcpy(many.data(), target.get(), bytes.size());
                EXPECT_EQ(one, many) << (fromIntegers ? "from integers" : "from doubles");
            }
        }
    }
}
