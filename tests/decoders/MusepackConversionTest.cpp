// Whole conversions of Musepack files through the built program: files from Debian's
// mpcenc against what mpcdec makes of them, the public SV7 and SV8 streams against their
// reference decodes, and damaged files.

#include <gtest/gtest.h>

#include <cmath>

#include "decoders/MusepackTestSupport.h"

using namespace wvtest;
using namespace mpctest;

namespace {

class MusepackConversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  std::string F(const std::string& name) const { return scratch.File(name); }

  // Converts in to o.wav; the 16-bit samples, or nothing when the conversion failed.
  std::vector<int16_t> Convert(const std::string& in) {
    const RunResult run = RunConverter(scratch.Path(), in, F("o.wav"));
    EXPECT_EQ(run.Exit, 0) << run.Errors;
    EXPECT_EQ(run.Errors, "");
    const WavParts ours = SplitWav(F("o.wav"));
    EXPECT_TRUE(ours.Valid);
    return Samples16(ours.Data);
  }

  ScratchFolder scratch;
};

TEST_F(MusepackConversion, EncodedFileDecodesAsMpcdecDoes) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 3 sine 440 sine 660 gain -6"));
  ASSERT_TRUE(Shell("mpcenc --silent " + F("src.wav") + " " + F("t.mpc")));
  ASSERT_TRUE(Shell("mpcgain " + F("t.mpc")));
  ASSERT_TRUE(Shell("mpcdec " + F("t.mpc") + " " + F("ref.wav")));
  const std::vector<int16_t> ours = Convert(F("t.mpc"));
  const WavParts reference = SplitWav(F("ref.wav"));
  ASSERT_TRUE(reference.Valid);
  const std::vector<int16_t> expected = Samples16(reference.Data);
  ASSERT_EQ(ours.size(), expected.size());
  EXPECT_EQ(ours.size(), 3u * 44100 * 2);
  EXPECT_LE(MaxDifference(ours, expected), 1);
  EXPECT_EQ(SplitWav(F("o.wav")).Fmt, reference.Fmt);
}

TEST_F(MusepackConversion, MonoAndOtherRatesKeepTheirFormat) {
  struct {
    const char* Sox;
    uint16_t Channels;
    uint32_t Rate;
  } const cases[] = {{"-r 48000 -c 1", 1, 48000}, {"-r 32000 -c 2", 2, 32000}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Shell(std::string("sox -R -n -b 16 ") + c.Sox + " " + F("src.wav") + " synth 1 sine 1000 gain -3"));
    ASSERT_TRUE(Shell("mpcenc --silent --overwrite " + F("src.wav") + " " + F("t.mpc")));
    ASSERT_TRUE(Shell("mpcdec " + F("t.mpc") + " " + F("ref.wav")));
    const std::vector<int16_t> ours = Convert(F("t.mpc"));
    const WavParts reference = SplitWav(F("ref.wav"));
    const WavParts mine = SplitWav(F("o.wav"));
    ASSERT_GE(mine.Fmt.size(), 16u);
    EXPECT_EQ(mine.Fmt[2], c.Channels) << c.Sox;
    EXPECT_EQ(LE32(mine.Fmt.data() + 4), c.Rate) << c.Sox;
    const std::vector<int16_t> expected = Samples16(reference.Data);
    ASSERT_EQ(ours.size(), expected.size()) << c.Sox;
    EXPECT_LE(MaxDifference(ours, expected), 1) << c.Sox;
  }
}

// The reference decodes keep the synthesis delay and whole last frames: our sample i is
// their sample 481 + i, and ours end at the stream's own sample count.
struct STReference {
  const char* Folder;
  size_t Frames;
};

class MusepackReferences : public MusepackConversion, public ::testing::WithParamInterface<STReference> {};

TEST_P(MusepackReferences, MatchTheReferenceWithinOneStep) {
  const std::string folder = GetParam().Folder;
  const std::vector<int16_t> ours = Convert(Fixture(folder + "/input.mpc"));
  const std::vector<int16_t> expected = Samples16(ReadBytes(Fixture(folder + "/expected.pcm")));
  EXPECT_EQ(ours.size(), GetParam().Frames * 2);
  EXPECT_LE(MaxDifference(ours, expected, 481 * 2), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, MusepackReferences,
                         ::testing::Values(STReference{"sv7/silence-then-tone-partial", 15 * 1152 + 360},
                                           STReference{"sv7/stereo-sine-partial-last-frame", 19 * 1152 + 162},
                                           STReference{"sv8/stereo-sine-two-packets", 88200}),
                         [](const ::testing::TestParamInfo<STReference>& info) {
                           std::string name = info.param.Folder;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

double Rms(const std::vector<int16_t>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i)
    sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

TEST_F(MusepackConversion, NoiseSubstitutionMatchesTheReferenceInLevel) {
  // Substituted noise comes from each decoder's own generator: the level is the stream's,
  // the samples are not (mpcdec, over the same library, gives the same samples). Both
  // stream versions carry the same coefficients.
  for (const char* folder : {"sv7/cns-pns", "sv8/cns-pns"}) {
    const std::string source = Fixture(std::string(folder) + "/input.mpc");
    const std::vector<int16_t> ours = Convert(source);
    const std::vector<int16_t> expected = Samples16(ReadBytes(Fixture(std::string(folder) + "/expected.pcm")));
    ASSERT_EQ(ours.size(), 22050u * 2) << folder;
    const double mine = Rms(ours, 0, ours.size());
    const double theirs = Rms(expected, 481 * 2, ours.size());
    EXPECT_GT(mine, 500.0) << folder;
    EXPECT_NEAR(mine / theirs, 1.0, 0.2) << folder;
    ASSERT_TRUE(Shell("mpcdec " + source + " " + F("ref.wav")));
    EXPECT_LE(MaxDifference(ours, Samples16(SplitWav(F("ref.wav")).Data)), 1) << folder;
  }
}

struct STBroken {
  const char* Name;
  // Makes the broken file from a good one at good.
  void (*Make)(const std::string& good, const std::string& out);
  // The one error line; null: decoded as far as the file goes, no error.
  const char* ErrorLine;
};

const STBroken kBroken[] = {
    {"RandomBytes",
     [](const std::string&, const std::string& out) {
       Bytes b(20000);
       uint32_t x = 12345;
       for (auto& v : b) {
         x = x * 1103515245u + 12345u;
         v = static_cast<uint8_t>(x >> 24);
       }
       WriteBytes(out, b);
     },
     "Error reading mpc file, is corrupt?  [Open]\r\n"},
    {"HeaderOnly",
     [](const std::string& good, const std::string& out) {
       Bytes b = ReadBytes(good);
       b.resize(3);
       WriteBytes(out, b);
     },
     "Error reading mpc file, is corrupt?  [Open]\r\n"},
    {"Empty", [](const std::string&, const std::string& out) { WriteBytes(out, Bytes()); },
     "Error: The source file '{in}' is empty (0 bytes): it holds no audio.  [KVTransmuter]\r\n"},
};

class MusepackBroken : public MusepackConversion, public ::testing::WithParamInterface<STBroken> {};

TEST_P(MusepackBroken, FailWithOneErrorLineAndNoOutput) {
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 2 pinknoise"));
  ASSERT_TRUE(Shell("mpcenc --silent " + F("src.wav") + " " + F("good.mpc")));
  GetParam().Make(F("good.mpc"), F("bad.mpc"));
  const RunResult run = RunConverter(scratch.Path(), F("bad.mpc"), F("o.wav"));
  EXPECT_EQ(run.Exit, 1);
  std::string expected = GetParam().ErrorLine;
  if (const size_t at = expected.find("{in}"); at != std::string::npos) expected.replace(at, 4, F("bad.mpc"));
  EXPECT_EQ(run.Errors, expected);
  EXPECT_FALSE(Exists(F("o.wav")));
}

INSTANTIATE_TEST_SUITE_P(Inputs, MusepackBroken, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<STBroken>& info) { return std::string(info.param.Name); });

TEST_F(MusepackConversion, TruncatedFileEndsWithTheDecodingError) {
  // The stream states more frames than the file holds: the library fails where the data
  // ends, and the conversion with it.
  ASSERT_TRUE(Shell("sox -R -n -r 44100 -c 2 -b 16 " + F("src.wav") + " synth 4 pinknoise"));
  ASSERT_TRUE(Shell("mpcenc --silent " + F("src.wav") + " " + F("good.mpc")));
  Bytes b = ReadBytes(F("good.mpc"));
  b.resize(b.size() / 2);
  WriteBytes(F("cut.mpc"), b);
  const RunResult run = RunConverter(scratch.Path(), F("cut.mpc"), F("o.wav"));
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Errors, "Error decoding mpc stream, file is corrupted?\r\n");
  EXPECT_FALSE(Exists(F("o.wav")));
}

struct STSample {
  const char* File;
  const char* ErrorLine;  // null: decodes as mpcdec does
};

class MusepackSamples : public MusepackConversion, public ::testing::WithParamInterface<STSample> {};

TEST_P(MusepackSamples, DecodeAsMpcdecDoesOrFailWithOneLine) {
  const std::string source = Fixture(GetParam().File);
  ASSERT_TRUE(Exists(source));
  if (GetParam().ErrorLine == nullptr) {
    ASSERT_TRUE(Shell("mpcdec " + source + " " + F("ref.wav")));
    const std::vector<int16_t> ours = Convert(source);
    const std::vector<int16_t> expected = Samples16(SplitWav(F("ref.wav")).Data);
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_LE(MaxDifference(ours, expected), 1);
    return;
  }
  const RunResult run = RunConverter(scratch.Path(), source, F("o.wav"));
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Errors, GetParam().ErrorLine);
  EXPECT_FALSE(Exists(F("o.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, MusepackSamples,
    ::testing::Values(STSample{"click.mpc", nullptr}, STSample{"mpc_sv7.mpc", nullptr},
                      STSample{"mpc_sv8.mpc", nullptr},
                      STSample{"headers/sv5_header.mpc", "Error reading mpc file, is corrupt?  [Open]\r\n"},
                      STSample{"malformed/zerodiv.mpc", "Error reading mpc file, is corrupt?  [Open]\r\n"},
                      STSample{"malformed/infloop.mpc", "Error reading mpc file, is corrupt?  [Open]\r\n"},
                      STSample{"malformed/segfault.mpc", "Error reading mpc file, is corrupt?  [Open]\r\n"}),
    [](const ::testing::TestParamInfo<STSample>& info) {
      std::string name = info.param.File;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
          c = '_';
      return name;
    });

}  // namespace
