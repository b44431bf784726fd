/*
 * Derives the rates, filter lengths, table layout and cut-offs of a conversion from its two rates.
 * Compute has an upward and a downward branch that return separately. Both reduce the ratio by its
 * gcd, pick K from one side of it, size the two filters from their transition bands, and check
 * rates and table sizes in 64 bits before narrowing them to int. A failure can leave some fields
 * filled in, so the design is usable only when Compute returns true.
 */
#include "dsp/ssrc/clSSRCDesign.h"

#include "dsp/ssrc/clKaiserWindow.h"

#include <cstdint>
#include <numeric>

namespace {

constexpr long long kInt32Max = INT32_MAX;

// Every FFT-stage filter keeps its transition band under this width.
constexpr double kMaxFFTTransitionHz = 100.0;
constexpr long long kFFTLengthUnit = 16384;

bool FitsInt32(long long v)
{
  return v > 0 && v <= kInt32Max;
}

// K from the reduced ratio r: 1 when the rates are whole multiples, else 2 or 3 so that
// the FFT stage can run at a rate from which the polyphase stage steps evenly.
int OversamplingFor(long long r)
{
  if (r == 1)
    return 1;
  // Two is tried before three, so r = 6 gives K = 2 and the lower stage rate. r = 147 gives 3,
  // while r = 5 falls through to 0 and Compute rejects the pair.
  if (r % 2 == 0)
    return 2;
  if (r % 3 == 0)
    return 3;
  return 0;
}

// Length m x 16384 - 1 for the first m of 1, 2, 4, ... that keeps the transition band
// under 100 Hz at the stage rate; 0 when that exceeds the table limit.
long long FFTFilterLength(long long rate)
{
  for (long long m = 1;; m *= 2) {
    const long long length = m * kFFTLengthUnit - 1;
    // 2 x (length + 1) is the FFT size FFTSizeFor gives for this length: m = 128 just meets the
    // limit of 4194304, and m = 256 ends the search.
    if (2 * (length + 1) > clSSRCDesign::kMaxTableSize)
      return 0;
    if (static_cast<double>(rate) * clKaiserWindow::kLengthFactor /
            static_cast<double>(length - 1) < kMaxFFTTransitionHz)
      return length;
  }
}

long long FFTSizeFor(long long length)
{
  long long pow2 = 1;
  while (pow2 < length)
    pow2 *= 2;
  return 2 * pow2;
}

long long OddLength(double taps)
{
  long long length = static_cast<long long>(taps);
  if (length % 2 == 0)
    ++length;
  return length;
}

} // namespace

bool clSSRCDesign::Compute(long long fs, long long ft, clSSRCDesign& d)
{
  d = clSSRCDesign();
  if (!FitsInt32(fs) || !FitsInt32(ft) || fs == ft)
    return false;
  const double Q = clKaiserWindow::kLengthFactor;
  const long long g = std::gcd(fs, ft);
  d.sourceRate = static_cast<int>(fs);
  d.targetRate = static_cast<int>(ft);
  d.gcd = static_cast<int>(g);
  d.up = fs < ft;

  if (d.up) {
    // Dividing before multiplying keeps the product of two 31-bit values within 64 bits. For 44100
    // to 48000, g = 300 and fi = 147 x 48000 = 7056000, the least common multiple of the rates; r
    // = 147 gives K = 3.
    const long long fi = fs / g * ft;
    if (!FitsInt32(fi))
      return false;
    const int k = OversamplingFor(fi / ft);
    if (k == 0)
      return false;
    const long long fo = k * ft;
    if (!FitsInt32(fo))
      return false;

    // This filter may fall off from the source's Nyquist frequency to that of the K x target rate,
    // 72000 - 22050 = 49950 Hz in the example. The wide band keeps it short; the FFT filter makes
    // the steep cut at fs / 2.
    const long long df1 = (k * ft) / 2 - fs / 2;
    const long long l1 = OddLength(static_cast<double>(fi) / static_cast<double>(df1) * Q + 1);
    const long long p = fi / fs;
    // Rounded up past the quotient, so p x t exceeds l1 and every tap has a place in the table.
    const long long t = l1 / p + 1;
    const long long l2 = FFTFilterLength(fo);
    if (l2 == 0 || l1 > kMaxTableSize || k * p > kMaxTableSize || p * t > kMaxTableSize)
      return false;

    d.oversampling = k;
    d.polyInputRate = d.sourceRate;
    d.polyOutputRate = static_cast<int>(fo);
    d.polyRate = static_cast<int>(fi);
    d.polyLength = static_cast<int>(l1);
    d.polyPhases = static_cast<int>(p);
    d.polyTaps = static_cast<int>(t);
    // Exact, because K divides fs / g: 147 / 3 = 49 units per output, across p = 160 phases.
    d.polyStep = static_cast<int>(fi / (ft * k));
    d.orderSize = static_cast<int>(k * p);
    d.polyTransition = static_cast<double>(df1);
    d.polyCutoff = static_cast<double>(df1) * 0.5 + static_cast<double>(fs / 2);

    d.fftRate = static_cast<int>(fo);
    d.fftLength = static_cast<int>(l2);
    d.fftSize = static_cast<int>(FFTSizeFor(l2));
    d.fftCutoff = static_cast<double>(fs / 2);
    d.fftTransition = static_cast<double>(fo) * Q / static_cast<double>(l2 - 1);
    d.fftGain = 1.0;
    d.delay = static_cast<int>(static_cast<double>(l2) * 0.5 /
                               (static_cast<double>(fo) / static_cast<double>(ft)));
    return true;
  }

  // Going down, K has to divide the target's side of the ratio: 48000 to 44100 gives ft / g = 147,
  // K = 3, fi = 144000 and fo = 7056000.
  const int k = OversamplingFor(ft / g);
  if (k == 0)
    return false;
  const long long fi = k * fs;
  const long long fo = fs / g * ft;
  if (!FitsInt32(fi) || !FitsInt32(fo))
    return false;

  const long long l1 = FFTFilterLength(fi);
  if (l1 == 0)
    return false;
  const double df1 = static_cast<double>(fi) * Q / static_cast<double>(l1 - 1);

  d.oversampling = k;
  d.fftRate = static_cast<int>(fi);
  d.fftLength = static_cast<int>(l1);
  d.fftSize = static_cast<int>(FFTSizeFor(l1));
  d.fftTransition = df1;
  // The centre sits half a transition below ft / 2, so the band ends at the target's Nyquist
  // frequency.
  d.fftCutoff = (static_cast<double>(ft) - df1) / 2.0;
  d.fftGain = static_cast<double>(fi) / static_cast<double>(fs);

  d.polyInputRate = static_cast<int>(fi);
  d.polyOutputRate = d.targetRate;
  d.polyRate = static_cast<int>(fo);
  d.polyStep = static_cast<int>(fo / ft);
  if (k == 1) {
    // A whole-number ratio: the FFT stage already runs at the source rate, and keeping
    // every (fs / ft)-th sample is all that is left.
    d.polyLength = 1;
    d.polyPhases = 1;
    d.polyTaps = 1;
    d.orderSize = 1;
  } else {
    const long long df2 = fi / 2 - fs / 2;
    const long long l2 = OddLength(static_cast<double>(fo) / static_cast<double>(df2) * Q + 1);
    // Equal to ft / g / K without remainder: 147 / 3 = 49 phases in the example, with a polyStep
    // of 160.
    const long long p2 = fo / fi;
    const long long t2 = l2 / p2 + 1;
    if (l2 > kMaxTableSize || p2 > kMaxTableSize || p2 * t2 > kMaxTableSize)
      return false;
    d.polyLength = static_cast<int>(l2);
    d.polyPhases = static_cast<int>(p2);
    d.polyTaps = static_cast<int>(t2);
    d.orderSize = static_cast<int>(p2);
    d.polyTransition = static_cast<double>(df2);
    d.polyCutoff = static_cast<double>(df2) * 0.5 + static_cast<double>(fs / 2);
  }
  // Half of each filter's length, converted from that filter's own rate to target frames.
  d.delay = static_cast<int>(
      static_cast<double>(l1) * 0.5 / (static_cast<double>(fi) / static_cast<double>(ft)) +
      static_cast<double>(d.polyLength) * 0.5 /
          (static_cast<double>(fo) / static_cast<double>(ft)));
  return true;
}
