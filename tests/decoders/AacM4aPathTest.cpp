// The AAC path of the M4A module: AAC .m4a files made by ffmpeg and the HE-AAC fixture,
// decoded through the MP4 file model with the gapless value trimmed, blocks that leave a
// frame for the next one, damaged samples, seeking and properties.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "decoders/WavPackTestSupport.h"
#include "decoders/clDecoderBase.h"
#include "decoders/clFDKAACDecoder.h"
#include "decoders/clM4AAACDecoder.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XStrList.h"
#include "mp4/clM4AFile.h"
#include "tags/NTag.h"

namespace {

using wvtest::Bytes;
using wvtest::ReadBytes;
using wvtest::Shell;
using wvtest::WriteBytes;

struct Decoded {
  bool Ok = false;
  uint32_t Channels = 0;
  uint32_t Rate = 0;
  int64_t Length = 0;
  Bytes Pcm;
  int Blocks = 0;
};

// The path over one file, the way the module drives it.
class AacPath {
 public:
  bool Open(const std::string& path, const wchar_t* gapless = nullptr) {
    name_ = XStr::FromUTF8(path.c_str());
    if (!File.Open(name_.p, STNStdReport::Silent(), false)) return false;
    if (gapless != nullptr) Tags.AddTag(L"iTunSMPB", gapless);
    Path.Init(&File, Tags, STNStdReport::Silent());
    return clM4AAACDecoder::HasAACTrack(File) && Path.SelectTrack() &&
           Path.ReadAACAttributes(Result.Channels, Result.Rate, Result.Length, File.MediaFile.GetSize());
  }

  // Every block into a buffer of capacity bytes at bits.
  bool DecodeAll(uint64_t capacity, uint16_t bits = 16, bool ignoreErrors = false) {
    clWaveFormat format(static_cast<uint16_t>(Result.Channels), Result.Rate, bits);
    XMemBuffer buffer;
    if (!buffer.Alloc(capacity)) return false;
    for (int i = 0; i < 100000; ++i) {
      STAudioBlock block{};
      if (!Path.DecodeBlock(&block, buffer, format, ignoreErrors, Errors)) return false;
      ++Result.Blocks;
      if (block.DataLen > capacity) return false;
      const auto* bytes = static_cast<const uint8_t*>(block.Data);
      if (block.DataLen > 0) Result.Pcm.insert(Result.Pcm.end(), bytes, bytes + block.DataLen);
      if (block.LastBlock) return true;
    }
    return false;
  }

  clM4AFile File;
  NTag Tags;
  clM4AAACDecoder Path;
  Decoded Result;
  XStrList Errors;

 private:
  XStr name_;
};

class AacM4aPathTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // A 44.1 kHz AAC-LC .m4a of frames sample frames of a tone, and ffmpeg's decode of it
  // without its edit list (every decoded frame). Noise substitution is off: its noise
  // comes from a generator that a seek starts anew, so samples after a seek would differ.
  void MakeM4a(const std::string& name, int frames, int channels = 2) {
    ASSERT_TRUE(Shell("sox -r 44100 -c " + std::to_string(channels) + " -n -b 16 " + F(name + ".wav") +
                      " synth " + std::to_string(frames) + "s sine 440 sine 660 gain -3"));
    ASSERT_TRUE(Shell("ffmpeg -v error -i " + F(name + ".wav") + " -c:a aac -aac_pns 0 -b:a 128k -y " + F(name)));
  }
  Bytes FfmpegAll(const std::string& name) {
    EXPECT_TRUE(Shell("ffmpeg -v error -ignore_editlist 1 -i " + F(name) + " -f s16le -y " + F(name + ".raw")));
    return ReadBytes(F(name + ".raw"));
  }

  ScratchFolder scratch;
};

TEST_F(AacM4aPathTest, GaplessValueTrimsDelayAndLength) {
  MakeM4a("t.m4a", 20000);
  const Bytes all = FfmpegAll("t.m4a");
  // The gapless value of the example: delay 0x840, padding 0x1CA, 0x2000 frames.
  AacPath path;
  ASSERT_TRUE(path.Open(F("t.m4a"), L" 00000000 00000840 000001CA 0000000000002000 00000000"));
  EXPECT_EQ(path.Result.Channels, 2u);
  EXPECT_EQ(path.Result.Rate, 44100u);
  EXPECT_EQ(path.Result.Length, 8192);
  ASSERT_TRUE(path.DecodeAll(0x40000));
  ASSERT_EQ(path.Result.Pcm.size(), 8192u * 4u);
  ASSERT_GE(all.size(), (2112u + 8192u) * 4u);
  EXPECT_EQ(path.Result.Pcm, Bytes(all.begin() + 2112 * 4, all.begin() + (2112 + 8192) * 4));

  // A fourth field of 0 says nothing (its delay is ignored too): the file's edit list
  // trims, ffmpeg's priming of 1024 frames and its 20000 frames of audio.
  AacPath byEdit;
  ASSERT_TRUE(byEdit.Open(F("t.m4a"), L" 00000000 00000840 000001CA 0000000000000000"));
  EXPECT_EQ(byEdit.Result.Length, 20000);
  ASSERT_TRUE(byEdit.DecodeAll(0x40000));
  ASSERT_EQ(byEdit.Result.Pcm.size(), 20000u * 4u);
  EXPECT_EQ(byEdit.Result.Pcm, Bytes(all.begin() + 1024 * 4, all.begin() + (1024 + 20000) * 4));
  AacPath noValue;
  ASSERT_TRUE(noValue.Open(F("t.m4a")));
  ASSERT_TRUE(noValue.DecodeAll(0x40000));
  EXPECT_EQ(noValue.Result.Pcm, byEdit.Result.Pcm);
}

TEST_F(AacM4aPathTest, GaplessTextRules) {
  const struct {
    const wchar_t* Text;
    bool Taken;
    uint64_t Delay;
    uint64_t Count;
  } cases[] = {
      {L" 00000000 00000840 000001CA 0000000000002000", true, 0x840, 0x2000},
      {L"0 840 1ca 2000 ff ff", true, 0x840, 0x2000},
      // A character that is no hexadecimal digit counts as 0.
      {L"0 8x0 0 2z00", true, 0x800, 0x2000},
      {L"0 840 1CA 0", false, 0, clM4AAACDecoder::kNone},
      {L"0 840", false, 0, clM4AAACDecoder::kNone},
      {L"", false, 0, clM4AAACDecoder::kNone},
  };
  for (const auto& c : cases) {
    uint64_t delay = 7;
    uint64_t count = 7;
    EXPECT_EQ(clM4AAACDecoder::ParseGapless(XStr(c.Text), delay, count), c.Taken);
    EXPECT_EQ(delay, c.Delay);
    EXPECT_EQ(count, c.Count);
  }
}

TEST_F(AacM4aPathTest, AFrameThatDoesNotFitOpensTheNextBlock) {
  MakeM4a("t.m4a", 30000, 1);
  // A delay that leaves 10 frames of the first delivering frame: 20 bytes, after which
  // the old headroom rule (twice the last frame's bytes) let a 2048-byte frame into the
  // 2040 bytes left.
  const wchar_t* gapless = L"0 3F6 0 5000";
  AacPath big;
  ASSERT_TRUE(big.Open(F("t.m4a"), gapless));
  ASSERT_TRUE(big.DecodeAll(0x40000));
  ASSERT_EQ(big.Result.Pcm.size(), 0x5000u * 2u);
  AacPath small;
  ASSERT_TRUE(small.Open(F("t.m4a"), gapless));
  ASSERT_TRUE(small.DecodeAll(20 + 2040));
  EXPECT_EQ(small.Result.Pcm, big.Result.Pcm);
  EXPECT_GT(small.Result.Blocks, 10);
}

TEST_F(AacM4aPathTest, HeAacFixtureDecodesAtItsFullRate) {
  AacPath path;
  const std::string fixture = std::string(ORBISYNC_SOURCE_DIR) + "/tests/fixtures/m4a/fdk_he_v1.m4a";
  // The file's own gapless value: delay 5058, 132300 frames.
  ASSERT_TRUE(path.Open(fixture, L" 00000000 000013C2 00000000 00000000000204CC"));
  EXPECT_EQ(path.Result.Rate, 44100u);
  EXPECT_EQ(path.Result.Channels, 2u);
  EXPECT_EQ(path.Result.Length, 132300);
  // The SBR decoder's delay comes on top of the encoder's.
  EXPECT_EQ(path.Path.Delay, 5058u + 481u);
  ASSERT_TRUE(path.DecodeAll(0x40000));
  EXPECT_EQ(path.Result.Pcm.size(), 132300u * 4u);
  EXPECT_TRUE(path.Path.SBR);
  EXPECT_EQ(path.Path.ObjectType, 5u);
  EXPECT_EQ(clM4AAACDecoder::ProfileText(path.Path.ObjectType, path.Path.SBR, path.Path.PS), XStr(L"AAC (HE) SBR"));
}

TEST_F(AacM4aPathTest, WiderOutputsHoldTheSixteenBitValue) {
  MakeM4a("t.m4a", 5000);
  AacPath narrow;
  ASSERT_TRUE(narrow.Open(F("t.m4a")));
  ASSERT_TRUE(narrow.DecodeAll(0x40000, 16));
  AacPath wide;
  ASSERT_TRUE(wide.Open(F("t.m4a")));
  ASSERT_TRUE(wide.DecodeAll(0x40000, 24));
  ASSERT_EQ(wide.Result.Pcm.size() / 3, narrow.Result.Pcm.size() / 2);
  for (size_t i = 0; i < narrow.Result.Pcm.size() / 2; ++i) {
    ASSERT_EQ(wide.Result.Pcm[i * 3], 0);
    ASSERT_EQ(wide.Result.Pcm[i * 3 + 1], narrow.Result.Pcm[i * 2]);
    ASSERT_EQ(wide.Result.Pcm[i * 3 + 2], narrow.Result.Pcm[i * 2 + 1]);
  }
}

TEST_F(AacM4aPathTest, AnEmptySampleIsCorrupt) {
  MakeM4a("t.m4a", 20000);
  Bytes file = ReadBytes(F("t.m4a"));
  // The sixth entry of the sample size table becomes 0.
  size_t stsz = 0;
  for (size_t i = 0; i + 4 < file.size(); ++i) {
    if (file[i] == 's' && file[i + 1] == 't' && file[i + 2] == 's' && file[i + 3] == 'z') {
      stsz = i;
      break;
    }
  }
  ASSERT_NE(stsz, 0u);
  const size_t entry = stsz + 4 + 4 + 4 + 4 + 5 * 4;
  for (size_t b = 0; b < 4; ++b) file[entry + b] = 0;
  WriteBytes(F("empty.m4a"), file);

  AacPath stop;
  ASSERT_TRUE(stop.Open(F("empty.m4a")));
  EXPECT_FALSE(stop.DecodeAll(0x40000, 16, false));
  AacPath go;
  ASSERT_TRUE(go.Open(F("empty.m4a")));
  EXPECT_TRUE(go.DecodeAll(0x40000, 16, true));
  EXPECT_EQ(go.Errors.Count(), 1);
  EXPECT_EQ(go.Errors.GetText(0), XStr(L"Error m4a audio file is corrupt."));
  // The damaged sample and the one after it are gone, and the edit list's priming.
  const Bytes all = FfmpegAll("t.m4a");
  EXPECT_EQ(go.Result.Pcm.size(), all.size() - 2 * 1024 * 4 - 1024 * 4);
}

TEST_F(AacM4aPathTest, SeekingStartsAtTheFrameAsked) {
  MakeM4a("t.m4a", 30000);
  AacPath full;
  ASSERT_TRUE(full.Open(F("t.m4a"), L"0 400 0 7530"));
  ASSERT_TRUE(full.DecodeAll(0x40000));
  ASSERT_EQ(full.Result.Pcm.size(), 30000u * 4u);
  AacPath seek;
  ASSERT_TRUE(seek.Open(F("t.m4a"), L"0 400 0 7530"));
  seek.Path.SetPosition(10000);
  ASSERT_TRUE(seek.DecodeAll(0x40000));
  ASSERT_EQ(seek.Result.Pcm.size(), 20000u * 4u);
  // After a frame and a half the decoder's history is rebuilt: the samples agree again.
  const size_t settled = 3072 * 4;
  const auto diff = std::mismatch(seek.Result.Pcm.begin() + settled, seek.Result.Pcm.end(),
                                  full.Result.Pcm.begin() + 10000 * 4 + settled);
  EXPECT_EQ(diff.first, seek.Result.Pcm.end()) << "first difference at frame "
                                                << (diff.first - seek.Result.Pcm.begin()) / 4;
}

TEST(AacQuality, ThresholdsAndWeights) {
  EXPECT_STREQ(clM4AAACDecoder::QualityText(256000, false, false, 2, false), L"Very High  (Lossy)");
  EXPECT_STREQ(clM4AAACDecoder::QualityText(192000, false, false, 2, false), L"High  (Lossy)");
  EXPECT_STREQ(clM4AAACDecoder::QualityText(128000, false, false, 2, false), L"Medium  (Lossy)");
  EXPECT_STREQ(clM4AAACDecoder::QualityText(96000, false, false, 2, false), L"Low  (Lossy)");
  // HE-AAC at 64 kbit/s: 32000 a channel, x1.2 x1.2 = 46080 (low); with PS 50688.
  EXPECT_STREQ(clM4AAACDecoder::QualityText(64000, true, false, 2, true), L"Low  (Lossy)");
  EXPECT_STREQ(clM4AAACDecoder::QualityText(64000, true, true, 2, true), L"Medium  (Lossy)");
  EXPECT_STREQ(clM4AAACDecoder::QualityText(100000, false, false, 0, false), L"High  (Lossy)");
  EXPECT_EQ(clM4AAACDecoder::ProfileText(2, false, false), XStr(L"AAC (LC)"));
  EXPECT_EQ(clM4AAACDecoder::ProfileText(5, true, true), XStr(L"AAC (HE) SBR PS"));
  EXPECT_EQ(clM4AAACDecoder::ProfileText(29, false, false), XStr(L""));
}

}  // namespace
