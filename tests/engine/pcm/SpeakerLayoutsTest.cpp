#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pcm/SpeakerLayouts.h"

namespace {

using namespace SpeakerLayouts;

// The layouts of Apple Lossless, one per channel count.
const uint32_t kOnePerCount[] = {0x4, 0x3, 0x7, 0x107, 0x37, 0x3F, 0x13F, 0x63F};

TEST(SpeakerLayoutsTest, NamedMasksAndTheMPEG4Layouts) {
  const struct {
    uint32_t Mask;
    int Channels;
    uint32_t Named;
  } cases[] = {
      {0x33, 4, 0x33},         {0x0, 3, 0},     {0x80000000, 2, 0}, {0x3F, 4, 0},
      {0x8000003F, 6, 0x3F},   {0x63F, 8, 0x63F}, {0x4, 1, 0x4},    {0x7, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NamedMask(c.Mask, c.Channels), c.Named) << std::hex << c.Mask << " " << c.Channels;
  for (int n = 1; n <= kMaxChannels; ++n) {
    EXPECT_EQ(MPEG4Layout(n), kOnePerCount[n - 1]);
    EXPECT_EQ(Count(MPEG4Layout(n)), n);
  }
  EXPECT_EQ(MPEG4Layout(0), 0u);
  EXPECT_EQ(MPEG4Layout(9), 0u);
}

// Each case: a source layout, the layout it lands in among those carried (up to a
// channel limit) and, for each channel of that layout, the source channel in it.
TEST(SpeakerLayoutsTest, TheNearestCarriedLayout) {
  const struct {
    const char* Name;
    uint32_t Source;
    int MaxChannels;
    uint32_t Layout;
    std::vector<int> Map;
  } cases[] = {
      {"5.1 is carried as it is", 0x3F, 8, 0x3F, {0, 1, 2, 3, 4, 5}},
      {"quad gains a silent centre", 0x33, 8, 0x37, {0, 1, -1, 2, 3}},
      {"quad with sides takes the backs", 0x603, 8, 0x37, {0, 1, -1, 2, 3}},
      {"3.0 with a back centre gains a silent centre", 0x103, 8, 0x107, {0, 1, -1, 2}},
      {"2.1 keeps its LFE in 5.1", 0xB, 8, 0x3F, {0, 1, -1, 2, -1, -1}},
      {"5.1 with sides takes the backs", 0x60F, 8, 0x3F, {0, 1, 2, 3, 4, 5}},
      {"6.1: sides to the backs, back centre stays", 0x70F, 8, 0x13F, {0, 1, 2, 3, 5, 6, 4}},
      {"7.0 needs eight channels", 0x637, 8, 0x63F, {0, 1, 2, -1, 3, 4, 5, 6}},
      // The pair beside the centre never stands in a side pair's places: it would be
      // heard from the sides.
      {"7.1 wide has no place beside the sides", 0xFF, 8, 0, {}},
      {"5.0 wide has no place in 5.0", 0xC7, 8, 0, {}},
      {"7.1 is carried as it is", 0x63F, 8, 0x63F, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"nothing carries 6.0 with the front pair beside the centre", 0x6C3, 8, 0, {}},
      {"quad within four channels has no place", 0x33, 4, 0, {}},
      {"a top speaker has no place", 0x803, 8, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int map[kMaxChannels];
    for (int& m : map)
      m = 99;
    const uint32_t layout = Nearest(c.Source, kOnePerCount, 8, c.MaxChannels, map);
    EXPECT_EQ(layout, c.Layout) << std::hex << layout;
    if (layout == 0)
      continue;
    EXPECT_EQ(std::vector<int>(map, map + Count(layout)), c.Map);
  }
}

TEST(SpeakerLayoutsTest, OwnPlacesComeBeforeStandIns) {
  // 7.1 into a layout with both pairs: the backs and the sides each keep their own,
  // although either could stand in for the other.
  int map[kMaxChannels];
  ASSERT_TRUE(Place(0x63F, 0x63F, map));
  EXPECT_EQ(std::vector<int>(map, map + 8), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // A side speaker where the target has both a side and a back place takes its own
  // side place, not the back one.
  ASSERT_TRUE(Place(0x203, 0x213, map));
  EXPECT_EQ(std::vector<int>(map, map + 4), (std::vector<int>{0, 1, -1, 2}));
  // The speaker beside the centre finds no place where the target has only a side one
  // free on its side, nor where the side speaker of the source takes that.
  EXPECT_FALSE(Place(0x43, 0x203, map));
  EXPECT_FALSE(Place(0x243, 0x213, map));
  // Two speakers wanting one stand-in: the second finds no place.
  EXPECT_FALSE(Place(0x213, 0x13, map));
  EXPECT_FALSE(Place(0x3, 0x3, nullptr));
}

}  // namespace
