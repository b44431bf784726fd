#include "engine/pcm/SpeakerLayouts.h"

#include <bit>

namespace SpeakerLayouts {

namespace {

// The 18 speaker bits WAVE defines.
constexpr uint32_t kSpeakerBits = 0x3FFFF;

// Where a speaker goes when the target lacks it. A front speaker beside the centre has
// none: a side place would move it from the listener's front to his side.
uint32_t StandIn(uint32_t speaker) {
  switch (speaker) {
    case kSideLeft:
      return kBackLeft;
    case kSideRight:
      return kBackRight;
    case kBackLeft:
      return kSideLeft;
    case kBackRight:
      return kSideRight;
    default:
      return 0;
  }
}

// The layouts ffmpeg's AAC encoder describes soundly, by channel count, each count's
// first the one a stream that names no speakers gets: those of the MPEG-4 channel
// configurations (7.1 with sides as ffmpeg reads configuration 7), and those whose
// program configuration element names every speaker. 5.0 and 5.1 with side speakers are
// not among them: their sides travel as the back pair, as players take the two alike.
constexpr uint32_t kAacLayouts[] = {
    0x4,                         // mono
    0x3,                         // stereo
    0x7,   0xB,   0x103,         // 3.0, 2.1, 3.0 (back)
    0x107, 0x33,  0x603, 0xF,    // 4.0, quad, quad (side), 3.1
    0x37,                        // 5.0
    0x3F,  0x6C3, 0x707, 0x137,  // 5.1, 6.0 (front), 6.0, hexagonal
    0x637,                       // 7.0
    0x63F,                       // 7.1
};

// Layouts no sound one fits, which the encoder still takes as they are: their program
// configuration element (as ffmpeg writes it) gives the low-frequency channel as a side
// one, so decoders keep the channels in order without naming them. 7.1 with the pair
// beside the centre is not among them: ffmpeg's element gives that pair as a back one,
// and a reader of the element would play it from behind.
constexpr uint32_t kAacOrderOnlyLayouts[] = {0x10F, 0x70F, 0x13F, 0x6CB, 0x6CF};

// The 0-based channel of a speaker bit within a mask.
int ChannelOf(uint32_t mask, uint32_t speaker) {
  return std::popcount(mask & (speaker - 1));
}

}  // namespace

uint32_t MPEG4Layout(int channels) {
  static constexpr uint32_t kLayouts[kMaxChannels + 1] = {0, 0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x13F, 0x63F};
  return channels >= 1 && channels <= kMaxChannels ? kLayouts[channels] : 0;
}

uint32_t NamedMask(uint32_t mask, int channels) {
  const uint32_t named = mask & kSpeakerBits;
  return channels > 0 && std::popcount(named) == channels ? named : 0;
}

int Count(uint32_t mask) {
  return std::popcount(mask);
}

bool Place(uint32_t source, uint32_t target, int* map) {
  const int targetChannels = std::popcount(target);
  if (map == nullptr || std::popcount(source) > kMaxChannels || targetChannels > kMaxChannels)
    return false;
  for (int i = 0; i < targetChannels; ++i)
    map[i] = -1;
  // Each speaker in its own place first, so that a stand-in never takes a place the
  // speaker of that name needs.
  uint32_t open = target;
  uint32_t waiting = 0;
  for (uint32_t rest = source; rest != 0; rest &= rest - 1) {
    const uint32_t speaker = rest & (~rest + 1);
    if ((open & speaker) != 0) {
      map[ChannelOf(target, speaker)] = ChannelOf(source, speaker);
      open &= ~speaker;
    } else {
      waiting |= speaker;
    }
  }
  for (uint32_t rest = waiting; rest != 0; rest &= rest - 1) {
    const uint32_t speaker = rest & (~rest + 1);
    const uint32_t place = StandIn(speaker);
    if (place == 0 || (open & place) == 0)
      return false;
    map[ChannelOf(target, place)] = ChannelOf(source, speaker);
    open &= ~place;
  }
  return true;
}

uint32_t Nearest(uint32_t source, const uint32_t* carried, size_t count, int maxChannels, int* map) {
  if (carried == nullptr || source == 0)
    return 0;
  const int channels = std::popcount(source);
  for (size_t i = 0; i < count; ++i)
    if (carried[i] == source && channels <= maxChannels)
      return Place(source, source, map) ? source : 0;
  for (size_t i = 0; i < count; ++i) {
    const int n = std::popcount(carried[i]);
    if (n >= channels && n <= maxChannels && Place(source, carried[i], map))
      return carried[i];
  }
  return 0;
}

uint32_t AacLayout(uint32_t named, int channels, int* map) {
  if (named == 0 || channels != std::popcount(named) || channels > kMaxChannels)
    return 0;
  const uint32_t layout = Nearest(named, kAacLayouts, sizeof kAacLayouts / sizeof kAacLayouts[0], channels, map);
  if (layout != 0)
    return layout;
  for (const uint32_t kept : kAacOrderOnlyLayouts)
    if (named == kept)
      return Nearest(named, &kept, 1, channels, map);
  return 0;
}

}  // namespace SpeakerLayouts
