#pragma once
// clGraphicEQFilter: an 18-band graphic equaliser as one linear-phase FIR filter. The
// kernel is the sum of ideal band-pass responses, each weighted by its band's gain, shaped
// by a Kaiser window for 70 dB, and applied by FFT convolution with overlap-add, all in
// double precision.
//
// The kernel is a fifth of a second long at every sample rate: its transitions between
// bands are then about 15 Hz wide, narrower than half the lowest bands (65 to 92 Hz), so
// every band reaches its gain at its centre, even beside bands set the other way. (A kernel
// of a few hundred taps smears the bands below 2 kHz into each other.)
//
// A linear-phase filter delays the audio by half its length. The filter takes that delay
// back out and gives up its held frames at the end of the stream, so that over a whole
// stream the output has exactly the input's frames, each sound in its place.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/ssrc/clRealFFT.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

class clGraphicEQFilter {
public:
  static constexpr int kBands = 18;
  // The 17 band edges in Hz, half an octave apart from C2 upwards.
  static const float kEdges[kBands - 1];
  // Band values beyond +-120 dB are taken as +-120 dB: a gain of 10^(v/200) overflows to
  // infinity for large v and would turn the whole output into not-a-number.
  static constexpr int32_t kLimitTenths = 1200;
  // Stop-band attenuation the window is shaped for, in decibels.
  static constexpr double kAttenuationDB = 70.0;

  clGraphicEQFilter() = default;
  clGraphicEQFilter(const clGraphicEQFilter&) = delete;
  clGraphicEQFilter& operator=(const clGraphicEQFilter&) = delete;

  // The kernel length for a sample rate: the odd number of taps nearest above rate / 5
  // (at least 3).
  static int KernelTaps(double rate);

  // Takes the format, sets bypass and sizes the buffers for its rate and channels. False
  // when the format has no channels, no PCM or float sample layout or no rate, or the
  // buffers cannot be had; the filter then stays unusable (CanProcess is false).
  bool Init(const clWaveFormat& format);
  // Gains in tenths of a decibel, lowest band first; designs the kernel. A flat setting
  // before the first block sets bypass. Gains set later take effect with the next
  // convolved block.
  void SetBandGains(const int32_t tenths[kBands]);
  // Filters the whole frames of byteCount bytes of interleaved samples (none for null
  // bytes) and, with last set, gives up the frames the filter still holds. The filtered
  // frames, in the same format, are at Output() until the next call. False when memory
  // runs out.
  bool Process(const void* bytes, size_t byteCount, bool last);
  void* Output() { return output.empty() ? nullptr : output.data(); }
  size_t OutputBytes() const { return outputBytes; }
  // The guard of the effect: not bypassed, buffers present, kernel designed.
  bool CanProcess() const;
  bool IsBypassed() const { return bypass; }
  // Frames by which a causal run of the kernel lags: half the kernel. The output has it
  // taken out.
  int Delay() const { return (taps - 1) / 2; }
  int Taps() const { return taps; }

  // The linear gain of a band value in tenths of a decibel (1 for 0).
  static double BandGain(int32_t tenths);
  // The taps (index 0 is tap -(n-1)/2) for the gains, rate and odd length n given; empty
  // when the rate is not above 0.
  static std::vector<double> DesignKernel(const double gains[kBands], double rate, int taps);

private:
  void Convolve(size_t frames);
  void Emit(size_t frames);
  // Adds frames frames (silence for null) to the block being collected, convolving each
  // full block.
  void Feed(const double* interleaved, size_t frames);

  clWaveFormat format;
  int channels = 0;
  double rate = 0.0;
  int taps = 0;
  bool bypass = true;
  bool designed = false;
  bool started = false;
  size_t fftSize = 0;
  size_t blockFrames = 0;  // input frames per convolution
  clRealFFT fft;
  clRealFFT::Array kernel;                   // the kernel's spectrum
  std::vector<std::vector<double>> input;    // per channel: the block being collected
  std::vector<std::vector<double>> overlap;  // per channel: fftSize sums of overlap-add
  clRealFFT::Array scratch;
  size_t collected = 0;
  // Causal output frames still to drop before the first frame that belongs at time 0.
  size_t toSkip = 0;
  std::vector<double> incoming;  // interleaved samples read from the caller's block
  std::vector<double> values;    // interleaved samples on their way out
  clPCMSamples reader;
  clPCMSamples writer;
  std::vector<uint8_t> output;
  size_t outputBytes = 0;
};
