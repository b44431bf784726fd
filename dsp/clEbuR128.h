#pragma once
// clEbuR128: integrated programme loudness (ITU-R BS.1770 K-weighting with EBU R128
// gating). The signal is filtered, squared and summed per channel in 100 ms segments;
// every 100 ms the last four segments make one 400 ms gating block. Blocks under the
// absolute gate (-70 LUFS) are dropped at once; the others are kept, in time order, as
// energies, so that the loudness of several streams together (an album) is the gated
// loudness of the union of their blocks, not a mean of their results.

#include <cstdint>
#include <vector>

class clEbuR128 {
public:
  // A meter with the default weights: positions 0 to 2 count 1.0, 3 (low-frequency
  // effects) 0.0, 4 and 5 (surround) 1.41, the rest 0.0.
  static clEbuR128* Create(uint64_t channels, uint64_t rate);
  static void Destroy(clEbuR128*& meter);

  // Kind 0: not measured, 1: 1.0, 2: 1.41, 3: 2.0 (a mono channel heard on two
  // speakers), other kinds 1.0. 1, with nothing changed, for an index out of range.
  int SetChannel(uint64_t channel, int kind);
  // Weights every channel by the speaker it feeds, as BS.1770-4 does: 0 for the
  // low-frequency effects channels, 1.41 for the side and surround (back) channels, 1.0
  // for the front ones and for channels the mask names no speaker for. The channels take
  // the mask's speakers in the order of its bits, as in a WAVE file.
  void SetLayout(uint32_t speakerMask);

  // A sample that is not a finite number (NaN, infinity) enters the filter as 0: one
  // would stay in the filter's state for good and make every later block, and so the
  // loudness, not a number.
  void AddFramesShort(const int16_t* samples, uint64_t frames);
  void AddFramesInt(const int32_t* samples, uint64_t frames);
  void AddFramesFloat(const float* samples, uint64_t frames);
  void AddFramesDouble(const double* samples, uint64_t frames);
  // Closes a partly filled segment as if it were complete.
  void Flush();

  // Integrated loudness in LUFS; NaN when no block passed the gates.
  double LoudnessGlobal() const;
  static double LoudnessGlobalMulti(const clEbuR128* const* meters, uint64_t count);
  uint64_t BlockCount() const { return Blocks.size(); }
  void CopyBlocks(double* destination) const;

  static double GatedLoudness(const double* energies, uint64_t count);
  static double EnergyToLoudness(double energy);
  // False for NaN or a loudness outside (-6.66e8, 6.66e8); else the gain to -18 LUFS.
  static bool ReplayGainFromLoudness(double loudness, double& gain);

  uint64_t Channels() const { return ChannelCount; }
  uint64_t Rate() const { return SampleRate; }

private:
  clEbuR128(uint64_t channels, uint64_t rate);
  template <typename T>
  void AddFrames(const T* samples, uint64_t frames, double scale);
  template <typename T>
  void Filter(const T* samples, uint64_t frames, double scale);
  void CloseSegment();

  uint64_t ChannelCount;
  uint64_t SampleRate;
  uint64_t SegmentFrames;
  double B[5] = {};
  double A[5] = {};
  std::vector<double> State;    // four per channel: direct form II delay line
  std::vector<double> Weights;  // one per channel
  std::vector<double> Segments; // four segments of one energy per channel
  uint64_t Current = 0;
  uint64_t Needed = 0;
  int Countdown = 4;
  std::vector<double> Blocks;
};
