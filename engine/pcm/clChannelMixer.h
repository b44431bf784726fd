#pragma once
// clChannelMixer: changes the channel count of PCM blocks between any two of the eight
// layouts the system knows (1 to 8 channels). The mix coefficients are generated for all
// 64 layout pairs by one rule set over eight named speakers and then normalised; per
// block the mixer only walks short routing lists of the non-zero terms.

#include <cstdint>
#include <memory>

#include "engine/pcm/clAudioBuffer.h"

class XStr;
class clWaveFormat;

class clChannelMixer
{
public:
    enum Speaker : int
    {
        SpeakerLeft = 1,
        SpeakerRight = 2,
        SpeakerCenter = 3,
        SpeakerSub = 4,
        SpeakerBackLeft = 5,
        SpeakerBackRight = 6,
        SpeakerSideLeft = 7,
        SpeakerSideRight = 8,
    };
    static constexpr int kMaxChannels = 8;

    struct STMixEntry
    {
        double coefficient;
        int outputPosition; // 1-based interleaved position in the output layout
    };
    struct STMixInput
    {
        STMixEntry entries[kMaxChannels]; // by output speaker
        int inputPosition;                // 1-based interleaved position in the input layout
    };
    struct STMixMatrix
    {
        int inputs;
        int outputs;
        STMixInput speakers[kMaxChannels]; // by input speaker
    };
    struct STMixRoute
    {
        int inputPosition; // 1-based; 0 ends a list
        double coefficient;
    };

    clChannelMixer();
    clChannelMixer(const clChannelMixer&) = delete;
    clChannelMixer& operator=(const clChannelMixer&) = delete;
    ~clChannelMixer();

    static XStr LayoutName(int channels);
    static XStr SpeakerName(int speaker);
    static bool HasSpeaker(int channels, int speaker);
    // 1-based position of a speaker in a layout, 0 when absent or out of range.
    static int SpeakerPosition(int channels, int speaker);
    // The WAVE speaker mask of the layout the mixer gives that many channels (2.1 for
    // three: left, right, sub-woofer); 0 outside 1..8. What a mixed block holds.
    static uint32_t LayoutMask(int channels);
    // The speakers of a stream: its own mask when that names a speaker for every
    // channel, else the mixer's layout of its channel count (the reading the mixer
    // itself gives a stream without a mask).
    static uint32_t SpeakerMask(const clWaveFormat& format);
    // Gives an extensible PCM or float format the mask of the mixer's layout of its
    // channel count, making it extensible first when it has more than two channels: after
    // a mix the old mask (or none) would send the channels to the wrong speakers.
    static void LabelAsLayout(clWaveFormat& format);
    // The channel count of the mixer's smallest layout that holds every speaker of a
    // source whose channels are the speakers of `sourceMask`, each in the place the
    // routing below gives it (a front pair beside the centre on the front pair): mixed to
    // that count, no speaker is mixed into another's place but where they share one. 0
    // when the mask does not name a speaker for each channel.
    static int HeldChannels(uint32_t sourceMask, int channels);

    bool Prepare(const clWaveFormat& format, int outputChannels);
    void Build();
    void SetRouting(int inputChannels, int outputChannels);
    // The routing for a source whose channels are the speakers of `sourceMask` (WAVE
    // bits, the channels in the bits' order; SpeakerMask gives it): each channel first
    // takes the place of its speaker among the mixer's eight (a back centre feeds both
    // backs, a side pair with no back pair stands in for the backs, a front pair beside
    // the centre joins the front pair), then that layout is mixed as above. A mask that is
    // the mixer's own layout of the count gives the plain routing.
    void SetRouting(int inputChannels, int outputChannels, uint32_t sourceMask);
    bool Process(const clAudioBuffer& source, int outputChannels, bool allowShare, const wchar_t* options);
    // Mixes integer samples as the bit-depth step hands them on at `bits` (8, 16 or 24,
    // narrower than the source's): each sample is narrowed on its way in as that step
    // narrows it (the nearest step, halves away from zero, clipped). The output is the
    // same block, bytes and format, as Process gives after ConvertBitDepth(source, bits)
    // without dither, in one pass and without the narrowed copy; with allowShare it is
    // written over the source's memory. False for any other source or depth, or equal
    // channel counts.
    bool ProcessNarrowed(const clAudioBuffer& source, uint16_t bits, int outputChannels, bool allowShare);
    // Whether ProcessNarrowed takes a source of this format to that depth.
    static bool CanProcessNarrowed(const clWaveFormat& source, uint16_t bits);

    // The record of an (inputs, outputs) pair, or null for counts outside 1..8.
    const STMixMatrix* Matrix(int inputs, int outputs) const;

    clAudioBuffer output;
    // Every (inputs, outputs) record, made by the first Build: a stream that keeps its
    // channels never needs the 64 KiB.
    std::unique_ptr<STMixMatrix[]> matrices;
    int currentIn = 0;
    int currentOut = 0;
    uint32_t currentMask = 0; // the source speakers the routing was made for
    STMixRoute routing[kMaxChannels][kMaxChannels];
    double inputFrame[kMaxChannels];

private:
    bool Mix(const clAudioBuffer& source, int outputChannels, bool allowShare, const wchar_t* options);
    // The mix itself: `frames` frames of `source` read as samples of `mixedFormat` (the
    // block's own format, or its narrowed one with narrowBits set), output in that format.
    bool MixFrames(const clAudioBuffer& source, const clWaveFormat& mixedFormat, uint16_t narrowBits,
                   uint64_t frames, uint32_t inPlaceBytes, int outputChannels, bool inPlace, const wchar_t* options);
};
