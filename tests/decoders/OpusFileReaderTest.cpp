// The Opus reader's own packet decoding (one stream in channel order decoded on that
// stream's decoder) against opusfile decoding every packet itself: the same samples, as
// floats and as opusfile's 16-bit ones, over the encoder's modes, frame sizes and channel
// layouts, chained files and reads after a seek.

#include <gtest/gtest.h>

#include <cstring>

#include <cstdint>
#include <string>
#include <vector>

#include "decoders/OggTestSupport.h"
#include "decoders/OpusFileReader.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"

using wvtest::Shell;

namespace {

struct Decoded {
  std::vector<float> floats;
  std::vector<int16_t> shorts;
  int64_t direct = 0;  // packets the reader decoded itself
  bool error = false;
};

// The whole current link (after a seek to seekTo when that is not negative), once as floats and
// once as 16-bit samples.
Decoded DecodeFile(const std::string& path, bool direct, int64_t seekTo) {
  Decoded out;
  for (int pass = 0; pass < 2; ++pass) {
    XFile file;
    EXPECT_TRUE(file.OpenRead(XStr(path.c_str(), true).p)) << path;
    OpusFileReader reader(file);
    reader.DecodeStreamsDirectly = direct;
    EXPECT_TRUE(reader.Open()) << path;
    if (!reader.IsOpen())
      return out;
    if (seekTo >= 0) {
      EXPECT_TRUE(reader.Seek(seekTo));
    }
    for (;;) {
      int got;
      if (pass == 0) {
        float buffer[5760 * 8];
        got = reader.ReadFloat(buffer, 5760 * 8, out.error);
        out.floats.insert(out.floats.end(), buffer, buffer + got);
      } else {
        int16_t buffer[5760 * 8];
        got = reader.Read16(buffer, 5760 * 8, out.error);
        out.shorts.insert(out.shorts.end(), buffer, buffer + got);
      }
      if (got <= 0)
        break;
    }
    out.direct += reader.DirectPackets;
  }
  return out;
}

struct Case {
  const char* name;
  const char* format;   // the source's rate and channels (sox)
  const char* synth;    // and what it holds
  const char* options;  // opusenc's
  int64_t seekTo;       // -1: from the start
  bool direct;          // whether the reader decodes the packets itself
};

class OpusFileReaderTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchFolder scratch;
  std::string F(const std::string& name) const { return scratch.File(name); }
};

TEST_P(OpusFileReaderTest, DecodesAsOpusfileDoes) {
  const Case& c = GetParam();
  const std::string opus = F("t.opus");
  ASSERT_TRUE(Shell(std::string("sox -R -n -b 16 ") + c.format + " " + F("t.wav") + " " + c.synth));
  ASSERT_TRUE(Shell(std::string("opusenc --quiet ") + c.options + " " + F("t.wav") + " " + opus));
  if (std::string(c.name) == "chained") {
    // A stereo link, then a mono one: the reader stops after the first.
    ASSERT_TRUE(Shell("sox -R -n -b 16 -r 48000 -c 1 " + F("m.wav") + " synth 1 sine 300 gain -3"));
    ASSERT_TRUE(Shell("opusenc --quiet --serial 9 " + F("m.wav") + " " + F("m.opus")));
    ASSERT_TRUE(Shell("cat " + F("m.opus") + " >> " + opus));
  }
  const Decoded own = DecodeFile(opus, true, c.seekTo);
  const Decoded library = DecodeFile(opus, false, c.seekTo);
  EXPECT_FALSE(own.error);
  EXPECT_FALSE(library.error);
  EXPECT_EQ(library.direct, 0);
  if (c.direct) {
    EXPECT_GT(own.direct, 0);
  } else {
    EXPECT_EQ(own.direct, 0);
  }
  ASSERT_GT(library.floats.size(), 4800u);
  ASSERT_EQ(own.floats.size(), library.floats.size());
  ASSERT_EQ(own.shorts.size(), library.shorts.size());
  EXPECT_EQ(own.shorts.size(), own.floats.size());
  // Bit for bit: the float comparison would pass 0 == -0, the bytes do not.
  EXPECT_EQ(0, memcmp(own.floats.data(), library.floats.data(), own.floats.size() * sizeof(float)));
  EXPECT_TRUE(own.shorts == library.shorts);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OpusFileReaderTest,
    ::testing::Values(
        Case{"stereo", "-r 44100 -c 2", "synth 2.5 sine 440 pinknoise gain -6", "--bitrate 128", -1, true},
        Case{"mono", "-r 48000 -c 1", "synth 2 sine 440 gain -3", "--bitrate 64", -1, true},
        // Low rates from a narrow source: SILK and hybrid frames.
        Case{"speech_silk", "-r 16000 -c 1", "synth 2 pinknoise sine 200 gain -6", "--bitrate 10 --speech", -1, true},
        Case{"stereo_hybrid", "-r 24000 -c 2", "synth 2 pinknoise sine 300 gain -6", "--bitrate 24", -1, true},
        Case{"short_frames", "-r 48000 -c 2", "synth 1.5 sine 1000 whitenoise gain -9", "--framesize 2.5", -1, true},
        Case{"long_frames", "-r 48000 -c 2", "synth 2 sine 1000 whitenoise gain -9", "--framesize 60", -1, true},
        // Loud enough to clip: opusfile's 16-bit samples are soft-clipped.
        Case{"clipping", "-r 48000 -c 2", "synth 2 square 100 gain 6", "--bitrate 96", -1, true},
        Case{"after_seek", "-r 48000 -c 2", "synth 3 sine 440 pinknoise gain -6", "--bitrate 96", 70000, true},
        Case{"chained", "-r 48000 -c 2", "synth 1 sine 440 gain -3", "--serial 8", -1, true},
        // Six channels (two coupled streams and two mono ones): left to opusfile.
        Case{"surround", "-r 48000 -c 6", "synth 1.5 sine 440 sine 550 sine 660 sine 55 pinknoise whitenoise gain -10",
             "--bitrate 256", -1, false},
        // Three channels: a coupled stream and a mono one, left to opusfile.
        Case{"three_channels", "-r 48000 -c 3", "synth 1.5 sine 440 sine 550 sine 660 gain -6", "--bitrate 128", -1,
             false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
