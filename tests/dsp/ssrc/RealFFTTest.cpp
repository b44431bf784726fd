/*
 * Checks the in-place real FFT at several power-of-two sizes, first against a direct DFT, then
 * through a round trip and a circular convolution. The two spectrum products are also compared bit
 * for bit with scalar arithmetic, on random bins that skip the transform. Each test needs a
 * successful Init before it allocates and transforms its arrays.
 */
#include "dsp/ssrc/clRealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The fixed seed makes a failure repeatable; different seeds keep the signals within a test
// unrelated.
std::vector<double> RandomSignal(size_t n, unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v)
    x = dist(gen);
  return v;
}

class RealFFTSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(RealFFTSizes, ForwardMatchesNaiveDFT)
{
  const size_t n = GetParam();
  clRealFFT fft;
  ASSERT_TRUE(fft.Init(n));
  const std::vector<double> x = RandomSignal(n, static_cast<unsigned>(n));
  clRealFFT::Array a = clRealFFT::Allocate(n);
  std::copy(x.begin(), x.end(), a.get());
  fft.Forward(a.get());
  // A real signal's spectrum is fully given by bins 0 to n / 2, stored as re, im pairs: n = 8 has
  // 5 bins in 10 doubles.
  for (size_t k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the angle below one turn, where rounding costs least: for n
      // = 1024, 1023 * 512 leaves 512, an angle of pi.
      const long double angle = 2 * kPi * static_cast<long double>((j * k) % n) / n;
      re += x[j] * std::cos(angle);
      im -= x[j] * std::sin(angle);
    }
    EXPECT_NEAR(a[2 * k], static_cast<double>(re), 1e-12 * n) << "bin " << k;
    EXPECT_NEAR(a[2 * k + 1], static_cast<double>(im), 1e-12 * n) << "bin " << k;
  }
}

TEST_P(RealFFTSizes, BackwardReturnsInputScaledBySize)
{
  const size_t n = GetParam();
  clRealFFT fft;
  ASSERT_TRUE(fft.Init(n));
  const std::vector<double> x = RandomSignal(n, 7);
  clRealFFT::Array a = clRealFFT::Allocate(n);
  std::copy(x.begin(), x.end(), a.get());
  fft.Forward(a.get());
  fft.Backward(a.get());
  // Neither direction divides by n, so callers must scale the result themselves.
  for (size_t j = 0; j < n; ++j)
    EXPECT_NEAR(a[j], x[j] * n, 1e-12 * n) << j;
}

TEST_P(RealFFTSizes, SpectrumProductIsCircularConvolution)
{
  const size_t n = GetParam();
  clRealFFT fft;
  ASSERT_TRUE(fft.Init(n));
  const std::vector<double> x = RandomSignal(n, 11), h = RandomSignal(n, 13);
  clRealFFT::Array a = clRealFFT::Allocate(n), b = clRealFFT::Allocate(n);
  std::copy(x.begin(), x.end(), a.get());
  std::copy(h.begin(), h.end(), b.get());
  fft.Forward(a.get());
  fft.Forward(b.get());
  fft.MultiplySpectrum(a.get(), b.get());
  fft.Backward(a.get());
  for (size_t i = 0; i < n; ++i) {
    double expected = 0;
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: n = 8, i = 0,
    // j = 3 reads h[5].
    for (size_t j = 0; j < n; ++j)
      expected += x[j] * h[(i + n - j) % n];
    EXPECT_NEAR(a[i] / n, expected, 1e-12 * n) << i;
  }
}

// The product is each bin's complex product with every operation rounded on its own, in
// this order: the converter's outputs depend on it bit for bit, whichever instructions
// compute it. Odd bin counts (n / 2 + 1) leave a last bin outside any pair.
TEST_P(RealFFTSizes, SpectrumProductIsTheRoundedComplexProductOfEachBin)
{
  const size_t n = GetParam();
  clRealFFT fft;
  ASSERT_TRUE(fft.Init(n));
  // The n + 2 values are used directly as bins, so bins 0 and n / 2 get nonzero imaginary parts,
  // which the product must not drop.
  const std::vector<double> x = RandomSignal(n + 2, 17), h = RandomSignal(n + 2, 19);
  clRealFFT::Array a = clRealFFT::Allocate(n), b = clRealFFT::Allocate(n);
  std::copy(x.begin(), x.end(), a.get());
  std::copy(h.begin(), h.end(), b.get());
  fft.MultiplySpectrum(a.get(), b.get());
  for (size_t k = 0; k <= n / 2; ++k) {
    // volatile forces each product to be rounded to a double and stored, so the compiler cannot
    // fuse it with the sum below.
    volatile double rr = x[2 * k] * h[2 * k], ii = x[2 * k + 1] * h[2 * k + 1];
    volatile double ri = x[2 * k] * h[2 * k + 1], ir = x[2 * k + 1] * h[2 * k];
    const double re = rr - ii, im = ri + ir;
    // memcmp also tells 0.0 from -0.0, which == would accept as equal.
    EXPECT_EQ(std::memcmp(&a[2 * k], &re, sizeof re), 0) << "bin " << k << " re";
    EXPECT_EQ(std::memcmp(&a[2 * k + 1], &im, sizeof im), 0) << "bin " << k << " im";
    EXPECT_EQ(b[2 * k], h[2 * k]) << "the kernel is left alone";
  }
}

// Each bin gains the rounded product above, added on its own: a sum of several filtered
// signals in one spectrum depends on it bit for bit.
TEST_P(RealFFTSizes, SpectrumProductAddsTheRoundedProductToEachBin)
{
  const size_t n = GetParam();
  clRealFFT fft;
  ASSERT_TRUE(fft.Init(n));
  const std::vector<double> x = RandomSignal(n + 2, 23), h = RandomSignal(n + 2, 29),
                            s = RandomSignal(n + 2, 31);
  clRealFFT::Array a = clRealFFT::Allocate(n), b = clRealFFT::Allocate(n), sum = clRealFFT::Allocate(n);
  std::copy(x.begin(), x.end(), a.get());
  std::copy(h.begin(), h.end(), b.get());
  std::copy(s.begin(), s.end(), sum.get());
  fft.MultiplyAddSpectrum(a.get(), b.get(), sum.get());
  for (size_t k = 0; k <= n / 2; ++k) {
    volatile double rr = x[2 * k] * h[2 * k], ii = x[2 * k + 1] * h[2 * k + 1];
    volatile double ri = x[2 * k] * h[2 * k + 1], ir = x[2 * k + 1] * h[2 * k];
    // Here the product's parts are volatile too, since they must be rounded before s is added.
    volatile double re = rr - ii, im = ri + ir;
    const double sr = s[2 * k] + re, si = s[2 * k + 1] + im;
    EXPECT_EQ(std::memcmp(&sum[2 * k], &sr, sizeof sr), 0) << "bin " << k << " re";
    EXPECT_EQ(std::memcmp(&sum[2 * k + 1], &si, sizeof si), 0) << "bin " << k << " im";
    EXPECT_EQ(a[2 * k], x[2 * k]) << "the spectrum is left alone";
  }
}

// Size 2 has 2 bins, one whole pair; each larger size has an odd count, such as 3 for size 4, and
// so covers the lone last bin.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, RealFFTSizes, ::testing::Values(2, 4, 8, 16, 64, 256, 1024));

TEST(RealFFT, RefusesSizesThatAreNotPowersOfTwo)
{
  clRealFFT fft;
  // 1 is refused although it is a power of two, and 32769 lies just above a size that is accepted
  // below.
  for (size_t n : {0, 1, 3, 6, 1000, 32769})
    EXPECT_FALSE(fft.Init(n)) << n;
  // Refused calls leave the size at 0, and the same object can still be initialised afterwards.
  EXPECT_EQ(fft.Size(), 0u);
  EXPECT_TRUE(fft.Init(32768));
  EXPECT_EQ(fft.Size(), 32768u);
}

} // namespace
