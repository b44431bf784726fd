#include "engine/pcm/SpeakerLayouts.h"

#include <bit>

namespace SpeakerLayouts {

namespace {

// The 18 speaker bits WAVE defines.
constexpr uint32_t kSpeakerBits = 0x3FFFF;

// Where a speaker goes when the target lacks it.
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
    case kFrontLeftOfCenter:
      return kSideLeft;
    case kFrontRightOfCenter:
      return kSideRight;
    default:
      return 0;
  }
}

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

}  // namespace SpeakerLayouts
