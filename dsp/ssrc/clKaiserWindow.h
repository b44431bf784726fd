#pragma once

// The Kaiser window and the windowed-sinc arithmetic behind the sample-rate converter's
// low-pass filters. Every filter of the converter is designed for one attenuation figure;
// the window's shape parameter and the filter-length factor both follow from it.
class clKaiserWindow {
public:
  // Stop-band attenuation, in decibels, that every filter of the converter is designed for.
  static constexpr double kAttenuationDb = 170.0;
  // Kaiser's length estimate: taps = factor x (sample rate / transition width).
  static constexpr double kLengthFactor = (kAttenuationDb - 7.95) / 14.36;
  // Kaiser's shape parameter for attenuations above 50 dB.
  static constexpr double kAlpha = 0.1102 * (kAttenuationDb - 8.7);

  clKaiserWindow();

  // Modified Bessel function of the first kind, order 0, as the power series cut off after
  // exactly 15 terms: the filters are defined by this truncated series, not by the exact
  // function, so that every build computes the same coefficients.
  double I0(double x) const;

  // Weight of tap k (-(length-1)/2 <= k <= (length-1)/2) of an odd-length window.
  double Weight(int k, int length) const;

  // sin(x) / x, 1 at 0.
  static double Sinc(double x);

  // For filters designed for another attenuation than the converter's: the function
  // itself (the series summed until its terms no longer change the result), and Kaiser's
  // shape parameter for a stop-band attenuation in decibels.
  static double ExactI0(double x);
  static double Beta(double attenuationDb);

private:
  double mFactorials[16];
  double mI0Alpha;
};
