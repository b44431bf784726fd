#include "engine/pcm/clChannelMixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcm/SpeakerLayouts.h"
#include "foundation/text/XStr.h"

namespace
{
constexpr int kSpeakers = clChannelMixer::kMaxChannels;

// Names as the system stores them: fixed 30-byte narrow text fields.
constexpr char kSpeakerNames[kSpeakers][30] = {
    "Left", "Right", "Center", "Sub-woofer", "Back Left", "Back Right", "Side Left", "Side Right",
};
constexpr char kLayoutNames[kSpeakers][30] = {
    "Mono", "Stereo", "2.1", "Quadraphonic", "Surround", "5.1 Surround", "7 Channel", "7.1 Theater",
};

// Interleaved position (1-based) of each speaker L R C Sub BL BR SL SR per layout; 0 absent.
constexpr int kPositions[kSpeakers][kSpeakers] = {
    {0, 0, 1, 0, 0, 0, 0, 0}, // Mono
    {1, 2, 0, 0, 0, 0, 0, 0}, // Stereo
    {1, 2, 0, 3, 0, 0, 0, 0}, // 2.1
    {1, 2, 0, 0, 3, 4, 0, 0}, // Quadraphonic
    {1, 2, 3, 0, 4, 5, 0, 0}, // Surround
    {1, 2, 3, 4, 5, 6, 0, 0}, // 5.1
    {1, 2, 3, 4, 5, 6, 7, 0}, // 7 channels
    {1, 2, 3, 4, 5, 6, 7, 8}, // 7.1
};

// The WAVE speaker bits of L R C Sub BL BR SL SR. Their order is the bits' order, so a
// layout's mask lists its channels in their interleaved order.
constexpr uint32_t kSpeakerBits[kSpeakers] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x200, 0x400};
// The bits a mask may name a speaker with; 0x80000000 only says "no positions".
constexpr uint32_t kKnownSpeakerBits = 0x3FFFF;

constexpr double kHalfPower = 0.7071067811865476; // -3 dB
constexpr double kSqrt2 = 1.4142135623730951;

bool InRange(int channels)
{
    return channels >= 1 && channels <= kSpeakers;
}

bool Present(int channels, int speaker)
{
    return clChannelMixer::SpeakerPosition(channels, speaker) != 0;
}

bool IsRear(int speaker)
{
    return speaker == clChannelMixer::SpeakerBackLeft || speaker == clChannelMixer::SpeakerBackRight ||
           speaker == clChannelMixer::SpeakerSideLeft || speaker == clChannelMixer::SpeakerSideRight;
}

// The share every input gets when nothing else feeds an output: 1/A, but never below
// 0.44 (so 0.5 from stereo, 0.44 from three or more channels).
double EqualShare(int inputs)
{
    return std::max(0.44, 1.0 / inputs);
}

// Coefficient of input speaker s (present in layout A) in output speaker t (present in
// layout B), before normalisation.
double Coefficient(int a, int b, int s, int t)
{
    using M = clChannelMixer;
    const double k = EqualShare(a);
    if (a == 1)
        return 1.0;
    if (t == M::SpeakerSub)
    {
        if (s == M::SpeakerSub)
            return 1.0;
        // Layouts that carry a sub-woofer of their own feed it alone; the others build
        // one from their main channels.
        if (a == 3 || a >= 6)
            return 0.0;
    }
    if (a < b)
    {
        if (s == t)
            return 1.0;
        if (Present(a, t) && Present(b, s))
            return 0.0;
        if (t == M::SpeakerBackLeft || t == M::SpeakerSideLeft)
            return s == M::SpeakerLeft ? kHalfPower : 0.0;
        if (t == M::SpeakerBackRight || t == M::SpeakerSideRight)
            return s == M::SpeakerRight ? kHalfPower : 0.0;
        return k;
    }

    double v;
    if (s == t)
        v = b == 1 ? k : kHalfPower;
    else
        v = Present(b, s) ? 0.0 : std::max(0.44, 0.2928932188134524 / (a - b));
    if (s != t && IsRear(s))
        v = -v; // rear channels enter out of phase, for a wider image
    if (s != t && b != 1)
    {
        bool keeps = true;
        switch (s)
        {
        case M::SpeakerSideLeft:
            keeps = t == M::SpeakerLeft || t == M::SpeakerBackLeft;
            break;
        case M::SpeakerSideRight:
            keeps = t == M::SpeakerRight || t == M::SpeakerBackRight;
            break;
        case M::SpeakerBackLeft:
            keeps = t == M::SpeakerLeft;
            break;
        case M::SpeakerBackRight:
            keeps = t == M::SpeakerRight;
            break;
        default:
            break;
        }
        if (!keeps)
            v = 0.0;
    }
    if (t == M::SpeakerCenter && b != 1)
        v = s == M::SpeakerCenter ? 1.0 : 0.0;
    if (b == 1 && (s == M::SpeakerLeft || s == M::SpeakerRight))
        v *= kSqrt2;
    return v;
}

// Frames move through the mixer in blocks of this many.
constexpr size_t kBlockFrames = 256;

using MixOutputFunction = void (*)(const double* in, size_t frames, size_t inputs,
                                   const clChannelMixer::STMixRoute* routes, size_t outputs, double* out);

// One output channel of a block mixed along its routing list of Terms entries: each
// sample is 0.0 plus the routes' products, added in the list's order. With the number of
// terms known to the compiler the sum stays in a register and the frames loop carries no
// branch of its own.
template <int Terms>
[[gnu::always_inline]] inline void MixOutputBody(const double* in, size_t frames, size_t inputs,
                                                  const clChannelMixer::STMixRoute* routes, size_t outputs,
                                                  double* out)
{
    double coefficients[Terms > 0 ? Terms : 1];
    size_t offsets[Terms > 0 ? Terms : 1];
    for (int r = 0; r < Terms; ++r)
    {
        coefficients[r] = routes[r].coefficient;
        offsets[r] = static_cast<size_t>(routes[r].inputPosition - 1);
    }
    for (size_t i = 0; i < frames; ++i)
    {
        const double* frame = in + i * inputs;
        double sum = 0.0;
        for (int r = 0; r < Terms; ++r)
            sum += coefficients[r] * frame[offsets[r]];
        out[i * outputs] = sum;
    }
}

template <int Terms>
void MixOutput(const double* in, size_t frames, size_t inputs, const clChannelMixer::STMixRoute* routes,
               size_t outputs, double* out)
{
    MixOutputBody<Terms>(in, frames, inputs, routes, outputs, out);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop where the processor has AVX2: four frames a step, with the same
// operations (a multiplication, then an addition) in the same order.
template <int Terms>
__attribute__((target("avx2"))) void MixOutputAvx2(const double* in, size_t frames, size_t inputs,
                                                   const clChannelMixer::STMixRoute* routes, size_t outputs,
                                                   double* out)
{
    MixOutputBody<Terms>(in, frames, inputs, routes, outputs, out);
}
#define ORBISYNC_MIX_AVX2 1
#endif

MixOutputFunction MixOutputFor(int terms)
{
    static constexpr MixOutputFunction kByTerms[kSpeakers + 1] = {
        MixOutput<0>, MixOutput<1>, MixOutput<2>, MixOutput<3>, MixOutput<4>,
        MixOutput<5>, MixOutput<6>, MixOutput<7>, MixOutput<8>,
    };
#ifdef ORBISYNC_MIX_AVX2
    static constexpr MixOutputFunction kByTermsAvx2[kSpeakers + 1] = {
        MixOutputAvx2<0>, MixOutputAvx2<1>, MixOutputAvx2<2>, MixOutputAvx2<3>, MixOutputAvx2<4>,
        MixOutputAvx2<5>, MixOutputAvx2<6>, MixOutputAvx2<7>, MixOutputAvx2<8>,
    };
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && clPCMSamples::VectorBits() >= 256)
        return kByTermsAvx2[terms];
#endif
    return kByTerms[terms];
}

// Where a source speaker (one WAVE bit) stands among the mixer's eight: one speaker, or
// two that share it (a back centre sits between the back pair). A side pair takes the
// backs' places when the source has no backs (5.1 with sides is heard as 5.1 with
// backs); speakers above the listener count as the ones below them.
struct Placement
{
    int first = 0;
    int second = 0; // 0: the first takes the whole channel
};

Placement PlaceOf(uint32_t bit, bool sidesAsBacks)
{
    using M = clChannelMixer;
    namespace S = SpeakerLayouts;
    switch (bit)
    {
    case S::kFrontLeft:
    case S::kFrontLeftOfCenter:
    case 0x1000: // top front left
        return {M::SpeakerLeft, 0};
    case S::kFrontRight:
    case S::kFrontRightOfCenter:
    case 0x4000: // top front right
        return {M::SpeakerRight, 0};
    case S::kFrontCenter:
    case 0x800:  // top centre
    case 0x2000: // top front centre
        return {M::SpeakerCenter, 0};
    case S::kLowFrequency:
        return {M::SpeakerSub, 0};
    case S::kBackLeft:
    case 0x8000: // top back left
        return {M::SpeakerBackLeft, 0};
    case S::kBackRight:
    case 0x20000: // top back right
        return {M::SpeakerBackRight, 0};
    case S::kBackCenter:
    case 0x10000: // top back centre
        return {M::SpeakerBackLeft, M::SpeakerBackRight};
    case S::kSideLeft:
        return {sidesAsBacks ? M::SpeakerBackLeft : M::SpeakerSideLeft, 0};
    case S::kSideRight:
        return {sidesAsBacks ? M::SpeakerBackRight : M::SpeakerSideRight, 0};
    default:
        return {};
    }
}

// How the channels of a source with the speakers of `mask` feed the speakers of the
// mixer's layout `layout`: feed[channel][speaker - 1]. False when the mask does not name
// a speaker for every channel.
bool FeedOfMask(uint32_t mask, int channels, double feed[kSpeakers][kSpeakers], int& layout)
{
    uint32_t bits[kSpeakers] = {};
    int found = 0;
    for (uint32_t bit = 1; bit <= 0x20000 && found < channels; bit <<= 1)
        if ((mask & bit) != 0)
            bits[found++] = bit;
    if (found < channels)
        return false;
    const uint32_t used = mask & ((bits[channels - 1] << 1) - 1);
    const bool sidesAsBacks =
        (used & (SpeakerLayouts::kBackLeft | SpeakerLayouts::kBackRight | SpeakerLayouts::kBackCenter)) == 0;
    for (int i = 0; i < kSpeakers; ++i)
        std::fill(std::begin(feed[i]), std::end(feed[i]), 0.0);
    for (int i = 0; i < channels; ++i)
    {
        const Placement place = PlaceOf(bits[i], sidesAsBacks);
        if (place.second == 0)
        {
            feed[i][place.first - 1] = 1.0;
        }
        else
        {
            feed[i][place.first - 1] = kHalfPower;
            feed[i][place.second - 1] = kHalfPower;
        }
    }
    // Channels that meet on one speaker share it with equal power.
    bool fed[kSpeakers] = {};
    for (int s = 0; s < kSpeakers; ++s)
    {
        int sharing = 0;
        for (int i = 0; i < channels; ++i)
            sharing += feed[i][s] != 0.0;
        fed[s] = sharing > 0;
        if (sharing > 1)
            for (int i = 0; i < channels; ++i)
                feed[i][s] /= std::sqrt(static_cast<double>(sharing));
    }
    // The fewest channels whose layout holds every speaker fed (7.1 holds them all).
    for (layout = 1; layout < kSpeakers; ++layout)
    {
        bool holds = true;
        for (int s = 1; s <= kSpeakers; ++s)
            holds = holds && (!fed[s - 1] || Present(layout, s));
        if (holds)
            break;
    }
    return true;
}

void Normalise(clChannelMixer::STMixMatrix& m)
{
    const int a = m.inputs;
    const int b = m.outputs;
    for (int t = 1; t <= kSpeakers; ++t)
    {
        if (!Present(b, t))
            continue;
        int feeding = 0;
        for (int s = 1; s <= kSpeakers; ++s)
            if (Present(a, s) && m.speakers[s - 1].entries[t - 1].coefficient != 0.0)
                ++feeding;
        for (int s = 1; s <= kSpeakers; ++s)
        {
            if (!Present(a, s))
                continue;
            double& c = m.speakers[s - 1].entries[t - 1].coefficient;
            // With few inputs an inverted rear channel would cancel rather than widen.
            if (feeding <= 3 && c < 0.0)
                c = -c;
            // A channel that shares its output with others loses 3 dB.
            if (feeding >= 2 && c == 1.0)
                c = kHalfPower;
            if (feeding == 0)
                c = EqualShare(a);
        }
    }
}
} // namespace

clChannelMixer::clChannelMixer()
{
    std::memset(routing, 0, sizeof(routing));
    std::fill(std::begin(inputFrame), std::end(inputFrame), 0.0);
}

clChannelMixer::~clChannelMixer() = default;

XStr clChannelMixer::LayoutName(int channels)
{
    return InRange(channels) ? XStr(kLayoutNames[channels - 1], false) : XStr();
}

XStr clChannelMixer::SpeakerName(int speaker)
{
    return InRange(speaker) ? XStr(kSpeakerNames[speaker - 1], false) : XStr();
}

int clChannelMixer::SpeakerPosition(int channels, int speaker)
{
    if (!InRange(channels) || !InRange(speaker))
        return 0;
    return kPositions[channels - 1][speaker - 1];
}

bool clChannelMixer::HasSpeaker(int channels, int speaker)
{
    return SpeakerPosition(channels, speaker) != 0;
}

uint32_t clChannelMixer::LayoutMask(int channels)
{
    if (!InRange(channels))
        return 0;
    uint32_t mask = 0;
    for (int s = 0; s < kSpeakers; ++s)
        if (kPositions[channels - 1][s] != 0)
            mask |= kSpeakerBits[s];
    return mask;
}

uint32_t clChannelMixer::SpeakerMask(const clWaveFormat& format)
{
    const uint32_t own = format.GetChannelMask() & kKnownSpeakerBits;
    if (own != 0 && std::popcount(own) >= format.GetChannels())
        return own;
    return LayoutMask(format.GetChannels());
}

void clChannelMixer::LabelAsLayout(clWaveFormat& format)
{
    const uint16_t tag = format.GetFormatTag();
    if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat)
        return;
    if (!format.IsExtensible() && format.GetChannels() > 2)
        format.MakeExtensible();
    format.SetChannelMask(LayoutMask(format.GetChannels()));
}

int clChannelMixer::HeldChannels(uint32_t sourceMask, int channels)
{
    if (!InRange(channels))
        return 0;
    double feed[kSpeakers][kSpeakers];
    int layout = 0;
    return FeedOfMask(sourceMask, channels, feed, layout) ? layout : 0;
}

const clChannelMixer::STMixMatrix* clChannelMixer::Matrix(int inputs, int outputs) const
{
    if (!InRange(inputs) || !InRange(outputs))
        return nullptr;
    if (!matrices)
    {
        static const STMixMatrix kNotBuilt{};
        return &kNotBuilt;
    }
    return &matrices[(inputs - 1) * kSpeakers + (outputs - 1)];
}

bool clChannelMixer::Prepare(const clWaveFormat& format, int outputChannels)
{
    const int inputChannels = format.GetChannels();
    if (inputChannels == outputChannels)
        return true;
    const uint16_t tag = format.GetFormatTag();
    if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat)
        return false;
    if (!InRange(inputChannels) || !InRange(outputChannels))
        return false;
    Build();
    return true;
}

void clChannelMixer::Build()
{
    if (!matrices)
        matrices = std::make_unique<STMixMatrix[]>(kSpeakers * kSpeakers);
    for (int a = 1; a <= kSpeakers; ++a)
    {
        for (int b = 1; b <= kSpeakers; ++b)
        {
            STMixMatrix& m = matrices[(a - 1) * kSpeakers + (b - 1)];
            std::memset(&m, 0, sizeof(m));
            m.inputs = a;
            m.outputs = b;
            if (a == b)
                continue;
            for (int s = 1; s <= kSpeakers; ++s)
            {
                if (!Present(a, s))
                    continue;
                STMixInput& input = m.speakers[s - 1];
                input.inputPosition = SpeakerPosition(a, s);
                for (int t = 1; t <= kSpeakers; ++t)
                {
                    if (!Present(b, t))
                        continue;
                    input.entries[t - 1].outputPosition = SpeakerPosition(b, t);
                    input.entries[t - 1].coefficient = Coefficient(a, b, s, t);
                }
            }
            Normalise(m);
        }
    }
}

void clChannelMixer::SetRouting(int inputChannels, int outputChannels)
{
    SetRouting(inputChannels, outputChannels, LayoutMask(inputChannels));
}

void clChannelMixer::SetRouting(int inputChannels, int outputChannels, uint32_t sourceMask)
{
    std::memset(routing, 0, sizeof(routing));
    if (!InRange(inputChannels) || !InRange(outputChannels))
    {
        currentIn = 0;
        currentOut = 0;
        currentMask = 0;
        return;
    }
    currentIn = inputChannels;
    currentOut = outputChannels;
    currentMask = sourceMask;
    double feed[kSpeakers][kSpeakers];
    int layout = inputChannels;
    // One channel is heard from every speaker, whatever its mask names.
    if (inputChannels > 1 && sourceMask != LayoutMask(inputChannels) &&
        FeedOfMask(sourceMask, inputChannels, feed, layout))
    {
        // Each output sums the source channels through the speakers they stand for.
        const STMixMatrix* m = layout == outputChannels ? nullptr : Matrix(layout, outputChannels);
        for (int j = 1; j <= outputChannels; ++j)
        {
            int count = 0;
            for (int i = 0; i < inputChannels; ++i)
            {
                double sum = 0.0;
                for (int s = 1; s <= kSpeakers; ++s)
                {
                    if (feed[i][s - 1] == 0.0)
                        continue;
                    double through = 0.0;
                    if (m == nullptr)
                    {
                        through = SpeakerPosition(layout, s) == j ? 1.0 : 0.0;
                    }
                    else
                    {
                        for (const STMixEntry& e : m->speakers[s - 1].entries)
                            if (e.outputPosition == j)
                                through += e.coefficient;
                    }
                    sum += feed[i][s - 1] * through;
                }
                if (sum != 0.0)
                    routing[j - 1][count++] = STMixRoute{i + 1, sum};
            }
        }
        return;
    }
    const STMixMatrix& m = *Matrix(inputChannels, outputChannels);
    for (int j = 1; j <= outputChannels; ++j)
    {
        int count = 0;
        for (int s = 1; s <= kSpeakers && count < kSpeakers; ++s)
        {
            const STMixInput& input = m.speakers[s - 1];
            for (int t = 0; t < kSpeakers && count < kSpeakers; ++t)
            {
                const STMixEntry& e = input.entries[t];
                if (e.outputPosition == j && e.coefficient != 0.0)
                    routing[j - 1][count++] = STMixRoute{input.inputPosition, e.coefficient};
            }
        }
    }
}

bool clChannelMixer::Process(const clAudioBuffer& source, int outputChannels, bool allowShare,
                             const wchar_t* options)
{
    if (&source == &output && source.format.GetChannels() != outputChannels)
    {
        // Mixing the mixer's own output again: read from a copy, since the output is
        // about to be rebuilt.
        clAudioBuffer copy(source, false);
        return Mix(copy, outputChannels, false, options);
    }
    return Mix(source, outputChannels, allowShare, options);
}

bool clChannelMixer::Mix(const clAudioBuffer& source, int outputChannels, bool allowShare, const wchar_t* options)
{
    const clWaveFormat& sourceFormat = source.format;
    const int inputChannels = sourceFormat.GetChannels();
    if (inputChannels == outputChannels)
        return output.Attach(allowShare, source);

    const uint32_t mask = SpeakerMask(sourceFormat);
    if (currentIn != inputChannels || currentOut != outputChannels || currentMask != mask)
        SetRouting(inputChannels, outputChannels, mask);
    if (currentIn == 0 || !InRange(inputChannels) || !InRange(outputChannels))
        return false;
    // Only PCM and float samples of a known layout can be mixed; anything else would be
    // read as zeros and leave the output unwritten.
    const uint16_t tag = sourceFormat.GetFormatTag();
    if ((tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat) ||
        clPCMSamples::TypeFor(tag, sourceFormat.GetBitsPerSample(), false) == clPCMSamples::NoLayout)
        return false;

    const uint32_t sampleBytes = sourceFormat.GetBytesPerSample();
    const uint64_t frames = source.used / sampleBytes / static_cast<uint32_t>(inputChannels);
    // A whole input frame is read before the shorter output frame is written over it, so
    // the mix can run in the source's memory.
    return MixFrames(source, sourceFormat, 0, frames, source.used, outputChannels,
                     allowShare && inputChannels >= outputChannels, options);
}

bool clChannelMixer::CanProcessNarrowed(const clWaveFormat& source, uint16_t bits)
{
    if (source.GetFormatTag() != kWaveFormatPCM || (bits != 8 && bits != 16 && bits != 24) ||
        bits >= source.GetBitsPerSample())
        return false;
    const uint32_t type = clPCMSamples::TypeFor(kWaveFormatPCM, source.GetBitsPerSample(), false);
    return type == clPCMSamples::PCM16 || type == clPCMSamples::PCM24 || type == clPCMSamples::PCM32;
}

bool clChannelMixer::ProcessNarrowed(const clAudioBuffer& source, uint16_t bits, int outputChannels, bool allowShare)
{
    const clWaveFormat& sourceFormat = source.format;
    const int inputChannels = sourceFormat.GetChannels();
    if (!CanProcessNarrowed(sourceFormat, bits) || inputChannels == outputChannels)
        return false;
    if (&source == &output)
    {
        clAudioBuffer copy(source, false);
        return ProcessNarrowed(copy, bits, outputChannels, false);
    }
    const uint32_t mask = SpeakerMask(sourceFormat);
    if (currentIn != inputChannels || currentOut != outputChannels || currentMask != mask)
        SetRouting(inputChannels, outputChannels, mask);
    if (currentIn == 0 || !InRange(inputChannels) || !InRange(outputChannels))
        return false;

    // The block the bit-depth step would hand on: the source's frames in the narrower
    // format, its length no more than the source's memory.
    clWaveFormat narrowed(sourceFormat);
    narrowed.SetBitsPerSample(bits, true);
    narrowed.SetFormat(kWaveFormatPCM);
    const uint64_t frames = source.used / sourceFormat.GetBytesPerSample() / static_cast<uint32_t>(inputChannels);
    const uint64_t narrowedBytes =
        std::min<uint64_t>(frames * static_cast<uint32_t>(inputChannels) * narrowed.GetBytesPerSample(), source.used);
    // In place, each output frame is shorter than the input frame it comes from.
    return MixFrames(source, narrowed, bits, frames, static_cast<uint32_t>(narrowedBytes), outputChannels,
                     allowShare && inputChannels >= outputChannels, nullptr);
}

bool clChannelMixer::MixFrames(const clAudioBuffer& source, const clWaveFormat& mixedFormat, uint16_t narrowBits,
                               uint64_t frames, uint32_t inPlaceBytes, int outputChannels, bool inPlace,
                               const wchar_t* options)
{
    const int inputChannels = mixedFormat.GetChannels();
    const uint32_t sampleBytes = mixedFormat.GetBytesPerSample();
    const uint64_t outputBytes = frames * static_cast<uint32_t>(outputChannels) * sampleBytes;

    if (inPlace)
    {
        output.Set(source.data, inPlaceBytes, mixedFormat, false, true);
        output.format.SetChannels(static_cast<uint16_t>(outputChannels), true);
        if (output.format.IsExtensible())
            output.format.SetChannelMask(LayoutMask(outputChannels));
    }
    else
    {
        clWaveFormat mixed(mixedFormat);
        mixed.SetChannels(static_cast<uint16_t>(outputChannels), true);
        // The mixed channels are the speakers of the mixer's layout.
        if (mixed.IsExtensible())
            mixed.SetChannelMask(LayoutMask(outputChannels));
        if (!output.Allocate(frames, mixed, false, false))
            return false;
    }
    output.used = static_cast<uint32_t>(std::min<uint64_t>(output.capacity, outputBytes));

    clPCMSamples reader(source, 0, nullptr);
    clPCMSamples writer(output, 0, options);
    // Frames move in blocks: read as doubles, mixed along the routing lists, written out.
    // In place, a block's output ends no later than its input did, and later reads start
    // after it.
    double in[kBlockFrames * kMaxChannels];
    double out[kBlockFrames * kMaxChannels];
    const auto inCount = static_cast<size_t>(inputChannels);
    const auto outCount = static_cast<size_t>(outputChannels);
    MixOutputFunction mixOutputs[kMaxChannels];
    for (size_t j = 0; j < outCount; ++j)
    {
        int terms = 0;
        while (terms < kMaxChannels && routing[j][terms].inputPosition != 0)
            ++terms;
        mixOutputs[j] = MixOutputFor(terms);
    }
    for (uint64_t f = 0; f < frames; f += kBlockFrames)
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockFrames, frames - f));
        if (narrowBits != 0)
            reader.GetSamplesNarrowed(f * inCount, n * inCount, narrowBits, in);
        else
            reader.GetSamples(f * inCount, n * inCount, in);
        for (size_t j = 0; j < outCount; ++j)
            mixOutputs[j](in, n, inCount, routing[j], outCount, out + j);
        writer.PutSamples(f * outCount, n * outCount, out);
    }
    if (frames > 0)
        std::copy(in + (static_cast<size_t>((frames - 1) % kBlockFrames)) * inCount,
                  in + (static_cast<size_t>((frames - 1) % kBlockFrames) + 1) * inCount, inputFrame);
    return true;
}
