#include "dsp/clFIRConvolver.h"

#include <algorithm>
#include <cstring>
#include <new>

bool clFIRConvolver::Init(const std::vector<double>& taps, size_t channelCount) {
  coefficients.clear();
  histories.clear();
  transforms.clear();
  work.reset();
  result.reset();
  channels = 0;
  historyLength = 0;
  if (taps.empty() || taps.size() > kMaxSize / 2 || channelCount == 0)
    return false;
  try {
    coefficients = taps;
    historyLength = taps.size() - 1;
    histories.assign(channelCount, std::vector<double>(historyLength, 0.0));
    transforms.resize(64);
    line.assign(historyLength + kDirectBelow, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  work = clRealFFT::Allocate(kMaxSize);
  result = clRealFFT::Allocate(kMaxSize);
  if (!work || !result)
    return false;
  channels = channelCount;
  // The largest transform is made now, so that a missing FFTW shows at the start.
  return TransformFor(kMaxSize) != nullptr;
}

clFIRConvolver::Transform* clFIRConvolver::TransformFor(size_t size) {
  size_t log = 0;
  while ((size_t(1) << log) < size)
    ++log;
  std::unique_ptr<Transform>& slot = transforms[log];
  if (slot)
    return slot.get();
  auto made = std::make_unique<Transform>();
  if (!made->fft.Init(size))
    return nullptr;
  made->kernel = clRealFFT::Allocate(size);
  if (!made->kernel)
    return nullptr;
  // The scale of the unnormalised backward transform is folded into the kernel.
  const double scale = 1.0 / static_cast<double>(size);
  for (size_t k = 0; k < coefficients.size(); ++k)
    made->kernel[k] = coefficients[k] * scale;
  made->fft.Forward(made->kernel.get());
  slot = std::move(made);
  return slot.get();
}

void clFIRConvolver::Process(double* data, size_t frames) {
  if (channels == 0)
    return;
  const size_t longest = kMaxSize - historyLength;
  while (frames > 0) {
    const size_t n = std::min(frames, longest);
    ProcessChunk(data, n);
    data += n * channels;
    frames -= n;
  }
}

void clFIRConvolver::ProcessChunk(double* data, size_t frames) {
  const size_t h = historyLength;
  const size_t taps = coefficients.size();
  if (frames < kDirectBelow) {
    for (size_t c = 0; c < channels; ++c) {
      std::vector<double>& history = histories[c];
      std::copy(history.begin(), history.end(), line.begin());
      for (size_t i = 0; i < frames; ++i)
        line[h + i] = data[i * channels + c];
      for (size_t i = 0; i < frames; ++i) {
        // line[h + i] is the newest sample of output i, line[i] its oldest.
        const double* x = line.data() + h + i;
        double s0 = 0.0, s1 = 0.0;
        size_t k = 0;
        for (; k + 2 <= taps; k += 2) {
          s0 += coefficients[k] * x[-static_cast<std::ptrdiff_t>(k)];
          s1 += coefficients[k + 1] * x[-static_cast<std::ptrdiff_t>(k + 1)];
        }
        if (k < taps)
          s0 += coefficients[k] * x[-static_cast<std::ptrdiff_t>(k)];
        data[i * channels + c] = s0 + s1;
      }
      std::copy(line.begin() + static_cast<std::ptrdiff_t>(frames),
                line.begin() + static_cast<std::ptrdiff_t>(frames + h), history.begin());
    }
    return;
  }
  size_t size = 2;
  while (size < frames + h)
    size *= 2;
  Transform* transform = TransformFor(size);
  double* w = work.get();
  for (size_t c = 0; c < channels; ++c) {
    std::vector<double>& history = histories[c];
    std::copy(history.begin(), history.end(), w);
    for (size_t i = 0; i < frames; ++i)
      w[h + i] = data[i * channels + c];
    std::fill(w + h + frames, w + size + 2, 0.0);
    // The next chunk's history: the last h samples of this history and chunk.
    std::copy(w + frames, w + frames + h, history.begin());
    if (!transform) {
      // No transform of this size could be made (memory): the direct form, slowly.
      for (size_t i = 0; i < frames; ++i) {
        double s = 0.0;
        for (size_t k = 0; k < taps; ++k)
          s += coefficients[k] * w[h + i - k];
        data[i * channels + c] = s;
      }
      continue;
    }
    transform->fft.Forward(w);
    transform->fft.MultiplySpectrum(w, transform->kernel.get());
    // Out of place where FFTW runs the same transform that way: the in-place one would
    // copy the spectrum aside first.
    const double* y = w;
    if (transform->fft.HasBackwardInto()) {
      transform->fft.BackwardInto(w, result.get());
      y = result.get();
    } else {
      transform->fft.Backward(w);
    }
    for (size_t i = 0; i < frames; ++i)
      data[i * channels + c] = y[h + i];
  }
}
