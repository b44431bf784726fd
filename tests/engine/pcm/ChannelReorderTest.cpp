#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clChannelReorder.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XObj.h"

namespace
{
// Speakers by their WAVE mask bits; a WAVE file lists its channels in the order of these bits.
enum Spk : uint32_t
{
    L = 0x1, R = 0x2, C = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, FLC = 0x40, FRC = 0x80, BC = 0x100, SL = 0x200,
    SR = 0x400,
};
using Order = std::vector<uint32_t>;

// The orders the converter meets besides WAVE's, by channel count (empty: none defined).
struct NamedOrders
{
    const char* name;
    Order byCount[9];
};
const NamedOrders kOrders[] = {
    // MPEG-4 channel configurations 1 to 6, 11 (6.1) and 12 (7.1): centre first, LFE last.
    {"AAC",
     {{}, {C}, {L, R}, {C, L, R}, {C, L, R, BC}, {C, L, R, BL, BR}, {C, L, R, BL, BR, LFE},
      {C, L, R, BL, BR, BC, LFE}, {C, L, R, SL, SR, BL, BR, LFE}}},
    // Vorbis channel mapping 0, which Opus mapping family 1 shares.
    {"Vorbis/Opus",
     {{}, {C}, {L, R}, {L, C, R}, {L, R, BL, BR}, {L, C, R, BL, BR}, {L, C, R, BL, BR, LFE},
      {L, C, R, SL, SR, BC, LFE}, {L, C, R, SL, SR, BL, BR, LFE}}},
    // AIFF-C names orders for 1 to 4 channels (quadraphonic) and 6.
    {"AIFF", {{}, {C}, {L, R}, {L, R, C}, {L, R, BL, BR}, {}, {L, FLC, C, R, FRC, BC}, {}, {}}},
};

Order WaveOrder(Order speakers)
{
    std::sort(speakers.begin(), speakers.end());
    return speakers;
}

// The 1-based map that takes a block in order `from` to order `to` (the same speakers).
std::vector<int> MapBetween(const Order& from, const Order& to)
{
    std::vector<int> map;
    for (uint32_t speaker : to)
        map.push_back(static_cast<int>(std::find(from.begin(), from.end(), speaker) - from.begin()) + 1);
    return map;
}

clWaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits)
{
    clWaveFormat f(channels, 48000, bits);
    f.SetFormatTag(tag);
    f.RecalcBlockAlign();
    return f;
}

struct SampleFormat
{
    uint16_t tag;
    uint16_t bits;
};
const SampleFormat kSampleFormats[] = {
    {kWaveFormatPCM, 8}, {kWaveFormatPCM, 16}, {kWaveFormatPCM, 24}, {kWaveFormatPCM, 32},
    {kWaveFormatIEEEFloat, 32}, {kWaveFormatIEEEFloat, 64},
};

// A block of distinct samples: random bytes for integers (every pattern is a sample),
// random values (some beyond full scale, which float keeps) for float.
clAudioBuffer Noise(const clWaveFormat& format, uint32_t frames, unsigned seed)
{
    clAudioBuffer block(frames, format, false);
    block.used = block.capacity;
    std::mt19937 random(seed);
    if (format.GetFormatTag() == kWaveFormatIEEEFloat)
    {
        clPCMSamples view(block, 0, nullptr);
        std::uniform_real_distribution<double> value(-1.5, 1.5);
        for (size_t i = 0; i < static_cast<size_t>(frames) * format.GetChannels(); ++i)
            view.PutSample(i, value(random));
    }
    else
    {
        for (uint32_t i = 0; i < block.used; ++i)
            block.data[i] = static_cast<uint8_t>(random());
    }
    return block;
}

std::string Bytes(const clAudioBuffer& b)
{
    return std::string(reinterpret_cast<const char*>(b.data), b.used);
}

// The bytes of channel c in frame f.
std::string SampleAt(const clAudioBuffer& b, uint32_t f, int c)
{
    const uint32_t size = b.format.GetBytesPerSample();
    return std::string(reinterpret_cast<const char*>(b.data) + (f * b.format.GetChannels() + c) * size, size);
}

TEST(ChannelReorder, MovesSpeakersBetweenTheConvertersOrders)
{
    constexpr uint32_t kFrames = 5;
    int pairs = 0;
    for (int n = 1; n <= 8; ++n)
    {
        // Every order of this count, each foreign one with the WAVE order of its speakers.
        std::vector<std::pair<std::string, Order>> orders;
        for (const NamedOrders& o : kOrders)
        {
            if (o.byCount[n].empty())
                continue;
            orders.emplace_back(o.name, o.byCount[n]);
            orders.emplace_back(std::string("WAV for ") + o.name, WaveOrder(o.byCount[n]));
        }
        for (const auto& [fromName, from] : orders)
            for (const auto& [toName, to] : orders)
            {
                if (WaveOrder(from) != WaveOrder(to))
                    continue; // other speakers: a mix, not a reorder
                ++pairs;
                const std::vector<int> there = MapBetween(from, to);
                const std::vector<int> back = MapBetween(to, from);
                for (const SampleFormat& sf : kSampleFormats)
                    for (bool share : {false, true})
                    {
                        SCOPED_TRACE(fromName + " -> " + toName + ", " + std::to_string(n) + " channels, " +
                                     std::to_string(sf.bits) + " bits" +
                                     (sf.tag == kWaveFormatIEEEFloat ? " float" : "") + (share ? ", in place" : ""));
                        const clAudioBuffer source =
                            Noise(Format(sf.tag, static_cast<uint16_t>(n), sf.bits), kFrames, static_cast<unsigned>(n));
                        clAudioBuffer work(source, false);
                        clChannelReorder reorder;
                        ASSERT_TRUE(reorder.Reorder(there.data(), work, share));
                        const clAudioBuffer& moved = reorder.output;
                        ASSERT_EQ(moved.used, source.used);
                        EXPECT_EQ(moved.format.GetChannels(), n);
                        for (uint32_t f = 0; f < kFrames; ++f)
                            for (int c = 0; c < n; ++c)
                            {
                                // Output channel c is speaker to[c], which sat at its place in `from`.
                                const auto was =
                                    static_cast<int>(std::find(from.begin(), from.end(), to[c]) - from.begin());
                                ASSERT_EQ(SampleAt(moved, f, c), SampleAt(source, f, was))
                                    << "frame " << f << " channel " << c;
                            }
                        clAudioBuffer reordered(moved, false);
                        clChannelReorder undo;
                        ASSERT_TRUE(undo.Reorder(back.data(), reordered, share));
                        EXPECT_EQ(Bytes(undo.output), Bytes(source));
                        if (share)
                            EXPECT_EQ(moved.data, work.data) << "in place";
                    }
            }
    }
    // Every pair of orders with the same speakers, WAVE's included: 36 for each of 1 to 3
    // channels, then 20, 16, 20, 8 and 16.
    EXPECT_EQ(pairs, 188);
}

TEST(ChannelReorder, RefusesWhatItCannotMoveAndPassesTheIdentityOn)
{
    clChannelReorder reorder;
    const int identity[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const clAudioBuffer nine = Noise(Format(kWaveFormatPCM, 9, 16), 4, 1);
    EXPECT_FALSE(reorder.Reorder(identity, nine, false)) << "more than eight channels";

    const clAudioBuffer stereo = Noise(Format(kWaveFormatPCM, 2, 16), 4, 2);
    const int outside[2] = {2, 3};
    EXPECT_FALSE(reorder.Reorder(outside, stereo, false)) << "a map entry past the channels";
    const int zero[2] = {0, 1};
    EXPECT_FALSE(reorder.Reorder(zero, stereo, false)) << "a map entry before the first channel";

    clWaveFormat compressed = Format(kWaveFormatPCM, 2, 16);
    compressed.SetFormatTag(0x0055);
    const clAudioBuffer mp3(stereo.data, stereo.used, compressed, true);
    const int swap[2] = {2, 1};
    EXPECT_FALSE(reorder.Reorder(swap, mp3, false)) << "not PCM";

    ASSERT_TRUE(reorder.Reorder(identity, stereo, true));
    EXPECT_EQ(reorder.output.data, stereo.data) << "the identity borrows the source";
    ASSERT_TRUE(reorder.Reorder(swap, stereo, false));
    EXPECT_NE(reorder.output.data, stereo.data);
    // Reordering the reorderer's own output swaps the channels back where they are.
    ASSERT_TRUE(reorder.Reorder(swap, reorder.output, false));
    EXPECT_EQ(Bytes(reorder.output), Bytes(stereo));
}

TEST(ChannelBuffers, SplitAndJoinRoundTrip)
{
    constexpr uint32_t kFrames = 7;
    for (const SampleFormat& sf : kSampleFormats)
        for (int n = 1; n <= 8; ++n)
        {
            SCOPED_TRACE(std::to_string(n) + " channels, " + std::to_string(sf.bits) + " bits" +
                         (sf.tag == kWaveFormatIEEEFloat ? " float" : ""));
            const clAudioBuffer source = Noise(Format(sf.tag, static_cast<uint16_t>(n), sf.bits), kFrames, 10 + n);
            XObj<clAudioBuffer> monos;
            monos.AddNew(); // a left-over entry is dropped
            ASSERT_TRUE(DeinterleaveChannels(source, monos));
            ASSERT_EQ(monos.Count(), n);
            for (int c = 0; c < n; ++c)
            {
                const clAudioBuffer& mono = *monos.GetAt(c);
                ASSERT_EQ(mono.format.GetChannels(), 1);
                ASSERT_EQ(mono.used, kFrames * source.format.GetBytesPerSample());
                for (uint32_t f = 0; f < kFrames; ++f)
                    ASSERT_EQ(SampleAt(mono, f, 0), SampleAt(source, f, c)) << "channel " << c << " frame " << f;
            }
            clAudioBuffer joined;
            ASSERT_TRUE(InterleaveChannels(joined, monos));
            EXPECT_EQ(joined.format.GetChannels(), n);
            EXPECT_EQ(joined.format.GetBitsPerSample(), sf.bits);
            EXPECT_EQ(Bytes(joined), Bytes(source));
        }
}

TEST(ChannelBuffers, JoinRefusesMismatchedBlocksAndKeepsSpeakers)
{
    XObj<clAudioBuffer> monos;
    clAudioBuffer joined;
    EXPECT_FALSE(InterleaveChannels(joined, monos)) << "no blocks";

    *monos.AddNew() = Noise(Format(kWaveFormatPCM, 1, 16), 4, 1);
    *monos.AddNew() = Noise(Format(kWaveFormatPCM, 1, 16), 5, 2);
    EXPECT_FALSE(InterleaveChannels(joined, monos)) << "different frame counts";
    *monos.GetAt(1) = Noise(Format(kWaveFormatPCM, 1, 32), 2, 2); // as many bytes, other samples
    EXPECT_FALSE(InterleaveChannels(joined, monos)) << "different sample formats";

    // A 5.1 block split and joined again keeps its speakers.
    clWaveFormat surround = Format(kWaveFormatPCM, 6, 16);
    ASSERT_TRUE(surround.MakeExtensible());
    surround.SetChannelMask(L | R | C | LFE | BL | BR);
    const clAudioBuffer source = Noise(surround, 3, 3);
    ASSERT_TRUE(DeinterleaveChannels(source, monos));
    EXPECT_EQ(monos.GetAt(3)->format.GetChannelMask(), static_cast<uint32_t>(LFE));
    ASSERT_TRUE(InterleaveChannels(joined, monos));
    EXPECT_EQ(joined.format.GetChannelMask(), source.format.GetChannelMask());
    EXPECT_EQ(Bytes(joined), Bytes(source));

    // No channels: nothing to split, and that is no failure.
    clAudioBuffer empty;
    EXPECT_TRUE(DeinterleaveChannels(empty, monos));
    EXPECT_EQ(monos.Count(), 0);
}

// A joined block names its speakers only when the mono blocks name one speaker each, all
// different and in the mask's order: a mask of fewer speakers than channels, or one in
// another order, would place channels on the wrong speakers, so the block gets none.
TEST(ChannelBuffers, AJoinedBlockNamesItsSpeakersOnlyWhenEachMonoBlockNamesADistinctOne)
{
    const struct
    {
        const char* name;
        std::vector<uint32_t> speakers; // one per mono block; 0 names none
        uint32_t mask;
    } cases[] = {
        {"front pair", {L, R}, L | R},
        {"5.1", {L, R, C, LFE, BL, BR}, L | R | C | LFE | BL | BR},
        {"speakers with gaps", {L, LFE, SR}, L | LFE | SR},
        {"the same speaker twice", {L, L}, 0},
        {"a speaker repeated after others", {L, R, C, R}, 0},
        {"falling order", {R, L}, 0},
        {"a block naming no speaker", {L, 0}, 0},
        {"a block naming two speakers", {L, R | C}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        XObj<clAudioBuffer> monos;
        unsigned seed = 40;
        for (uint32_t speaker : c.speakers)
        {
            clWaveFormat mono = Format(kWaveFormatPCM, 1, 16);
            ASSERT_TRUE(mono.MakeExtensible());
            mono.SetChannelMask(speaker);
            *monos.AddNew() = Noise(mono, 3, ++seed);
        }
        clAudioBuffer joined;
        ASSERT_TRUE(InterleaveChannels(joined, monos));
        EXPECT_EQ(joined.format.GetChannels(), c.speakers.size());
        EXPECT_EQ(joined.format.GetChannelMask(), c.mask);
        for (size_t i = 0; i < c.speakers.size(); ++i)
            EXPECT_EQ(SampleAt(joined, 2, static_cast<int>(i)), SampleAt(*monos.GetAt(static_cast<int64_t>(i)), 2, 0));
    }
}
} // namespace
