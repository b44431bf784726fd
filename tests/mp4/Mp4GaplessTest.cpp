// The gapless figures of an AAC track: from a single-entry edit list (in the movie's time
// scale, which may be coarser than the track's) and as the text of an iTunSMPB item.

#include <gtest/gtest.h>

#include "mp4/clM4AGapless.h"

namespace {

TEST(Mp4Gapless, TheEditListGivesDelayAndLength) {
  const struct {
    const char* Name;
    uint32_t MediaTime, EditDuration, MovieScale, MediaScale;
    uint64_t MediaDuration;
    bool Found;
    uint64_t Delay, Length;
  } cases[] = {
      // ffmpeg: milliseconds in the movie, the last sample's entry cut to the end.
      {"ms movie scale, exact track", 1024, 1000, 1000, 44100, 45124, true, 1024, 44100},
      {"ms movie scale, odd length", 1024, 1000, 1000, 44100, 45125, true, 1024, 44101},
      {"same scales", 2112, 441000, 44100, 44100, 500000, true, 2112, 441000},
      // A track whose duration says something else than the edit: the edit holds.
      {"track longer than the edit", 1024, 1000, 1000, 48000, 80000, true, 1024, 48000},
      {"no track duration", 1024, 500, 1000, 48000, ~uint64_t{0}, true, 1024, 24000},
      {"no edit", 0, 0, 1000, 44100, 45124, false, 0, 0},
      {"no movie scale", 1024, 1000, 0, 44100, 45124, false, 0, 0},
  };
  for (const auto& c : cases) {
    uint64_t delay = 0, length = 0;
    EXPECT_EQ(clM4AGapless::FromEdit(c.MediaTime, c.EditDuration, c.MovieScale, c.MediaScale, c.MediaDuration, delay,
                                     length),
              c.Found)
        << c.Name;
    if (c.Found) {
      EXPECT_EQ(delay, c.Delay) << c.Name;
      EXPECT_EQ(length, c.Length) << c.Name;
    }
  }
}

TEST(Mp4Gapless, TheItemTextIsIniTunesForm) {
  clM4AGapless::STFigures figures;
  figures.Delay = 1024;
  figures.Padding = 956;
  figures.Length = 44100;
  EXPECT_EQ(std::string(clM4AGapless::ItemText(figures).GetUTF8()),
            " 00000000 00000400 000003BC 000000000000AC44 00000000 00000000 00000000 00000000 00000000 00000000 "
            "00000000 00000000");
}

}  // namespace
