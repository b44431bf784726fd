#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Real-input FFT of one power-of-two size, used for fast convolution, in double precision
// (clRealFFT) or single (clRealFFTSingle, FFTW's float library: about twice as fast, with
// rounding errors near 1e-7 of the block's level instead of 1e-16). Backed by FFTW; its
// headers stay inside the .cpp.
//
// Arrays handed to Forward, Backward and MultiplySpectrum come from Allocate: they hold
// Size() + 2 samples (the spectrum of n real samples has n/2 + 1 complex bins) and carry the
// alignment FFTW's vector code expects.
//
// Forward leaves the spectrum as n/2 + 1 (re, im) pairs with X[k] = sum a[j] e^(-2 pi i jk/n);
// Backward turns such a spectrum back into n real samples scaled by n (unnormalised).
template <typename T>
class clRealFFTOf {
public:
  clRealFFTOf();
  ~clRealFFTOf();
  clRealFFTOf(const clRealFFTOf&) = delete;
  clRealFFTOf& operator=(const clRealFFTOf&) = delete;

  // How Init plans. Estimated plans cost nothing to make. Measured plans run faster (about
  // 1.3 to 1.6 times at the converter's sizes) but take FFTW seconds of timing to find, so
  // they are only made where they can be kept: with a wisdom file (UseWisdomFile), Init
  // takes them from it, or measures them once and stores them there for every later
  // process; without one, or while another process is measuring, plans are estimated.
  // Either way the transforms are the same to within rounding.
  enum class Planning { Estimate, Measure };

  // Prepares transforms of size n (a power of two, at least 2). False when n is not one
  // or FFTW cannot plan it.
  bool Init(size_t n, Planning planning = Planning::Estimate);

  // Names the file that keeps measured plans for this process (empty: none), one file for
  // each precision (their plans are FFTW's two libraries' own). The file is
  // read once, on the first measured Init; one that is missing, damaged, cut short or made
  // by another FFTW or another kind of processor is passed over (and replaced once plans
  // are measured). It is replaced whole (written aside, then renamed over), so that
  // processes reading or writing it at the same time see either the old or the new one.
  // Measuring is left to one process at a time (a lock file beside it), and only happens
  // where the folder can be written.
  static void UseWisdomFile(const std::string& path);
  // Whether the last Init made measured plans.
  bool Measured() const { return mMeasured; }

  // The text stored for FFTW's wisdom text: a header naming the format, the FFTW version
  // and the processor, a checksum and the wisdom. Parse gives the wisdom back, empty
  // when the text is not one that this FFTW on this processor wrote (exposed for tests).
  static std::string WisdomFileText(const std::string& wisdom);
  static std::string WisdomFromFileText(const std::string& text);
  void Reset();

  size_t Size() const { return mSize; }

  struct Deleter {
    void operator()(T* p) const;
  };
  using Array = std::unique_ptr<T[], Deleter>;

  // Aligned storage for n + 2 samples, zeroed; empty when memory cannot be had.
  static Array Allocate(size_t n);

  // In place. With measured plans they run the out-of-place ones through a copy (made
  // for each call: meant for the odd transform, not for a stream of them).
  void Forward(T* data) const;
  void Backward(T* data) const;

  // True when BackwardInto is there. With estimated plans that is when an out-of-place
  // backward transform runs the very algorithm the in-place one runs after copying the
  // spectrum aside, so that BackwardInto gives the same samples without the two copies
  // (FFTW decides this per size); with measured plans it always is, and it may differ from
  // Backward by rounding.
  bool HasBackwardInto() const { return mBackwardInto != nullptr; }
  // With measured plans: Forward from samples (n of them, left undefined) into spectrum.
  bool HasForwardInto() const { return mForwardInto != nullptr; }
  void ForwardInto(T* samples, T* spectrum) const;

  // Backward from spectrum (left undefined) into out (n samples; out[n], out[n + 1] are
  // left as they were). Only when HasBackwardInto().
  void BackwardInto(T* spectrum, T* out) const;

  // data[k] *= kernel[k] for every complex bin: circular convolution in the time domain.
  void MultiplySpectrum(T* data, const T* kernel) const;
  // out[k] = data[k] * kernel[k] for every complex bin, the same products as
  // MultiplySpectrum; data is left alone (out may not overlap it).
  void MultiplySpectrumInto(const T* data, const T* kernel, T* out) const;
  // sum[k] += data[k] * kernel[k] for every complex bin, each product as MultiplySpectrum
  // forms it, then added: sums of filtered signals in one spectrum (sum may not overlap
  // data).
  void MultiplyAddSpectrum(const T* data, const T* kernel, T* sum) const;

private:
  size_t mSize = 0;
  void* mForward = nullptr;  // in place; none with measured plans
  void* mBackward = nullptr;
  void* mBackwardInto = nullptr;
  void* mForwardInto = nullptr;
  bool mMeasured = false;
};

using clRealFFT = clRealFFTOf<double>;
using clRealFFTSingle = clRealFFTOf<float>;
extern template class clRealFFTOf<double>;
extern template class clRealFFTOf<float>;
