/*
 * Exercises a wave format record that can be built from plain values, from older and shorter
 * records, or from raw bytes with a stated size. Assignment first decides how much of the source
 * can be believed, then recomputes block align and byte rate for PCM and float, while compressed
 * formats keep the numbers they came with. Extensible records carry their real format in a
 * sub-format, so the effective tag and the stored tag can differ. The setters, conversions and
 * texts checked later all work from these settled fields, with zero divisors counted as 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr.h"

namespace
{
// Copies the text so that gtest compares and prints it by content. The pointer must not be null,
// and it is read before a temporary argument is destroyed.
std::wstring W(const XStr& s)
{
    return std::wstring(s.p);
}

// Builds an extensible record whose valid bits equal its container bits and whose cbSize covers
// exactly the extension, so tests can spoil one field at a time.
tWAVEFORMATEXTENSIBLE Extensible(const tGUID& sub, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask)
{
    tWAVEFORMATEXTENSIBLE e{};
    e.Format.wFormatTag = kWaveFormatExtensible;
    e.Format.nChannels = channels;
    e.Format.nSamplesPerSec = rate;
    e.Format.wBitsPerSample = bits;
    e.Format.nBlockAlign = 1; // deliberately wrong: assignment must recompute it
    e.Format.nAvgBytesPerSec = 7;
    e.Format.cbSize = kWaveFormatExtensionSize;
    e.Samples.wValidBitsPerSample = bits;
    e.dwChannelMask = mask;
    e.SubFormat = sub;
    return e;
}
} // namespace

TEST(WaveFormat, DefaultIsZeroRecordWithUnitDivisors)
{
    clWaveFormat f;
    EXPECT_EQ(f.GetFormatTag(), 0);
    EXPECT_EQ(f.GetChannels(), 0);
    // Byte rate and block align are used as divisors, so even an otherwise zero record holds 1 in
    // both.
    EXPECT_EQ(f.GetAvgBytesPerSec(), 1u);
    EXPECT_EQ(f.GetBlockAlign(), 1);
    EXPECT_EQ(f.GetCbSize(), 0);
    EXPECT_EQ(f.GetExtraBytes(), nullptr);
    EXPECT_EQ(f.GetRecordSize(), 18u);
}

TEST(WaveFormat, PCMConstructorComputesBlockAlignAndRate)
{
    clWaveFormat f(2, 44100, 16);
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatPCM);
    // 2 channels x 2 bytes make 4 bytes a frame, and 4 x 44100 gives 176400 bytes a second.
    EXPECT_EQ(f.GetBlockAlign(), 4);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 176400u);

    f.SetPCM(6, 48000, 24);
    EXPECT_EQ(f.GetBlockAlign(), 18);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 864000u);
}

TEST(WaveFormat, AssignRecomputesPCMAndFloatButNotCompressed)
{
    // The stated byte rate 5 and block align 3 are both wrong. They must be replaced by 2 x 4 = 8
    // and 8 x 48000 = 384000.
    tWAVEFORMATEX r{kWaveFormatIEEEFloat, 2, 48000, 5, 3, 32, 0};
    clWaveFormat f(&r);
    EXPECT_EQ(f.GetBlockAlign(), 8);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 384000u);

    // The byte rate of a compressed format cannot be worked out from its bit depth, here 0, so the
    // stated 16000 has to survive.
    tWAVEFORMATEX mp3{kWaveFormatMPEGLayer3, 2, 44100, 16000, 0, 0, 0};
    f.Assign(&mp3);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 16000u);
    EXPECT_EQ(f.GetBlockAlign(), 1); // zero replaced by 1
}

// A frame holds one whole container per channel: bits rounded up to bytes, or the
// record's own larger block align when it gives every channel the same container.
TEST(WaveFormat, BlockAlignCountsWholeContainers)
{
    // The stated align is kept when it divides evenly by the channels and each share is large
    // enough for the bits: 8 for two 24-bit channels gives 4-byte containers. 7 does not divide by
    // 2, and 2 leaves only one byte each, so both become 2 x 3 = 6.
    struct Case
    {
        uint16_t channels;
        uint16_t bits;
        uint16_t stated;
        uint16_t expected;
    } cases[] = {
        {1, 12, 2, 2},  {1, 12, 1, 2},  {2, 20, 6, 6},  {2, 20, 5, 6},   {1, 36, 5, 5}, {2, 45, 12, 12},
        {1, 53, 7, 7},  {2, 24, 8, 8},  {2, 24, 7, 6},  {2, 24, 2, 6},   {2, 16, 4, 4}, {1, 4, 1, 1},
        {2, 24, 20, 6}, // 10-byte containers are no sample's
    };
    for (const Case& c : cases)
    {
        tWAVEFORMATEX r{kWaveFormatPCM, c.channels, 1000, 1, c.stated, c.bits, 0};
        const clWaveFormat f(&r);
        EXPECT_EQ(f.GetBlockAlign(), c.expected) << c.channels << "x" << c.bits << " stated " << c.stated;
        EXPECT_EQ(f.GetAvgBytesPerSec(), 1000u * c.expected);
        // Recomputing from the depth alone packs the containers.
        clWaveFormat packed(f);
        // The wider stated containers are forgotten here: two 24-bit channels stated as 8 bytes go
        // from 8 to 6.
        packed.RecalcBlockAlign();
        EXPECT_EQ(packed.GetBlockAlign(), c.channels * ((c.bits + 7) / 8));
    }
    clWaveFormat twenty(2, 44100, 16);
    twenty.SetBitsPerSample(20, true);
    EXPECT_EQ(twenty.GetBlockAlign(), 6);
}

TEST(WaveFormat, OldWaveFormatRecordDerivesBits)
{
    // This older record has no bit depth, so it is derived as block align x 8 / channels: 4 x 8 /
    // 2 = 16. Without channels the result is 16 as well, and 3 x 8 / 1 gives 24.
    tWAVEFORMAT w{kWaveFormatPCM, 2, 44100, 176400, 4};
    EXPECT_EQ(clWaveFormat(&w).GetBitsPerSample(), 16);
    w.nChannels = 0;
    EXPECT_EQ(clWaveFormat(&w).GetBitsPerSample(), 16);
    w.nChannels = 1;
    w.nBlockAlign = 3;
    EXPECT_EQ(clWaveFormat(&w).GetBitsPerSample(), 24);
}

TEST(WaveFormat, SizedAssignmentOfShortRecords)
{
    uint8_t bytes[18] = {};
    // The stated 24 bits disagree on purpose with the block align, which would give 4 x 8 / 2 =
    // 16, so the result shows which source the bits came from.
    tWAVEFORMATEX r{kWaveFormatPCM, 2, 44100, 176400, 4, 24, 0};
    std::memcpy(bytes, &r, sizeof(r));

    struct Case
    {
        uint64_t size;
        uint16_t tag;
        uint16_t bits;
    } cases[] = {
        {16, kWaveFormatPCM, 24}, // bits read from the record
        {15, kWaveFormatPCM, 0},  // bits left 0
        {17, kWaveFormatPCM, 0},
        {14, kWaveFormatPCM, 16}, // derived from block align
        {13, 0, 0},               // too short for any record: zero record
        {0, 0, 0},
    };
    for (const Case& c : cases)
    {
        clWaveFormat f(bytes, c.size);
        EXPECT_EQ(f.GetFormatTag(), c.tag) << c.size;
        EXPECT_EQ(f.GetBitsPerSample(), c.bits) << c.size;
        // Even the zero record made from too few bytes must keep usable divisors.
        EXPECT_GE(f.GetBlockAlign(), 1) << c.size;
        EXPECT_GE(f.GetAvgBytesPerSec(), 1u) << c.size;
    }
    // A null pointer counts as no record, whatever size comes with it.
    clWaveFormat none(nullptr, 40);
    EXPECT_EQ(none.GetFormatTag(), 0);
}

TEST(WaveFormat, SizeShorterThanCbSizeDropsExtraBytesWithoutTouchingTheCaller)
{
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatPCM, 2, 44100, 16, 3);
    // The record claims 18 + 22 = 40 bytes but only 30 are handed over, so the whole extension is
    // dropped instead of being read in part. The stored tag stays extensible although nothing is
    // left to back it.
    clWaveFormat f(&e, 30);
    EXPECT_EQ(f.GetCbSize(), 0);
    EXPECT_FALSE(f.IsExtensible());
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatExtensible);
    EXPECT_EQ(f.GetRecordSize(), 18u);
    EXPECT_EQ(e.Format.cbSize, kWaveFormatExtensionSize);

    // A hostile cbSize far beyond the bytes handed over is dropped the same way.
    tWAVEFORMATEX big{kWaveFormatMPEGLayer3, 2, 44100, 16000, 1, 0, 0xFFFF};
    clWaveFormat g(&big, sizeof(big));
    EXPECT_EQ(g.GetCbSize(), 0);
    EXPECT_EQ(g.GetExtraBytes(), nullptr);
}

TEST(WaveFormat, LargestExtraBlockIsKept)
{
    // 0xFFFF is the largest count the 16-bit cbSize can hold, so this is the longest record
    // possible.
    std::vector<uint8_t> bytes(18 + 0xFFFF, 0xA5);
    tWAVEFORMATEX h{0x1234, 1, 8000, 1000, 1, 0, 0xFFFF};
    std::memcpy(bytes.data(), &h, sizeof(h));
    clWaveFormat f(bytes.data(), bytes.size());
    ASSERT_EQ(f.GetCbSize(), 0xFFFF);
    ASSERT_NE(f.GetExtraBytes(), nullptr);
    // Index 0xFFFE is the last extra byte, which shows that the block was copied to its end.
    EXPECT_EQ(f.GetExtraBytes()[0xFFFE], 0xA5);

    clWaveFormat copy(f);
    bytes.assign(bytes.size(), 0); // the copies are independent of the source bytes
    EXPECT_EQ(copy.GetExtraBytes()[0], 0xA5);
    // Each object must hold its own block; with a shared one, changing or destroying one record
    // would affect the other.
    EXPECT_NE(copy.GetExtraBytes(), f.GetExtraBytes());

    // Back to a plain record: the heap copy stays allocated but unused.
    f.SetPCM(2, 44100, 16);
    EXPECT_EQ(f.GetExtraBytes(), nullptr);
    EXPECT_EQ(copy.GetCbSize(), 0xFFFF);
}

TEST(WaveFormat, ExtensibleNeedsTwentyTwoExtraBytes)
{
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatPCM, 2, 44100, 16, 3);
    // One byte short of the 22 an extension needs, although the memory behind it is complete:
    // cbSize decides, not the size handed over.
    e.Format.cbSize = 21;
    clWaveFormat f(&e, sizeof(e));
    EXPECT_FALSE(f.IsExtensible());
    EXPECT_EQ(f.GetExtensible(), nullptr);
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatExtensible);
    EXPECT_EQ(f.GetChannelMask(), 0u);
    EXPECT_FALSE(f.IsSubFormat(clWaveFormat::kSubFormatPCM));
    EXPECT_FALSE(f.ReduceExtensible());
    // The mask is out of reach, so the names come from the channel count. Those are joined with
    // one space after the comma, while names taken from a mask have two.
    EXPECT_EQ(W(f.ChannelMappingText()), L"Left, Right");
}

// For a known sub-format GetFormatTag reports the tag it stands for, while GetStoredFormatTag
// still returns the extensible one.
TEST(WaveFormat, EffectiveTagOfKnownAndUnknownSubFormats)
{
    struct Case
    {
        tGUID sub;
        uint16_t tag;
    } cases[] = {
        {clWaveFormat::kSubFormatPCM, 1},   {clWaveFormat::kSubFormatIEEEFloat, 3},
        {clWaveFormat::kSubFormatALaw, 6},  {clWaveFormat::kSubFormatMuLaw, 7},
        {clWaveFormat::kSubFormatADPCM, 2}, {clWaveFormat::kSubFormatMPEG, 0x50},
    };
    for (const Case& c : cases)
    {
        tWAVEFORMATEXTENSIBLE e = Extensible(c.sub, 2, 44100, 16, 3);
        clWaveFormat f(&e.Format);
        EXPECT_TRUE(f.IsExtensible());
        EXPECT_EQ(f.GetFormatTag(), c.tag);
        EXPECT_EQ(f.GetStoredFormatTag(), kWaveFormatExtensible);
        EXPECT_TRUE(f.IsSubFormat(c.sub));
    }

    tGUID odd = clWaveFormat::kSubFormatPCM;
    odd.Data1 = 0x00010001; // upper bytes of Data1 must be zero
    tWAVEFORMATEXTENSIBLE e = Extensible(odd, 2, 44100, 16, 3);
    clWaveFormat f(&e.Format);
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatExtensible);
    EXPECT_EQ(f.GetBlockAlign(), 1); // treated as compressed: nothing recomputed
    EXPECT_FALSE(f.ReduceExtensible());
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatExtensible);
}

// The sub-format decides whether sizes are recomputed: 2 x 3 = 6 bytes a frame and 6 x 96000 =
// 576000 a second replace the wrong values set by the helper.
TEST(WaveFormat, ExtensiblePCMBehavesAsPCM)
{
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatPCM, 2, 96000, 24, 3);
    clWaveFormat f(&e.Format);
    EXPECT_EQ(f.GetBlockAlign(), 6);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 576000u);
}

TEST(WaveFormat, ReduceExtensibleKeepsTrailingExtraBytes)
{
    std::vector<uint8_t> bytes(42);
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatPCM, 2, 48000, 24, 3);
    // 22 bytes of extension plus 2 of other data, which start at offset 18 + 22 = 40. Reducing
    // must remove the first 22 and move the last 2 to the front of the extra bytes.
    e.Format.cbSize = 24;
    std::memcpy(bytes.data(), &e, sizeof(e));
    bytes[40] = 0x12;
    bytes[41] = 0x34;
    clWaveFormat f(bytes.data(), bytes.size());
    ASSERT_TRUE(f.ReduceExtensible());
    EXPECT_EQ(f.GetStoredFormatTag(), kWaveFormatPCM);
    EXPECT_EQ(f.GetCbSize(), 2);
    EXPECT_EQ(f.GetExtraBytes()[0], 0x12);
    EXPECT_EQ(f.GetExtraBytes()[1], 0x34);
    EXPECT_EQ(f.GetBlockAlign(), 6);

    tWAVEFORMATEXTENSIBLE plain = Extensible(clWaveFormat::kSubFormatPCM, 2, 48000, 24, 3);
    clWaveFormat g(&plain.Format);
    ASSERT_TRUE(g.ReduceExtensible());
    EXPECT_EQ(g.GetFormatTag(), kWaveFormatPCM);
    EXPECT_EQ(g.GetCbSize(), 0);
    EXPECT_EQ(g.GetBlockAlign(), 6);
    EXPECT_EQ(g.GetAvgBytesPerSec(), 288000u);
    // The record is plain by now, so there is nothing left to reduce and the call reports false.
    EXPECT_FALSE(g.ReduceExtensible());
}

TEST(WaveFormat, MakeExtensible)
{
    clWaveFormat f(2, 44100, 16);
    ASSERT_TRUE(f.MakeExtensible());
    EXPECT_TRUE(f.IsExtensible());
    EXPECT_EQ(f.GetCbSize(), 22);
    EXPECT_EQ(f.GetValidBitsPerSample(), 16);
    // The new mask has only its top bit set, which names no speaker.
    EXPECT_EQ(f.GetChannelMask(), 0x80000000u);
    EXPECT_TRUE(f.IsSubFormat(clWaveFormat::kSubFormatPCM));
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatPCM);
    EXPECT_EQ(f.GetBlockAlign(), 4);
    EXPECT_TRUE(f.MakeExtensible()); // already extensible: unchanged

    tWAVEFORMATEX fl{kWaveFormatIEEEFloat, 1, 8000, 0, 0, 32, 0};
    clWaveFormat g(&fl);
    ASSERT_TRUE(g.MakeExtensible());
    EXPECT_TRUE(g.IsSubFormat(clWaveFormat::kSubFormatIEEEFloat));

    // Only PCM and float are shown to convert. A compressed format is refused and left as it was.
    tWAVEFORMATEX mp3{kWaveFormatMPEGLayer3, 2, 44100, 16000, 1, 0, 0};
    clWaveFormat h(&mp3);
    EXPECT_FALSE(h.MakeExtensible());
    EXPECT_FALSE(h.IsExtensible());
}

TEST(WaveFormat, SettersOnExtensibleRecords)
{
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatPCM, 6, 48000, 24, 0x3F);
    clWaveFormat f(&e.Format);
    // Setting the same count keeps the mask. A changed count clears it, as a mask of six speakers
    // would no longer match two channels.
    f.SetChannels(6);
    EXPECT_EQ(f.GetChannelMask(), 0x3Fu);
    f.SetChannels(2);
    EXPECT_EQ(f.GetChannelMask(), 0u);
    EXPECT_EQ(f.GetBlockAlign(), 6);

    // On an extensible record the valid bits follow the new depth, and the byte rate becomes 2 x 2
    // x 48000 = 192000.
    f.SetBitsPerSample(16);
    EXPECT_EQ(f.GetValidBitsPerSample(), 16);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 192000u);

    f.SetSampleRate(44100, false);
    EXPECT_EQ(f.GetAvgBytesPerSec(), 192000u); // no recalculation asked for

    // The stored tag must stay extensible, so the new format goes into the sub-format. The MPEG
    // tag is not taken over this way, and the float one remains.
    f.SetFormat(kWaveFormatIEEEFloat);
    EXPECT_TRUE(f.IsSubFormat(clWaveFormat::kSubFormatIEEEFloat));
    f.SetFormat(kWaveFormatMPEG); // not replaced for an extensible record
    EXPECT_EQ(f.GetFormatTag(), kWaveFormatIEEEFloat);

    f.NormaliseCbSize();
    EXPECT_EQ(f.GetCbSize(), 22);

    // On a plain record the same call writes the stored tag itself.
    clWaveFormat p(2, 44100, 16);
    p.SetFormat(kWaveFormatIEEEFloat);
    EXPECT_EQ(p.GetStoredFormatTag(), kWaveFormatIEEEFloat);
    p.SetCbSize(40); // nothing held behind the header: stays 0
    EXPECT_EQ(p.GetCbSize(), 0);
}

TEST(WaveFormat, Arithmetic)
{
    clWaveFormat f(2, 44100, 16);
    // Conversions round down: 1 ms is 176.4 bytes and gives 176, and 176399 bytes are just short
    // of a second and give 999 ms. Aligning also goes down, to multiples of the 4-byte frame or of
    // the 2 channels.
    EXPECT_EQ(f.MsToBytes(1000), 176400);
    EXPECT_EQ(f.MsToBytes(1), 176);
    EXPECT_EQ(f.BytesToMs(176400), 1000);
    EXPECT_EQ(f.BytesToMs(176399), 999);
    EXPECT_EQ(f.AlignToBlock(1003), 1000);
    EXPECT_EQ(f.AlignToChannels(7), 6);
    EXPECT_EQ(f.SamplesToBytes(10), 20);
    EXPECT_EQ(f.BytesToSamples(21), 10);

    // Lengths from hostile headers saturate instead of overflowing.
    EXPECT_EQ(f.MsToBytes(std::numeric_limits<int64_t>::max()) % 4, 0);
    EXPECT_GT(f.MsToBytes(std::numeric_limits<int64_t>::max()), 0);
    // The default record has a byte rate of 1, so the result would be the input times 1000. That
    // does not fit in 64 bits, and the largest value is returned.
    EXPECT_EQ(clWaveFormat().BytesToMs(std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::max());

    // Sample sizes here are bits / 8 rounded down, with at least 1 byte: 12 bits take 1 byte and
    // 20 bits take 2. Block align rounds up instead, so the two must not be used in place of each
    // other.
    struct Bits
    {
        uint16_t bits;
        int64_t bytesFor10;
    } bits[] = {{0, 10}, {4, 10}, {8, 10}, {12, 10}, {20, 20}, {24, 30}, {32, 40}, {64, 80}};
    for (const Bits& b : bits)
    {
        clWaveFormat g(1, 8000, b.bits);
        EXPECT_EQ(g.SamplesToBytes(10), b.bytesFor10) << b.bits;
        EXPECT_EQ(g.BytesToSamples(b.bytesFor10), 10) << b.bits;
    }

    // Zero divisors written by setters count as 1.
    f.SetAvgBytesPerSec(0);
    f.SetBlockAlign(0);
    // The false skips recalculation, so the zeros just written are what the conversions meet. With
    // a rate of 1, 5 bytes last 5000 ms, and 3 ms come to 3 / 1000, rounded down to 0 bytes.
    f.SetChannels(0, false);
    EXPECT_EQ(f.BytesToMs(5), 5000);
    EXPECT_EQ(f.MsToBytes(3), 0);
    EXPECT_EQ(f.AlignToBlock(7), 7);
    EXPECT_EQ(f.AlignToChannels(7), 7);
}

TEST(WaveFormat, Dump)
{
    clWaveFormat f(2, 44100, 16);
    EXPECT_EQ(W(f.Dump()), L"Format Tag: 1  Channels: 2  Bits per Sample: 16  Samples Per Second: 44100"
                           L"  Bytes Per Second: 176400  Block Align: 4  CB Size: 0");
    // The dump prints the stored tag, 65534, and adds the sub-format's own tag at the end, so both
    // can be seen in an extensible record.
    f.MakeExtensible();
    f.SetFormat(kWaveFormatIEEEFloat);
    EXPECT_EQ(W(f.Dump()), L"Format Tag: 65534  Channels: 2  Bits per Sample: 16  Samples Per Second: 44100"
                           L"  Bytes Per Second: 176400  Block Align: 4  CB Size: 22  Extensible Sub-Format: 3");
}

TEST(WaveFormat, ChannelMappingText)
{
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatPCM, 6, 48000, 24, 0x3F);
    clWaveFormat f(&e.Format);
    EXPECT_EQ(W(f.ChannelMappingText()),
              L"Left,  Right,  Center,  Sub-woofer,  Back Left,  Back Right");
    // All 18 named speaker bits are set, which fixes the name and the order of each one.
    f.SetChannelMask(0x3FFFF);
    EXPECT_EQ(W(f.ChannelMappingText()),
              L"Left,  Right,  Center,  Sub-woofer,  Back Left,  Back Right,  Left of Center,  Right of Center,  "
              L"Back Center,  Side Left,  Side Right,  Top Center,  Top Front Left,  Top Front Center,  "
              L"Top Front Right,  Top Back Left,  Top Back Center,  Top Back Right");
    // 0x600 is bits 9 and 10, the two side speakers. The top bit must add neither a name nor a
    // separator.
    f.SetChannelMask(0x80000000u | 0x600); // bits above 17 have no name
    EXPECT_EQ(W(f.ChannelMappingText()), L"Side Left,  Side Right");
    // A zero mask says nothing about speakers, so the text falls back to the default for six
    // channels, with its single spaces.
    f.SetChannelMask(0);
    EXPECT_EQ(W(f.ChannelMappingText()), L"Left, Right, Center, Sub-woofer, Back Left, Back Right");

    // Indexed by channel count. Both ends, 0 and 9, lie outside the counts that have a default and
    // give no names.
    const wchar_t* byCount[] = {
        L"",
        L"Center",
        L"Left, Right",
        L"Left, Right, Sub-woofer",
        L"Left, Right, Back Left, Back Right",
        L"Left, Right, Center, Back Left, Back Right",
        L"Left, Right, Center, Sub-woofer, Back Left, Back Right",
        L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Back Center",
        L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Side Left, Side Right",
        L"",
    };
    for (uint16_t n = 0; n <= 9; ++n)
        EXPECT_EQ(W(clWaveFormat(n, 44100, 16).ChannelMappingText()), byCount[n]) << n;
}

TEST(WaveFormat, FormatTagText)
{
    // Unknown tags are printed in decimal, so 0x11 appears as 17. The last row has the extensible
    // tag but no extension behind it, so it counts as unknown too.
    struct Case
    {
        uint16_t tag;
        const wchar_t* text;
    } cases[] = {{1, L"PCM"},
                 {3, L"IEEE Float"},
                 {0x50, L"MPEG-1 Layer 1 or 2"},
                 {0x55, L"MPEG-1 Layer 3"},
                 {0x11, L"Unknown ACM ID: 17"},
                 {0xFFFE, L"Unknown ACM ID: 65534"}};
    for (const Case& c : cases)
    {
        tWAVEFORMATEX r{c.tag, 2, 44100, 1000, 1, 0, 0};
        EXPECT_EQ(W(clWaveFormat(&r).FormatTagText()), c.text) << c.tag;
    }
    // With a complete extension the text follows the sub-format instead of the stored tag.
    tWAVEFORMATEXTENSIBLE e = Extensible(clWaveFormat::kSubFormatIEEEFloat, 2, 44100, 32, 3);
    EXPECT_EQ(W(clWaveFormat(&e.Format).FormatTagText()), L"IEEE Float");
}

TEST(WaveFormat, AudioQualityText)
{
    // PCM and float rows are judged by sample rate and bits, the others by bits per second per
    // channel: 16000 x 8 / 2 = 64000. The limits depend on the tag: 128000 is High for 0x50 but
    // only Medium for 0x11. The row with 0 channels must not divide by zero. In the last row
    // 0xFFFFFFFF x 8 wraps to -8 and so ranks as Low.
    struct Case
    {
        uint16_t tag;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        uint32_t bytesPerSecond;
        const wchar_t* text;
    } cases[] = {
        {1, 2, 96000, 16, 0, L"Perfect  (Lossless)"},
        {1, 2, 48000, 16, 0, L"DAT  (Lossless)"},
        {1, 2, 44100, 16, 0, L"CD  (Lossless)"},
        {3, 2, 48000, 32, 0, L"DVD  (Lossless)"},
        {1, 2, 44100, 24, 0, L"Perfect  (Lossless)"},
        {0x55, 2, 44100, 0, 16000, L"Medium  (Lossy)"}, // 64000 per channel
        {0x55, 2, 44100, 0, 24000, L"High  (Lossy)"},
        {0x55, 2, 44100, 0, 15000, L"Low  (Lossy)"},
        {0x50, 1, 44100, 0, 16000, L"High  (Lossy)"},
        {0x50, 1, 44100, 0, 10000, L"Medium  (Lossy)"},
        {0x50, 1, 44100, 0, 9000, L"Low  (Lossy)"},
        {0x11, 1, 44100, 0, 16000, L"Medium  (Lossy)"},
        {0x11, 0, 44100, 0, 15000, L"Low  (Lossy)"},
        {0x11, 1, 44100, 0, 0xFFFFFFFFu, L"Low  (Lossy)"}, // wraps to a negative 32-bit rate
    };
    for (const Case& c : cases)
    {
        tWAVEFORMATEX r{c.tag, c.channels, c.rate, c.bytesPerSecond, 1, c.bits, 0};
        EXPECT_EQ(W(clWaveFormat(&r).AudioQualityText()), c.text) << c.tag << " " << c.bytesPerSecond;
    }
}
