#include "dsp/clTruePeak.h"

#include <algorithm>
#include <cmath>

// ITU-R BS.1770-4, Annex 2: the four phases of the 48-tap interpolation filter for 4x
// oversampling. Its pass band is flat within 0.1 dB up to 0.4 of the sample rate.
const double clTruePeak::kCoefficients[kPhases][kTaps] = {
    {0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875, 0.1373291015625,
     0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250, 0.0148925781250, -0.0083007812500},
    {-0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500, 0.4650878906250,
     0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625, 0.0330810546875, -0.0189208984375},
    {-0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125, 0.7797851562500,
     0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000, 0.0292968750000, -0.0291748046875},
    {-0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750, 0.9721679687500,
     0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125, 0.0109863281250, 0.0017089843750},
};

void clTruePeak::Init(uint32_t channels) {
  channelCount = channels;
  next = 0;
  history.assign(static_cast<size_t>(channels) * 2 * kTaps, 0.0);
  position.assign(channels, 0);
  peak = 0.0;
}

void clTruePeak::Add(double sample) {
  if (channelCount == 0)
    return;
  // A value that is not a number has no peak; it would also stay in the history.
  if (!std::isfinite(sample))
    sample = 0.0;
  peak = std::max(peak, std::fabs(sample));
  const uint32_t c = next;
  next = next + 1 == channelCount ? 0 : next + 1;
  double* h = history.data() + static_cast<size_t>(c) * 2 * kTaps;
  // The newest sample goes first in the run [at, at + kTaps): tap 0 meets it.
  uint32_t& at = position[c];
  at = at == 0 ? kTaps - 1 : at - 1;
  h[at] = sample;
  h[at + kTaps] = sample;
  const double* run = h + at;
  for (int p = 0; p < kPhases; ++p) {
    const double* k = kCoefficients[p];
    double y = 0.0;
    for (int t = 0; t < kTaps; ++t)
      y += k[t] * run[t];
    peak = std::max(peak, std::fabs(y));
  }
}

void clTruePeak::Flush() {
  // One filter length of silence moves the last samples past every tap.
  for (uint32_t i = 0; i < static_cast<uint32_t>(kTaps) * channelCount; ++i)
    Add(0.0);
  next = 0;
}
