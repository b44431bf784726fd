#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/ssrc/clSSRC.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XTempFolder.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double h = 0.7071067811865476;

clWaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits, uint32_t rate = 44100)
{
    clWaveFormat f(channels, rate, bits);
    f.SetFormatTag(tag);
    f.RecalcBlockAlign();
    return f;
}

clAudioBuffer Silence(const clWaveFormat& format, uint32_t frames)
{
    clAudioBuffer b(frames, format, true);
    b.used = frames * b.FrameBytes();
    return b;
}

// Noise of the given peak, written through the sample writer (so each sample is the
// value rounded to the layout).
clAudioBuffer Noise(const clWaveFormat& format, uint32_t frames, double peak, unsigned seed)
{
    clAudioBuffer b = Silence(format, frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-peak, peak);
    clPCMSamples w(b, 0, nullptr);
    for (size_t i = 0; i < size_t(frames) * format.GetChannels(); ++i)
        w.PutSample(i, uniform(random));
    return b;
}

// 24-bit noise whose samples all lie three quarters of a 16-bit step above a 16-bit
// value: rounding to 16 bits goes up, the dithered (flooring) reduction goes down.
clAudioBuffer NoiseBetween16BitSteps(uint16_t channels, uint32_t rate, uint32_t frames)
{
    const clWaveFormat format = Format(1, channels, 24, rate);
    clAudioBuffer b = Silence(format, frames);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-20000, 20000);
    for (size_t i = 0; i < size_t(frames) * channels; ++i)
    {
        const uint32_t v = static_cast<uint32_t>(value(random) * 256 + 0xC0);
        b.data[i * 3] = uint8_t(v);
        b.data[i * 3 + 1] = uint8_t(v >> 8);
        b.data[i * 3 + 2] = uint8_t(v >> 16);
    }
    return b;
}

std::vector<int16_t> Samples16(const clAudioBuffer& b)
{
    std::vector<int16_t> v(b.used / 2);
    if (!v.empty())
        std::memcpy(v.data(), b.data, v.size() * 2);
    return v;
}

std::vector<uint8_t> Bytes(const clAudioBuffer& b)
{
    return std::vector<uint8_t>(b.data, b.data + b.used);
}

bool SameBytes(const clAudioBuffer& a, const clAudioBuffer& b)
{
    return a.used == b.used && (a.used == 0 || std::memcmp(a.data, b.data, a.used) == 0);
}

// Feeds a source through the converter in blocks of the given frame count, the last one
// flagged, and collects everything that comes out.
std::vector<uint8_t> ConvertInBlocks(clPCMConverter& converter, const clAudioBuffer& source,
                                     const clWaveFormat& target, uint32_t blockFrames, const wchar_t* options,
                                     bool keepOptions, clWaveFormat* outputFormat = nullptr)
{
    std::vector<uint8_t> all;
    const uint32_t frameBytes = source.FrameBytes();
    const uint32_t frames = source.Frames();
    for (uint32_t start = 0; start < frames || start == 0; start += blockFrames)
    {
        const uint32_t n = std::min(blockFrames, frames - start);
        const bool last = start + n >= frames;
        clAudioBuffer block(source.data + size_t(start) * frameBytes, n * frameBytes, source.format, false);
        if (!converter.Convert(block, target, false, last, options, keepOptions))
        {
            ADD_FAILURE() << "block at frame " << start;
            return all;
        }
        all.insert(all.end(), converter.output.data, converter.output.data + converter.output.used);
        if (outputFormat != nullptr)
            *outputFormat = converter.output.format;
        if (last)
            break;
    }
    return all;
}
} // namespace

TEST(PCMConverter, EqualFormatsPassTheBlockThrough)
{
    clPCMConverter converter;
    const clWaveFormat f = Format(1, 2, 16);
    EXPECT_TRUE(converter.Begin(f, f, L"-dither=1", true));
    clAudioBuffer block = Noise(f, 64, 0.5, 1);
    ASSERT_TRUE(converter.Convert(block, f, true, false, L"-dither=1", true));
    EXPECT_EQ(converter.output.data, block.data);
    EXPECT_TRUE(converter.output.borrowed);
    EXPECT_EQ(converter.output.used, block.used);

    ASSERT_TRUE(converter.Convert(block, f, false, true, nullptr, false));
    EXPECT_NE(converter.output.data, block.data);
    EXPECT_TRUE(SameBytes(converter.output, block));

    // An extensible record of the same effective format counts as equal.
    clWaveFormat ext(f);
    ext.MakeExtensible();
    ASSERT_TRUE(converter.Convert(block, ext, true, false, nullptr, false));
    EXPECT_EQ(converter.output.data, block.data);
}

// 96 kHz 24-bit 5.1 to 44.1 kHz 16-bit stereo in one converter: depth, downmix and rate
// in one pass, fed in blocks, checked against the analytic mix of the test tones.
TEST(PCMConverter, ChainsDepthChannelsAndRateInOnePass)
{
    const clWaveFormat six = Format(1, 6, 24, 96000);
    const clWaveFormat target = Format(1, 2, 16, 44100);
    const uint32_t frames = 96000;
    const double a = 0.25;
    // L 1 kHz, C 2 kHz, BR 3 kHz; R, Sub and BL silent.
    auto tone = [&](double f, double t) { return a * std::sin(2 * kPi * f * t); };
    clAudioBuffer source = Silence(six, frames);
    {
        clPCMSamples w(source, 0, nullptr);
        for (uint32_t n = 0; n < frames; ++n)
        {
            const double t = n / 96000.0;
            w.PutSample(n * 6 + 0, tone(1000, t));
            w.PutSample(n * 6 + 2, tone(2000, t));
            w.PutSample(n * 6 + 5, tone(3000, t));
        }
    }

    clPCMConverter converter;
    ASSERT_TRUE(converter.Begin(six, target, nullptr, false));
    clWaveFormat outFormat;
    const std::vector<uint8_t> out = ConvertInBlocks(converter, source, target, 9600, nullptr, false, &outFormat);

    EXPECT_EQ(outFormat.GetFormatTag(), kWaveFormatPCM);
    EXPECT_EQ(outFormat.GetChannels(), 2);
    EXPECT_EQ(outFormat.GetBitsPerSample(), 16);
    EXPECT_EQ(outFormat.GetSampleRate(), 44100u);
    EXPECT_EQ(outFormat.GetBlockAlign(), 4);
    EXPECT_EQ(outFormat.GetAvgBytesPerSec(), 176400u);
    ASSERT_EQ(out.size(), size_t(44100) * 4); // floor(96000 x 44100 / 96000) frames

    // L = h L + 0.44 C + 0.44 Sub - 0.44 BL; R = h R + 0.44 C + 0.44 Sub - 0.44 BR.
    double worst = 0;
    double sumSquares = 0;
    size_t count = 0;
    for (uint32_t n = 2205; n < 44100 - 2205; ++n) // the onset and end of the tones ring
    {
        const double t = n / 44100.0;
        const double left = h * tone(1000, t) + 0.44 * tone(2000, t);
        const double right = 0.44 * tone(2000, t) - 0.44 * tone(3000, t);
        int16_t s[2];
        std::memcpy(s, out.data() + size_t(n) * 4, 4);
        for (double e : {s[0] - left * 32768, s[1] - right * 32768})
        {
            worst = std::max(worst, std::fabs(e));
            sumSquares += e * e;
            ++count;
        }
    }
    EXPECT_LE(worst, 1.5) << "in 16-bit steps";
    EXPECT_LT(std::sqrt(sumSquares / count), 0.5) << "in 16-bit steps";
}

// The 5.1-to-stereo downmix through the converter against SoX's remix effect with the
// same matrix: every sample within one step of the target width.
TEST(PCMConverter, SixToTwoMatchesSoxRemix)
{
    XTempFolder dir("pcmconvert");
    ASSERT_FALSE(dir.Path.IsEmpty());
    const std::string folder = dir.Path.GetUTF8();
    for (uint16_t bits : {16, 24})
    {
        const clWaveFormat six = Format(1, 6, bits, 48000);
        const clWaveFormat stereo = Format(1, 2, bits, 48000);
        // Loud enough that some sums clip, which both sides must do alike.
        const clAudioBuffer source = Noise(six, 4800, 0.9, 3);
        clPCMConverter converter;
        ASSERT_TRUE(converter.Begin(six, stereo, nullptr, true));
        clAudioBuffer input(source, false);
        ASSERT_TRUE(converter.Convert(input, stereo, true, true, nullptr, true));
        EXPECT_EQ(converter.output.format.GetChannels(), 2);

        std::ostringstream remix;
        remix.precision(17);
        for (int j = 0; j < 2; ++j)
        {
            remix << ' ';
            const clChannelMixer::STMixRoute* route = converter.mixer.routing[j];
            for (int i = 0; i < 8 && route[i].inputPosition != 0; ++i)
                remix << (i ? "," : "") << route[i].inputPosition << 'v' << route[i].coefficient;
        }
        const std::string in = folder + "in" + std::to_string(bits) + ".raw";
        const std::string out = folder + "out" + std::to_string(bits) + ".raw";
        {
            std::ofstream file(in, std::ios::binary);
            file.write(reinterpret_cast<const char*>(source.data), source.used);
        }
        const std::string raw = " -t raw -r 48000 -e signed-integer -b " + std::to_string(bits);
        const std::string command =
            "sox -D -V1" + raw + " -c 6 '" + in + "'" + raw + " -c 2 '" + out + "' remix -m" + remix.str();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        std::ifstream file(out, std::ios::binary);
        std::vector<uint8_t> sox((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(sox.size(), converter.output.used) << command;
        clAudioBuffer soxBlock(sox.data(), uint32_t(sox.size()), stereo, true);
        clPCMSamples ours(converter.output, 0, nullptr);
        clPCMSamples theirs(soxBlock, 0, nullptr);
        const double step = bits == 16 ? 1.0 / 32768 : 1.0 / 8388608;
        int clipped = 0;
        for (size_t i = 0; i < 4800 * 2; ++i)
        {
            const double v = ours.GetSample(i);
            ASSERT_LE(std::fabs(v - theirs.GetSample(i)), step * 1.0000001) << bits << " bits, sample " << i;
            clipped += std::fabs(v) >= 1.0 - step;
        }
        EXPECT_GT(clipped, 0) << "the test signal should reach full scale";
    }
}

// The dither options reach exactly one writer: the depth step for a plain depth change,
// the resampler when resampling into a high-resolution, multichannel or float target (or
// when the caller keeps them there), and nobody when only the channels change.
TEST(PCMConverter, DitherOptionsReachExactlyOneWriter)
{
    enum Writer
    {
        Nobody,
        DepthStep,
        Resampler
    };
    struct Case
    {
        clWaveFormat source;
        clWaveFormat target;
        bool keepOptions;
        Writer dithers;
        const char* what;
    } cases[] = {
        {Format(1, 2, 24, 96000), Format(1, 2, 16, 44100), false, DepthStep, "plain target"},
        {Format(1, 2, 24, 96000), Format(1, 2, 16, 44100), true, Resampler, "kept for the resampler"},
        {Format(1, 2, 24, 44100), Format(1, 2, 16, 96000), false, Resampler, "high-rate target"},
        {Format(1, 2, 24, 48000), Format(1, 2, 16, 48000), false, DepthStep, "depth change only"},
        {Format(1, 6, 24, 48000), Format(1, 2, 16, 48000), false, Nobody, "channels change"},
        {Format(1, 6, 24, 48000), Format(1, 2, 16, 48000), true, Nobody, "channels change, kept"},
        {Format(1, 2, 8, 44100), Format(1, 2, 16, 48000), true, Nobody, "8-bit source"},
    };
    const wchar_t* options = L"-dither=1";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint32_t frames = 4000;
        const clAudioBuffer source = c.source.GetBitsPerSample() == 24
                                         ? NoiseBetween16BitSteps(c.source.GetChannels(), c.source.GetSampleRate(), frames)
                                         : Noise(c.source, frames, 0.5, 5);
        clPCMConverter converter;
        ASSERT_TRUE(converter.Begin(c.source, c.target, options, c.keepOptions));
        clAudioBuffer block(source, false);
        ASSERT_TRUE(converter.Convert(block, c.target, false, true, options, c.keepOptions));

        // The depth step: 16-bit samples floored when it dithers, rounded otherwise. When
        // it is the only step, it writes the output itself.
        const bool depthOnly = c.source.GetChannels() == c.target.GetChannels() &&
                               c.source.GetSampleRate() == c.target.GetSampleRate();
        const clAudioBuffer& depthBlock = depthOnly ? converter.output : converter.depthOutput;
        if (c.source.GetBitsPerSample() == 24)
        {
            const std::vector<int16_t> depth = Samples16(depthBlock);
            ASSERT_EQ(depth.size(), size_t(frames) * c.source.GetChannels());
            clPCMSamples in(source, 0, nullptr);
            for (size_t i = 0; i < depth.size(); ++i)
            {
                const int32_t floored = in.GetSampleInt32(i) >> 16;
                ASSERT_EQ(depth[i], c.dithers == DepthStep ? floored : floored + 1) << "sample " << i;
            }
        }

        // The later writers, against references fed the depth step's output.
        clAudioBuffer depthCopy(depthBlock, false);
        if (c.source.GetChannels() != c.target.GetChannels())
        {
            clChannelMixer plain;
            plain.Build();
            ASSERT_TRUE(plain.Process(depthCopy, c.target.GetChannels(), false, nullptr));
            EXPECT_TRUE(SameBytes(plain.output, converter.output));
        }
        if (c.source.GetSampleRate() != c.target.GetSampleRate())
        {
            clSSRC with;
            clSSRC without;
            ASSERT_TRUE(with.Init(depthCopy.format, c.target.GetSampleRate(), options));
            ASSERT_TRUE(without.Init(depthCopy.format, c.target.GetSampleRate(), nullptr));
            ASSERT_TRUE(with.Process(depthCopy, false, true));
            ASSERT_TRUE(without.Process(depthCopy, false, true));
            ASSERT_FALSE(SameBytes(with.output, without.output)) << "the signal should tell the writers apart";
            EXPECT_TRUE(SameBytes(c.dithers == Resampler ? with.output : without.output, converter.output));
        }
    }
}

TEST(PCMConverter, LazyPreparationMatchesBeginAndBeginStartsAFreshStream)
{
    const clWaveFormat source = Format(1, 2, 24, 48000);
    const clWaveFormat target = Format(1, 1, 16, 44100);
    const clAudioBuffer audio = Noise(source, 12000, 0.7, 11);

    clPCMConverter prepared;
    ASSERT_TRUE(prepared.Begin(source, target, nullptr, true));
    EXPECT_FALSE(prepared.mixerNeedsInit);
    EXPECT_FALSE(prepared.resamplerNeedsInit);
    const std::vector<uint8_t> first = ConvertInBlocks(prepared, audio, target, 5000, nullptr, true);
    EXPECT_EQ(first.size(), size_t(11025) * 2);

    clPCMConverter lazy;
    const std::vector<uint8_t> second = ConvertInBlocks(lazy, audio, target, 5000, nullptr, true);
    EXPECT_FALSE(lazy.mixerNeedsInit);
    EXPECT_FALSE(lazy.resamplerNeedsInit);
    EXPECT_EQ(first, second);

    // A new stream after Begin (or Reset) starts with empty filters.
    ASSERT_TRUE(prepared.Begin(source, target, nullptr, true));
    EXPECT_EQ(ConvertInBlocks(prepared, audio, target, 5000, nullptr, true), first);
    prepared.Reset();
    EXPECT_TRUE(prepared.mixerNeedsInit);
    EXPECT_TRUE(prepared.resamplerNeedsInit);
    EXPECT_EQ(prepared.mixer.currentIn, 0);
    EXPECT_EQ(ConvertInBlocks(prepared, audio, target, 3000, nullptr, true), first);
}

TEST(PCMConverter, IntegerToFloatAtAnotherRate)
{
    const clWaveFormat source = Format(1, 2, 16, 44100);
    const clWaveFormat target = Format(3, 2, 32, 48000);
    clAudioBuffer audio = Silence(source, 44100);
    clPCMSamples w(audio, 0, nullptr);
    for (uint32_t n = 0; n < 44100; ++n)
    {
        w.PutSample(n * 2, 0.5 * std::sin(2 * kPi * 441 * n / 44100.0));
        w.PutSample(n * 2 + 1, -0.5 * std::sin(2 * kPi * 441 * n / 44100.0));
    }
    clPCMConverter converter;
    ASSERT_TRUE(converter.Begin(source, target, L"-dither=1", false));
    clWaveFormat outFormat;
    const std::vector<uint8_t> out = ConvertInBlocks(converter, audio, target, 10000, L"-dither=1", false, &outFormat);
    EXPECT_EQ(outFormat.GetFormatTag(), kWaveFormatIEEEFloat);
    EXPECT_EQ(outFormat.GetBitsPerSample(), 32);
    EXPECT_EQ(outFormat.GetSampleRate(), 48000u);
    ASSERT_EQ(out.size(), size_t(48000) * 8);
    double worst = 0;
    for (uint32_t n = 4800; n < 48000 - 4800; ++n)
    {
        float s[2];
        std::memcpy(s, out.data() + size_t(n) * 8, 8);
        const double expected = 0.5 * std::sin(2 * kPi * 441 * n / 48000.0);
        worst = std::max({worst, std::fabs(s[0] - expected), std::fabs(s[1] + expected)});
    }
    EXPECT_LT(worst, 2.0 / 32768);
}

// Every sample type in and out, through a stereo-to-mono mix at one rate.
TEST(PCMConverter, EverySampleTypeInAndOut)
{
    struct Kind
    {
        uint16_t tag, bits;
        double step; // one step of the layout (0 for float)
    } kinds[] = {
        {1, 8, 1.0 / 128}, {1, 16, 1.0 / 32768}, {1, 24, 1.0 / 8388608}, {1, 32, 1.0 / 2147483648.0},
        {3, 32, 0.0},      {3, 64, 0.0},
    };
    const double q = 0.44 * 1.4142135623730951;
    for (const Kind& from : kinds)
    {
        const clWaveFormat source = Format(from.tag, 2, from.bits, 32000);
        const clAudioBuffer audio = Noise(source, 500, 0.7, from.bits);
        for (const Kind& to : kinds)
        {
            SCOPED_TRACE(std::to_string(from.tag) + "/" + std::to_string(from.bits) + " -> " +
                         std::to_string(to.tag) + "/" + std::to_string(to.bits));
            const clWaveFormat target = Format(to.tag, 1, to.bits, 32000);
            clPCMConverter converter;
            const bool possible = !(to.bits == 64 && from.tag != 3);
            EXPECT_EQ(converter.Begin(source, target, nullptr, false), possible);
            clAudioBuffer block(audio, false);
            const bool converted = converter.Convert(block, target, false, true, nullptr, false);
            ASSERT_EQ(converted, possible);
            if (!possible)
                continue;
            EXPECT_EQ(converter.output.format.GetFormatTag(), to.tag);
            EXPECT_EQ(converter.output.format.GetBitsPerSample(), to.bits);
            EXPECT_EQ(converter.output.format.GetChannels(), 1);
            ASSERT_EQ(converter.output.used, 500u * to.bits / 8);
            clPCMSamples in(audio, 0, nullptr);
            clPCMSamples out(converter.output, 0, nullptr);
            // The depth step rounds to the target first, then the mix rounds again.
            const double tolerance = 2 * q * to.step / 2 + to.step / 2 + 1e-6 * (to.step == 0);
            for (size_t n = 0; n < 500; ++n)
            {
                const double expected = q * (in.GetSample(2 * n) + in.GetSample(2 * n + 1));
                ASSERT_NEAR(out.GetSample(n), expected, tolerance + 1e-12) << "frame " << n;
            }
        }
    }
}

// A narrowing and a mix of a block that may be rewritten run as one pass: the output is
// the same bytes as the two steps give one after the other (the path without sharing), the
// mix is written over the caller's block, and no narrowed block is kept. With a rate
// change after it the resampler gets the same samples.
TEST(PCMConverter, SharedNarrowingAndMixEqualTheTwoSteps)
{
    const struct
    {
        clWaveFormat source;
        clWaveFormat target;
    } cases[] = {
        {Format(1, 6, 24, 96000), Format(1, 2, 16, 96000)},
        {Format(1, 6, 24, 96000), Format(1, 2, 16, 44100)},
        {Format(1, 2, 32, 48000), Format(1, 1, 24, 48000)},
        {Format(1, 8, 16, 44100), Format(1, 6, 8, 44100)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.source.GetChannels()) + "x" + std::to_string(c.source.GetBitsPerSample()) + " to " +
                     std::to_string(c.target.GetChannels()) + "x" + std::to_string(c.target.GetBitsPerSample()) + " at " +
                     std::to_string(c.target.GetSampleRate()));
        const clAudioBuffer source = Noise(c.source, 3000, 1.0, 4);
        clPCMConverter apart;
        clPCMConverter together;
        ASSERT_TRUE(apart.Begin(c.source, c.target, nullptr, false));
        ASSERT_TRUE(together.Begin(c.source, c.target, nullptr, false));
        clAudioBuffer copy(source, false);
        clAudioBuffer block(source, false);
        ASSERT_TRUE(apart.Convert(copy, c.target, false, true, nullptr, false));
        ASSERT_TRUE(together.Convert(block, c.target, true, true, nullptr, false));
        EXPECT_TRUE(SameBytes(apart.output, together.output));
        EXPECT_EQ(together.mixer.output.data, block.data);
        EXPECT_EQ(together.depthOutput.used, 0u);
        EXPECT_NE(apart.depthOutput.used, 0u);
    }
}

TEST(PCMConverter, SharingBorrowsTheCallersBlockAndNoSharingLeavesItAlone)
{
    const clWaveFormat six = Format(1, 6, 16, 48000);
    clAudioBuffer block = Noise(six, 100, 0.5, 2);
    const std::vector<uint8_t> before = Bytes(block);

    // Without allowShare the caller's block is only read.
    clPCMConverter careful;
    ASSERT_TRUE(careful.Convert(block, Format(1, 1, 8, 48000), false, false, nullptr, false));
    EXPECT_EQ(careful.output.used, 100u);
    EXPECT_NE(careful.depthOutput.data, block.data);
    EXPECT_EQ(Bytes(block), before);

    // A channel change alone: the depth step passes the caller's block on borrowed, and
    // the downmix runs in that memory; the output is still a block of its own.
    clPCMConverter sharing;
    ASSERT_TRUE(sharing.Convert(block, Format(1, 2, 16, 48000), true, false, nullptr, false));
    EXPECT_EQ(sharing.depthOutput.data, block.data);
    EXPECT_TRUE(sharing.depthOutput.borrowed);
    EXPECT_EQ(sharing.mixer.output.data, block.data);
    EXPECT_FALSE(sharing.output.borrowed);
    EXPECT_EQ(sharing.output.used, 400u);

    // A depth change alone is written straight into the output, which owns it: the
    // caller's block is left alone even when it may be shared, and the bytes are those of
    // the depth step.
    const clWaveFormat wide = Format(1, 2, 24, 48000);
    clAudioBuffer deep = Noise(wide, 300, 0.5, 3);
    const std::vector<uint8_t> deepBefore = Bytes(deep);
    clAudioBuffer expected;
    ASSERT_TRUE(expected.ConvertToFormat(deep, Format(1, 2, 16, 48000), false, nullptr));
    clPCMConverter direct;
    ASSERT_TRUE(direct.Convert(deep, Format(1, 2, 16, 48000), true, false, nullptr, false));
    EXPECT_FALSE(direct.output.borrowed);
    EXPECT_EQ(direct.depthOutput.used, 0u);
    EXPECT_EQ(Bytes(deep), deepBefore);
    EXPECT_EQ(Bytes(direct.output), Bytes(expected));
}

TEST(PCMConverter, RefusesWhatNoStepCanDo)
{
    struct Case
    {
        clWaveFormat source, target;
        const char* what;
    } cases[] = {
        {Format(1, 10, 16), Format(1, 2, 16), "ten channels"},
        {Format(1, 2, 16), Format(1, 9, 16), "nine output channels"},
        {Format(1, 2, 16), Format(3, 2, 64), "integer to 64-bit float"},
        {Format(0x55, 2, 16), Format(1, 2, 24), "compressed source"},
        // Rates so far apart that no filter of a sane size reaches (only a damaged header
        // says so); any other pair converts.
        {Format(1, 2, 16, 2000000000), Format(1, 2, 16, 8000), "rates too far apart"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        clPCMConverter converter;
        EXPECT_FALSE(converter.Begin(c.source, c.target, nullptr, false));

        // A failed Convert leaves the previous output as it was.
        const clWaveFormat ok = Format(1, 2, 16);
        clAudioBuffer good = Noise(ok, 10, 0.5, 4);
        ASSERT_TRUE(converter.Convert(good, ok, false, false, nullptr, false));
        const std::vector<uint8_t> before = Bytes(converter.output);
        clAudioBuffer bad = Silence(c.source, 2000);
        EXPECT_FALSE(converter.Convert(bad, c.target, false, true, nullptr, false));
        EXPECT_EQ(Bytes(converter.output), before);
    }
}

TEST(PCMConverter, EmptyLastBlockFlushesTheResampler)
{
    const clWaveFormat source = Format(1, 2, 16, 44100);
    const clWaveFormat target = Format(1, 2, 16, 48000);
    const clAudioBuffer audio = Noise(source, 3000, 0.5, 9);
    clPCMConverter converter;
    clAudioBuffer block(audio, false);
    ASSERT_TRUE(converter.Convert(block, target, false, false, nullptr, false));
    size_t total = converter.output.used;
    clAudioBuffer empty;
    empty.format = source;
    ASSERT_TRUE(converter.Convert(empty, target, false, true, nullptr, false));
    total += converter.output.used;
    EXPECT_EQ(total, size_t(3000) * 48000 / 44100 * 4);
}
