#pragma once
// clFIRConvolver: one fixed FIR kernel run over the interleaved channels of a stream by
// FFT convolution (overlap-save), with the same result as the direct form's
// y[n] = sum c[k] x[n - k] up to rounding (about 1e-15 of the signal). The direct form
// costs one multiply-add per tap and sample (511 for the "Lowpass" filter); the
// transforms cost a few dozen operations per sample whatever the length.
//
// Each call filters every frame it is given, so that the output keeps step with the
// input: a run of frames is cut into chunks, each transformed together with the taps - 1
// frames before it (its history) at the smallest power-of-two size that holds both, up to
// kMaxSize. The outputs of a chunk never wrap round the circular convolution, since each
// reaches back no further than its history. A chunk of a few frames, too short to be worth
// a transform, is filtered directly from the same history.

#include <cstddef>
#include <memory>
#include <vector>

#include "dsp/ssrc/clRealFFT.h"

class clFIRConvolver {
public:
  // The largest transform: the share of each transform spent on the history falls with
  // the size and the cost per sample grows with its logarithm; 4096 doubles also stay
  // in the first-level cache with their spectrum.
  static constexpr size_t kMaxSize = 4096;
  // Chunks shorter than this are filtered directly.
  static constexpr size_t kDirectBelow = 32;

  // Takes the kernel (at most kMaxSize / 2 taps) for channels channels; the histories
  // start as silence. False when the kernel is empty or too long, or FFTW is unavailable.
  bool Init(const std::vector<double>& taps, size_t channels);

  // Filters frames frames of interleaved samples in place.
  void Process(double* data, size_t frames);

private:
  struct Transform {
    clRealFFT fft;
    clRealFFT::Array kernel;  // the taps' spectrum, scaled by 1 / size
  };

  std::vector<double> coefficients;
  size_t channels = 0;
  size_t historyLength = 0;  // taps - 1
  // Per channel: the last historyLength input samples, oldest first.
  std::vector<std::vector<double>> histories;
  // Transforms by size, made when a chunk first needs one: index log2(size).
  std::vector<std::unique_ptr<Transform>> transforms;
  clRealFFT::Array work;
  clRealFFT::Array result;  // the backward transform's output, where it runs out of place
  std::vector<double> line;  // one channel's history and chunk, for the direct form

  Transform* TransformFor(size_t size);
  void ProcessChunk(double* data, size_t frames);
};
