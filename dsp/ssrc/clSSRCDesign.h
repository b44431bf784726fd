#pragma once

// The geometry of one sample-rate conversion: which of the two stages runs first, their
// rates, filter lengths, polyphase layout, FFT size and the converter's delay. It is worked
// out from the two rates alone, before any table is built, so callers can also ask whether
// a pair of rates is supported at all.
//
// Going up, a polyphase interpolator lifts the source to K x the target rate and a long
// FFT low-pass at that rate is decimated by K. Going down, the source is zero-stuffed by K
// into the FFT low-pass and a polyphase stage moves from K x the source rate to the target.
struct clSSRCDesign {
  int sourceRate = 0;
  int targetRate = 0;
  bool up = false;
  int gcd = 0;
  int oversampling = 0;      // K: 1, 2 or 3

  // Polyphase stage. Its filter runs at polyRate, the common multiple of its input and
  // output rates; each output picks one of polyPhases rows of polyTaps coefficients.
  int polyInputRate = 0;     // the source rate going up, K x the source rate going down
  int polyOutputRate = 0;    // K x the target rate going up, the target rate going down
  int polyRate = 0;
  int polyLength = 0;        // taps of the prototype filter (odd; 1 for a plain decimator)
  int polyPhases = 0;
  int polyTaps = 0;
  int polyStep = 0;          // prototype-rate units between two consecutive outputs
  int orderSize = 0;         // entries of the phase-order and step tables
  double polyCutoff = 0.0;   // Hz; 0 for a plain decimator
  double polyTransition = 0.0;

  // FFT stage.
  int fftRate = 0;           // K x the target rate going up, K x the source rate going down
  int fftLength = 0;         // taps (m x 16384 - 1)
  int fftSize = 0;           // N: twice the power of two that holds the filter
  double fftCutoff = 0.0;    // Hz
  double fftTransition = 0.0;
  double fftGain = 0.0;      // K going down (restores the level lost to zero-stuffing), else 1

  int delay = 0;             // D: output frames the two filters delay the signal by

  // Largest FFT size, prototype length and phase table accepted. They cover FFT-stage
  // rates up to about 18 MHz; beyond that a converter would need gigabytes of tables, and
  // such rates only come from damaged or hostile headers.
  static constexpr long long kMaxTableSize = 1LL << 22;

  // Fills design for source rate fs and target rate ft (fs != ft). False when the reduced
  // ratio admits no oversampling factor of 1, 2 or 3, when an intermediate rate does not
  // fit a positive 32-bit integer, when a rate is not positive, or when a table would
  // exceed the limits above.
  static bool Compute(long long fs, long long ft, clSSRCDesign& design);
};
