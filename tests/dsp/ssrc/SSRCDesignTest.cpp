/*
 * Pins the filter designs that clSSRCDesign::Compute derives from a source and a target rate,
 * without converting any audio. One parameterized test compares a design field by field with
 * stored rows. The plain tests cover the step and gain that the rows leave out, a sweep of common
 * rates, and pairs that must be refused.
 */
#include "dsp/ssrc/clSSRCDesign.h"

#include <gtest/gtest.h>

namespace {

struct TellingValues {
  int fs, ft;
  bool up;
  int gcd, k;
  // In each row polyTaps is polyLength / polyPhases rounded up, so 1595 / 160 gives 10.
  int polyRate, polyLength, polyPhases, polyTaps;
  int fftRate, fftLength, fftSize;
  int delay;
};

class SSRCDesignTable : public ::testing::TestWithParam<TellingValues> {};

TEST_P(SSRCDesignTable, MatchesTellingValues)
{
  const TellingValues& v = GetParam();
  clSSRCDesign d;
  // A refused pair ends the test here, before the fields of d are compared.
  ASSERT_TRUE(clSSRCDesign::Compute(v.fs, v.ft, d));
  EXPECT_EQ(d.up, v.up);
  EXPECT_EQ(d.gcd, v.gcd);
  EXPECT_EQ(d.oversampling, v.k);
  EXPECT_EQ(d.polyRate, v.polyRate);
  EXPECT_EQ(d.polyLength, v.polyLength);
  EXPECT_EQ(d.polyPhases, v.polyPhases);
  EXPECT_EQ(d.polyTaps, v.polyTaps);
  EXPECT_EQ(d.fftRate, v.fftRate);
  EXPECT_EQ(d.fftLength, v.fftLength);
  EXPECT_EQ(d.fftSize, v.fftSize);
  EXPECT_EQ(d.delay, v.delay);
}

// In the first row 44100 is 300 x 147 and 48000 is 300 x 160, so polyRate is 44100 x 160 = 7056000
// and fftRate is 48000 x 3 = 144000.
INSTANTIATE_TEST_SUITE_P(
    Rates, SSRCDesignTable,
    ::testing::Values(
        TellingValues{44100, 48000, true, 300, 3, 7056000, 1595, 160, 10, 144000, 16383, 32768, 2730},
        TellingValues{48000, 44100, false, 300, 3, 7056000, 1659, 49, 34, 144000, 16383, 32768, 2513},
        TellingValues{96000, 48000, false, 48000, 1, 96000, 1, 1, 1, 96000, 16383, 32768, 4096},
        TellingValues{22050, 44100, true, 22050, 1, 44100, 47, 2, 24, 44100, 16383, 32768, 8191},
        TellingValues{44100, 176400, true, 44100, 1, 176400, 31, 4, 8, 176400, 32767, 65536, 16383},
        TellingValues{192000, 44100, false, 300, 3, 28224000, 1659, 49, 34, 576000, 65535, 131072, 2510}));

TEST(SSRCDesign, DecimatorStepsByTheWholeRatio)
{
  clSSRCDesign d;
  ASSERT_TRUE(clSSRCDesign::Compute(96000, 48000, d));
  EXPECT_EQ(d.polyStep, 2);
  EXPECT_EQ(d.fftGain, 1.0);
  ASSERT_TRUE(clSSRCDesign::Compute(48000, 44100, d));
  EXPECT_EQ(d.fftGain, 3.0);
  // The step is polyRate over the target rate: 7056000 / 44100 = 160.
  EXPECT_EQ(d.polyStep, 160);
}

TEST(SSRCDesign, AcceptsTheCommonRatesBothWaysFrom44100)
{
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 48000, 64000, 88200, 96000,
                   176400, 192000, 352800, 384000}) {
    clSSRCDesign d;
    EXPECT_TRUE(clSSRCDesign::Compute(44100, rate, d)) << "44100 -> " << rate;
    EXPECT_TRUE(clSSRCDesign::Compute(rate, 44100, d)) << rate << " -> 44100";
  }
}

TEST(SSRCDesign, RejectsUnsupportedPairs)
{
  struct Case {
    // 64 bits wide, so that 5000000000 reaches Compute without being truncated first.
    long long fs, ft;
    const char* why;
  };
  // For 88200 to 30000000 the gcd is 600, and 88200 x 50000 = 4410000000 exceeds even an unsigned
  // 32-bit value.
  const Case cases[] = {
      {12000, 352800, "reduced ratio 5 has no oversampling factor"},
      {44100, 44099, "reduced ratio 44099 is odd and not divisible by 3"},
      {88200, 30000000, "the polyphase rate overflows 32 bits"},
      {1411200000, 44100, "the FFT stage would need gigabytes of tables"},
      {0, 44100, "no source rate"},
      {44100, -48000, "negative target"},
      {44100, 44100, "equal rates need no design"},
      {5000000000LL, 44100, "rate beyond 32 bits"},
  };
  for (const Case& c : cases) {
    clSSRCDesign d;
    EXPECT_FALSE(clSSRCDesign::Compute(c.fs, c.ft, d)) << c.why;
  }
}

} // namespace
