#include "dsp/clEbuR128.h"

#include <cmath>
#include <limits>

namespace {

// 10^((-70 + 0.691) / 10): the mean square of a block at -70 LUFS.
constexpr double kAbsoluteGate = 1.1724653045822981e-7;
constexpr double kSurroundWeight = 1.41;

// The WAVE speaker bits of the low-frequency effects channels (LFE; LFE2 has no bit of
// its own in a WAVE mask), and of the channels beside and behind the listener: back
// left, back right, back centre, side left, side right and the three top back ones.
constexpr uint32_t kLowFrequencyBits = 0x8;
constexpr uint32_t kSurroundBits = 0x10 | 0x20 | 0x100 | 0x200 | 0x400 | 0x8000 | 0x10000 | 0x20000;

double WeightOfPosition(uint64_t position) {
  if (position <= 2)
    return 1.0;
  if (position == 4 || position == 5)
    return kSurroundWeight;
  return 0.0;
}

}  // namespace

clEbuR128::clEbuR128(uint64_t channels, uint64_t rate)
    : ChannelCount(channels), SampleRate(rate), SegmentFrames((rate + 5) / 10) {
  const double r = static_cast<double>(rate);
  // The high shelf of the head model and the RLB high-pass, multiplied into one
  // fourth-order filter.
  const double K = std::tan(5284.078578647628 / r);
  const double Vh = 1.5848647011308556;
  const double Vb = 1.2587209302325617;
  const double Q = 0.7071752369554196;
  const double d = 1 + K / Q + K * K;
  const double p0 = (Vh + Vb * K / Q + K * K) / d;
  const double p1 = 2 * (K * K - Vh) / d;
  const double p2 = (Vh - Vb * K / Q + K * K) / d;
  const double q1 = 2 * (K * K - 1) / d;
  const double q2 = (1 - K / Q + K * K) / d;
  const double Kh = std::tan(119.8061151453059 / r);
  const double Qh = 0.5003270373238773;
  const double dh = 1 + Kh / Qh + Kh * Kh;
  const double r1 = 2 * (Kh * Kh - 1) / dh;
  const double r2 = (1 - Kh / Qh + Kh * Kh) / dh;
  B[0] = p0;
  B[1] = p1 - 2 * p0;
  B[2] = p0 - 2 * p1 + p2;
  B[3] = p1 - 2 * p2;
  B[4] = p2;
  A[0] = 1;
  A[1] = q1 + r1;
  A[2] = q1 * r1 + q2 + r2;
  A[3] = r1 * q2 + q1 * r2;
  A[4] = q2 * r2;
  State.assign(channels * 4, 0.0);
  Weights.resize(channels);
  for (uint64_t c = 0; c < channels; ++c)
    Weights[c] = WeightOfPosition(c);
  Segments.assign(channels * 4, 0.0);
  Needed = SegmentFrames;
}

clEbuR128* clEbuR128::Create(uint64_t channels, uint64_t rate) { return new clEbuR128(channels, rate); }

void clEbuR128::Destroy(clEbuR128*& meter) {
  delete meter;
  meter = nullptr;
}

int clEbuR128::SetChannel(uint64_t channel, int kind) {
  if (channel >= ChannelCount)
    return 1;
  switch (kind) {
  case 0: Weights[channel] = 0.0; break;
  case 2: Weights[channel] = kSurroundWeight; break;
  case 3: Weights[channel] = 2.0; break;
  default: Weights[channel] = 1.0; break;
  }
  return 0;
}

void clEbuR128::SetLayout(uint32_t speakerMask) {
  uint32_t bits = speakerMask;
  for (uint64_t c = 0; c < ChannelCount; ++c) {
    const uint32_t speaker = bits & (~bits + 1);
    bits &= bits - 1;
    if (speaker & kLowFrequencyBits)
      Weights[c] = 0.0;
    else if (speaker & kSurroundBits)
      Weights[c] = kSurroundWeight;
    else
      Weights[c] = 1.0;
  }
}

template <typename T>
void clEbuR128::Filter(const T* samples, uint64_t frames, double scale) {
  const uint64_t n = ChannelCount;
  double* energies = &Segments[Current * n];
  for (uint64_t c = 0; c < n; ++c) {
    double* s = &State[c * 4];
    double s1 = s[0], s2 = s[1], s3 = s[2], s4 = s[3];
    // Summed straight onto the segment's energy, so that a stream fed in pieces adds
    // the very same terms in the very same order as one fed whole.
    double sum = energies[c];
    const T* x = samples + c;
    for (uint64_t f = 0; f < frames; ++f, x += n) {
      double in = static_cast<double>(*x) * scale;
      if (!std::isfinite(in))
        in = 0.0;
      const double w = in - A[1] * s1 - A[2] * s2 - A[3] * s3 - A[4] * s4;
      const double y = B[0] * w + B[1] * s1 + B[2] * s2 + B[3] * s3 + B[4] * s4;
      sum += y * y;
      s4 = s3;
      s3 = s2;
      s2 = s1;
      s1 = w;
    }
    energies[c] = sum;
    s[0] = s1;
    s[1] = s2;
    s[2] = s3;
    s[3] = s4;
  }
}

template <typename T>
void clEbuR128::AddFrames(const T* samples, uint64_t frames, double scale) {
  if (!samples || ChannelCount == 0 || SegmentFrames == 0)
    return;
  while (frames >= Needed) {
    const uint64_t take = Needed;
    Filter(samples, take, scale);
    samples += take * ChannelCount;
    frames -= take;
    CloseSegment();
  }
  if (frames > 0) {
    Filter(samples, frames, scale);
    Needed -= frames;
  }
}

void clEbuR128::CloseSegment() {
  Current = (Current + 1) % 4;
  Needed = SegmentFrames;
  if (Countdown == 1) {
    double energy = 0.0;
    for (uint64_t c = 0; c < ChannelCount; ++c) {
      if (Weights[c] == 0.0)
        continue;
      double sum = 0.0;
      for (int k = 0; k < 4; ++k)
        sum += Segments[k * ChannelCount + c];
      energy += Weights[c] * sum;
    }
    energy /= 4.0 * static_cast<double>(SegmentFrames);
    if (energy >= kAbsoluteGate)
      Blocks.push_back(energy);
  } else {
    --Countdown;
  }
  for (uint64_t c = 0; c < ChannelCount; ++c)
    Segments[Current * ChannelCount + c] = 0.0;
}

void clEbuR128::AddFramesShort(const int16_t* samples, uint64_t frames) { AddFrames(samples, frames, 1.0 / 32768.0); }
void clEbuR128::AddFramesInt(const int32_t* samples, uint64_t frames) { AddFrames(samples, frames, 1.0 / 2147483648.0); }
void clEbuR128::AddFramesFloat(const float* samples, uint64_t frames) { AddFrames(samples, frames, 1.0); }
void clEbuR128::AddFramesDouble(const double* samples, uint64_t frames) { AddFrames(samples, frames, 1.0); }

void clEbuR128::Flush() {
  if (Needed < SegmentFrames)
    CloseSegment();
}

double clEbuR128::LoudnessGlobal() const { return GatedLoudness(Blocks.data(), Blocks.size()); }

double clEbuR128::LoudnessGlobalMulti(const clEbuR128* const* meters, uint64_t count) {
  std::vector<double> all;
  for (uint64_t i = 0; meters && i < count; ++i)
    if (meters[i])
      all.insert(all.end(), meters[i]->Blocks.begin(), meters[i]->Blocks.end());
  return GatedLoudness(all.data(), all.size());
}

void clEbuR128::CopyBlocks(double* destination) const {
  for (size_t i = 0; i < Blocks.size(); ++i)
    destination[i] = Blocks[i];
}

double clEbuR128::GatedLoudness(const double* energies, uint64_t count) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!energies || count == 0)
    return nan;
  double total = 0.0;
  for (uint64_t i = 0; i < count; ++i)
    total += energies[i];
  const double threshold = total / static_cast<double>(count) * 0.1;
  double kept = 0.0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (energies[i] >= threshold) {
      kept += energies[i];
      ++n;
    }
  }
  if (n == 0)
    return nan;
  return EnergyToLoudness(kept / static_cast<double>(n));
}

double clEbuR128::EnergyToLoudness(double energy) { return 10.0 * std::log10(energy) - 0.691; }

bool clEbuR128::ReplayGainFromLoudness(double loudness, double& gain) {
  if (std::isnan(loudness) || !(loudness > -6.66e8 && loudness < 6.66e8))
    return false;
  gain = -18.0 - loudness;
  return true;
}
