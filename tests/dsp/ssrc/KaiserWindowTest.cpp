/*
 * Checks the window's numbers against independent ones: fixed design constants, the standard
 * library's Bessel function and std::sin. Weights are asked for at signed offsets from the centre,
 * so the shape test walks outwards from 0.
 */
#include "dsp/ssrc/clKaiserWindow.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(KaiserWindow, DesignConstantsFollowFromTheAttenuation)
{
  EXPECT_NEAR(clKaiserWindow::kLengthFactor, 11.284818941504179, 1e-13);
  EXPECT_NEAR(clKaiserWindow::kAlpha, 17.77526, 1e-12);
}

TEST(KaiserWindow, SeriesMatchesBesselWhereFifteenTermsSuffice)
{
  const clKaiserWindow w;
  EXPECT_DOUBLE_EQ(w.I0(0.0), 1.0);
  for (double x : {0.5, 1.0, 2.5, 4.0, 6.0})
    EXPECT_NEAR(w.I0(x) / std::cyl_bessel_i(0.0, x), 1.0, 1e-12) << x;
  // At the window's own alpha the series is cut short on purpose; it stays within a few
  // tenths of a percent of the exact function.
  const double exact = std::cyl_bessel_i(0.0, clKaiserWindow::kAlpha);
  // The series has only positive terms, so cutting it short can only lower the sum.
  EXPECT_LT(w.I0(clKaiserWindow::kAlpha), exact);
  EXPECT_GT(w.I0(clKaiserWindow::kAlpha), exact * 0.99);
}

TEST(KaiserWindow, WeightsAreSymmetricWithPeakAtCentre)
{
  const clKaiserWindow w;
  const int length = 1595;
  EXPECT_DOUBLE_EQ(w.Weight(0, length), 1.0);
  // The odd length gives a centre weight: half = 797, offsets -797 to 797.
  const int half = (length - 1) / 2;
  EXPECT_NEAR(w.Weight(half, length), 1.0 / w.I0(clKaiserWindow::kAlpha), 1e-20);
  double previous = 1.0;
  for (int k = 1; k <= half; ++k) {
    EXPECT_DOUBLE_EQ(w.Weight(k, length), w.Weight(-k, length));
    EXPECT_LT(w.Weight(k, length), previous);
    previous = w.Weight(k, length);
  }
  EXPECT_DOUBLE_EQ(w.Weight(0, 1), 1.0);
}

TEST(KaiserWindow, SincIsOneAtZero)
{
  EXPECT_DOUBLE_EQ(clKaiserWindow::Sinc(0.0), 1.0);
  // The argument is in radians; sin of the rounded pi is about 1.2e-16, over pi about 3.9e-17.
  EXPECT_NEAR(clKaiserWindow::Sinc(3.14159265358979323846), 0.0, 1e-16);
  EXPECT_DOUBLE_EQ(clKaiserWindow::Sinc(0.5), std::sin(0.5) / 0.5);
}

} // namespace
