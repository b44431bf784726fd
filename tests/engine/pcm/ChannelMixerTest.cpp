/*
 * Checks the mixer that turns interleaved blocks of one speaker layout into another, for one to
 * eight channels. Expected mixes are written as short formulas and compared with the mixer's
 * matrices; the routing lists made from those matrices are then followed into mixed samples, which
 * are compared with sums worked out here, with a two-step path, or with SoX given the same
 * coefficients. A mixer needs Build or Prepare before its first real mix. Process leaves its
 * result in the mixer's output buffer and the next call replaces it, so results compared with each
 * other come from separate mixers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr.h"

namespace
{
using M = clChannelMixer;

// h is 1 / sqrt 2, so h times h is one half; q is about 0.6223. Two full-scale inputs at q add up
// to about 1.24, which is why mono mixes can clip.
constexpr double h = 0.7071067811865476;
constexpr double q = 0.44 * 1.4142135623730951;

// The expected mixes, written as output speaker = sum of coefficient x input speaker
// (a bare name means 1, h is -3 dB, q = 0.44 x sqrt 2).
struct MixCase
{
    int inputs;
    int outputs;
    const wchar_t* mix;
};

// Eight layouts give 8 x 7 = 56 ordered pairs with different counts, one row for each. A speaker
// left out of a formula is expected to have coefficient 0, so a row also states what must be
// absent. The parser splits at white space, so signs must stand apart from the numbers they belong
// to.
const MixCase kMixes[] = {
    {2, 1, L"C = q L + q R"},
    {3, 1, L"C = q L + q R + 0.44 Sub"},
    {3, 2, L"L = h L + 0.44 Sub; R = h R + 0.44 Sub"},
    {4, 1, L"C = q L + q R - 0.44 BL - 0.44 BR"},
    {4, 2, L"L = h L + 0.44 BL; R = h R + 0.44 BR"},
    {4, 3, L"L = h L + 0.44 BL; R = h R + 0.44 BR; Sub = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR"},
    {5, 1, L"C = q L + q R + 0.44 C - 0.44 BL - 0.44 BR"},
    {5, 2, L"L = h L + 0.44 C + 0.44 BL; R = h R + 0.44 C + 0.44 BR"},
    {5, 3, L"L = h L + 0.44 C + 0.44 BL; R = h R + 0.44 C + 0.44 BR; Sub = 0.44 C"},
    {5, 4, L"L = h L + 0.44 C; R = h R + 0.44 C; BL = 0.44 C + h BL; BR = 0.44 C + h BR"},
    {6, 1, L"C = q L + q R + 0.44 C + 0.44 Sub - 0.44 BL - 0.44 BR"},
    {6, 2, L"L = h L + 0.44 C + 0.44 Sub - 0.44 BL; R = h R + 0.44 C + 0.44 Sub - 0.44 BR"},
    {6, 3, L"L = h L + 0.44 C + 0.44 BL; R = h R + 0.44 C + 0.44 BR; Sub = Sub"},
    {6, 4, L"L = h L + 0.44 C + 0.44 Sub; R = h R + 0.44 C + 0.44 Sub; BL = 0.44 C + 0.44 Sub + h BL; BR = 0.44 C + 0.44 Sub + h BR"},
    {6, 5, L"L = h L + 0.44 Sub; R = h R + 0.44 Sub; C = C; BL = 0.44 Sub + h BL; BR = 0.44 Sub + h BR"},
    {7, 1, L"C = q L + q R + 0.44 C + 0.44 Sub - 0.44 BL - 0.44 BR - 0.44 SL"},
    {7, 2, L"L = h L + 0.44 C + 0.44 Sub - 0.44 BL - 0.44 SL; R = h R + 0.44 C + 0.44 Sub - 0.44 BR"},
    {7, 3, L"L = h L + 0.44 C - 0.44 BL - 0.44 SL; R = h R + 0.44 C + 0.44 BR; Sub = Sub"},
    {7, 4, L"L = h L + 0.44 C + 0.44 Sub - 0.44 SL; R = h R + 0.44 C + 0.44 Sub; BL = 0.44 C + 0.44 Sub + h BL - 0.44 SL; BR = 0.44 C + 0.44 Sub + h BR"},
    {7, 5, L"L = h L + 0.44 Sub + 0.44 SL; R = h R + 0.44 Sub; C = C; BL = 0.44 Sub + h BL + 0.44 SL; BR = 0.44 Sub + h BR"},
    {7, 6, L"L = h L + 0.44 SL; R = h R; C = C; Sub = Sub; BL = h BL + 0.44 SL; BR = h BR"},
    {8, 1, L"C = q L + q R + 0.44 C + 0.44 Sub - 0.44 BL - 0.44 BR - 0.44 SL - 0.44 SR"},
    {8, 2, L"L = h L + 0.44 C + 0.44 Sub - 0.44 BL - 0.44 SL; R = h R + 0.44 C + 0.44 Sub - 0.44 BR - 0.44 SR"},
    {8, 3, L"L = h L + 0.44 C - 0.44 BL - 0.44 SL; R = h R + 0.44 C - 0.44 BR - 0.44 SR; Sub = Sub"},
    {8, 4, L"L = h L + 0.44 C + 0.44 Sub - 0.44 SL; R = h R + 0.44 C + 0.44 Sub - 0.44 SR; BL = 0.44 C + 0.44 Sub + h BL - 0.44 SL; BR = 0.44 C + 0.44 Sub + h BR - 0.44 SR"},
    {8, 5, L"L = h L + 0.44 Sub + 0.44 SL; R = h R + 0.44 Sub + 0.44 SR; C = C; BL = 0.44 Sub + h BL + 0.44 SL; BR = 0.44 Sub + h BR + 0.44 SR"},
    {8, 6, L"L = h L + 0.44 SL; R = h R + 0.44 SR; C = C; Sub = Sub; BL = h BL + 0.44 SL; BR = h BR + 0.44 SR"},
    {8, 7, L"L = h L; R = h R + 0.44 SR; C = C; Sub = Sub; BL = h BL; BR = h BR + 0.44 SR; SL = h SL"},
    {1, 2, L"L = C; R = C"},
    {1, 3, L"L = C; R = C; Sub = C"},
    {1, 4, L"L = C; R = C; BL = C; BR = C"},
    {1, 5, L"L = C; R = C; C = C; BL = C; BR = C"},
    {1, 6, L"L = C; R = C; C = C; Sub = C; BL = C; BR = C"},
    {1, 7, L"L = C; R = C; C = C; Sub = C; BL = C; BR = C; SL = C"},
    {1, 8, L"L = C; R = C; C = C; Sub = C; BL = C; BR = C; SL = C; SR = C"},
    {2, 3, L"L = L; R = R; Sub = 0.5 L + 0.5 R"},
    {2, 4, L"L = L; R = R; BL = h L; BR = h R"},
    {2, 5, L"L = L; R = R; C = 0.5 L + 0.5 R; BL = h L; BR = h R"},
    {2, 6, L"L = L; R = R; C = 0.5 L + 0.5 R; Sub = 0.5 L + 0.5 R; BL = h L; BR = h R"},
    {2, 7, L"L = L; R = R; C = 0.5 L + 0.5 R; Sub = 0.5 L + 0.5 R; BL = h L; BR = h R; SL = h L"},
    {2, 8, L"L = L; R = R; C = 0.5 L + 0.5 R; Sub = 0.5 L + 0.5 R; BL = h L; BR = h R; SL = h L; SR = h R"},
    {3, 4, L"L = h L + 0.44 Sub; R = h R + 0.44 Sub; BL = h L; BR = h R"},
    {3, 5, L"L = h L + 0.44 Sub; R = h R + 0.44 Sub; C = 0.44 L + 0.44 R + 0.44 Sub; BL = h L; BR = h R"},
    {3, 6, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 Sub; Sub = Sub; BL = h L; BR = h R"},
    {3, 7, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 Sub; Sub = Sub; BL = h L; BR = h R; SL = h L"},
    {3, 8, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 Sub; Sub = Sub; BL = h L; BR = h R; SL = h L; SR = h R"},
    {4, 5, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; BL = BL; BR = BR"},
    {4, 6, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; Sub = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; BL = BL; BR = BR"},
    {4, 7, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; Sub = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; BL = BL; BR = BR; SL = h L"},
    {4, 8, L"L = L; R = R; C = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; Sub = 0.44 L + 0.44 R + 0.44 BL + 0.44 BR; BL = BL; BR = BR; SL = h L; SR = h R"},
    {5, 6, L"L = L; R = R; C = C; Sub = 0.44 L + 0.44 R + 0.44 C + 0.44 BL + 0.44 BR; BL = BL; BR = BR"},
    {5, 7, L"L = L; R = R; C = C; Sub = 0.44 L + 0.44 R + 0.44 C + 0.44 BL + 0.44 BR; BL = BL; BR = BR; SL = h L"},
    {5, 8, L"L = L; R = R; C = C; Sub = 0.44 L + 0.44 R + 0.44 C + 0.44 BL + 0.44 BR; BL = BL; BR = BR; SL = h L; SR = h R"},
    {6, 7, L"L = L; R = R; C = C; Sub = Sub; BL = BL; BR = BR; SL = h L"},
    {6, 8, L"L = L; R = R; C = C; Sub = Sub; BL = BL; BR = BR; SL = h L; SR = h R"},
    {7, 8, L"L = L; R = R; C = C; Sub = Sub; BL = BL; BR = BR; SL = SL; SR = h R"},
};

// Returns 0 for an unknown word, which works as "no speaker" because the speaker values run from 1
// to 8. ParseMix relies on this to tell speakers from coefficients.
int SpeakerByShortName(const std::wstring& name)
{
    static const std::map<std::wstring, int> names = {
        {L"L", M::SpeakerLeft},         {L"R", M::SpeakerRight},          {L"C", M::SpeakerCenter},
        {L"Sub", M::SpeakerSub},        {L"BL", M::SpeakerBackLeft},      {L"BR", M::SpeakerBackRight},
        {L"SL", M::SpeakerSideLeft},    {L"SR", M::SpeakerSideRight},
    };
    auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

// Parses "L = h L + 0.44 C; R = ..." into coefficient[output speaker][input speaker].
std::map<int, std::map<int, double>> ParseMix(const std::wstring& text)
{
    std::map<int, std::map<int, double>> result;
    // Semicolons separate the outputs, white space the words. In "C = q L - 0.44 BL", q becomes
    // the pending coefficient, L stores +0.622 and resets it, the minus sets the sign, 0.44
    // becomes pending, and BL stores -0.44.
    std::wstringstream outputs(text);
    std::wstring part;
    while (std::getline(outputs, part, L';'))
    {
        std::wstringstream words(part);
        std::wstring target;
        std::wstring equals;
        words >> target >> equals;
        const int t = SpeakerByShortName(target);
        // A misspelt target is reported but does not stop the parse; its terms land under key 0,
        // which the comparison does not look up.
        EXPECT_NE(t, 0) << std::string(target.begin(), target.end());
        double sign = 1.0;
        double coefficient = 1.0;
        std::wstring word;
        while (words >> word)
        {
            if (word == L"+" || word == L"-")
            {
                sign = word == L"-" ? -1.0 : 1.0;
                continue;
            }
            if (const int s = SpeakerByShortName(word); s != 0)
            {
                result[t][s] = sign * coefficient;
                // The reset lets a bare name count as 1 again, instead of taking over the number
                // or sign of the term before it.
                sign = 1.0;
                coefficient = 1.0;
                continue;
            }
            coefficient = word == L"h" ? h : (word == L"q" ? q : std::stod(word));
        }
    }
    return result;
}

std::wstring W(const XStr& s)
{
    return std::wstring(s.p);
}

clWaveFormat Format(uint16_t tag, uint16_t channels, uint16_t bits)
{
    clWaveFormat f(channels, 48000, bits);
    f.SetFormatTag(tag);
    f.RecalcBlockAlign();
    return f;
}

// A block of `frames` frames whose samples are deterministic pseudo-random values in
// -range..range, written through the sample writer of the block's own layout.
clAudioBuffer Noise(const clWaveFormat& format, uint32_t frames, double range, unsigned seed)
{
    clAudioBuffer block(frames, format, false);
    block.used = block.capacity;
    // One seed gives the same block on one platform, but the standard does not fix the values that
    // uniform_real_distribution makes from it, so expected results are computed from the block and
    // not written down as numbers.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-range, range);
    clPCMSamples writer(block, 0, nullptr);
    for (size_t i = 0; i < size_t(frames) * format.GetChannels(); ++i)
        writer.PutSample(i, value(random));
    return block;
}

struct TempDir
{
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pcm-mixer-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        // mkdtemp replaces the six X characters in place and needs a writable, terminated string,
        // hence the vector with its own zero at the end.
        name.push_back(0);
        // path stays empty when no directory could be made; the destructor then removes nothing,
        // and the test stops at its own assertion.
        if (mkdtemp(name.data()) != nullptr)
            path = name.data();
    }
    ~TempDir()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};
} // namespace

TEST(ChannelMixer, LayoutAndSpeakerNames)
{
    // The index is the channel count. Counts outside 1 to 8 give an empty name, including the
    // negative one asked for below.
    const wchar_t* layouts[] = {L"",         L"Mono",         L"Stereo",    L"2.1",         L"Quadraphonic",
                                L"Surround", L"5.1 Surround", L"7 Channel", L"7.1 Theater", L""};
    for (int n = 0; n <= 9; ++n)
        EXPECT_EQ(W(M::LayoutName(n)), layouts[n]) << n;
    EXPECT_EQ(W(M::LayoutName(-1)), L"");

    const wchar_t* speakers[] = {L"",          L"Left",       L"Right",     L"Center",     L"Sub-woofer",
                                 L"Back Left", L"Back Right", L"Side Left", L"Side Right", L""};
    for (int s = 0; s <= 9; ++s)
        EXPECT_EQ(W(M::SpeakerName(s)), speakers[s]) << s;
}

TEST(ChannelMixer, SpeakerPositionsOfEveryLayout)
{
    // Per layout, the speakers in interleaved order.
    const std::vector<std::vector<int>> layouts = {
        {},
        {M::SpeakerCenter},
        {M::SpeakerLeft, M::SpeakerRight},
        {M::SpeakerLeft, M::SpeakerRight, M::SpeakerSub},
        {M::SpeakerLeft, M::SpeakerRight, M::SpeakerBackLeft, M::SpeakerBackRight},
        {M::SpeakerLeft, M::SpeakerRight, M::SpeakerCenter, M::SpeakerBackLeft, M::SpeakerBackRight},
        {M::SpeakerLeft, M::SpeakerRight, M::SpeakerCenter, M::SpeakerSub, M::SpeakerBackLeft, M::SpeakerBackRight},
        {M::SpeakerLeft, M::SpeakerRight, M::SpeakerCenter, M::SpeakerSub, M::SpeakerBackLeft, M::SpeakerBackRight,
         M::SpeakerSideLeft},
        {M::SpeakerLeft, M::SpeakerRight, M::SpeakerCenter, M::SpeakerSub, M::SpeakerBackLeft, M::SpeakerBackRight,
         M::SpeakerSideLeft, M::SpeakerSideRight},
    };
    for (int n = 1; n <= 8; ++n)
    {
        for (int s = 1; s <= 8; ++s)
        {
            // Positions count from 1, so 0 can mean absent. The back left speaker, for example, is
            // fourth in the five-channel layout and fifth in 5.1, where the sub-woofer comes
            // before it.
            int expected = 0;
            for (size_t i = 0; i < layouts[n].size(); ++i)
                if (layouts[n][i] == s)
                    expected = int(i) + 1;
            EXPECT_EQ(M::SpeakerPosition(n, s), expected) << n << "/" << s;
            EXPECT_EQ(M::HasSpeaker(n, s), expected != 0) << n << "/" << s;
        }
    }
    // Out-of-range channel counts and speaker 0 must answer false rather than index past a table.
    EXPECT_FALSE(M::HasSpeaker(0, M::SpeakerCenter));
    EXPECT_FALSE(M::HasSpeaker(9, M::SpeakerLeft));
    EXPECT_FALSE(M::HasSpeaker(2, 0));
}

TEST(ChannelMixer, BuildsTheMatrixOfEveryLayoutPair)
{
    M mixer;
    mixer.Build();
    ASSERT_EQ(sizeof(kMixes) / sizeof(kMixes[0]), 56u);
    for (const MixCase& c : kMixes)
    {
        const M::STMixMatrix* m = mixer.Matrix(c.inputs, c.outputs);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->inputs, c.inputs);
        EXPECT_EQ(m->outputs, c.outputs);
        auto expected = ParseMix(c.mix);
        for (int t = 1; t <= 8; ++t)
        {
            if (!M::HasSpeaker(c.outputs, t))
                continue;
            for (int s = 1; s <= 8; ++s)
            {
                if (!M::HasSpeaker(c.inputs, s))
                    continue;
                // The matrix is indexed by speaker, input first and then output, whatever the
                // layout; the positions stored beside the coefficients translate speakers into
                // interleaved channel numbers.
                const M::STMixInput& input = m->speakers[s - 1];
                EXPECT_EQ(input.inputPosition, M::SpeakerPosition(c.inputs, s));
                EXPECT_EQ(input.entries[t - 1].outputPosition, M::SpeakerPosition(c.outputs, t));
                // Looking up a missing speaker in the map inserts 0.0, so unlisted terms are
                // compared with zero.
                EXPECT_NEAR(input.entries[t - 1].coefficient, expected[t][s], 1e-15)
                    << c.inputs << " to " << c.outputs << ": " << W(M::SpeakerName(s)).c_str() << " into "
                    << W(M::SpeakerName(t)).c_str();
            }
        }
    }
    // Equal counts need no mixing, and their matrices hold input position 0 throughout, the value
    // that elsewhere means absent.
    for (int n = 1; n <= 8; ++n)
    {
        const M::STMixMatrix* m = mixer.Matrix(n, n);
        EXPECT_EQ(m->inputs, n);
        for (const M::STMixInput& input : m->speakers)
            EXPECT_EQ(input.inputPosition, 0);
    }
    EXPECT_EQ(mixer.Matrix(0, 2), nullptr);
    EXPECT_EQ(mixer.Matrix(2, 9), nullptr);
}

TEST(ChannelMixer, RoutingListsHoldOnlyTheNonZeroTerms)
{
    M mixer;
    mixer.Build();
    mixer.SetRouting(6, 2);
    EXPECT_EQ(mixer.currentIn, 6);
    EXPECT_EQ(mixer.currentOut, 2);
    // L = h L + 0.44 C + 0.44 Sub - 0.44 BL, in speaker order.
    const M::STMixRoute expected[] = {{1, h}, {3, 0.44}, {4, 0.44}, {5, -0.44}, {0, 0.0}};
    // The list ends at the entry with position 0. Right (2) and back right (6) are missing because
    // they add nothing to the left output; 1, 3, 4 and 5 are channel numbers in the 5.1 frame.
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(mixer.routing[0][i].inputPosition, expected[i].inputPosition) << i;
        EXPECT_DOUBLE_EQ(mixer.routing[0][i].coefficient, expected[i].coefficient) << i;
    }
    // Nine channels have no matrix, so the routing is cleared to 0 and 0 instead of keeping the
    // former 6 to 2.
    mixer.SetRouting(9, 2);
    EXPECT_EQ(mixer.currentIn, 0);
    EXPECT_EQ(mixer.currentOut, 0);
}

TEST(ChannelMixer, PrepareChecksFormatAndCounts)
{
    M mixer;
    // Prepare can be the first call on a new mixer. It refuses counts above 8 and samples that are
    // neither integer nor float, but just when the counts differ: ten channels to ten pass, as
    // does the compressed tag at two to two.
    EXPECT_TRUE(mixer.Prepare(Format(1, 6, 16), 2));
    EXPECT_TRUE(mixer.Prepare(Format(3, 2, 32), 8));
    EXPECT_FALSE(mixer.Prepare(Format(1, 2, 16), 9));
    EXPECT_FALSE(mixer.Prepare(Format(1, 10, 16), 2));
    EXPECT_FALSE(mixer.Prepare(Format(0x55, 2, 16), 1));
    EXPECT_TRUE(mixer.Prepare(Format(0x55, 2, 16), 2)); // equal counts need nothing
    EXPECT_TRUE(mixer.Prepare(Format(1, 10, 16), 10));
}

TEST(ChannelMixer, StereoToMonoSumsAndClips)
{
    M mixer;
    ASSERT_TRUE(mixer.Prepare(Format(1, 2, 16), 1));
    // 1000 + 3000 at q is about 2489. The two full-scale frames come to about 1.24 times full
    // scale and must stop at the ends of the 16-bit range; wrapping would flip their sign.
    const int16_t in[6] = {1000, 3000, 32767, 32767, -32768, -32768};
    clAudioBuffer block(in, sizeof(in), Format(1, 2, 16), false);
    ASSERT_TRUE(mixer.Process(block, 1, false, nullptr));
    ASSERT_EQ(mixer.output.used, 6u);
    EXPECT_EQ(mixer.output.format.GetChannels(), 1);
    EXPECT_EQ(mixer.output.format.GetBlockAlign(), 2);
    int16_t out[3];
    std::memcpy(out, mixer.output.data, 6);
    EXPECT_EQ(out[0], static_cast<int16_t>(std::lround(q * 4000)));
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32768);
}

TEST(ChannelMixer, DownmixesOfTheEdgeCases)
{
    // The frames are 64-bit floats, so no rounding to a sample step hides a wrong coefficient, and
    // 1e-15 leaves room for the order of the additions.
    struct Case
    {
        int inputs;
        int outputs;
        std::vector<double> frame;
        std::vector<double> mixed;
    } cases[] = {
        // 5.1: the rear channel enters inverted because four inputs feed each side.
        {6, 2, {0.1, 0.2, 0.3, 0.05, 0.4, -0.2}, {h * 0.1 + 0.44 * (0.3 + 0.05 - 0.4), h * 0.2 + 0.44 * (0.3 + 0.05 + 0.2)}},
        // Five channels: three inputs per side, so the rear sign is made positive.
        {5, 2, {0.1, 0.2, 0.3, 0.4, -0.2}, {h * 0.1 + 0.44 * (0.3 + 0.4), h * 0.2 + 0.44 * (0.3 - 0.2)}},
        {8, 7, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8},
         {h * 0.1, h * 0.2 + 0.44 * 0.8, 0.3, 0.4, h * 0.5, h * 0.6 + 0.44 * 0.8, h * 0.7}},
        {1, 6, {0.25}, {0.25, 0.25, 0.25, 0.25, 0.25, 0.25}},
        {3, 6, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.44 * 0.6, 0.3, h * 0.1, h * 0.2}},
    };
    for (const Case& c : cases)
    {
        M mixer;
        ASSERT_TRUE(mixer.Prepare(Format(3, uint16_t(c.inputs), 64), c.outputs));
        clAudioBuffer block(c.frame.data(), uint32_t(c.frame.size() * 8), Format(3, uint16_t(c.inputs), 64), false);
        ASSERT_TRUE(mixer.Process(block, c.outputs, false, nullptr));
        ASSERT_EQ(mixer.output.used, c.mixed.size() * 8);
        for (size_t j = 0; j < c.mixed.size(); ++j)
        {
            double v;
            std::memcpy(&v, mixer.output.data + j * 8, 8);
            EXPECT_NEAR(v, c.mixed[j], 1e-15) << c.inputs << " to " << c.outputs << " #" << j;
        }
    }
}

TEST(ChannelMixer, EverySampleTypeMixesLikeTheDoubleReference)
{
    struct Kind
    {
        uint16_t tag;
        uint16_t bits;
        // The allowed error: one step for the integer layouts, since a mixed sum is rounded when
        // it is stored, and for the float layouts a small bound above their own precision.
        double step;
    } kinds[] = {{1, 8, 1.0 / 128}, {1, 16, 1.0 / 32768}, {1, 24, 1.0 / 8388608}, {1, 32, 1.0 / 2147483648.0},
                 {3, 32, 1e-6}, {3, 64, 1e-12}};
    for (const Kind& k : kinds)
    {
        const clWaveFormat six = Format(k.tag, 6, k.bits);
        // Samples up to 0.3 keep the largest possible sum at h x 0.3 + 0.44 x 0.9, about 0.61, so
        // nothing clips and the plain formula below holds.
        clAudioBuffer source = Noise(six, 64, 0.3, 7);
        M mixer;
        ASSERT_TRUE(mixer.Prepare(six, 2));
        ASSERT_TRUE(mixer.Process(source, 2, false, nullptr));
        ASSERT_EQ(mixer.output.Frames(), 64u);
        EXPECT_EQ(mixer.output.format.GetBitsPerSample(), k.bits);
        clPCMSamples in(source, 0, nullptr);
        clPCMSamples out(mixer.output, 0, nullptr);
        for (size_t f = 0; f < 64; ++f)
        {
            double x[6];
            for (int c = 0; c < 6; ++c)
                x[c] = in.GetSample(f * 6 + c);
            // Channel order is left, right, centre, sub-woofer, back left, back right; the backs
            // are subtracted, as in the 6 to 2 row of the table.
            const double left = h * x[0] + 0.44 * (x[2] + x[3] - x[4]);
            const double right = h * x[1] + 0.44 * (x[2] + x[3] - x[5]);
            EXPECT_NEAR(out.GetSample(f * 2), left, k.step) << k.bits << " frame " << f;
            EXPECT_NEAR(out.GetSample(f * 2 + 1), right, k.step) << k.bits << " frame " << f;
        }
    }
}

TEST(ChannelMixer, DownmixWithSharingRunsInPlace)
{
    const clWaveFormat six = Format(1, 6, 16);
    // Long enough to span several of the mixer's blocks.
    clAudioBuffer shared = Noise(six, 1000, 0.5, 3);
    clAudioBuffer copy(shared, false);
    M mixer;
    ASSERT_TRUE(mixer.Prepare(six, 2));
    ASSERT_TRUE(mixer.Process(shared, 2, true, nullptr));
    // A downmix can run in place because the write position never passes the read position: frame
    // f is written at byte 4f and read from byte 12f. The result then borrows the memory of the
    // source block, which has to outlive it.
    EXPECT_EQ(mixer.output.data, shared.data);
    EXPECT_TRUE(mixer.output.borrowed);
    EXPECT_EQ(mixer.output.used, 4000u);
    EXPECT_EQ(mixer.output.format.GetChannels(), 2);

    M reference;
    ASSERT_TRUE(reference.Prepare(six, 2));
    ASSERT_TRUE(reference.Process(copy, 2, false, nullptr));
    EXPECT_NE(reference.output.data, copy.data);
    EXPECT_EQ(std::memcmp(reference.output.data, mixer.output.data, 4000), 0);

    // An upmix never writes into the source, even when sharing is allowed.
    clAudioBuffer stereo = Noise(Format(1, 2, 16), 10, 0.5, 4);
    ASSERT_TRUE(mixer.Prepare(stereo.format, 6));
    ASSERT_TRUE(mixer.Process(stereo, 6, true, nullptr));
    EXPECT_NE(mixer.output.data, stereo.data);
    // Ten frames of six 16-bit samples need 120 bytes, while the stereo source holds 40, so
    // writing in place would overrun it.
    EXPECT_EQ(mixer.output.used, 120u);
}

// Mixing integer samples narrowed on the way in gives the block, bytes and format, that
// the bit-depth step followed by a mix gives: down- and upmixes, in place and not, samples
// at and beyond the narrower full scale (where rounding clips).
TEST(ChannelMixer, NarrowedMixEqualsTheDepthStepThenTheMix)
{
    const struct
    {
        int inputs;
        int outputs;
        uint16_t from;
        uint16_t to;
        bool share;
    } cases[] = {
        {6, 2, 24, 16, true}, {6, 2, 24, 16, false}, {2, 1, 16, 8, true},  {8, 6, 32, 24, true},
        {4, 3, 24, 8, false}, {1, 2, 24, 16, true},  {2, 6, 32, 16, true}, {7, 1, 32, 16, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.inputs) + " to " + std::to_string(c.outputs) + ", " +
                     std::to_string(c.from) + " to " + std::to_string(c.to) + (c.share ? ", shared" : ""));
        clWaveFormat format = Format(1, static_cast<uint16_t>(c.inputs), c.from);
        // Extensible records carry a channel mask, so the comparison of whole records below also
        // covers how the result is labelled.
        if (c.inputs > 2)
            format.MakeExtensible();
        // Over full scale: rounding to the narrower depth clips the loudest samples.
        const clAudioBuffer source = Noise(format, 700, 1.0, 9);

        // The reference takes two steps, first the depth and then the mix. Both round and clip in
        // their turn, and the combined path has to do the same at both places to match byte for
        // byte.
        clAudioBuffer narrowed;
        ASSERT_TRUE(narrowed.ConvertBitDepth(source, c.to, false, nullptr, false));
        M reference;
        reference.Build();
        ASSERT_TRUE(reference.Process(narrowed, c.outputs, false, nullptr));

        clAudioBuffer block(source, false);
        M mixer;
        mixer.Build();
        ASSERT_TRUE(M::CanProcessNarrowed(block.format, c.to));
        ASSERT_TRUE(mixer.ProcessNarrowed(block, c.to, c.outputs, c.share));
        ASSERT_EQ(mixer.output.format.GetRecordSize(), reference.output.format.GetRecordSize());
        EXPECT_EQ(std::memcmp(mixer.output.format.Get(), reference.output.format.Get(),
                              reference.output.format.GetRecordSize()),
                  0);
        ASSERT_EQ(mixer.output.used, reference.output.used);
        EXPECT_EQ(std::memcmp(mixer.output.data, reference.output.data, reference.output.used), 0);
        // Sharing is a permission, not a promise: the two shared upmixes, 1 to 2 and 2 to 6, still
        // get memory of their own.
        EXPECT_EQ(mixer.output.data == block.data, c.share && c.inputs >= c.outputs);
    }

    // Only integer samples narrowed to a layout the depth step writes, and a real mix.
    const struct
    {
        clWaveFormat format;
        uint16_t to;
    } refused[] = {{Format(3, 6, 32), 16}, {Format(1, 6, 16), 16}, {Format(1, 6, 16), 24},
                   {Format(1, 6, 24), 12}, {Format(1, 6, 8), 8},   {Format(1, 6, 24), 32}};
    for (const auto& r : refused)
        EXPECT_FALSE(M::CanProcessNarrowed(r.format, r.to)) << r.format.GetBitsPerSample() << " to " << r.to;
    M mixer;
    mixer.Build();
    const clAudioBuffer stereo = Noise(Format(1, 2, 24), 10, 0.5, 2);
    // Two channels to two is no mix, so the combined path refuses it, although narrowing 24 bits
    // to 16 would qualify by itself.
    EXPECT_FALSE(mixer.ProcessNarrowed(stereo, 16, 2, true));
}

TEST(ChannelMixer, EqualCountsPassThroughAndOtherFailures)
{
    M mixer; // no Build: equal counts need no matrix
    clAudioBuffer ten = Noise(Format(1, 10, 16), 4, 0.5, 5);
    // Ten channels have no layout here, yet equal counts pass: the output borrows the block when
    // sharing is allowed and copies it otherwise.
    ASSERT_TRUE(mixer.Process(ten, 10, true, nullptr));
    EXPECT_EQ(mixer.output.data, ten.data);
    ASSERT_TRUE(mixer.Process(ten, 10, false, nullptr));
    EXPECT_NE(mixer.output.data, ten.data);
    EXPECT_EQ(std::memcmp(mixer.output.data, ten.data, ten.used), 0);

    mixer.Build();
    EXPECT_FALSE(mixer.Process(ten, 2, false, nullptr));
    clAudioBuffer stereo = Noise(Format(1, 2, 16), 4, 0.5, 6);
    EXPECT_FALSE(mixer.Process(stereo, 9, false, nullptr));
    EXPECT_FALSE(mixer.Process(stereo, 0, false, nullptr));

    // Samples that are not PCM or float, or have no layout, are not mixed.
    clAudioBuffer mp3(nullptr, 64, Format(0x55, 2, 16), false);
    EXPECT_FALSE(mixer.Process(mp3, 1, false, nullptr));
    clAudioBuffer odd(nullptr, 60, Format(1, 2, 20), false);
    EXPECT_FALSE(mixer.Process(odd, 1, false, nullptr));
}

TEST(ChannelMixer, RoutingFollowsTheBlocks)
{
    M mixer;
    mixer.Build();
    clAudioBuffer six = Noise(Format(1, 6, 16), 4, 0.5, 8);
    ASSERT_TRUE(mixer.Process(six, 2, false, nullptr));
    EXPECT_EQ(mixer.currentIn, 6);
    clAudioBuffer quad = Noise(Format(1, 4, 16), 4, 0.5, 9);
    // No call to Prepare or SetRouting comes between the blocks: Process itself notices that the
    // block now has four channels and changes the routing.
    ASSERT_TRUE(mixer.Process(quad, 2, false, nullptr));
    EXPECT_EQ(mixer.currentIn, 4);
    EXPECT_EQ(mixer.currentOut, 2);
    EXPECT_EQ(mixer.output.used, 16u);

    // Mixing the mixer's own output again works from a copy.
    ASSERT_TRUE(mixer.Process(mixer.output, 1, false, nullptr));
    EXPECT_EQ(mixer.output.used, 8u);
    EXPECT_EQ(mixer.output.format.GetChannels(), 1);
}

TEST(ChannelMixer, OptionsMakeTheWriterDither)
{
    // Mono mix of L = 1 step, R = 0: 0.622 of a 16-bit step. The plain writer rounds it
    // to 1, the dithered one (any options text) floors it to 0.
    const int16_t frames[4] = {1, 0, 0, -1};
    clAudioBuffer block(frames, sizeof(frames), Format(1, 2, 16), false);
    M plain;
    M dithered;
    plain.Build();
    dithered.Build();
    ASSERT_TRUE(plain.Process(block, 1, false, nullptr));
    ASSERT_TRUE(dithered.Process(block, 1, false, L"-dither=1"));
    int16_t p[2];
    int16_t d[2];
    std::memcpy(p, plain.output.data, 4);
    std::memcpy(d, dithered.output.data, 4);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(d[0], 0);
    // The second frame is -0.622 of a step, which rounds to -1 and also floors to -1, so just the
    // positive frame tells the two writers apart.
    EXPECT_EQ(p[1], -1);
    EXPECT_EQ(d[1], -1);
}

// The 5.1-to-stereo downmix against SoX's remix effect given the same matrix: every
// output sample within one step of the target width.
TEST(ChannelMixer, SixToTwoMatchesSoxRemix)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (uint16_t bits : {16, 24})
    {
        const clWaveFormat six = Format(1, 6, bits);
        // Loud enough that some sums clip, which both sides must do alike.
        clAudioBuffer source = Noise(six, 4800, 0.9, bits);
        M mixer;
        ASSERT_TRUE(mixer.Prepare(six, 2));
        clAudioBuffer input(source, false);
        ASSERT_TRUE(mixer.Process(input, 2, false, nullptr));

        // The remix arguments come from the mixer's own routing lists.
        std::ostringstream remix;
        // 17 significant digits carry a double through text unchanged, so SoX mixes with the same
        // coefficients.
        remix.precision(17);
        for (int j = 0; j < 2; ++j)
        {
            remix << ' ';
            // SoX writes a term as channel, v, volume, and both sides count channels from 1, so
            // the positions go in as they are: the left output begins with 1v0.707 and goes on
            // with 3v0.44. The loop ends at the list's position 0.
            for (int i = 0; i < 8 && mixer.routing[j][i].inputPosition != 0; ++i)
                remix << (i ? "," : "") << mixer.routing[j][i].inputPosition << 'v' << mixer.routing[j][i].coefficient;
        }
        const std::string in = dir.path + "/in" + std::to_string(bits) + ".raw";
        const std::string out = dir.path + "/out" + std::to_string(bits) + ".raw";
        {
            // The inner scope closes the file, which flushes the samples to disk before SoX opens
            // it.
            std::ofstream file(in, std::ios::binary);
            file.write(reinterpret_cast<const char*>(source.data), source.used);
        }
        const std::string raw = " -t raw -r 48000 -e signed-integer -b " + std::to_string(bits);
        // The -D option keeps SoX from adding dither, whose noise would blur the comparison, and
        // -m keeps remix from adjusting the given volumes by itself.
        const std::string command = "sox -D -V1" + raw + " -c 6 '" + in + "'" + raw + " -c 2 '" + out +
                                    "' remix -m" + remix.str();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        std::ifstream file(out, std::ios::binary);
        // The extra parentheses around the first argument keep this from being read as a function
        // declaration.
        std::vector<uint8_t> sox((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(sox.size(), mixer.output.used) << command;
        clAudioBuffer soxBlock(sox.data(), uint32_t(sox.size()), Format(1, 2, bits), true);
        clPCMSamples ours(mixer.output, 0, nullptr);
        clPCMSamples theirs(soxBlock, 0, nullptr);
        const double step = bits == 16 ? 1.0 / 32768 : 1.0 / 8388608;
        int clipped = 0;
        for (size_t i = 0; i < 4800 * 2; ++i)
        {
            const double a = ours.GetSample(i);
            ASSERT_LE(std::fabs(a - theirs.GetSample(i)), step * 1.0000001) << bits << " bits, sample " << i;
            // Counts samples within one step of full scale, since the largest positive 16-bit
            // value is 32767 / 32768. The check after the loop makes sure that such samples really
            // took part in the comparison.
            clipped += std::fabs(a) >= 1.0 - step;
        }
        EXPECT_GT(clipped, 0) << "the test signal should reach full scale";
    }
}

namespace
{
// The speakers of the mixer's layouts as WAVE masks, and how mixed blocks and streams are
// labelled: a channel count's own layout, whatever the source's mask said.
TEST(ChannelMixer, LayoutMasksLabelWhatTheMixHolds)
{
    // Indexed by channel count. The bits are the WAVE speaker positions, whose ascending order is
    // also the channel order: 0xB is front left, front right and the sub-woofer, 0x33 is the front
    // pair and the back pair.
    const uint32_t masks[] = {0, 0x4, 0x3, 0xB, 0x33, 0x37, 0x3F, 0x23F, 0x63F, 0};
    for (int channels = 0; channels <= 9; ++channels)
        EXPECT_EQ(M::LayoutMask(channels), masks[channels]) << channels;

    clWaveFormat surround = Format(1, 6, 24);
    ASSERT_TRUE(surround.MakeExtensible());
    surround.SetChannelMask(0x60F); // 5.1 with side channels
    EXPECT_EQ(M::SpeakerMask(surround), 0x60Fu);
    surround.SetChannelMask(0x80000000u); // "no positions": the mixer's reading
    EXPECT_EQ(M::SpeakerMask(surround), 0x3Fu);
    // A format without an extensible record has no mask to report, so four channels are read as
    // the mixer's quad layout.
    EXPECT_EQ(M::SpeakerMask(Format(1, 4, 16)), 0x33u);

    // 5.1 down to three: left, right and the sub-woofer, in the block and in a format
    // labelled for it; two channels need no extensible record.
    surround.SetChannelMask(0x3F);
    clAudioBuffer block = Noise(surround, 10, 0.5, 7);
    M mixer;
    ASSERT_TRUE(mixer.Prepare(surround, 3));
    for (bool share : {false, true})
    {
        ASSERT_TRUE(mixer.Process(block, 3, share, nullptr));
        // The source mask 0x3F names six speakers. Copied unchanged to a three-channel block, it
        // would describe speakers the block no longer holds, so the separate and the in-place
        // result both carry the mask of the output layout.
        EXPECT_EQ(mixer.output.format.GetChannelMask(), 0xBu) << share;
    }
    clWaveFormat three = Format(1, 3, 16);
    M::LabelAsLayout(three);
    EXPECT_TRUE(three.IsExtensible());
    EXPECT_EQ(three.GetChannelMask(), 0xBu);
    clWaveFormat stereo = Format(1, 2, 16);
    M::LabelAsLayout(stereo);
    EXPECT_FALSE(stereo.IsExtensible());
}

// The smallest of the mixer's layouts that holds every speaker of a source where the
// routing places it: the pair beside the centre joins the front pair, a back centre
// the back pair, a side pair stands in for missing backs.
TEST(ChannelMixer, HeldChannelsOfASourceLayout)
{
    // Held is the channel count of a mixer layout, not of the source. 0xC7 has left, right, centre
    // and the pair beside the centre; that pair joins the front pair, and the smallest layout with
    // left, right and centre has five channels. 0x637 lacks the sub-woofer, yet just the
    // eight-channel layout offers both sides.
    const struct
    {
        uint32_t Mask;
        int Channels;
        int Held;
    } cases[] = {
        {0xFF, 8, 6},     // 7.1 wide: 5.1
        {0x63F, 8, 8},    // 7.1
        {0x637, 7, 8},    // 7.0 needs the 7.1 layout's sides
        {0x103, 3, 4},    // 3.0 with a back centre: quad
        {0x60F, 6, 6},    // 5.1 with sides: 5.1
        {0x3, 2, 2},      // stereo
        {0xC7, 5, 5},     // 5.0 wide: 5.0
        {0x0, 6, 0},      // names no speakers
        {0x3F, 9, 0},     // more than eight
    };
    for (const auto& c : cases)
        EXPECT_EQ(M::HeldChannels(c.Mask, c.Channels), c.Held) << std::hex << c.Mask << " " << std::dec << c.Channels;
}
} // namespace

TEST(ChannelMixer, EveryLayoutPairSumsItsRoutesInListOrder)
{
    // 64-bit float samples keep the mixed sums as they are, so every output sample must be
    // the exact frame-by-frame sum: 0.0, then each route's product in the list's order.
    // Several blocks and a part block, and inputs that are not finite, whose sums depend
    // on which terms take part.
    const uint32_t frames = 700;
    for (int a = 1; a <= M::kMaxChannels; ++a)
    {
        for (int b = 1; b <= M::kMaxChannels; ++b)
        {
            if (a == b)
                continue;
            const clWaveFormat format = Format(3, static_cast<uint16_t>(a), 64);
            clAudioBuffer source = Noise(format, frames, 1.5, static_cast<unsigned>(a * 10 + b));
            clPCMSamples writer(source, 0, nullptr);
            // Infinity shows which terms take part: infinity times a coefficient of 0 is NaN, so
            // adding a zero term that the list leaves out would turn the sum of this frame into
            // NaN. The lines after it place special values in the last, the middle and both end
            // channels of other frames.
            writer.PutSample(3 * a, std::numeric_limits<double>::infinity());
            writer.PutSample(5 * a + a - 1, -std::numeric_limits<double>::infinity());
            writer.PutSample(8 * a + a / 2, std::numeric_limits<double>::quiet_NaN());
            // Two values near the top of the double range, about 1.8e308: added at full weight
            // they overflow to infinity, at 0.44 they do not. With one input channel both writes
            // hit the same sample.
            writer.PutSample(300 * a, 1e308);
            writer.PutSample(300 * a + a - 1, 1e308);
            M mixer;
            ASSERT_TRUE(mixer.Prepare(format, b));
            ASSERT_TRUE(mixer.Process(source, b, false, nullptr));
            ASSERT_EQ(mixer.output.Frames(), frames);
            clPCMSamples in(source, 0, nullptr);
            clPCMSamples out(mixer.output, 0, nullptr);
            for (size_t f = 0; f < frames; ++f)
            {
                for (int j = 0; j < b; ++j)
                {
                    // Starting from 0.0 matters for the bits: 0.0 + -0.0 is 0.0, while starting
                    // from the first product would keep -0.0.
                    double sum = 0.0;
                    for (int r = 0; r < M::kMaxChannels && mixer.routing[j][r].inputPosition != 0; ++r)
                        sum += mixer.routing[j][r].coefficient *
                               in.GetSample(f * a + static_cast<size_t>(mixer.routing[j][r].inputPosition - 1));
                    const double got = out.GetSample(f * b + j);
                    // Compared as bytes because NaN is unequal to itself and 0.0 equals -0.0 under
                    // ==, so comparing values would reject right results and miss a wrong sign.
                    ASSERT_EQ(std::memcmp(&got, &sum, sizeof sum), 0)
                        << a << " -> " << b << " frame " << f << " output " << j << ": " << got << " vs " << sum;
                }
            }
        }
    }
}

namespace
{
// A source's channels are the speakers its mask names, whatever their count: each
// channel, alone in a block, must reach the outputs of its own speakers and no others.
struct MaskCase
{
    const char* name;
    int channels;
    // Channels lie in the order of the mask bits, lowest first, so the mask also says which
    // channel of the frame belongs to which speaker.
    uint32_t mask;
    // For each source channel, the outputs it reaches ("L R" ...); an empty list: the
    // count is the output's own, nothing is mixed.
    std::vector<const char*> toTwo;
    std::vector<const char*> toSix;
};

// In 6.1, mask 0x70F, the channels are left, right, centre, sub-woofer, back centre, side left and
// side right. The fifth is the back centre, so at six outputs it reaches both backs, and the sides
// after it reach front and back on their own side. With 0x13F the back centre comes seventh
// instead, behind the two real backs.
const MaskCase kMaskCases[] = {
    {"mono", 1, 0x4, {"L R"}, {"L R C Sub BL BR"}},
    {"mono labelled front left", 1, 0x1, {"L R"}, {"L R C Sub BL BR"}},
    {"stereo", 2, 0x3, {}, {"L C Sub BL", "R C Sub BR"}},
    {"3.0", 3, 0x7, {"L", "R", "L R"}, {"L Sub", "R Sub", "C Sub"}},
    {"2.1", 3, 0xB, {"L", "R", "L R"}, {"L C BL", "R C BR", "C Sub"}},
    {"quad", 4, 0x33, {"L", "R", "L", "R"}, {"L C Sub", "R C Sub", "C Sub BL", "C Sub BR"}},
    {"quad with sides", 4, 0x603, {"L", "R", "L", "R"}, {"L C Sub", "R C Sub", "C Sub BL", "C Sub BR"}},
    {"4.0", 4, 0x107, {"L", "R", "L R", "L R"}, {"L Sub", "R Sub", "C Sub", "Sub BL BR"}},
    {"5.0", 5, 0x37, {"L", "R", "L R", "L", "R"}, {"L Sub", "R Sub", "C Sub", "Sub BL", "Sub BR"}},
    {"5.0 with sides", 5, 0x607, {"L", "R", "L R", "L", "R"}, {"L Sub", "R Sub", "C Sub", "Sub BL", "Sub BR"}},
    {"5.1", 6, 0x3F, {"L", "R", "L R", "L R", "L", "R"}, {}},
    {"5.1 with sides", 6, 0x60F, {"L", "R", "L R", "L R", "L", "R"}, {}},
    {"6.0", 6, 0x707, {"L", "R", "L R", "L R", "L", "R"}, {}},
    {"6.1", 7, 0x70F, {"L", "R", "L R", "L R", "L R", "L", "R"},
     {"L", "R", "C", "Sub", "BL BR", "L BL", "R BR"}},
    {"6.1 with backs", 7, 0x13F, {"L", "R", "L R", "L R", "L", "R", "L R"},
     {"L", "R", "C", "Sub", "BL", "BR", "BL BR"}},
    {"7 channels, the mixer's own", 7, 0x23F, {"L", "R", "L R", "L R", "L", "R", "L"},
     {"L", "R", "C", "Sub", "BL", "BR", "L BL"}},
    {"7.1", 8, 0x63F, {"L", "R", "L R", "L R", "L", "R", "L", "R"},
     {"L", "R", "C", "Sub", "BL", "BR", "L BL", "R BR"}},
    {"7.1 wide", 8, 0xFF, {"L", "R", "L R", "L R", "L", "R", "L", "R"},
     {"L", "R", "C", "Sub", "BL", "BR", "L", "R"}},
    {"7.1 wide with sides", 8, 0x6CF, {"L", "R", "L R", "L R", "L", "R", "L", "R"},
     {"L", "R", "C", "Sub", "L", "R", "BL", "BR"}},
};

clWaveFormat MaskedFormat(int channels, uint32_t mask)
{
    clWaveFormat format = Format(3, static_cast<uint16_t>(channels), 32);
    // The mask is a field of the extensible record, so the format is converted before the mask is
    // set.
    EXPECT_TRUE(format.MakeExtensible());
    format.SetChannelMask(mask);
    return format;
}

// The outputs that channel `channel` alone reaches, by name, in output order.
std::string OutputsOf(M& mixer, const clWaveFormat& format, int channel, int outputs)
{
    static const char* const kTwo[] = {"L", "R"};
    static const char* const kSix[] = {"L", "R", "C", "Sub", "BL", "BR"};
    const int channels = format.GetChannels();
    clAudioBuffer block(4, format, false);
    block.used = block.capacity;
    clPCMSamples writer(block, 0, nullptr);
    // Puts 0.25 on the tested channel and 0.0 on the others, so an output other than zero can come
    // from that channel alone. Negative coefficients count as reached too.
    for (int f = 0; f < 4; ++f)
        for (int c = 0; c < channels; ++c)
            writer.PutSample(static_cast<size_t>(f * channels + c), c == channel ? 0.25 : 0.0);
    // Returning text that no table entry contains makes a refused mix fail the comparison with a
    // readable message.
    if (!mixer.Process(block, outputs, false, nullptr))
        return "(failed)";
    clPCMSamples reader(mixer.output, 0, nullptr);
    std::string reached;
    for (int j = 0; j < outputs; ++j)
    {
        // Exact comparison with zero is right here: products of 0.0 add up to exactly zero, while
        // 0.25 times a listed coefficient does not. Reading the first frame is enough, as the four
        // frames are alike.
        if (reader.GetSample(static_cast<size_t>(j)) == 0.0)
            continue;
        if (!reached.empty())
            reached += " ";
        reached += outputs == 2 ? kTwo[j] : kSix[j];
    }
    return reached;
}
} // namespace

TEST(ChannelMixer, EverySourceChannelReachesTheOutputsOfItsSpeaker)
{
    for (const MaskCase& c : kMaskCases)
    {
        const clWaveFormat format = MaskedFormat(c.channels, c.mask);
        for (const int outputs : {2, 6})
        {
            const std::vector<const char*>& expected = outputs == 2 ? c.toTwo : c.toSix;
            if (expected.empty())
                continue;
            ASSERT_EQ(expected.size(), static_cast<size_t>(c.channels)) << c.name;
            M mixer;
            ASSERT_TRUE(mixer.Prepare(format, outputs));
            for (int channel = 0; channel < c.channels; ++channel)
                EXPECT_EQ(OutputsOf(mixer, format, channel, outputs), expected[static_cast<size_t>(channel)])
                    << c.name << " to " << outputs << ", channel " << channel;
        }
    }
}

// One mixer fed blocks whose speakers change while their channel count stays (quad then
// 4.0 and back, 5.1 then 6.0 then 5.1 with sides, ...) mixes each block as a mixer that
// never saw another does: the routing follows the mask, not only the counts.
TEST(ChannelMixer, RoutingFollowsTheMaskAtAnEqualChannelCount)
{
    // The runs come back to earlier masks, so a routing kept from the block before would show.
    // With three channels, 0x7 has the centre third and 0xB the sub-woofer, at the same count.
    const struct
    {
        int channels;
        std::vector<uint32_t> masks;  // in the order the blocks come
    } runs[] = {
        {3, {0x7, 0xB, 0x7}},
        {4, {0x33, 0x107, 0x33, 0x603, 0x107}},
        {5, {0x37, 0x607, 0x37}},
        {6, {0x3F, 0x707, 0x60F, 0x3F}},
        {7, {0x70F, 0x13F, 0x23F, 0x70F}},
        {8, {0x63F, 0xFF, 0x6CF, 0x63F}},
    };
    unsigned seed = 40;
    for (const auto& run : runs)
    {
        for (const int outputs : {1, 2, 6, 8})
        {
            if (outputs == run.channels)
                continue;
            M shared;
            shared.Build();
            for (const uint32_t mask : run.masks)
            {
                const clWaveFormat format = MaskedFormat(run.channels, mask);
                // The changing seed gives each block its own samples, so an output left over from
                // the block before cannot match by chance.
                const clAudioBuffer block = Noise(format, 16, 0.2, ++seed);
                M fresh;
                ASSERT_TRUE(fresh.Prepare(format, outputs));
                ASSERT_TRUE(fresh.Process(block, outputs, false, nullptr));
                ASSERT_TRUE(shared.Process(block, outputs, false, nullptr));
                ASSERT_EQ(shared.output.used, fresh.output.used);
                EXPECT_EQ(std::memcmp(shared.output.data, fresh.output.data, fresh.output.used), 0)
                    << std::hex << "mask 0x" << mask << std::dec << " to " << outputs;
                EXPECT_EQ(shared.output.format.GetChannelMask(), fresh.output.format.GetChannelMask());
            }
        }
    }
}

// A side pair where the backs would be is mixed as the layout with backs, to the same
// coefficients; a source with both hears its back centre equally from both backs.
TEST(ChannelMixer, StandInSpeakersMixAsTheSpeakersTheyStandFor)
{
    // The last field is the mask with back speakers in place of the sides: 0x603 has the bits of
    // side left and side right, 0x33 those of back left and back right, and the channel order
    // stays the same.
    const struct
    {
        int channels;
        uint32_t mask;
        uint32_t same;
    } pairs[] = {{4, 0x603, 0x33}, {5, 0x607, 0x37}, {6, 0x60F, 0x3F}};
    for (const auto& pair : pairs)
    {
        for (int outputs = 1; outputs <= M::kMaxChannels; ++outputs)
        {
            if (outputs == pair.channels)
                continue;
            M stand;
            M own;
            stand.Build();
            own.Build();
            stand.SetRouting(pair.channels, outputs, pair.mask);
            own.SetRouting(pair.channels, outputs, pair.same);
            // Compares whole lists, the unused entries after the end included, so both order and
            // length have to agree.
            for (int j = 0; j < outputs; ++j)
                for (int r = 0; r < M::kMaxChannels; ++r)
                {
                    EXPECT_EQ(stand.routing[j][r].inputPosition, own.routing[j][r].inputPosition)
                        << std::hex << pair.mask << " to " << outputs;
                    EXPECT_DOUBLE_EQ(stand.routing[j][r].coefficient, own.routing[j][r].coefficient)
                        << std::hex << pair.mask << " to " << outputs;
                }
        }
    }
    // 6.1 to 5.1: the back centre at -3 dB in each back, the sides beside it.
    M mixer;
    const clWaveFormat sixOne = MaskedFormat(7, 0x70F);
    ASSERT_TRUE(mixer.Prepare(sixOne, 6));
    clAudioBuffer block(1, sixOne, false);
    block.used = block.capacity;
    clPCMSamples writer(block, 0, nullptr);
    // In the 0x70F order channel 4, counted from 0, is the back centre; the other six are silent,
    // so what reaches the outputs comes from it.
    for (int c = 0; c < 7; ++c)
        writer.PutSample(static_cast<size_t>(c), c == 4 ? 0.5 : 0.0);
    ASSERT_TRUE(mixer.Process(block, 6, false, nullptr));
    clPCMSamples reader(mixer.output, 0, nullptr);
    EXPECT_NEAR(reader.GetSample(4), reader.GetSample(5), 1e-7);
    // One h spreads the back centre over the two backs, the other is the weight that back speakers
    // have in the downmix to six: 0.5 x 0.707 x 0.707 = 0.25. The tolerance allows for 32-bit
    // float samples.
    EXPECT_NEAR(reader.GetSample(4), 0.5 * h * h, 1e-6);
}
