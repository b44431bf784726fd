#include "dsp/eq/clGraphicEQFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/ssrc/clKaiserWindow.h"

namespace {
// 20 * log10(65535): the band value is a level over the 16-bit range.
constexpr double kFullScale16dB = 96.32946607530499;
// Samples read or written per call of the sample view.
constexpr size_t kRunFrames = 1024;

size_t PowerOfTwoAtLeast(size_t n) {
  size_t p = 2;
  while (p < n)
    p *= 2;
  return p;
}
}  // namespace

const float clGraphicEQFilter::kEdges[kBands - 1] = {
    65.4063949584961f,  92.49860382080078f, 130.81277465820312f, 184.99720764160156f, 261.6255798339844f,
    369.9944152832031f, 523.2511596679688f, 739.9884033203125f,  1046.5023193359375f, 1479.976806640625f,
    2093.00439453125f,  2959.95361328125f,  4186.00927734375f,   5919.9072265625f,    8372.0185546875f,
    11839.814453125f,   16744.03515625f};

double clGraphicEQFilter::BandGain(int32_t tenths) {
  if (tenths == 0)
    return 1.0;
  const int32_t v = std::clamp(tenths, -kLimitTenths, kLimitTenths);
  const double gain = std::pow(10.0, (v / 10.0 + kFullScale16dB) / 20.0) * 100.0 / 65535.0 / 100.0;
  return gain > 0.0 ? gain : 0.0;
}

int clGraphicEQFilter::KernelTaps(double sampleRate) {
  const int n = sampleRate > 0.0 && sampleRate < 1e8 ? static_cast<int>(sampleRate / 5.0) | 1 : 3;
  return std::max(3, n);
}

std::vector<double> clGraphicEQFilter::DesignKernel(const double gains[kBands], double sampleRate, int length) {
  std::vector<double> h;
  if (!(sampleRate > 0.0) || length < 1)
    return h;
  const int half = (length - 1) / 2;
  h.assign(static_cast<size_t>(2 * half + 1), 0.0);
  const double nyquist = sampleRate / 2.0;
  // The upper edge of band i: the edges, and the sample rate for the top band.
  auto upper = [&](int band) { return band < kBands - 1 ? static_cast<double>(kEdges[band]) : sampleRate; };
  // Bands whose upper edge lies at or above half the rate merge into the first such band,
  // which takes everything above its lower edge.
  int last = 1;
  while (last < kBands - 1 && upper(last) < nyquist)
    ++last;
  const double beta = 0.1102 * (kAttenuationDB - 8.7);
  // The window's 15-term Bessel series is exact to 1e-9 for this attenuation's beta.
  const clKaiserWindow bessel;
  const double i0Beta = bessel.I0(beta);
  for (int a = -half; a <= half; ++a) {
    // The ideal low pass up to edge e, at tap a.
    auto lowpass = [&](double e) {
      const double x = 2.0 * M_PI * e * a / sampleRate;
      return (2.0 * e / sampleRate) * (a == 0 ? 1.0 : std::sin(x) / x);
    };
    double below = lowpass(upper(0));
    double v = gains[0] * below;
    for (int band = 1; band < last; ++band) {
      const double next = lowpass(upper(band));
      v += gains[band] * (next - below);
      below = next;
    }
    v += gains[last] * ((a == 0 ? 1.0 : 0.0) - below);
    const double r = half > 0 ? static_cast<double>(a) / half : 0.0;
    h[static_cast<size_t>(a + half)] = v * bessel.I0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
  }
  return h;
}

bool clGraphicEQFilter::Init(const clWaveFormat& source) {
  format = source;
  channels = 0;
  bypass = true;
  designed = false;
  started = false;
  collected = 0;
  outputBytes = 0;
  input.clear();
  overlap.clear();
  output.clear();
  rate = static_cast<double>(source.GetSampleRate());
  taps = KernelTaps(rate);

  const int count = source.GetChannels();
  const uint16_t tag = source.GetFormatTag();
  reader.Set(nullptr, source, nullptr);
  writer.Set(nullptr, source, nullptr);
  // Only PCM and float samples have a meaning as numbers.
  if (count <= 0 || !(rate > 0.0) || (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat) ||
      !reader.HasLayout() || reader.BytesPerSample() != source.GetBitsPerSample() / 8u)
    return false;
  // Blocks at least as long as the kernel: each convolution then costs two transforms
  // of at most four times the kernel per block of it.
  fftSize = PowerOfTwoAtLeast(2 * static_cast<size_t>(taps));
  blockFrames = fftSize - static_cast<size_t>(taps) + 1;
  try {
    if (!fft.Init(fftSize))
      return false;
    kernel = clRealFFT::Allocate(fftSize);
    scratch = clRealFFT::Allocate(fftSize);
    if (!kernel || !scratch)
      return false;
    input.assign(static_cast<size_t>(count), std::vector<double>(blockFrames, 0.0));
    overlap.assign(static_cast<size_t>(count), std::vector<double>(fftSize, 0.0));
    values.assign(kRunFrames * static_cast<size_t>(count), 0.0);
    incoming.assign(kRunFrames * static_cast<size_t>(count), 0.0);
  } catch (const std::bad_alloc&) {
    input.clear();
    overlap.clear();
    return false;
  }
  toSkip = static_cast<size_t>(Delay());
  channels = count;
  return true;
}

void clGraphicEQFilter::SetBandGains(const int32_t tenths[kBands]) {
  double gains[kBands];
  bool flat = true;
  for (int i = 0; i < kBands; ++i) {
    gains[i] = BandGain(tenths[i]);
    flat = flat && gains[i] == 1.0;
  }
  // Once audio has gone through with its delay taken out, the filter must keep going.
  if (!started)
    bypass = flat;
  if (channels <= 0 || !kernel || (bypass && !started))
    return;
  const std::vector<double> h = DesignKernel(gains, rate, taps);
  if (h.empty())
    return;
  double* k = kernel.get();
  // The backward transform scales by the size: the kernel takes that out once.
  const double scale = 1.0 / static_cast<double>(fftSize);
  for (size_t i = 0; i < h.size(); ++i)
    k[i] = h[i] * scale;
  std::fill(k + h.size(), k + fftSize + 2, 0.0);
  fft.Forward(k);
  designed = true;
}

bool clGraphicEQFilter::CanProcess() const {
  return !bypass && designed && channels > 0 && !input.empty() && !overlap.empty();
}

void clGraphicEQFilter::Emit(size_t frames) {
  const size_t c = static_cast<size_t>(channels);
  const size_t skip = std::min(frames, toSkip);
  toSkip -= skip;
  for (size_t first = skip; first < frames; first += kRunFrames) {
    const size_t n = std::min(kRunFrames, frames - first);
    for (size_t f = 0; f < n; ++f)
      for (size_t ch = 0; ch < c; ++ch)
        values[f * c + ch] = overlap[ch][first + f];
    writer.PutSamples(outputBytes / reader.BytesPerSample(), n * c, values.data());
    outputBytes += n * c * reader.BytesPerSample();
  }
}

void clGraphicEQFilter::Convolve(size_t frames) {
  double* s = scratch.get();
  for (size_t ch = 0; ch < static_cast<size_t>(channels); ++ch) {
    std::vector<double>& block = input[ch];
    std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frames), s);
    std::fill(s + frames, s + fftSize + 2, 0.0);
    fft.Forward(s);
    fft.MultiplySpectrum(s, kernel.get());
    fft.Backward(s);
    std::vector<double>& sums = overlap[ch];
    for (size_t k = 0; k < fftSize; ++k)
      sums[k] += s[k];
  }
  // The first frames sums are complete: no later block reaches back to them.
  Emit(frames);
  for (std::vector<double>& sums : overlap) {
    std::memmove(sums.data(), sums.data() + frames, (fftSize - frames) * sizeof(double));
    std::fill(sums.end() - static_cast<std::ptrdiff_t>(frames), sums.end(), 0.0);
  }
  collected = 0;
}

void clGraphicEQFilter::Feed(const double* interleaved, size_t frames) {
  const size_t c = static_cast<size_t>(channels);
  size_t done = 0;
  while (done < frames) {
    const size_t n = std::min(frames - done, blockFrames - collected);
    for (size_t f = 0; f < n; ++f)
      for (size_t ch = 0; ch < c; ++ch)
        input[ch][collected + f] = interleaved ? interleaved[(done + f) * c + ch] : 0.0;
    collected += n;
    done += n;
    if (collected == blockFrames)
      Convolve(blockFrames);
  }
}

bool clGraphicEQFilter::Process(const void* bytes, size_t byteCount, bool last) {
  outputBytes = 0;
  if (!CanProcess())
    return false;
  started = true;
  const size_t c = static_cast<size_t>(channels);
  const size_t frameBytes = c * reader.BytesPerSample();
  const size_t frames = bytes ? byteCount / frameBytes : 0;
  const size_t tail = last ? static_cast<size_t>(Delay()) : 0;
  // Every frame that reaches a convolution in this call may come out of it.
  const size_t most = collected + frames + tail;
  try {
    if (output.size() < most * frameBytes)
      output.resize(most * frameBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  writer.SetData(output.data());
  reader.SetData(const_cast<void*>(bytes));
  for (size_t first = 0; first < frames; first += kRunFrames) {
    const size_t n = std::min(kRunFrames, frames - first);
    reader.GetSamples(first * c, n * c, incoming.data());
    Feed(incoming.data(), n);
  }
  if (last) {
    // Silence after the end brings the last frames through the kernel's second half;
    // the block in hand is then convolved as far as it goes.
    Feed(nullptr, tail);
    if (collected > 0)
      Convolve(collected);
  }
  return true;
}
