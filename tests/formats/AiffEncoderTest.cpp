// The "AIFF" encoder module: the file it writes for PCM and float, its options, the pad
// byte behind odd sample data, its refusals and its size estimate.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/AiffTestSupport.h"
#include "formats/EncoderRun.h"
#include "formats/aiff/clEncoder_AIFF.h"
#include "fixtures/ScratchFolder.h"

using namespace aifftest;

namespace {

using Encoding = EncoderRun<clEncoder_AIFF>;

// The encodings are locals of the test bodies, so they are destroyed before the capture and the
// folder they were given.
class AiffEncoder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch.Valid()); }
  ScratchFolder scratch;
  ReportCapture capture;
};

}  // namespace

TEST_F(AiffEncoder, WritesSixteenBitStereoInTheLayoutOfTheFormat) {
  const std::string out = scratch.File("out.aif");
  // The format's arguments are the WAVE format tag (1 for PCM, 3 for float), channels, rate and
  // bits per sample.
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"", capture);
  ASSERT_TRUE(e.started) << capture.Errors();
  // Little-endian blocks, one frame of the second block left for the last.
  ASSERT_TRUE(e.Block({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, false));
  // The flag marks the last block. The two blocks hold 8 + 4 bytes, which at 4 bytes a frame make
  // the 3 frames expected in COMM.
  ASSERT_TRUE(e.Block({0x11, 0x12, 0x13, 0x14}, true));
  ASSERT_TRUE(e.End());
  AiffBytes expected;
  // The 46 bytes are "AIFF" (4), the COMM chunk (8 + 18) and the SSND header with its offset and
  // block size (8 + 8); 12 bytes of samples follow.
  expected.Tag("FORM").U32(46 + 12).Tag("AIFF").Tag("COMM").U32(18).U16(2).U32(3).U16(16);
  // The rate as an 80-bit extended float: exponent 0x400E less the bias 0x3FFF is 15, and the
  // mantissa begins with 0xAC44, which is 44100.
  expected.Raw({0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  expected.Ssnd({0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x12, 0x11, 0x14, 0x13});
  EXPECT_EQ(ReadFileBytes(out), expected.bytes);
  EXPECT_EQ(capture.Errors(), "");
}

TEST_F(AiffEncoder, OptionsChangeRateDepthAndChannels) {
  const std::string out = scratch.File("opt.aif");
  Encoding e(out, PlainFormat(1, 2, 44100, 16), L"-freq=48000 -bits=24 -channels=", capture);
  ASSERT_TRUE(e.started) << capture.Errors();
  // A tenth of a second: 17640 bytes, or 4410 frames, which become about 4800 at 48000 Hz.
  ASSERT_TRUE(e.Block(Bytes(44100 * 4 / 10, 0), true));
  ASSERT_TRUE(e.End());
  const Bytes file = ReadFileBytes(out);
  ASSERT_GE(file.size(), 54u);
  // The channel count is the upper half of the four bytes at 20; the lower half already belongs to
  // the frame count at 22.
  EXPECT_EQ(ReadBe32(file, 20) >> 16, 2u);  // channels kept: the option is empty
  EXPECT_EQ(file[26] << 8 | file[27], 24);
  EXPECT_EQ(Bytes(file.begin() + 28, file.begin() + 38), (Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
  const uint32_t frames = ReadBe32(file, 22);
  // Resampling may end a frame or two off, so the size checks below use the count read from the
  // file.
  EXPECT_NEAR(frames, 4800u, 2u);
  // A frame is 2 channels of 3 bytes; the 8 are SSND's offset and block size fields.
  EXPECT_EQ(ReadBe32(file, 42), frames * 6 + 8);
  EXPECT_EQ(file.size(), 54 + frames * 6u);
}

TEST_F(AiffEncoder, OddSampleDataGetsAPadByteAndEightBitsAreSigned) {
  const std::string out = scratch.File("odd.aif");
  Encoding e(out, PlainFormat(1, 1, 8000, 8), L"", capture);
  ASSERT_TRUE(e.started);
  // WAVE's 8-bit samples are unsigned around 0x80 and AIFF's are signed, so silence 0x80 becomes
  // 0x00, 0xFF becomes 0x7F and 0x00 becomes 0x80.
  ASSERT_TRUE(e.Block({0x80, 0xFF, 0x00}, true));
  ASSERT_TRUE(e.End());
  const Bytes file = ReadFileBytes(out);
  ASSERT_EQ(file.size(), 54u + 3 + 1);
  EXPECT_EQ(ReadBe32(file, 42), 11u);  // the SSND size stays odd
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{0x00, 0x7F, 0x80, 0x00}));
  // Unlike the SSND size, the FORM size counts the pad byte: 58 - 8 = 50.
  EXPECT_EQ(ReadBe32(file, 4), file.size() - 8);
}

TEST_F(AiffEncoder, FloatBecomesAIFCWithFl32) {
  const std::string out = scratch.File("float.aif");
  Encoding e(out, PlainFormat(3, 1, 48000, 32), L"", capture);
  ASSERT_TRUE(e.started);
  ASSERT_TRUE(e.Block({0x00, 0x00, 0x80, 0x3F}, true));  // 1.0
  ASSERT_TRUE(e.End());
  const Bytes file = ReadFileBytes(out);
  ASSERT_EQ(file.size(), 12u + 52 + 16 + 4);
  EXPECT_EQ(FourCC(file, 8), "AIFC");
  // COMM comes first, with its data at 20; the compression type follows the 18 bytes that plain
  // AIFF has too.
  EXPECT_EQ(FourCC(file, 38), "fl32");
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0x3F, 0x80, 0x00, 0x00}));
}

TEST_F(AiffEncoder, RefusalsLeaveNoFileBehind) {
  struct Case {
    const char* Name;
    std::string Out;
    const wchar_t* Settings;
    const char* Error;
  } cases[] = {
      {"memory output", "[memory]", L"", "Error unable to encode."},
      {"seven bits", scratch.File("seven.aif"), L"-bits=7", "Error unsupported bits per sample '7'"},
      {"no folder", scratch.File("none/x.aif"), L"", "Error failed to create output file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A report for each case, so that an earlier case's message cannot satisfy a later check.
    ReportCapture report;
    Encoding e(c.Out, PlainFormat(1, 2, 44100, 16), c.Settings, report);
    EXPECT_FALSE(e.started);
    EXPECT_NE(report.Errors().find(c.Error), std::string::npos) << report.Errors();
    // Blocks and the end still arrive after a failed start; they must neither succeed nor create
    // the file.
    EXPECT_FALSE(e.Block({1, 2, 3, 4}, true));
    e.End();
    EXPECT_FALSE(std::filesystem::exists(c.Out));
  }
}

TEST_F(AiffEncoder, AnswersItsExtensionAndEstimates) {
  clEncoder_AIFF encoder(capture.Report());
  STModuleValue extension{};
  ASSERT_EQ(encoder.Get(L"Extension", &extension), 1);
  EXPECT_EQ(Narrow(extension.Text1), ".aif");
  tWAVEFORMATEXTENSIBLE source = PlainFormat(1, 2, 44100, 16);
  STModuleValue estimate{};
  estimate.InValue = 60000;
  estimate.Text1 = L"";
  estimate.Data = &source;
  ASSERT_EQ(encoder.Get(L"GetEstimatedFileSize", &estimate), 1);
  // 60000 ms at 44100 * 4 bytes a second; headers are not counted. With 24 bits and one channel it
  // is 44100 * 3 * 60 = 7938000.
  EXPECT_EQ(estimate.OutValue, 10584000);
  estimate.Text1 = L"-bits=24 -channels=1";
  ASSERT_EQ(encoder.Get(L"GetEstimatedFileSize", &estimate), 1);
  EXPECT_EQ(estimate.OutValue, 7938000);
  STModuleValue other{};
  // Names the encoder does not handle are answered with 0.
  EXPECT_EQ(encoder.Get(L"Options", &other), 0);
  EXPECT_EQ(encoder.Set(L"Anything", &other), 0);
}
