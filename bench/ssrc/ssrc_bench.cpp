// Driver of the sample-rate converter benchmark (bench/ssrc/run.sh): makes the test
// signal, converts raw audio with the converter, and compares two conversions of the same
// signal (ours and a reference) for length, lag, pass-band ripple and stop-band rejection.
//
//   ssrc_bench gen     OUT.f64 RATE TARGET CHANNELS SECONDS
//   ssrc_bench convert IN.f64 OUT.f32 RATE TARGET CHANNELS
//   ssrc_bench analyze OURS.f32 REF.f32 RATE TARGET CHANNELS SECONDS
//   ssrc_bench compare A.f32 B.f32
//
// Raw files are interleaved native-endian floats (64-bit in, 32-bit out). The conversion
// runs through clSSRC on 64-bit float blocks, as the "Resample" effect would run it.
// With SSRC_BENCH_WISDOM set, the converter keeps its measured FFT plans in that file, as
// the converter process keeps them in the profile.

#include "dsp/ssrc/clRealFFT.h"
#include "dsp/ssrc/clSSRC.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clWaveFormat.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.5;
constexpr double kSegmentSeconds = 5.0;
// Edges of every segment are left out of the analysis: the switch from one tone to the
// next rings through the filters for a tenth of a second or so.
constexpr double kMarginSeconds = 0.5;
// Ripple is judged up to 98% of the lower Nyquist frequency: SoX's steep filter puts its
// -3 dB point at 99%. The pass tones go on to 99%, reported apart as the edge gain.
constexpr double kRippleBand = 0.98;

enum class Kind { Pass, Stop, Noise };

struct Segment {
  Kind kind;
  double tone[2];    // Hz, per channel (first two channels; the others repeat them)
  double measure[2]; // where a stop tone's alias or image lands at the target rate
};

// Folds a frequency at the source into where it lands when sampled at rate.
double Fold(double f, double rate)
{
  double a = std::fmod(f, rate);
  return a > rate / 2 ? rate - a : a;
}

// The test signal: 5-second segments cycling through pass-band tones (log-spaced up to 99%
// of the lower Nyquist frequency), stop-band tones (going down: between the target's and
// the source's Nyquist frequencies; going up: tones near the source's Nyquist frequency
// whose images land in the target's band) and white noise (for the lag).
//
// Every tone is moved off the grid of round frequencies by an irrational fraction of a
// hertz: a tone whose period is a whole number of samples makes the 32-bit float output's
// rounding error periodic, with spectral lines that can sit exactly on the frequency being
// measured and mask rejection figures beyond 165 dB.
std::vector<Segment> Plan(int fs, int ft, double seconds)
{
  const double offGrid = 1.0 / kPi;
  const int count = static_cast<int>(seconds / kSegmentSeconds);
  const double lowNyquist = std::min(fs, ft) / 2.0;
  const double passEdge = 0.99 * lowNyquist;
  int passes = 0, stops = 0;
  for (int i = 0; i < count; ++i) {
    if (i % 3 == 0)
      ++passes;
    else if (i % 3 == 1)
      ++stops;
  }
  std::vector<Segment> plan;
  int pi = 0, si = 0;
  for (int i = 0; i < count; ++i) {
    Segment s{};
    if (i % 3 == 0) {
      s.kind = Kind::Pass;
      for (int c = 0; c < 2; ++c) {
        // Channel 0 climbs from 20 Hz to the edge, channel 1 comes down from it.
        const double u = passes > 1 ? static_cast<double>(pi) / (passes - 1) : 0.0;
        const double x = c == 0 ? u : 1.0 - u;
        s.tone[c] = 20.0 * std::pow(passEdge / 20.0, x) - offGrid;
        s.measure[c] = s.tone[c];
      }
      ++pi;
    } else if (i % 3 == 1) {
      s.kind = Kind::Stop;
      const double u = stops > 1 ? static_cast<double>(si) / (stops - 1) : 0.0;
      for (int c = 0; c < 2; ++c) {
        const double x = c == 0 ? u : 1.0 - u;
        if (fs > ft) {
          // From 100 Hz above the target's Nyquist frequency to just below the source's.
          const double lo = ft / 2.0 + 100.0, hi = fs / 2.0 - 20.0;
          s.tone[c] = lo + x * (hi - lo) + offGrid;
          s.measure[c] = Fold(s.tone[c], ft);
        } else {
          // Images at fs - f from 100 Hz above fs / 2 up to the target's band edge.
          const double lo = fs / 2.0 + 100.0, hi = std::min(ft / 2.0, static_cast<double>(fs)) - 50.0;
          const double image = lo + x * (hi - lo) + offGrid;
          s.tone[c] = fs - image;
          s.measure[c] = Fold(image, ft);
        }
      }
      ++si;
    } else {
      s.kind = Kind::Noise;
    }
    plan.push_back(s);
  }
  return plan;
}

uint64_t NextRandom(uint64_t& state)
{
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int Generate(const char* path, int fs, int ft, int channels, double seconds)
{
  const std::vector<Segment> plan = Plan(fs, ft, seconds);
  FILE* out = std::fopen(path, "wb");
  if (!out) {
    std::perror(path);
    return 1;
  }
  const int64_t segFrames = static_cast<int64_t>(kSegmentSeconds * fs);
  std::vector<double> buf(static_cast<size_t>(segFrames) * channels);
  uint64_t rng = 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < plan.size(); ++i) {
    const Segment& s = plan[i];
    const int64_t base = static_cast<int64_t>(i) * segFrames;
    for (int64_t t = 0; t < segFrames; ++t) {
      for (int c = 0; c < channels; ++c) {
        double v;
        if (s.kind == Kind::Noise) {
          v = kAmplitude * (static_cast<double>(NextRandom(rng) >> 11) / 9007199254740992.0 * 2 - 1);
        } else {
          const double f = s.tone[c % 2];
          v = kAmplitude * std::sin(2 * kPi * f * static_cast<double>(base + t) / fs);
        }
        buf[static_cast<size_t>(t) * channels + c] = v;
      }
    }
    if (std::fwrite(buf.data(), sizeof(double), buf.size(), out) != buf.size()) {
      std::perror(path);
      std::fclose(out);
      return 1;
    }
  }
  std::fclose(out);
  return 0;
}

// Converts the way an effect chain does: blocks of half a second of 64-bit float audio
// through clSSRC, the last block flagged.
int Convert(const char* inPath, const char* outPath, int fs, int ft, int channels)
{
  FILE* in = std::fopen(inPath, "rb");
  if (!in) {
    std::perror(inPath);
    return 1;
  }
  FILE* out = std::fopen(outPath, "wb");
  if (!out) {
    std::perror(outPath);
    std::fclose(in);
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  clWaveFormat format(static_cast<uint16_t>(channels), static_cast<uint32_t>(fs), 64);
  format.SetFormat(kWaveFormatIEEEFloat);
  clSSRC ssrc;
  if (!ssrc.Init(format, static_cast<uint32_t>(ft))) {
    std::fprintf(stderr, "ssrc_bench: %d Hz to %d Hz is not supported\n", fs, ft);
    return 1;
  }
  const size_t block = static_cast<size_t>(fs / 2);
  std::vector<double> buf(block * channels);
  std::vector<float> converted;
  int64_t inFrames = 0, outFrames = 0;
  bool last = false;
  while (!last) {
    const size_t got = std::fread(buf.data(), sizeof(double) * channels, block, in);
    last = got < block;
    if (!last) {
      // Look ahead one byte so that the block that ends the file carries the last flag.
      const int c = std::fgetc(in);
      if (c == EOF)
        last = true;
      else
        std::ungetc(c, in);
    }
    inFrames += static_cast<int64_t>(got);
    const clAudioBuffer input(buf.data(), static_cast<uint32_t>(got * sizeof(double) * channels), format, true);
    if (!ssrc.Process(input, false, last)) {
      std::fprintf(stderr, "ssrc_bench: conversion failed\n");
      return 1;
    }
    const double* samples = reinterpret_cast<const double*>(ssrc.output.data);
    const size_t n = ssrc.output.used / sizeof(double);
    converted.assign(samples, samples + n);
    const size_t frames = n / channels;
    outFrames += static_cast<int64_t>(frames);
    if (std::fwrite(converted.data(), sizeof(float) * channels, frames, out) != frames) {
      std::perror(outPath);
      return 1;
    }
  }
  std::fclose(in);
  std::fclose(out);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("converted %lld frames to %lld frames in %.3f s\n", static_cast<long long>(inFrames),
              static_cast<long long>(outFrames), elapsed);
  return 0;
}

std::vector<float> LoadFloats(const char* path)
{
  std::vector<float> v;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  v.resize(static_cast<size_t>(size) / sizeof(float));
  if (std::fread(v.data(), sizeof(float), v.size(), f) != v.size()) {
    std::perror(path);
    std::exit(1);
  }
  std::fclose(f);
  return v;
}

struct Fit {
  double amplitude, delay;
};

// Least-squares fit of sines of the given frequencies (jointly, so that a strong tone does
// not leak into the estimate of a faint one next to it) over frames [from, to) of one
// channel. The delay is how many target samples each lags a sine of zero phase at frame 0.
std::vector<Fit> FitSines(const std::vector<float>& y, int channels, int c, int rate,
                          const std::vector<double>& freqs, int64_t from, int64_t to)
{
  const size_t k = freqs.size(), m = 2 * k;
  std::vector<long double> a(m * (m + 1), 0.0L);
  std::vector<double> basis(m), w(k);
  for (size_t i = 0; i < k; ++i)
    w[i] = 2 * kPi * freqs[i] / rate;
  for (int64_t t = from; t < to; ++t) {
    for (size_t i = 0; i < k; ++i) {
      basis[2 * i] = std::cos(w[i] * static_cast<double>(t));
      basis[2 * i + 1] = std::sin(w[i] * static_cast<double>(t));
    }
    const double v = y[static_cast<size_t>(t) * channels + c];
    for (size_t r = 0; r < m; ++r) {
      for (size_t q = 0; q < m; ++q)
        a[r * (m + 1) + q] += basis[r] * basis[q];
      a[r * (m + 1) + m] += basis[r] * v;
    }
  }
  // Gauss-Jordan with partial pivoting on the normal equations.
  for (size_t col = 0; col < m; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < m; ++r)
      if (std::fabs(static_cast<double>(a[r * (m + 1) + col])) > std::fabs(static_cast<double>(a[pivot * (m + 1) + col])))
        pivot = r;
    for (size_t q = 0; q <= m; ++q)
      std::swap(a[col * (m + 1) + q], a[pivot * (m + 1) + q]);
    for (size_t r = 0; r < m; ++r) {
      if (r == col)
        continue;
      const long double f = a[r * (m + 1) + col] / a[col * (m + 1) + col];
      for (size_t q = 0; q <= m; ++q)
        a[r * (m + 1) + q] -= f * a[col * (m + 1) + q];
    }
  }
  std::vector<Fit> fits;
  for (size_t i = 0; i < k; ++i) {
    const double ca = static_cast<double>(a[(2 * i) * (m + 1) + m] / a[(2 * i) * (m + 1) + 2 * i]);
    const double sb = static_cast<double>(a[(2 * i + 1) * (m + 1) + m] / a[(2 * i + 1) * (m + 1) + 2 * i + 1]);
    double delay = -std::atan2(ca, sb) / w[i];
    // Only the phase is known: report the delay nearest to zero.
    const double period = rate / freqs[i];
    delay -= period * std::round(delay / period);
    fits.push_back({std::hypot(ca, sb), delay});
  }
  return fits;
}

struct Figures {
  double rippleMin = 1e9, rippleMax = -1e9; // dB, pass-band tones up to kRippleBand
  double edgeGain = 1e9;                     // dB, lowest gain of the tones above that
  double maxDelay = 0;                       // samples, largest |delay| of a pass tone
  double rejectionMin = 1e9, rejectionSum = 0;
  int rejectionCount = 0;
  double worstStopTone = 0;
};

Figures Measure(const std::vector<float>& y, const std::vector<Segment>& plan, int fs, int ft,
                int channels)
{
  Figures fig;
  const double lowNyquist = std::min(fs, ft) / 2.0;
  const int64_t seg = static_cast<int64_t>(kSegmentSeconds * ft);
  const int64_t margin = static_cast<int64_t>(kMarginSeconds * ft);
  const int64_t frames = static_cast<int64_t>(y.size()) / channels;
  for (size_t i = 0; i < plan.size(); ++i) {
    const Segment& s = plan[i];
    if (s.kind == Kind::Noise)
      continue;
    const int64_t from = static_cast<int64_t>(i) * seg + margin;
    const int64_t to = std::min(frames, static_cast<int64_t>(i + 1) * seg - margin);
    if (to <= from)
      continue;
    for (int c = 0; c < std::min(channels, 2); ++c) {
      // A stop tone's image going up sits next to the tone itself, which stays in the band.
      std::vector<double> freqs{s.measure[c]};
      if (s.kind == Kind::Stop && s.tone[c] < ft / 2.0)
        freqs.push_back(s.tone[c]);
      const Fit fit = FitSines(y, channels, c, ft, freqs, from, to)[0];
      // An output of exact zeros reads as 300 dB down rather than infinitely far.
      const double db = std::max(-300.0, 20 * std::log10(fit.amplitude / kAmplitude));
      if (s.kind == Kind::Pass) {
        if (s.tone[c] <= kRippleBand * lowNyquist) {
          fig.rippleMin = std::min(fig.rippleMin, db);
          fig.rippleMax = std::max(fig.rippleMax, db);
        } else {
          fig.edgeGain = std::min(fig.edgeGain, db);
        }
        fig.maxDelay = std::max(fig.maxDelay, std::fabs(fit.delay));
      } else {
        if (-db < fig.rejectionMin) {
          fig.rejectionMin = -db;
          fig.worstStopTone = s.tone[c];
        }
        fig.rejectionSum += -db;
        ++fig.rejectionCount;
      }
    }
  }
  return fig;
}

// Lag of ours against the reference at which their cross-correlation over the noise
// segments peaks, with a parabolic estimate of the fraction.
double Lag(const std::vector<float>& a, const std::vector<float>& b, const std::vector<Segment>& plan,
           int ft, int channels, int* peak)
{
  const int range = 32;
  const int64_t seg = static_cast<int64_t>(kSegmentSeconds * ft);
  const int64_t margin = static_cast<int64_t>(kMarginSeconds * ft);
  const int64_t frames = static_cast<int64_t>(std::min(a.size(), b.size())) / channels;
  std::vector<double> corr(2 * range + 1, 0.0);
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].kind != Kind::Noise)
      continue;
    const int64_t from = static_cast<int64_t>(i) * seg + margin;
    const int64_t to = std::min(frames - range, static_cast<int64_t>(i + 1) * seg - margin);
    for (int lag = -range; lag <= range; ++lag) {
      double sum = 0;
      for (int64_t t = from; t < to; ++t)
        for (int c = 0; c < channels; ++c)
          sum += static_cast<double>(a[static_cast<size_t>(t + lag) * channels + c]) *
                 b[static_cast<size_t>(t) * channels + c];
      corr[lag + range] += sum;
    }
  }
  int best = 0;
  for (int i = 1; i < 2 * range + 1; ++i)
    if (corr[i] > corr[best])
      best = i;
  *peak = best - range;
  if (best == 0 || best == 2 * range)
    return *peak;
  const double l = corr[best - 1], m = corr[best], r = corr[best + 1];
  // Ours at t + lag matches the reference at t: ours runs `lag` samples late.
  return *peak + 0.5 * (l - r) / (l - 2 * m + r);
}

int Analyze(const char* oursPath, const char* refPath, int fs, int ft, int channels, double seconds)
{
  const std::vector<Segment> plan = Plan(fs, ft, seconds);
  const std::vector<float> ours = LoadFloats(oursPath), ref = LoadFloats(refPath);
  const int64_t inFrames = static_cast<int64_t>(seconds * fs);
  const int64_t expected = inFrames * ft / fs;
  std::printf("length (frames): expected %lld, ours %lld, sox %lld\n", static_cast<long long>(expected),
              static_cast<long long>(ours.size() / channels), static_cast<long long>(ref.size() / channels));
  int peak = 0;
  const double lag = Lag(ours, ref, plan, ft, channels, &peak);
  std::printf("lag of ours against sox: cross-correlation peak at %d samples (%.4f interpolated)\n",
              peak, lag);
  const Figures a = Measure(ours, plan, fs, ft, channels), b = Measure(ref, plan, fs, ft, channels);
  const double edge = kRippleBand * std::min(fs, ft) / 2.0;
  const double top = 0.99 * std::min(fs, ft) / 2.0;
  std::printf("%-44s %14s %14s\n", "", "ours", "sox");
  std::printf("%-44s %+14.2e %+14.2e\n", ("pass-band gain min (dB, 20 Hz.." + std::to_string(int(edge)) + " Hz)").c_str(),
              a.rippleMin, b.rippleMin);
  std::printf("%-44s %+14.2e %+14.2e\n", "pass-band gain max (dB)", a.rippleMax, b.rippleMax);
  std::printf("%-44s %+14.2e %+14.2e\n", ("gain, lowest above that (dB, ..." + std::to_string(int(top)) + " Hz)").c_str(),
              a.edgeGain, b.edgeGain);
  std::printf("%-44s %14.4f %14.4f\n", "pass-band tone delay, largest |d| (samples)", a.maxDelay, b.maxDelay);
  std::printf("%-44s %14.1f %14.1f\n", "stop-band rejection, worst (dB)", a.rejectionMin, b.rejectionMin);
  std::printf("%-44s %14.0f %14.0f\n", "  at source tone (Hz)", a.worstStopTone, b.worstStopTone);
  std::printf("%-44s %14.1f %14.1f\n", "stop-band rejection, mean (dB)",
              a.rejectionCount ? a.rejectionSum / a.rejectionCount : 0.0,
              b.rejectionCount ? b.rejectionSum / b.rejectionCount : 0.0);
  return 0;
}

// How far two conversions of the same signal lie apart: the largest sample difference and
// the RMS of the differences, both in dB against the RMS of the first.
int Compare(const char* aPath, const char* bPath)
{
  const std::vector<float> a = LoadFloats(aPath), b = LoadFloats(bPath);
  const size_t n = std::min(a.size(), b.size());
  double peak = 0, diff = 0, power = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    peak = std::max(peak, std::fabs(d));
    diff += d * d;
    power += static_cast<double>(a[i]) * a[i];
  }
  const double rms = std::sqrt(power / std::max<size_t>(n, 1));
  const auto db = [](double x) { return x > 0 ? 20 * std::log10(x) : -400.0; };
  std::printf("difference: lengths %zu and %zu samples, peak %.1f dB, RMS %.1f dB (against the RMS)\n",
              a.size(), b.size(), db(peak / rms), db(std::sqrt(diff / std::max<size_t>(n, 1)) / rms));
  return 0;
}

int Usage()
{
  std::fprintf(stderr,
               "usage: ssrc_bench gen OUT.f64 RATE TARGET CHANNELS SECONDS\n"
               "       ssrc_bench convert IN.f64 OUT.f32 RATE TARGET CHANNELS\n"
               "       ssrc_bench analyze OURS.f32 REF.f32 RATE TARGET CHANNELS SECONDS\n"
               "       ssrc_bench compare A.f32 B.f32\n");
  return 2;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
    return Usage();
  const std::string cmd = argv[1];
  if (const char* wisdom = std::getenv("SSRC_BENCH_WISDOM"))
    clRealFFT::UseWisdomFile(wisdom);
  if (cmd == "gen" && argc == 7)
    return Generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]));
  if (cmd == "convert" && argc == 7)
    return Convert(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  if (cmd == "analyze" && argc == 8)
    return Analyze(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                   std::atof(argv[7]));
  if (cmd == "compare" && argc == 4)
    return Compare(argv[2], argv[3]);
  return Usage();
}
