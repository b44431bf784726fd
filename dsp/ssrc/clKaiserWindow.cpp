#include "dsp/ssrc/clKaiserWindow.h"

#include <cmath>

clKaiserWindow::clKaiserWindow()
{
  mFactorials[0] = 1.0;
  for (int m = 1; m < 16; ++m)
    mFactorials[m] = mFactorials[m - 1] * m;
  mI0Alpha = I0(kAlpha);
}

double clKaiserWindow::I0(double x) const
{
  double sum = 1.0;
  const double half = x / 2.0;
  double power = 1.0;
  for (int m = 1; m <= 15; ++m) {
    power *= half;
    const double term = power / mFactorials[m];
    sum += term * term;
  }
  return sum;
}

double clKaiserWindow::Weight(int k, int length) const
{
  if (length <= 1)
    return 1.0;
  const double span = static_cast<double>(length) - 1.0;
  const double kk = static_cast<double>(k);
  double r = 1.0 - 4.0 * kk * kk / (span * span);
  // Rounding can push the outermost taps a hair below zero.
  if (r < 0.0)
    r = 0.0;
  return I0(kAlpha * std::sqrt(r)) / mI0Alpha;
}

double clKaiserWindow::Sinc(double x)
{
  return x == 0.0 ? 1.0 : std::sin(x) / x;
}

double clKaiserWindow::ExactI0(double x)
{
  const double half = x / 2.0;
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200; ++k) {
    term *= (half / k) * (half / k);
    sum += term;
    if (term < sum * 1e-17)
      break;
  }
  return sum;
}

double clKaiserWindow::Beta(double attenuationDb)
{
  if (attenuationDb > 50.0)
    return 0.1102 * (attenuationDb - 8.7);
  if (attenuationDb > 21.0)
    return 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
  return 0.0;
}
