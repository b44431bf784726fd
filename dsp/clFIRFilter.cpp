#include "dsp/clFIRFilter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/ssrc/clKaiserWindow.h"

int clFIRFilter::Design(int n, double sampleRate, double cutoffHz) {
  taps = n;
  rate = sampleRate;
  cutoff = cutoffHz;
  omega = M_PI * cutoffHz / (0.5 * sampleRate);
  errorCode = Ok;
  coefficients.clear();
  history.clear();
  position = 0;
  if (!(sampleRate > 0.0)) {
    errorCode = InvalidRate;
    return errorCode;
  }
  if (!(cutoffHz > 0.0) || cutoffHz >= 0.5 * sampleRate) {
    errorCode = InvalidCutoff;
    return errorCode;
  }
  if (n < 1 || n > kMaxTaps) {
    errorCode = InvalidTaps;
    return errorCode;
  }
  try {
    coefficients.assign(static_cast<size_t>(n), 0.0);
    history.assign(2 * static_cast<size_t>(n), 0.0);
  } catch (const std::bad_alloc&) {
    errorCode = NoMemory;
    return errorCode;
  }

  const double m = (n - 1) / 2.0;
  const double beta = clKaiserWindow::Beta(kAttenuationDB);
  const double i0Beta = clKaiserWindow::ExactI0(beta);
  for (int i = 0; i < n; ++i) {
    const double d = i - m;
    const double ideal = d != 0.0 ? std::sin(omega * d) / (M_PI * d) : omega / M_PI;
    // Kaiser window over the taps' span; a single tap keeps its weight.
    const double r = m > 0.0 ? d / m : 0.0;
    const double w = clKaiserWindow::ExactI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
    coefficients[static_cast<size_t>(i)] = ideal * w;
  }
  return errorCode;
}

double clFIRFilter::Process(double x) {
  if (errorCode != Ok || taps <= 0)
    return 0.0;
  // Newest sample at position (and its twin at position + taps); the window
  // [position, position + taps) then runs from newest to oldest.
  position = position == 0 ? taps - 1 : position - 1;
  history[static_cast<size_t>(position)] = x;
  history[static_cast<size_t>(position + taps)] = x;
  const double* h = history.data() + position;
  const double* c = coefficients.data();
  // Four partial sums let the compiler keep several multiply-adds in flight.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int k = 0;
  for (; k + 4 <= taps; k += 4) {
    s0 += c[k] * h[k];
    s1 += c[k + 1] * h[k + 1];
    s2 += c[k + 2] * h[k + 2];
    s3 += c[k + 3] * h[k + 3];
  }
  for (; k < taps; ++k)
    s0 += c[k] * h[k];
  return (s0 + s1) + (s2 + s3);
}
