#include "dsp/ssrc/clSSRCCore.h"

#include "dsp/ssrc/clKaiserWindow.h"
#include "dsp/ssrc/clSSRCWorkers.h"
#include "foundation/os/XSys.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two channels' sums side by side in one vector. Each lane adds its products one by one
// from the first tap on, as a plain loop would, so every output is bit for bit that loop's;
// the pair only shares the coefficient loads and the loop.
typedef double Pair __attribute__((vector_size(16)));

// Two sums over interleaved frames: lanes are samples ch and ch + 1 of each frame.
template <int T>
inline Pair DotPairInterleaved(const double* row, const double* in, int stride, int taps)
{
  const int n = T > 0 ? T : taps;
  Pair sum = {0.0, 0.0};
  for (int j = 0; j < n; ++j) {
    Pair x;
    std::memcpy(&x, in + static_cast<size_t>(j) * stride, sizeof x);
    sum += row[j] * x;
  }
  return sum;
}

// Two sums over two separate channels' histories at the same position.
template <int T>
inline Pair DotPairSplit(const double* row, const double* a, const double* b, int taps)
{
  const int n = T > 0 ? T : taps;
  Pair sum = {0.0, 0.0};
  for (int j = 0; j < n; ++j) {
    const Pair x = {a[j], b[j]};
    sum += row[j] * x;
  }
  return sum;
}

std::atomic<int> gVectorBits{512};

bool HasAvx()
{
  static const bool avx = __builtin_cpu_supports("avx");
  return avx && gVectorBits.load(std::memory_order_relaxed) >= 256;
}

// The coefficient rows and input positions of the next four outputs going up; moves the
// phase s and the input on past them.
inline void TakeFourUpsampleOutputs(const double* coefficients, const int* order, const int* step,
                                    int orderSize, int taps, int& s, const double*& in,
                                    const double* rows[4], const double* ins[4])
{
  for (int u = 0; u < 4; ++u) {
    rows[u] = coefficients + static_cast<size_t>(order[s]) * taps;
    ins[u] = in;
    in += step[s];
    if (++s == orderSize)
      s = 0;
  }
}

// The four-output steps of UpsamplePairRun with two outputs of both channels in one AVX
// vector: every lane multiplies and adds as the pairs do (no fused multiply-add), so the
// sums are bit for bit theirs. Runs while four outputs are left; t and in move on.
__attribute__((target("avx"))) int UpsampleQuadsAvx(const double* coefficients, const int* order,
                                                    const int* step, int orderSize, int s,
                                                    const double*& in, int stride, int taps, int count,
                                                    double* out0, double* out1, int& t)
{
  for (; t + 3 < count; t += 4) {
    const double* rows[4];
    const double* ins[4];
    TakeFourUpsampleOutputs(coefficients, order, step, orderSize, taps, s, in, rows, ins);
    __m256d sumAB = _mm256_setzero_pd();
    __m256d sumCD = _mm256_setzero_pd();
    for (int j = 0; j < taps; ++j) {
      const size_t at = static_cast<size_t>(j) * stride;
      const __m256d xAB = _mm256_set_m128d(_mm_loadu_pd(ins[1] + at), _mm_loadu_pd(ins[0] + at));
      const __m256d xCD = _mm256_set_m128d(_mm_loadu_pd(ins[3] + at), _mm_loadu_pd(ins[2] + at));
      const __m256d rAB = _mm256_set_m128d(_mm_set1_pd(rows[1][j]), _mm_set1_pd(rows[0][j]));
      const __m256d rCD = _mm256_set_m128d(_mm_set1_pd(rows[3][j]), _mm_set1_pd(rows[2][j]));
      sumAB = _mm256_add_pd(sumAB, _mm256_mul_pd(rAB, xAB));
      sumCD = _mm256_add_pd(sumCD, _mm256_mul_pd(rCD, xCD));
    }
    alignas(32) double ab[4], cd[4];
    _mm256_store_pd(ab, sumAB);
    _mm256_store_pd(cd, sumCD);
    out0[t] = ab[0];
    out1[t] = ab[1];
    out0[t + 1] = ab[2];
    out1[t + 1] = ab[3];
    out0[t + 2] = cd[0];
    out1[t + 2] = cd[1];
    out0[t + 3] = cd[2];
    out1[t + 3] = cd[3];
  }
  return s;
}

// Fills two FFT blocks with the polyphase outputs of channels ch and ch + 1 (going up).
// Four consecutive outputs are summed together so that the adds of one do not wait for the
// adds of the others.
template <int T>
int UpsamplePairRun(const double* coefficients, const int* order, const int* step, int orderSize,
                    int phase, const double* in, int stride, int taps, int count, double* out0,
                    double* out1)
{
  const int n = T > 0 ? T : taps;
  int s = phase;
  int t = 0;
  if (HasAvx())
    s = UpsampleQuadsAvx(coefficients, order, step, orderSize, s, in, stride, taps, count, out0, out1, t);
  for (; t + 3 < count; t += 4) {
    const double* rows[4];
    const double* ins[4];
    TakeFourUpsampleOutputs(coefficients, order, step, orderSize, taps, s, in, rows, ins);
    Pair sumA = {0.0, 0.0};
    Pair sumB = {0.0, 0.0};
    Pair sumC = {0.0, 0.0};
    Pair sumD = {0.0, 0.0};
    for (int j = 0; j < n; ++j) {
      const size_t at = static_cast<size_t>(j) * stride;
      Pair xA, xB, xC, xD;
      std::memcpy(&xA, ins[0] + at, sizeof xA);
      std::memcpy(&xB, ins[1] + at, sizeof xB);
      std::memcpy(&xC, ins[2] + at, sizeof xC);
      std::memcpy(&xD, ins[3] + at, sizeof xD);
      sumA += rows[0][j] * xA;
      sumB += rows[1][j] * xB;
      sumC += rows[2][j] * xC;
      sumD += rows[3][j] * xD;
    }
    out0[t] = sumA[0];
    out1[t] = sumA[1];
    out0[t + 1] = sumB[0];
    out1[t + 1] = sumB[1];
    out0[t + 2] = sumC[0];
    out1[t + 2] = sumC[1];
    out0[t + 3] = sumD[0];
    out1[t + 3] = sumD[1];
  }
  for (; t + 1 < count; t += 2) {
    const double* rowA = coefficients + static_cast<size_t>(order[s]) * taps;
    const double* inA = in;
    in += step[s];
    if (++s == orderSize)
      s = 0;
    const double* rowB = coefficients + static_cast<size_t>(order[s]) * taps;
    const double* inB = in;
    in += step[s];
    if (++s == orderSize)
      s = 0;
    Pair sumA = {0.0, 0.0};
    Pair sumB = {0.0, 0.0};
    for (int j = 0; j < n; ++j) {
      Pair xA, xB;
      std::memcpy(&xA, inA + static_cast<size_t>(j) * stride, sizeof xA);
      std::memcpy(&xB, inB + static_cast<size_t>(j) * stride, sizeof xB);
      sumA += rowA[j] * xA;
      sumB += rowB[j] * xB;
    }
    out0[t] = sumA[0];
    out1[t] = sumA[1];
    out0[t + 1] = sumB[0];
    out1[t + 1] = sumB[1];
  }
  for (; t < count; ++t) {
    const Pair sum = DotPairInterleaved<T>(coefficients + static_cast<size_t>(order[s]) * taps, in,
                                           stride, taps);
    out0[t] = sum[0];
    out1[t] = sum[1];
    in += step[s];
    if (++s == orderSize)
      s = 0;
  }
  return s;
}

int UpsamplePair(const double* coefficients, const int* order, const int* step, int orderSize,
                 int phase, const double* in, int stride, int taps, int count, double* out0,
                 double* out1)
{
  switch (taps) {
  case 5:
    return UpsamplePairRun<5>(coefficients, order, step, orderSize, phase, in, stride, taps, count,
                              out0, out1);
  case 7:
    return UpsamplePairRun<7>(coefficients, order, step, orderSize, phase, in, stride, taps, count,
                              out0, out1);
  case 9:
    return UpsamplePairRun<9>(coefficients, order, step, orderSize, phase, in, stride, taps, count,
                              out0, out1);
  case 10:
    return UpsamplePairRun<10>(coefficients, order, step, orderSize, phase, in, stride, taps, count,
                               out0, out1);
  default:
    return UpsamplePairRun<0>(coefficients, order, step, orderSize, phase, in, stride, taps, count,
                              out0, out1);
  }
}

// The polyphase outputs of one channel going up, two consecutive outputs side by side in
// one vector (four at a time): each lane adds its products in the plain loop's order, so
// every output is bit for bit what a lane of the channel pairs above gives.
template <int T>
int UpsampleOneRun(const double* coefficients, const int* order, const int* step, int orderSize,
                   int phase, const double* in, int stride, int taps, int count, double* out)
{
  const int n = T > 0 ? T : taps;
  int s = phase;
  int t = 0;
  for (; t + 3 < count; t += 4) {
    const double* rows[4];
    const double* ins[4];
    TakeFourUpsampleOutputs(coefficients, order, step, orderSize, taps, s, in, rows, ins);
    Pair sumAB = {0.0, 0.0};
    Pair sumCD = {0.0, 0.0};
    for (int j = 0; j < n; ++j) {
      const size_t at = static_cast<size_t>(j) * stride;
      const Pair rAB = {rows[0][j], rows[1][j]};
      const Pair xAB = {ins[0][at], ins[1][at]};
      const Pair rCD = {rows[2][j], rows[3][j]};
      const Pair xCD = {ins[2][at], ins[3][at]};
      sumAB += rAB * xAB;
      sumCD += rCD * xCD;
    }
    out[t] = sumAB[0];
    out[t + 1] = sumAB[1];
    out[t + 2] = sumCD[0];
    out[t + 3] = sumCD[1];
  }
  for (; t < count; ++t) {
    const double* row = coefficients + static_cast<size_t>(order[s]) * taps;
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
      sum += row[j] * in[static_cast<size_t>(j) * stride];
    out[t] = sum;
    in += step[s];
    if (++s == orderSize)
      s = 0;
  }
  return s;
}

int UpsampleOne(const double* coefficients, const int* order, const int* step, int orderSize, int phase,
                const double* in, int stride, int taps, int count, double* out)
{
  switch (taps) {
  case 5:
    return UpsampleOneRun<5>(coefficients, order, step, orderSize, phase, in, stride, taps, count, out);
  case 7:
    return UpsampleOneRun<7>(coefficients, order, step, orderSize, phase, in, stride, taps, count, out);
  case 9:
    return UpsampleOneRun<9>(coefficients, order, step, orderSize, phase, in, stride, taps, count, out);
  case 10:
    return UpsampleOneRun<10>(coefficients, order, step, orderSize, phase, in, stride, taps, count, out);
  default:
    return UpsampleOneRun<0>(coefficients, order, step, orderSize, phase, in, stride, taps, count, out);
  }
}

// The polyphase outputs of two channels going down: each output's window starts at a
// history position and the pass ends once that position passes limit.
template <int T>
int DownsamplePairRun(const double* coefficients, const int* order, const int* step, int orderSize,
                      int phase, int64_t position, int64_t limit, const double* history0,
                      const double* history1, int taps, double* out0, double* out1, int stride)
{
  const int n = T > 0 ? T : taps;
  int s = phase;
  // Four consecutive outputs at a time while all four fall inside the pass (see above):
  // the positions ahead are known from the steps, so the check is made before summing.
  for (;;) {
    int64_t positions[4];
    const double* rows[4];
    int s4 = s;
    int64_t p4 = position;
    for (int u = 0; u < 4; ++u) {
      positions[u] = p4;
      rows[u] = coefficients + static_cast<size_t>(order[s4]) * taps;
      p4 += step[s4];
      if (++s4 == orderSize)
        s4 = 0;
    }
    // The fourth output's window starts below the limit: all four belong to this pass.
    if (positions[3] >= limit)
      break;
    Pair sums[4] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
    for (int j = 0; j < n; ++j) {
      for (int u = 0; u < 4; ++u) {
        const Pair x = {history0[positions[u] + j], history1[positions[u] + j]};
        sums[u] += rows[u][j] * x;
      }
    }
    for (int u = 0; u < 4; ++u) {
      *out0 = sums[u][0];
      *out1 = sums[u][1];
      out0 += stride;
      out1 += stride;
    }
    position = p4;
    s = s4;
    if (position >= limit)
      return s;
  }
  // Two at a time for the rest.
  for (;;) {
    const int sA = s;
    const int64_t positionA = position;
    position += step[s];
    if (++s == orderSize)
      s = 0;
    if (position >= limit) {
      const Pair sum = DotPairSplit<T>(coefficients + static_cast<size_t>(order[sA]) * taps,
                                       history0 + positionA, history1 + positionA, taps);
      *out0 = sum[0];
      *out1 = sum[1];
      return s;
    }
    const double* rowA = coefficients + static_cast<size_t>(order[sA]) * taps;
    const double* rowB = coefficients + static_cast<size_t>(order[s]) * taps;
    const double* a0 = history0 + positionA;
    const double* a1 = history1 + positionA;
    const double* b0 = history0 + position;
    const double* b1 = history1 + position;
    Pair sumA = {0.0, 0.0};
    Pair sumB = {0.0, 0.0};
    for (int j = 0; j < n; ++j) {
      const Pair xA = {a0[j], a1[j]};
      const Pair xB = {b0[j], b1[j]};
      sumA += rowA[j] * xA;
      sumB += rowB[j] * xB;
    }
    out0[0] = sumA[0];
    out1[0] = sumA[1];
    out0[stride] = sumB[0];
    out1[stride] = sumB[1];
    out0 += 2 * static_cast<size_t>(stride);
    out1 += 2 * static_cast<size_t>(stride);
    position += step[s];
    if (++s == orderSize)
      s = 0;
    if (position >= limit)
      return s;
  }
}

int DownsamplePair(const double* coefficients, const int* order, const int* step, int orderSize,
                   int phase, int64_t position, int64_t limit, const double* history0,
                   const double* history1, int taps, double* out0, double* out1, int stride)
{
  switch (taps) {
  case 34:
    return DownsamplePairRun<34>(coefficients, order, step, orderSize, phase, position, limit,
                                 history0, history1, taps, out0, out1, stride);
  default:
    return DownsamplePairRun<0>(coefficients, order, step, orderSize, phase, position, limit,
                                history0, history1, taps, out0, out1, stride);
  }
}

// The polyphase outputs of one channel going down, consecutive outputs side by side in the
// lanes (see UpsampleOneRun); the pass ends once the window start passes limit.
template <int T>
int DownsampleOneRun(const double* coefficients, const int* order, const int* step, int orderSize,
                     int phase, int64_t position, int64_t limit, const double* history, int taps,
                     double* out, int stride)
{
  const int n = T > 0 ? T : taps;
  int s = phase;
  for (;;) {
    int64_t positions[4];
    const double* rows[4];
    int s4 = s;
    int64_t p4 = position;
    for (int u = 0; u < 4; ++u) {
      positions[u] = p4;
      rows[u] = coefficients + static_cast<size_t>(order[s4]) * taps;
      p4 += step[s4];
      if (++s4 == orderSize)
        s4 = 0;
    }
    if (positions[3] >= limit)
      break;
    const double* a = history + positions[0];
    const double* b = history + positions[1];
    const double* c = history + positions[2];
    const double* d = history + positions[3];
    Pair sumAB = {0.0, 0.0};
    Pair sumCD = {0.0, 0.0};
    for (int j = 0; j < n; ++j) {
      const Pair rAB = {rows[0][j], rows[1][j]};
      const Pair xAB = {a[j], b[j]};
      const Pair rCD = {rows[2][j], rows[3][j]};
      const Pair xCD = {c[j], d[j]};
      sumAB += rAB * xAB;
      sumCD += rCD * xCD;
    }
    out[0] = sumAB[0];
    out[stride] = sumAB[1];
    out[2 * static_cast<size_t>(stride)] = sumCD[0];
    out[3 * static_cast<size_t>(stride)] = sumCD[1];
    out += 4 * static_cast<size_t>(stride);
    position = p4;
    s = s4;
    if (position >= limit)
      return s;
  }
  // One at a time for the rest (fewer than four).
  do {
    const double* row = coefficients + static_cast<size_t>(order[s]) * taps;
    const double* x = history + position;
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
      sum += row[j] * x[j];
    *out = sum;
    out += stride;
    position += step[s];
    if (++s == orderSize)
      s = 0;
  } while (position < limit);
  return s;
}

int DownsampleOne(const double* coefficients, const int* order, const int* step, int orderSize, int phase,
                  int64_t position, int64_t limit, const double* history, int taps, double* out,
                  int stride)
{
  switch (taps) {
  case 34:
    return DownsampleOneRun<34>(coefficients, order, step, orderSize, phase, position, limit, history,
                                taps, out, stride);
  default:
    return DownsampleOneRun<0>(coefficients, order, step, orderSize, phase, position, limit, history,
                               taps, out, stride);
  }
}

// The polyphase outputs going down, each a dot product of a coefficient row with the
// history at its position, summed four taps to a vector (two vectors, then the lanes, then
// the last taps one by one; no fused multiply-add). One channel, or two sharing the
// coefficient loads: each channel's sums take exactly the same steps, so every channel
// comes out bit for bit as it does alone, whatever the channel count or thread.
template <int T, int C>
__attribute__((target("avx"))) int DownsampleAvxRun(const double* coefficients, const int* order,
                                                    const int* step, int orderSize, int phase,
                                                    int64_t position, int64_t limit, const double* history0,
                                                    const double* history1, int runTaps, double* out0,
                                                    double* out1, int stride)
{
  const int taps = T > 0 ? T : runTaps;
  int s = phase;
  const int wide = taps & ~7;
  const int quad = taps & ~3;
  do {
    const double* row = coefficients + static_cast<size_t>(order[s]) * taps;
    const double* x[2] = {history0 + position, C == 2 ? history1 + position : nullptr};
    __m256d a[C];
    __m256d b[C];
    for (int u = 0; u < C; ++u) {
      a[u] = _mm256_setzero_pd();
      b[u] = _mm256_setzero_pd();
    }
    int j = 0;
    for (; j < wide; j += 8) {
      const __m256d r = _mm256_loadu_pd(row + j);
      const __m256d q = _mm256_loadu_pd(row + j + 4);
      for (int u = 0; u < C; ++u) {
        a[u] = _mm256_add_pd(a[u], _mm256_mul_pd(r, _mm256_loadu_pd(x[u] + j)));
        b[u] = _mm256_add_pd(b[u], _mm256_mul_pd(q, _mm256_loadu_pd(x[u] + j + 4)));
      }
    }
    if (j < quad) {
      const __m256d r = _mm256_loadu_pd(row + j);
      for (int u = 0; u < C; ++u)
        a[u] = _mm256_add_pd(a[u], _mm256_mul_pd(r, _mm256_loadu_pd(x[u] + j)));
      j += 4;
    }
    double sum[C];
    for (int u = 0; u < C; ++u) {
      const __m256d whole = _mm256_add_pd(a[u], b[u]);
      const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(whole), _mm256_extractf128_pd(whole, 1));
      sum[u] = _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
    }
    for (; j < taps; ++j) {
      for (int u = 0; u < C; ++u)
        sum[u] += row[j] * x[u][j];
    }
    *out0 = sum[0];
    out0 += stride;
    if (C == 2) {
      *out1 = sum[C - 1];
      out1 += stride;
    }
    position += step[s];
    if (++s == orderSize)
      s = 0;
  } while (position < limit);
  return s;
}

// With AVX-512 the same outputs summed eight taps to a vector (two vectors, then the
// lanes, then the last taps one by one), one channel or two sharing the coefficient loads.
// Every channel then goes through this arithmetic instead (the sums differ from the AVX
// ones by rounding only).
inline __attribute__((target("avx512f"))) double SumLanes512(__m512d v)
{
  // (Masked extracts: GCC's plain ones start from an undefined vector and warn.)
  const __m256d zero = _mm256_setzero_pd();
  const __m256d quad = _mm256_add_pd(_mm512_mask_extractf64x4_pd(zero, 0xF, v, 0),
                                     _mm512_mask_extractf64x4_pd(zero, 0xF, v, 1));
  const __m128d half = _mm_add_pd(_mm256_castpd256_pd128(quad), _mm256_extractf128_pd(quad, 1));
  return _mm_cvtsd_f64(_mm_add_sd(half, _mm_unpackhi_pd(half, half)));
}

template <int T, int C>
__attribute__((target("avx512f"))) int DownsampleAvx512Run(const double* coefficients, const int* order,
                                                           const int* step, int orderSize, int phase,
                                                           int64_t position, int64_t limit,
                                                           const double* history0, const double* history1,
                                                           int runTaps, double* out0, double* out1, int stride)
{
  const int taps = T > 0 ? T : runTaps;
  int s = phase;
  const int wide = taps & ~15;
  const int oct = taps & ~7;
  do {
    const double* row = coefficients + static_cast<size_t>(order[s]) * taps;
    const double* x[2] = {history0 + position, C == 2 ? history1 + position : nullptr};
    __m512d a[C];
    __m512d b[C];
    for (int u = 0; u < C; ++u) {
      a[u] = _mm512_setzero_pd();
      b[u] = _mm512_setzero_pd();
    }
    int j = 0;
    for (; j < wide; j += 16) {
      const __m512d r = _mm512_loadu_pd(row + j);
      const __m512d q = _mm512_loadu_pd(row + j + 8);
      for (int u = 0; u < C; ++u) {
        a[u] = _mm512_add_pd(a[u], _mm512_mul_pd(r, _mm512_loadu_pd(x[u] + j)));
        b[u] = _mm512_add_pd(b[u], _mm512_mul_pd(q, _mm512_loadu_pd(x[u] + j + 8)));
      }
    }
    if (j < oct) {
      const __m512d r = _mm512_loadu_pd(row + j);
      for (int u = 0; u < C; ++u)
        a[u] = _mm512_add_pd(a[u], _mm512_mul_pd(r, _mm512_loadu_pd(x[u] + j)));
      j += 8;
    }
    double sum[C];
    for (int u = 0; u < C; ++u)
      sum[u] = SumLanes512(_mm512_add_pd(a[u], b[u]));
    for (; j < taps; ++j) {
      for (int u = 0; u < C; ++u)
        sum[u] += row[j] * x[u][j];
    }
    *out0 = sum[0];
    out0 += stride;
    if (C == 2) {
      *out1 = sum[C - 1];
      out1 += stride;
    }
    position += step[s];
    if (++s == orderSize)
      s = 0;
  } while (position < limit);
  return s;
}

bool HasAvx512()
{
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512 && gVectorBits.load(std::memory_order_relaxed) >= 512;
}

// One channel (history1 and out1 unused) or two, with AVX-512's sums where the processor
// has it and AVX's otherwise.
template <int C>
int DownsampleAvx(const double* coefficients, const int* order, const int* step, int orderSize, int phase,
                  int64_t position, int64_t limit, const double* history0, const double* history1, int taps,
                  double* out0, double* out1, int stride)
{
  if (HasAvx512()) {
    if (taps == 34) {
      return DownsampleAvx512Run<34, C>(coefficients, order, step, orderSize, phase, position, limit,
                                        history0, history1, taps, out0, out1, stride);
    }
    return DownsampleAvx512Run<0, C>(coefficients, order, step, orderSize, phase, position, limit, history0,
                                     history1, taps, out0, out1, stride);
  }
  if (taps == 34) {
    return DownsampleAvxRun<34, C>(coefficients, order, step, orderSize, phase, position, limit, history0,
                                   history1, taps, out0, out1, stride);
  }
  return DownsampleAvxRun<0, C>(coefficients, order, step, orderSize, phase, position, limit, history0,
                                history1, taps, out0, out1, stride);
}

int DownsampleChannelAvx(const double* coefficients, const int* order, const int* step, int orderSize,
                         int phase, int64_t position, int64_t limit, const double* history, int taps,
                         double* out, int stride)
{
  return DownsampleAvx<1>(coefficients, order, step, orderSize, phase, position, limit, history, nullptr, taps,
                          out, nullptr, stride);
}

int DownsamplePairAvx(const double* coefficients, const int* order, const int* step, int orderSize,
                      int phase, int64_t position, int64_t limit, const double* history0,
                      const double* history1, int taps, double* out0, double* out1, int stride)
{
  return DownsampleAvx<2>(coefficients, order, step, orderSize, phase, position, limit, history0, history1,
                          taps, out0, out1, stride);
}

__attribute__((target("avx"))) inline __m256d LoadFour(const double* p)
{
  return _mm256_loadu_pd(p);
}

__attribute__((target("avx"))) inline __m256d LoadFour(const float* p)
{
  return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// Four frames of three a step: the pairs (a, b), (c, a) and (b, c) of each half are
// shuffled into place and the halves swapped into the three stores. Moves only (floats
// widened exactly).
template <typename T>
__attribute__((target("avx"))) void InterleaveThreeAvx(const T* a, const T* b, const T* c, int frames,
                                                       double* out)
{
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m256d va = LoadFour(a + i);
    const __m256d vb = LoadFour(b + i);
    const __m256d vc = LoadFour(c + i);
    const __m256d ab = _mm256_shuffle_pd(va, vb, 0x0);  // a0 b0 a2 b2
    const __m256d ca = _mm256_shuffle_pd(vc, va, 0xA);  // c0 a1 c2 a3
    const __m256d bc = _mm256_shuffle_pd(vb, vc, 0xF);  // b1 c1 b3 c3
    double* o = out + static_cast<size_t>(i) * 3;
    _mm256_storeu_pd(o, _mm256_permute2f128_pd(ab, ca, 0x20));
    _mm256_storeu_pd(o + 4, _mm256_permute2f128_pd(bc, ab, 0x30));
    _mm256_storeu_pd(o + 8, _mm256_permute2f128_pd(ca, bc, 0x31));
  }
  for (; i < frames; ++i) {
    out[static_cast<size_t>(i) * 3] = a[i];
    out[static_cast<size_t>(i) * 3 + 1] = b[i];
    out[static_cast<size_t>(i) * 3 + 2] = c[i];
  }
}

template <typename T>
void InterleaveThreeOf(const T* a, const T* b, const T* c, int frames, double* out)
{
  if (HasAvx()) {
    InterleaveThreeAvx(a, b, c, frames, out);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    out[static_cast<size_t>(i) * 3] = a[i];
    out[static_cast<size_t>(i) * 3 + 1] = b[i];
    out[static_cast<size_t>(i) * 3 + 2] = c[i];
  }
}

} // namespace

void clSSRCCore::InterleaveThree(const double* a, const double* b, const double* c, int frames, double* out)
{
  InterleaveThreeOf(a, b, c, frames, out);
}

void clSSRCCore::InterleaveThree(const float* a, const float* b, const float* c, int frames, double* out)
{
  InterleaveThreeOf(a, b, c, frames, out);
}

void clSSRCCore::LimitVectorBits(int bits)
{
  gVectorBits.store(bits, std::memory_order_relaxed);
}

clSSRCCore::clSSRCCore() : mWorkers(std::make_unique<clSSRCWorkers>()) {}

clSSRCCore::~clSSRCCore()
{
  // The threads go before the buffers they work on.
  mWorkers->Stop();
}

int clSSRCCore::FirstChannel(int unit) const
{
  return static_cast<int>(static_cast<int64_t>(unit) * mChannels / mGroups);
}

void clSSRCCore::Reset()
{
  mWorkers->Stop();
  mDesign = clSSRCDesign();
  mChannels = 0;
  mHalf = 0;
  std::vector<double>().swap(mCoefficients);
  std::vector<int>().swap(mOrder);
  std::vector<int>().swap(mStep);
  mFFT.Reset();
  mKernel.reset();
  std::vector<clRealFFT::Array>().swap(mSubKernels);
  std::vector<clRealFFT::Array>().swap(mSpectra);
  std::vector<clRealFFT::Array>().swap(mProducts);
  std::vector<clRealFFT::Array>().swap(mSubOutputs);
  std::vector<clRealFFT::Array>().swap(mFirstOutputs);
  mSingle.reset();
  mTransform = 0;
  mSplitUp = false;
  mLongPass = 0;
  mPassLength = 0;
  mSubBlock = 0;
  mLead = 0;
  mLastSet = 0;
  std::vector<clRealFFT::Array>().swap(mSpares);
  for (int set = 0; set < kMaxSets; ++set) {
    std::vector<double>().swap(mInput[set]);
    std::vector<clRealFFT::Array>().swap(mBlocks[set]);
  }
  for (auto& outputs : mChannelOut)
    std::vector<std::vector<double>>().swap(outputs);
  std::vector<double>().swap(mOutput);
  std::vector<std::vector<double>>().swap(mCarry);
  mGroups = 1;
  mOverlap = false;
  mDepth = 0;
  mSets = 1;
  mNextSet = 0;
  mPendingFirst = 0;
  mPendingCount = 0;
  mReadPos = 0;
  mWaiting = 0;
  mDecimatePhase = 0;
  mReadPos2 = 0;
  mStuffPhase = 0;
  mPhase = 0;
  mDelay = 0;
  mDelayPending = false;
  mFinished = false;
  mSumRead = 0;
  mSumWrite = 0;
}

bool clSSRCCore::Init(int fs, int ft, int channels, int maxThreads)
{
  Reset();
  if (channels <= 0)
    return false;
  clSSRCDesign design;
  if (!clSSRCDesign::Compute(fs, ft, design))
    return false;
  try {
    mDesign = design;
    mChannels = channels;
    const clSSRCDesign& d = mDesign;
    const int n = d.fftSize;
    const int k = d.oversampling;
    // Going up a block takes H = N / 2 new samples at the FFT stage's rate. Going down it
    // takes as many source frames as one transform of N leaves room for beside a
    // sub-filter (N - sub-filter taps + 1), H = K times that at the stuffed rate: the
    // transform also takes the sub-filter taps - 1 frames before them, and the K x N
    // samples it gives out from there on are the H whole outputs (overlap-save).
    int h = n / 2;
    mTransform = n;
    if (!d.up) {
      const int subTaps = (d.fftLength + k - 1) / k;
      // With K = 3 a sub-filter is a sixth of N long: from 32768 on, transforms of N / 2
      // still leave room for twice as many frames, and their arrays stay in the
      // processor's cache.
      if (k == 3 && n >= 32768)
        mTransform = n / 2;
      mSubBlock = mTransform - subTaps + 1;
      mLead = subTaps - 1;
      h = k * mSubBlock;
    } else if (k > 1 && !mFullRateChoice) {
      // Sub-filters at the target rate (see mSubKernels): a block's outputs and a
      // sub-filter's taps fill a transform of N / 2 whole, which leaves room for blocks of
      // about 2H samples. The first pass keeps H, so that output starts as soon.
      mSplitUp = true;
      mTransform = n / 2;
      const int subTaps = (d.fftLength + k - 1) / k;
      mLongPass = k * (mTransform - subTaps);
    }
    mHalf = h;
    mPassLength = h;
    const int longest = mSplitUp ? std::max(h, mLongPass) : h;
    const int64_t blockSize = d.up ? (mSplitUp ? longest : n) : h;
    // Each channel keeps a whole FFT block; a channel count from a damaged header must not
    // ask for more than a couple of gigabytes of them.
    if (static_cast<int64_t>(channels) * (blockSize + 2) > clSSRCDesign::kMaxTableSize * 64 * k) {
      Reset();
      return false;
    }
    // Measured plans where a wisdom file keeps them (see clRealFFT::UseWisdomFile).
    const size_t transform = static_cast<size_t>(mTransform);
    if (!d.up && mSingleChoice) {
      // Without FFTW's float library the stage stays double.
      mSingle = std::make_unique<SingleStage>();
      if (!mSingle->fft.Init(transform, clRealFFTSingle::Planning::Measure))
        mSingle.reset();
    }
    if (!mSingle && !mFFT.Init(transform, clRealFFT::Planning::Measure)) {
      Reset();
      return false;
    }
    BuildPolyphase();
    if (d.up && !mSplitUp)
      BuildKernel();
    else if (mSingle)
      BuildSubKernels(mSingle->fft, mSingle->subKernels);
    else
      BuildSubKernels(mFFT, mSubKernels);

    const size_t c = static_cast<size_t>(channels);
    // Unless told otherwise, one or two channels are converted on the calling thread
    // alone: waking helpers for every pass costs more CPU time than they save on so few
    // channels (a converter process is seldom the only one running).
    const int budget =
        std::max(1, maxThreads > 0 ? maxThreads : channels <= 2 ? 1 : XSys::ConversionThreads());
    mGroups = std::min(channels, budget);
    // A helper per group when the budget allows one besides the calling thread, else one
    // fewer: the calling thread then takes what the helpers leave when it needs the pass.
    // Going down, where the FFT stages of passes do not depend on each other, a second
    // pass's groups get helpers too when the budget allows: the calling thread reads and
    // finishes passes faster than one thread filters a channel.
    int helpers = std::min(mGroups, budget - 1);
    mOverlap = helpers > 0;
    mDepth = mOverlap ? 1 : 0;
    if (!d.up && budget - 1 >= kMaxDepth * mGroups) {
      mDepth = kMaxDepth;
      helpers = kMaxDepth * mGroups;
    }
    mSets = mDepth + 1;
    const int sets = mSets;
    size_t outputFrames;
    if (d.up) {
      mInput[0].assign((static_cast<size_t>(d.polyTaps) + longest + 2) * c, 0.0);
      outputFrames = static_cast<size_t>(longest / k + 1);
      mCarry.assign(c, std::vector<double>(static_cast<size_t>(mSplitUp ? mTransform : h / k + 1), 0.0));
      AlignUpsampling();
    } else {
      for (int set = 0; set < sets; ++set)
        mInput[set].assign((static_cast<size_t>(mLead) + h / k + k + 1) * c, 0.0);
      // Outputs of one pass: the window start advances at least polyStep / polyPhases
      // history samples per output and stays below H + 1.
      outputFrames = static_cast<size_t>(
          (static_cast<int64_t>(h) + 1) * d.polyPhases / d.polyStep + 2);
      mCarry.assign(c, std::vector<double>(static_cast<size_t>(d.polyTaps) + h + 1, 0.0));
      AlignDownsampling();
    }
    mOutput.assign(outputFrames * c, 0.0);
    for (int set = 0; set < sets; ++set) {
      mBlocks[set].resize(c);
      for (auto& block : mBlocks[set]) {
        block = clRealFFT::Allocate(static_cast<size_t>(blockSize));
        if (!block) {
          Reset();
          return false;
        }
      }
    }
    if (mOverlap && d.up) {
      for (auto& outputs : mChannelOut)
        outputs.assign(c, std::vector<double>(outputFrames, 0.0));
    }
    const int parts = mOverlap ? mWorkers->Start(helpers + 1) : 1;
    if (mSingle) {
      if (!AllocateStageArrays(mSingle->fft, parts, mSingle->spectra, mSingle->products, mSingle->subOutputs,
                               mSingle->firstOutputs)) {
        Reset();
        return false;
      }
    } else if (!d.up || mSplitUp) {
      if (!AllocateStageArrays(mFFT, parts, mSpectra, mProducts, mSubOutputs, mFirstOutputs)) {
        Reset();
        return false;
      }
    }
    if (mFFT.HasBackwardInto() && d.up && !mSplitUp) {
      mSpares.resize(static_cast<size_t>(parts));
      for (auto& spare : mSpares) {
        spare = clRealFFT::Allocate(static_cast<size_t>(n));
        if (!spare) {
          Reset();
          return false;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    Reset();
    return false;
  }
  mDelay = mDesign.delay;
  mDelayPending = true;
  return true;
}

void clSSRCCore::BuildPolyphase()
{
  const clSSRCDesign& d = mDesign;
  const int p = d.polyPhases;
  const int t = d.polyTaps;
  mCoefficients.assign(static_cast<size_t>(p) * t, 0.0);
  mOrder.assign(static_cast<size_t>(d.orderSize), 0);
  mStep.assign(static_cast<size_t>(d.orderSize), 0);

  if (d.polyLength == 1) {
    mCoefficients[0] = 1.0;
  } else {
    const clKaiserWindow window;
    const int length = d.polyLength;
    const int half = (length - 1) / 2;
    const double high = d.polyRate;
    const double low = d.polyInputRate;
    const double fc = d.polyCutoff;
    for (int k = -half; k <= half; ++k) {
      const double value = window.Weight(k, length) * clKaiserWindow::Sinc(k * fc * 2 * kPi / high) *
                           2 * fc / high * high / low;
      const int j = k + half;
      mCoefficients[static_cast<size_t>(j % p) * t + j / p] = value;
    }
  }

  const int64_t s = d.polyStep;
  for (int i = 0; i < d.orderSize; ++i) {
    int order = p - static_cast<int>((i * s) % p);
    if (order == p)
      order = 0;
    mOrder[i] = order;
  }
  for (int i = 0; i < d.orderSize; ++i) {
    if (d.up) {
      // Going up each output moves polyStep prototype samples, less than one input frame:
      // the window moves on by a frame only when the phase wraps.
      mStep[i] = mOrder[i] < d.polyStep ? mChannels : 0;
    } else {
      mStep[i] = (d.polyStep - mOrder[i]) / p + (mOrder[(i + 1) % p] != 0 ? 1 : 0);
    }
  }
}

void clSSRCCore::BuildKernel()
{
  const clSSRCDesign& d = mDesign;
  const size_t n = static_cast<size_t>(d.fftSize);
  mKernel = clRealFFT::Allocate(n);
  if (!mKernel)
    throw std::bad_alloc();
  const clKaiserWindow window;
  const int length = d.fftLength;
  const int half = (length - 1) / 2;
  const double f = d.fftRate;
  const double fc = d.fftCutoff;
  // The inverse transform comes back n times too large; the kernel takes that out.
  const double scale = d.fftGain / static_cast<double>(n);
  double* kernel = mKernel.get();
  for (int k = -half; k <= half; ++k) {
    kernel[k + half] = window.Weight(k, length) * clKaiserWindow::Sinc(k * fc * 2 * kPi / f) *
                       2 * fc / f * scale;
  }
  mFFT.Forward(kernel);
}

template <typename T>
void clSSRCCore::BuildSubKernels(const clRealFFTOf<T>& fft, std::vector<typename clRealFFTOf<T>::Array>& kernels)
{
  const clSSRCDesign& d = mDesign;
  const size_t n = static_cast<size_t>(mTransform);
  const int k = d.oversampling;
  const clKaiserWindow window;
  const int length = d.fftLength;
  const int half = (length - 1) / 2;
  const double f = d.fftRate;
  const double fc = d.fftCutoff;
  const double scale = d.fftGain / static_cast<double>(n);
  kernels.resize(static_cast<size_t>(k));
  for (int r = 0; r < k; ++r) {
    auto& sub = kernels[static_cast<size_t>(r)];
    sub = clRealFFTOf<T>::Allocate(n);
    if (!sub)
      throw std::bad_alloc();
    T* taps = sub.get();
    for (int tap = r, j = 0; tap < length; tap += k, ++j) {
      const int at = tap - half;
      taps[j] = static_cast<T>(window.Weight(at, length) * clKaiserWindow::Sinc(at * fc * 2 * kPi / f) * 2 *
                               fc / f * scale);
    }
    fft.Forward(taps);
  }
}

template <typename T>
bool clSSRCCore::AllocateStageArrays(const clRealFFTOf<T>& fft, int parts,
                                     std::vector<typename clRealFFTOf<T>::Array>& spectra,
                                     std::vector<typename clRealFFTOf<T>::Array>& products,
                                     std::vector<typename clRealFFTOf<T>::Array>& subOutputs,
                                     std::vector<typename clRealFFTOf<T>::Array>& firstOutputs)
{
  const size_t count = static_cast<size_t>(parts);
  spectra.resize(count);
  products.resize(count);
  subOutputs.resize(mSplitUp || fft.HasBackwardInto() ? count : 0);
  firstOutputs.resize(!mDesign.up && mDesign.oversampling == 3 && fft.HasBackwardInto() ? count : 0);
  for (auto* arrays : {&spectra, &products, &subOutputs, &firstOutputs}) {
    for (auto& array : *arrays) {
      array = clRealFFTOf<T>::Allocate(static_cast<size_t>(mTransform));
      if (!array)
        return false;
    }
  }
  return true;
}

// The two filters delay the signal by half their lengths, measured at their own rates,
// and dropping D whole output frames takes out only part of that. The rest is taken out
// where the first output is placed: the silent frames in front of the input and the read
// position of the polyphase stage are chosen so that, once D frames are dropped, output
// frame j falls exactly at source time j / ft.
void clSSRCCore::AlignUpsampling()
{
  const clSSRCDesign& d = mDesign;
  const int64_t p = d.polyPhases;
  const int64_t s = d.polyStep;
  // Prototype-rate units by which the filters' centres lie behind output frame 0 after
  // the drop: half the polyphase filter, less the FFT stage's part that D leaves over.
  const int64_t fftRest = (d.fftLength - 1) / 2 - static_cast<int64_t>(d.oversampling) * d.delay;
  const int64_t lag = (d.polyLength - 1) / 2 - fftRest * s;
  if (lag < 0) {
    mWaiting = (d.polyLength / 2) / d.polyPhases + 1;
    mReadPos = 0;
    return;
  }
  const int64_t frames = (lag + p - 1) / p;
  mWaiting = static_cast<int>(frames);
  mReadPos = frames * p - lag;
  mPhase = PhaseFor(mReadPos);
}

// The order table lists the phase of output i counted from read position 0; an output at
// read position pos needs the row (-pos) mod P. The step between outputs and P are
// coprime, so every row appears in the table.
int clSSRCCore::PhaseFor(int64_t pos) const
{
  const int64_t p = mDesign.polyPhases;
  const int wanted = static_cast<int>((p - pos % p) % p);
  for (int i = 0; i < mDesign.orderSize; ++i) {
    if (mOrder[i] == wanted)
      return i;
  }
  return 0;
}

void clSSRCCore::AlignDownsampling()
{
  const clSSRCDesign& d = mDesign;
  const int64_t p2 = d.polyPhases;
  // History element polyTaps + 1 holds the FFT stage's first output, which lags the source
  // by half the FFT filter; the polyphase filter adds half its own length.
  const int64_t behind = p2 * (d.polyTaps + 1 + (d.fftLength - 1) / 2) - (d.polyLength - 1) / 2;
  const int64_t start = behind - static_cast<int64_t>(d.delay) * d.polyStep;
  mReadPos2 = std::max<int64_t>(start, 0);
  mPhase = PhaseFor(mReadPos2);
}

double clSSRCCore::Coefficient(int row, int column) const
{
  return mCoefficients[static_cast<size_t>(row) * mDesign.polyTaps + column];
}

double clSSRCCore::FFTTap(int tap) const
{
  // Recomputed rather than kept: the converter only holds the filter's spectrum.
  const clSSRCDesign& d = mDesign;
  const clKaiserWindow window;
  const int half = (d.fftLength - 1) / 2;
  const int k = tap - half;
  const double f = d.fftRate;
  const double fc = d.fftCutoff;
  return window.Weight(k, d.fftLength) * clKaiserWindow::Sinc(k * fc * 2 * kPi / f) * 2 * fc / f *
         d.fftGain;
}

void clSSRCCore::Convolve(clRealFFT::Array& block, int part)
{
  if (mFFT.HasForwardInto() && !mSpares.empty()) {
    // Out of place both ways, through the thread's spare: no copies, no trading places.
    double* spectrum = mSpares[static_cast<size_t>(part)].get();
    mFFT.ForwardInto(block.get(), spectrum);
    mFFT.MultiplySpectrum(spectrum, mKernel.get());
    mFFT.BackwardInto(spectrum, block.get());
    return;
  }
  mFFT.Forward(block.get());
  mFFT.MultiplySpectrum(block.get(), mKernel.get());
  if (!mSpares.empty()) {
    // The block and its twin trade places: no copy back.
    clRealFFT::Array& spare = mSpares[static_cast<size_t>(part)];
    mFFT.BackwardInto(block.get(), spare.get());
    std::swap(block, spare);
  } else {
    mFFT.Backward(block.get());
  }
}

int clSSRCCore::FramesWanted() const
{
  if (!IsReady())
    return 0;
  const clSSRCDesign& d = mDesign;
  if (d.up) {
    const int64_t num = static_cast<int64_t>(d.sourceRate) * mPassLength;
    const int64_t den = static_cast<int64_t>(d.oversampling) * d.targetRate;
    return static_cast<int>(d.polyTaps + (num + den - 1) / den + 1 - mWaiting);
  }
  return (mHalf - mStuffPhase - 1) / d.oversampling + 1;
}

int clSSRCCore::FlushFrames() const
{
  if (!IsReady())
    return kFlushFrames;
  // Enough silence that its output outlasts the delay, with a few frames to spare.
  const int64_t needed =
      (static_cast<int64_t>(mDesign.delay) + 4) * mDesign.sourceRate / mDesign.targetRate + 1;
  return static_cast<int>(std::max<int64_t>(kFlushFrames, needed));
}

bool clSSRCCore::Run(Source& source, bool last, Sink& sink)
{
  if (!IsReady() || mFinished)
    return true;
  const int c = mChannels;
  for (;;) {
    const int want = FramesWanted();
    if (want <= 0)
      break;
    const int64_t queued = source.FramesQueued();
    int n = want;
    if (queued < want) {
      if (!last)
        break;
      n = static_cast<int>(queued);
    }
    if (n <= 0)
      break;
    Pass pass;
    pass.set = mNextSet;
    double* dst;
    if (mDesign.up) {
      dst = mInput[0].data() + static_cast<size_t>(mWaiting) * c;
    } else {
      // The block's transform starts mLead frames early, with the end of the previous
      // block's input (silence before the first).
      const size_t lead = static_cast<size_t>(mLead) * c;
      double* buffer = mInput[pass.set].data();
      std::memmove(buffer, mInput[mLastSet].data() + static_cast<size_t>(mSubBlock) * c, lead * sizeof(double));
      mLastSet = pass.set;
      dst = buffer + lead;
    }
    source.ReadFrames(dst, n);
    std::fill(dst + static_cast<size_t>(n) * c, dst + static_cast<size_t>(want) * c, 0.0);
    if (mDesign.up)
      mWaiting += want;
    mSumRead += n;
    pass.sumRead = mSumRead;
    pass.ending = last && source.FramesQueued() == 0;
    if (mDesign.up)
      BeginUpsamplePass(pass);
    else
      BeginDownsamplePass(pass);

    if (!mOverlap) {
      Filter(pass, 0, c, 0);
      if (!FinishPass(pass, sink))
        return false;
      if (mFinished)
        break;
      continue;
    }
    // The helpers filter this pass while the ones before it are finished here and the
    // caller reads the next: a pass stays pending until mDepth passes follow it (or the
    // stream ends), each in its own buffer set. Going down the FFT stages of passes are
    // independent, so the helpers may run several at once; going up each channel's stage
    // carries its overlap into the next pass.
    if (mDesign.up)
      mWorkers->WaitAll();
    const uint64_t ticket = mWorkers->Post(mGroups, [this, pass](int unit, int part) {
      Filter(pass, FirstChannel(unit), FirstChannel(unit + 1), part);
    });
    mPending[(mPendingFirst + mPendingCount) % kMaxSets] = Pending{pass, ticket};
    ++mPendingCount;
    mNextSet = (mNextSet + 1) % mSets;
    // A pass is never finished before those posted after it were read: only the pass that
    // takes the stream's last input can end it, and none follows that one.
    while (mPendingCount > mDepth) {
      if (!FinishOldest(sink))
        return false;
    }
  }
  while (last && mPendingCount > 0) {
    if (!FinishOldest(sink))
      return false;
  }
  return true;
}

bool clSSRCCore::FinishOldest(Sink& sink)
{
  const Pending oldest = mPending[mPendingFirst];
  mPendingFirst = (mPendingFirst + 1) % kMaxSets;
  --mPendingCount;
  mWorkers->Wait(oldest.ticket);
  return FinishPass(oldest.pass, sink);
}

void clSSRCCore::Filter(const Pass& pass, int first, int end, int part)
{
  if (mSplitUp)
    UpsampleSplitFilter(pass, first, end, part);
  else if (mDesign.up)
    UpsampleFilter(pass, first, end, part);
  else
    DownsampleFilter(pass, first, end, part);
}

bool clSSRCCore::FinishPass(const Pass& pass, Sink& sink)
{
  if (mDesign.up) {
    if (mOverlap)
      Interleave(pass.set, pass.produced);
    return Emit(pass, sink);
  }
  const int taps = mDesign.polyTaps;
  const int h = mHalf;
  // Without helpers the FFT stage has stored its outputs already.
  for (int ch = 0; mOverlap && ch < mChannels; ++ch) {
    std::memcpy(mCarry[ch].data() + taps + 1, mBlocks[pass.set][ch].get(),
                static_cast<size_t>(h) * sizeof(double));
  }
  if (pass.start <= h)
    DownsamplePolyphase(pass);
  const bool emitted = Emit(pass, sink);
  if (!mFinished)
    EndDownsamplePass(pass);
  return emitted;
}

void clSSRCCore::BeginUpsamplePass(Pass& pass)
{
  const clSSRCDesign& d = mDesign;
  const int c = mChannels;
  const int h = mPassLength;
  const int k = d.oversampling;
  const int64_t fs = d.sourceRate;
  const int64_t fi = d.polyRate;
  // The first frame whose window reaches the read position.
  const int64_t startFrame = ((mReadPos - 1) * fs + fi) / fi;
  const double* frames = mInput[0].data() + startFrame * c;

  // Every channel walks the same phases and keeps the same block positions.
  pass.length = h;
  pass.produced = mDecimatePhase < h ? (h - mDecimatePhase + k - 1) / k : 0;
  pass.phase = mPhase;
  pass.filterPhase = mDecimatePhase;
  UpsamplePolyphase(frames, pass.phase, pass.set, h);
  if (mSplitUp)
    mPassLength = mLongPass;
  mPhase = static_cast<int>((mPhase + static_cast<int64_t>(h)) % d.orderSize);
  mDecimatePhase = mDecimatePhase + pass.produced * k - h;
  mReadPos += (static_cast<int64_t>(fs / d.gcd) * h) / k;

  // The input the next pass no longer reaches goes.
  const int64_t p = d.polyPhases;
  const int64_t drop = (mReadPos - 1) / p;
  if (drop <= 0)
    return;
  std::memmove(mInput[0].data(), mInput[0].data() + drop * c,
               static_cast<size_t>(mWaiting - drop) * c * sizeof(double));
  mWaiting -= static_cast<int>(drop);
  mReadPos -= p * drop;
}

void clSSRCCore::UpsamplePolyphase(const double* frames, int phase, int set, int count)
{
  const clSSRCDesign& d = mDesign;
  const int c = mChannels;
  std::vector<clRealFFT::Array>& blocks = mBlocks[set];
  // Two channels at a time, which share the coefficient loads; an odd last channel alone.
  // This stage stays on one thread: split by channel, a pair would lose that sharing.
  int ch = 0;
  for (; ch + 1 < c; ch += 2) {
    UpsamplePair(mCoefficients.data(), mOrder.data(), mStep.data(), d.orderSize, phase, frames + ch, c,
                 d.polyTaps, count, blocks[ch].get(), blocks[ch + 1].get());
  }
  if (ch < c) {
    UpsampleOne(mCoefficients.data(), mOrder.data(), mStep.data(), d.orderSize, phase, frames + ch, c,
                d.polyTaps, count, blocks[ch].get());
  }
}

void clSSRCCore::UpsampleFilter(const Pass& pass, int first, int end, int part)
{
  const clSSRCDesign& d = mDesign;
  const int c = mChannels;
  const int h = mHalf;
  const int n = d.fftSize;
  const int k = d.oversampling;
  for (int ch = first; ch < end; ++ch) {
    clRealFFT::Array& slot = mBlocks[pass.set][ch];
    std::fill(slot.get() + h, slot.get() + n + 2, 0.0);
    Convolve(slot, part);
    const double* block = slot.get();

    // Keep every K-th sample; the block's second half overlaps the next block's start.
    double* out = mOverlap ? mChannelOut[pass.set][ch].data() : mOutput.data() + ch;
    const size_t stride = mOverlap ? 1 : static_cast<size_t>(c);
    double* overlap = mCarry[ch].data();
    int p = pass.filterPhase;
    int i = 0;
    for (; p < h; p += k, ++i)
      out[i * stride] = overlap[i] + block[p];
    for (int j = 0; p < n; p += k, ++j)
      overlap[j] = block[p];
  }
}

void clSSRCCore::UpsampleSplitFilter(const Pass& pass, int first, int end, int part)
{
  const int c = mChannels;
  const int n = mTransform;
  const int k = mDesign.oversampling;
  const int length = pass.length;
  const int produced = pass.produced;
  const size_t slot = static_cast<size_t>(part);
  double* samples = mSubOutputs[slot].get();
  double* spectrum = mSpectra[slot].get();
  double* sum = mProducts[slot].get();
  const bool into = mFFT.HasForwardInto();
  for (int ch = first; ch < end; ++ch) {
    const double* block = mBlocks[pass.set][ch].get();
    for (int r = 0; r < k; ++r) {
      // Stream r at the target rate: position i holds block sample filterPhase - r + iK,
      // the one whose output sub-filter r's first tap gives at the pass's i-th output.
      double* in = into ? samples : spectrum;
      int i = 0;
      int p = pass.filterPhase - r;
      if (p < 0) {
        in[i++] = 0.0;
        p += k;
      }
      for (; p < length; p += k)
        in[i++] = block[p];
      std::fill(in + i, in + n + 2, 0.0);
      if (into)
        mFFT.ForwardInto(samples, spectrum);
      else
        mFFT.Forward(spectrum);
      if (r == 0)
        mFFT.MultiplySpectrumInto(spectrum, mSubKernels[0].get(), sum);
      else
        mFFT.MultiplyAddSpectrum(spectrum, mSubKernels[static_cast<size_t>(r)].get(), sum);
    }
    const double* y = sum;
    if (mFFT.HasBackwardInto()) {
      mFFT.BackwardInto(sum, samples);
      y = samples;
    } else {
      mFFT.Backward(sum);
    }

    // Overlap-add at the target rate: the pass's outputs are complete with what earlier
    // blocks carried over; the rest of this block carries over to the next ones.
    double* out = mOverlap ? mChannelOut[pass.set][ch].data() : mOutput.data() + ch;
    const size_t stride = mOverlap ? 1 : static_cast<size_t>(c);
    double* carry = mCarry[ch].data();
    int i = 0;
    for (; i < produced; ++i)
      out[i * stride] = carry[i] + y[i];
    for (; i < n; ++i)
      carry[i - produced] = carry[i] + y[i];
    std::fill(carry + n - produced, carry + n, 0.0);
  }
}

void clSSRCCore::Interleave(int set, int frames)
{
  const size_t c = static_cast<size_t>(mChannels);
  for (size_t ch = 0; ch < c; ++ch) {
    const double* in = mChannelOut[set][ch].data();
    double* out = mOutput.data() + ch;
    for (int i = 0; i < frames; ++i)
      out[i * c] = in[i];
  }
}

void clSSRCCore::BeginDownsamplePass(Pass& pass)
{
  const clSSRCDesign& d = mDesign;
  const int h = mHalf;
  const int k = d.oversampling;
  const int p2 = d.polyPhases;
  const int64_t start = (mReadPos2 + p2 - 1) / p2;

  // Every channel takes its samples at the same block positions and its outputs at the
  // same history positions: the counts and phases are walked once here.
  const int stuffed = mStuffPhase < h ? (h - mStuffPhase + k - 1) / k : 0;
  int produced = 0;
  int endPhase = mPhase;
  if (start <= h) {
    int64_t position = start;
    int s = mPhase;
    do {
      position += mStep[s];
      if (++s == p2)
        s = 0;
      ++produced;
    } while (position < h + 1);
    endPhase = s;
  }
  pass.produced = produced;
  pass.phase = mPhase;
  pass.filterPhase = mStuffPhase;
  pass.start = start;
  mPhase = endPhase;
  mStuffPhase = mStuffPhase + stuffed * k - h;
  mReadPos2 += static_cast<int64_t>(d.polyStep) * produced;

  // The history the next pass no longer reaches goes once this pass is finished.
  const int64_t drop = std::min<int64_t>((mReadPos2 - 1) / p2, h);
  pass.drop = drop;
  if (drop > 0)
    mReadPos2 -= static_cast<int64_t>(p2) * drop;
}

void clSSRCCore::DownsampleFilter(const Pass& pass, int first, int end, int part)
{
  const size_t slot = static_cast<size_t>(part);
  if (mSingle) {
    SingleStage& s = *mSingle;
    DownsampleFilterOf<float>({s.fft, s.subKernels, s.spectra[slot].get(), s.products[slot].get(),
                               s.subOutputs.empty() ? nullptr : s.subOutputs[slot].get(),
                               s.firstOutputs.empty() ? nullptr : s.firstOutputs[slot].get()},
                              pass, first, end);
    return;
  }
  DownsampleFilterOf<double>({mFFT, mSubKernels, mSpectra[slot].get(), mProducts[slot].get(),
                              mSubOutputs.empty() ? nullptr : mSubOutputs[slot].get(),
                              mFirstOutputs.empty() ? nullptr : mFirstOutputs[slot].get()},
                             pass, first, end);
}

template <typename T>
void clSSRCCore::DownsampleFilterOf(const StageArrays<T>& stage, const Pass& pass, int first, int end)
{
  const clSSRCDesign& d = mDesign;
  const int c = mChannels;
  const int n = mTransform;
  const int k = d.oversampling;
  const int frames = mSubBlock;
  // A block takes H = K x its source frames, so every block starts stuffing at position 0.
  (void)pass.filterPhase;
  const clRealFFTOf<T>& fft = stage.fft;
  T* spectrum = stage.spectrum;
  T* product = stage.product;
  // Out of place, the block's samples go first where the sub-filters' outputs go later.
  const bool into = fft.HasForwardInto() && stage.subOutput != nullptr;
  T* samples = into ? stage.subOutput : spectrum;
  for (int ch = first; ch < end; ++ch) {
    // The block's source frames behind the sub-filters' span of frames before them (the
    // end of the previous block's): the transform is full, and its outputs from that
    // span on are whole, with nothing to add from earlier blocks (overlap-save).
    const double* in = mInput[pass.set].data() + ch;
    for (int t = 0; t < n; ++t)
      samples[t] = static_cast<T>(in[static_cast<size_t>(t) * c]);
    if (into)
      fft.ForwardInto(samples, spectrum);
    else
      fft.Forward(spectrum);
    // Sub-filter r gives the outputs at positions r, r + K, ...: with helpers they wait in
    // the block for FinishPass, on one thread (the pass before this one is finished) they
    // go straight onto the history. Each goes there as soon as its transform is back, so
    // that one product and one output array serve the K sub-filters in turn.
    // Out of place, the last sub-filter's outputs go where the spectrum was (it is not
    // needed after the last product), and they and the ones before them go onto the
    // history side by side, in one pass over it instead of two.
    double* to = mOverlap ? mBlocks[pass.set][ch].get() : mCarry[ch].data() + d.polyTaps + 1;
    const bool pairLast = k >= 2 && stage.subOutput != nullptr;
    // With K = 3 and a third array the first sub-filter's outputs wait there too, and all
    // three go onto the history in one pass of whole frames.
    const bool allThree = k == 3 && pairLast && stage.firstOutput != nullptr;
    for (int r = 0; r < k; ++r) {
      fft.MultiplySpectrumInto(spectrum, stage.subKernels[static_cast<size_t>(r)].get(), product);
      const T* y = product + mLead;
      if (allThree && r == 0) {
        fft.BackwardInto(product, stage.firstOutput);
        continue;
      }
      if (pairLast && r == k - 1) {
        fft.BackwardInto(product, spectrum);
        const T* before = stage.subOutput + mLead;
        const T* last = spectrum + mLead;
        if (allThree) {
          InterleaveThree(stage.firstOutput + mLead, before, last, frames, to);
          break;
        }
        double* at = to + r - 1;
        for (int a = 0; a < frames; ++a) {
          at[static_cast<size_t>(a) * k] = before[a];
          at[static_cast<size_t>(a) * k + 1] = last[a];
        }
        break;
      }
      if (stage.subOutput != nullptr) {
        fft.BackwardInto(product, stage.subOutput);
        y = stage.subOutput + mLead;
      } else {
        fft.Backward(product);
      }
      if (pairLast && r == k - 2)
        continue;  // goes onto the history with the last one's
      if (k == 1) {
        std::copy(y, y + frames, to);
      } else {
        double* at = to + r;
        for (int a = 0; a < frames; ++a)
          at[static_cast<size_t>(a) * k] = y[a];
      }
    }
  }
}

void clSSRCCore::DownsamplePolyphase(const Pass& pass)
{
  const clSSRCDesign& d = mDesign;
  const int c = mChannels;
  // Every channel's outputs sit at the same history positions; two channels at a time
  // (on one thread, see UpsamplePolyphase) and an odd last channel alone.
  const int64_t limit = static_cast<int64_t>(mHalf) + 1;
  if (HasAvx() && d.polyTaps >= 8) {
    // Long rows: each output's taps side by side in the vector, two channels at a time
    // (see above) and an odd last channel alone.
    int ch = 0;
    for (; ch + 1 < c; ch += 2) {
      DownsamplePairAvx(mCoefficients.data(), mOrder.data(), mStep.data(), d.polyPhases, pass.phase,
                        pass.start, limit, mCarry[ch].data(), mCarry[ch + 1].data(), d.polyTaps,
                        mOutput.data() + ch, mOutput.data() + ch + 1, c);
    }
    if (ch < c) {
      DownsampleChannelAvx(mCoefficients.data(), mOrder.data(), mStep.data(), d.polyPhases, pass.phase,
                           pass.start, limit, mCarry[ch].data(), d.polyTaps, mOutput.data() + ch, c);
    }
    return;
  }
  int ch = 0;
  for (; ch + 1 < c; ch += 2) {
    DownsamplePair(mCoefficients.data(), mOrder.data(), mStep.data(), d.polyPhases, pass.phase, pass.start,
                   limit, mCarry[ch].data(), mCarry[ch + 1].data(), d.polyTaps, mOutput.data() + ch,
                   mOutput.data() + ch + 1, c);
  }
  if (ch < c) {
    DownsampleOne(mCoefficients.data(), mOrder.data(), mStep.data(), d.polyPhases, pass.phase, pass.start,
                  limit, mCarry[ch].data(), d.polyTaps, mOutput.data() + ch, c);
  }
}

void clSSRCCore::EndDownsamplePass(const Pass& pass)
{
  const int taps = mDesign.polyTaps;
  const int h = mHalf;
  const int64_t drop = pass.drop;
  const size_t size = static_cast<size_t>(taps) + h + 1;
  // The next block's outputs fill the H places after the first taps + 1 whole.
  for (int ch = 0; drop > 0 && ch < mChannels; ++ch) {
    double* history = mCarry[ch].data();
    std::memmove(history, history + drop, (size - static_cast<size_t>(drop)) * sizeof(double));
  }
}

bool clSSRCCore::Emit(const Pass& pass, Sink& sink)
{
  const clSSRCDesign& d = mDesign;
  const int produced = pass.produced;
  const double limit = static_cast<double>(d.targetRate) * static_cast<double>(pass.sumRead) /
                       static_cast<double>(d.sourceRate);
  const int64_t ceiling = static_cast<int64_t>(std::floor(limit)) + 2;
  int skip = 0;
  int64_t count = produced;
  if (mDelayPending) {
    if (produced < mDelay) {
      mDelay -= produced;
      return true;
    }
    skip = mDelay;
    count = produced - mDelay;
    if (pass.ending && limit + 2 <= static_cast<double>(mSumWrite + count)) {
      count = ceiling - mSumWrite - mDelay;
      mFinished = true;
    }
    mDelayPending = false;
    mDelay = 0;
  } else if (pass.ending && limit + 2 <= static_cast<double>(mSumWrite + produced)) {
    count = ceiling - mSumWrite;
    mFinished = true;
  }
  if (count <= 0)
    return true;
  mSumWrite += count;
  return sink.WriteFrames(mOutput.data() + static_cast<size_t>(skip) * mChannels,
                          static_cast<int>(count));
}
