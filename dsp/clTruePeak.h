#pragma once
// clTruePeak: the true peak of an interleaved stream after ITU-R BS.1770-4, Annex 2: every
// channel is oversampled four times by the recommendation's 48-tap interpolation filter
// (four phases of 12 taps) and the largest magnitude of the oversampled signal is kept.
// Between two samples a signal can swing well above both (a quarter-rate sine sampled at
// 45 degrees peaks 3 dB above its samples), so a sample peak is no guard against the
// clipping of a later conversion to a lower rate or a lossy format.
//
// The peak never reads below the sample peak: the samples themselves count too.

#include <cstdint>
#include <vector>

class clTruePeak {
public:
  // Clears the peak and the filter histories for a stream of that many channels.
  void Init(uint32_t channels);
  // The next sample of the interleaved stream; channels follow each other in turn.
  void Add(double sample);
  // The oversampled values that still depend on samples to come, computed as if the
  // stream ended in silence. Init starts a new stream.
  void Flush();
  // The true peak so far, linear (1.0 is full scale); 0 before any sample.
  double Peak() const { return peak; }

  static constexpr int kPhases = 4;
  static constexpr int kTaps = 12;
  // The interpolation filter of the recommendation, phase by phase.
  static const double kCoefficients[kPhases][kTaps];

private:
  uint32_t channelCount = 0;
  uint32_t next = 0;  // the channel of the next sample
  // kTaps past samples per channel, stored twice over so that the newest kTaps always
  // lie in one run from the channel's position.
  std::vector<double> history;
  std::vector<uint32_t> position;
  double peak = 0.0;
};
