#include <gtest/gtest.h>

#include "CLIEncoderTestSupport.h"
#include "encoders/clEncoder_AppleAAC.h"
#include "encoders/clEncoder_FDKAAC.h"
#include "engine/pcm/clWaveFormat.h"

namespace {

XStr Empty() {
  return XStr(L"/nonexistent-module-folder");
}

TEST(FDKAAC, ModeIsHeldToTheProfile) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {{L"-p 29 -m 5", L"-p 29 -m 2"},
               {L"-p 5 -m 5", L"-p 5 -m 4"},
               {L"-p 2 -m 5", L"-p 2 -m 5"},
               {L"-m 9 -o x", L"-m 5 -o x"},
               {L"-p 29 -m", L"-p 29 -m"},
               {L"-p  29 -m 5", L"-p  29 -m 5"}};  // the empty word is -p's value: profile 0
  clEncoder_FDKAAC encoder(STNStdReport::Silent(), Empty());
  for (const Case& c : cases) {
    clWaveFormat target(2, 44100, 16);
    XStr line(c.in);
    encoder.AdjustCommandLine(target, line);
    EXPECT_EQ(line, XStr(c.out)) << XStr(c.in).GetUTF8();
  }
}

TEST(FDKAAC, EstimatedRates) {
  struct Case {
    int64_t profile, mode, channels;
    int32_t kbps;
  } cases[] = {{2, 0, 2, 0},    {2, 1, 2, 115}, {2, 5, 2, 240}, {2, 6, 2, 0},   {5, 1, 2, 50},
               {5, 4, 2, 100},  {5, 5, 2, 0},   {29, 2, 2, 46}, {29, 3, 2, 0},  {2, 1, 1, 76},
               {2, 3, 6, 405},  {29, 1, 1, 24}};
  for (const Case& c : cases)
    EXPECT_EQ(clEncoder_FDKAAC::EstimateKbps(c.profile, c.mode, c.channels), c.kbps)
        << c.profile << " " << c.mode << " " << c.channels;
}

int64_t Estimate(clEncoder_CLI& encoder, const wchar_t* settings, uint16_t channels, int* result) {
  const clWaveFormat format(channels, 44100, 16);
  STModuleValue value{};
  value.Text1 = settings;
  value.InValue = 60000;
  value.Data = const_cast<tWAVEFORMATEX*>(format.Get());
  *result = encoder.Get(L"GetEstimatedFileSize", &value);
  return value.OutValue;
}

TEST(FDKAAC, SizeEstimate) {
  clEncoder_FDKAAC encoder(STNStdReport::Silent(), Empty());
  int result = 0;
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-b 128000 -o [outfile]\"", 2, &result), 960000);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-p 5 -m 9\"", 2, &result), 60 * 100000 / 8);
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-m 1\"", 1, &result), 60 * 76000 / 8);
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-p 2 -o x\"", 2, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Estimate(encoder, L"", 2, &result), 0);
  EXPECT_EQ(result, 0);
}

TEST(AppleAAC, TargetAndBitRateLimits) {
  struct Case {
    const wchar_t* in;
    uint16_t channels;
    uint32_t rate;
    const wchar_t* out;
    uint16_t outChannels;
    uint32_t outRate;
  } cases[] = {
      {L"-d aacp -b 128000", 2, 44100, L"-d aacp -b 48000", 2, 44100},
      {L"-d aac -b 200000", 2, 22050, L"-d aac -b 200000", 2, 44100},
      {L"-d aac -b 100000", 2, 22050, L"-d aac -b 100000", 2, 22050},
      {L"-d aac -b 100000", 1, 22050, L"-d aac -b 100000", 1, 44100},
      {L"-d aach -b 128000", 2, 44100, L"-d aach -b 64000", 2, 44100},
      {L"-b 400000", 2, 48000, L"-b 320000", 2, 48000},
      {L"-b 400000", 1, 11025, L"-b 64000", 1, 11025},
      {L"-d aac", 8, 192000, L"-d aac", 6, 96000},
      {L"-d aac -b 128000", 2, 4000, L"-d aac -b 128000", 2, 8000},
  };
  clEncoder_AppleAAC encoder(STNStdReport::Silent(), Empty());
  for (const Case& c : cases) {
    clWaveFormat target(c.channels, c.rate, 16);
    XStr line(c.in);
    encoder.AdjustCommandLine(target, line);
    EXPECT_EQ(line, XStr(c.out)) << XStr(c.in).GetUTF8() << " " << c.rate;
    EXPECT_EQ(target.GetChannels(), c.outChannels) << XStr(c.in).GetUTF8();
    EXPECT_EQ(target.GetSampleRate(), c.outRate) << XStr(c.in).GetUTF8() << " " << c.rate;
  }
}

TEST(AppleAAC, EstimatedRates) {
  struct Case {
    int64_t quality;
    int mode;
    int32_t kbps;
  } cases[] = {{0, 0, 30},   {-5, 1, 20},  {128, 2, 12}, {127, 0, 320}, {15, 0, 55},
               {23, 0, 63},  {64, 0, 130}, {100, 1, 166}, {127, 2, 120}, {7, 2, 14}};
  for (const Case& c : cases)
    EXPECT_EQ(clEncoder_AppleAAC::EstimateKbps(c.quality, c.mode), c.kbps) << c.quality << " " << c.mode;
}

TEST(AppleAAC, SizeEstimate) {
  clEncoder_AppleAAC encoder(STNStdReport::Silent(), Empty());
  int result = 0;
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-d aac -b 256000\"", 2, &result), 60 * 32000);
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-d aac -s 3 -u vbrq 127\"", 2, &result), 60 * 320000 / 8);
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-d aach -u vbrq 79\"", 1, &result), 60 * 64000 / 8);
  EXPECT_EQ(Estimate(encoder, L"-cli_cmd=\"-d aac -q 2\"", 2, &result), 0);
  EXPECT_EQ(result, 0);
}

}  // namespace
