#pragma once
// Speaker layouts as WAVE channel masks, and how the speakers of one layout find their
// places in a layout a file format can carry. WAVE interleaves channels in the order of
// the mask's bits, so a layout's mask is also its channel order. Nothing here depends on
// anything else of the engine: the AAC wrapper programs use it too.

#include <cstddef>
#include <cstdint>

namespace SpeakerLayouts {

constexpr int kMaxChannels = 8;

// The speaker bits, in WAVE order.
constexpr uint32_t kFrontLeft = 0x1;
constexpr uint32_t kFrontRight = 0x2;
constexpr uint32_t kFrontCenter = 0x4;
constexpr uint32_t kLowFrequency = 0x8;
constexpr uint32_t kBackLeft = 0x10;
constexpr uint32_t kBackRight = 0x20;
constexpr uint32_t kFrontLeftOfCenter = 0x40;
constexpr uint32_t kFrontRightOfCenter = 0x80;
constexpr uint32_t kBackCenter = 0x100;
constexpr uint32_t kSideLeft = 0x200;
constexpr uint32_t kSideRight = 0x400;

// The layout MPEG-4 audio (AAC channel configurations, Apple Lossless) gives a stream
// of 1 to 8 channels that names no speakers: mono, stereo, 3.0, 4.0, 5.0, 5.1, 6.1 with
// a back centre, 7.1. 0 for other counts.
uint32_t MPEG4Layout(int channels);

// The mask when it names one speaker for each of the channels (the bits above the 18
// WAVE speakers, such as 0x80000000 "no positions", do not count); 0 otherwise, which
// means that the positions are not known.
uint32_t NamedMask(uint32_t mask, int channels);

// Places the speakers of the layout `source` in the layout `target`: map[i], for each
// channel i of the target in its order, is the source channel (0-based) that feeds it,
// or -1 for a channel left silent. A speaker keeps its own place where the target has
// it; otherwise a side speaker takes the back one of its side and a back speaker the
// side one (as players treat 5.1 with sides and 5.1 with backs alike); a front left or
// right of centre has no stand-in, as a side place would move it off the front. Nothing
// is mixed. False when a source speaker finds no place, or a layout holds more than
// kMaxChannels speakers.
bool Place(uint32_t source, uint32_t target, int* map);

// The first of the layouts a format carries (`carried`, `count` entries, from the
// fewest channels up) with at least as many channels as the source, at most
// maxChannels, in which every source speaker finds a place; its mask, with map filled
// as by Place. An exact match wins over any stand-in. 0 when none fits.
uint32_t Nearest(uint32_t source, const uint32_t* carried, size_t count, int maxChannels, int* map);

// The layout a stream whose channels are the speakers of `named` (3 to 8 channels) is
// handed to ffmpeg's AAC encoder in, as the AAC wrapper programs hand it, with map filled
// as by Place: the nearest layout of the same channel count that the encoder describes
// soundly, or one it keeps in order without names. 0 when it has none that keeps every
// speaker in its place (7.1 with the pair beside the centre: the encoder would describe
// that pair as a back one).
uint32_t AacLayout(uint32_t named, int channels, int* map);

// Channels of a mask.
int Count(uint32_t mask);

}  // namespace SpeakerLayouts
