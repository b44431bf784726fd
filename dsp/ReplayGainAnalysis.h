#pragma once
// ReplayGainAnalysis: the track gain of the ReplayGain 1.0 method. Two channels pass an
// equal-loudness filter (a 10th-order Yule-Walker stage, then a 2nd-order Butterworth
// high-pass at 150 Hz); the mean square of every 50 ms window becomes a level in steps
// of 0.01 dB counted in a histogram, and the gain follows from the level that 5 % of
// the windows reach. Histograms of several tracks add up to an album's.
//
// Also how the loudness effects read one sample of any PCM layout as a double.

#include <cstdint>
#include <vector>

class XStr;
class clPCMSamples;

class ReplayGainAnalysis {
public:
  static constexpr int kBins = 12000;
  // A histogram outside an analysis: the counters in order, little-endian 32-bit.
  static constexpr uint32_t kHistogramBytes = kBins * 4;

  // False when the rate has no coefficients.
  bool Init(int32_t rate);
  // A sample of a stream with `channels` channels (one or two); a mono sample goes
  // into both channels. Then, when WindowFull() or after the stream's last sample, the
  // caller calls ProcessWindow().
  void AddSample(double sample, int channels);
  bool WindowFull() const { return Fill >= WindowFrames * 2; }
  // Filters the window, counts its level and empties it; nothing for an empty window.
  void ProcessWindow();

  // The filter stages on `frames` interleaved stereo frames, in place.
  void Filter(float* window, uint32_t frames);
  static int32_t WindowLevel(const float* window, uint32_t frames);
  static float HistogramGain(const uint32_t* histogram);

  uint32_t WindowFrameCount() const { return WindowFrames; }
  const uint32_t* Histogram() const { return Bins.data(); }
  uint32_t* Histogram() { return Bins.data(); }
  void ClearHistogram();

  // A gain as tags carry it: 2 decimals without trailing zeros, "+" unless negative,
  // then " dB" ("+6.5 dB", "-3 dB", "+0 dB"); a linear peak with 6 decimals ("0.123457").
  static XStr GainText(double gain);
  static XStr PeakText(double peak);

  // A sample as the loudness effects read it (full scale 1.0; 0 for unknown layouts and
  // for float samples that are not finite numbers).
  static double ReadSample(const clPCMSamples& view, uint64_t index);

private:
  const double* YuleB = nullptr;
  const double* YuleA = nullptr;
  double ButterB[3] = {};
  double ButterA[3] = {};
  // History per channel, oldest first: the last 10 inputs and outputs of the first
  // stage, the last 2 of the second.
  float YuleIn[2][10] = {};
  float YuleOut[2][10] = {};
  float ButterIn[2][2] = {};
  float ButterOut[2][2] = {};
  std::vector<float> Window;
  uint32_t WindowFrames = 0;
  uint32_t Fill = 0;  // samples (two per frame)
  std::vector<uint32_t> Bins = std::vector<uint32_t>(kBins, 0);
};
