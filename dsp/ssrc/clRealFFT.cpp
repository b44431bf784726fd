#include "dsp/ssrc/clRealFFT.h"

#include "platform/LazyLibrary.h"

#include <fftw3.h>
#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
// FFTW is opened on first use: its relocations alone cost a plain conversion, which never
// resamples, a noticeable part of its start.
#define SSRC_FFTW_FUNCTIONS(X) \
  X(fftw_alloc_real)           \
  X(fftw_free)                 \
  X(fftw_plan_dft_r2c_1d)      \
  X(fftw_plan_dft_c2r_1d)      \
  X(fftw_destroy_plan)         \
  X(fftw_execute_dft_r2c)      \
  X(fftw_execute_dft_c2r)      \
  X(fftw_sprint_plan)

struct FftwApi {
#define SSRC_FFTW_MEMBER(name) decltype(&::name) name = nullptr;
  SSRC_FFTW_FUNCTIONS(SSRC_FFTW_MEMBER)
#undef SSRC_FFTW_MEMBER
};

FftwApi fftw;

bool LoadFftw()
{
  static platform::LazyLibrary library("libfftw3.so.3", "FFTW",
                                       {
#define SSRC_FFTW_ENTRY(name) {#name, reinterpret_cast<void**>(&fftw.name)},
                                           SSRC_FFTW_FUNCTIONS(SSRC_FFTW_ENTRY)
#undef SSRC_FFTW_ENTRY
                                       });
  std::string error;
  return library.Load(&error);
}

// FFTW's planner and plan destruction share global state; only fftw_execute and its
// new-array variants may run concurrently. Converters are set up from many threads.
std::mutex& PlannerLock()
{
  static std::mutex lock;
  return lock;
}

std::string PlanText(fftw_plan plan)
{
  char* text = fftw.fftw_sprint_plan(plan);
  if (!text)
    return {};
  std::string result;
  for (const char* c = text; *c; ++c) {
    if (*c != ' ' && *c != '\n' && *c != '\t')
      result += *c;
  }
  std::free(text);
  return result;
}

// The in-place plan copies the spectrum into a buffer and runs the out-of-place plan
// on it: its description is that plan's wrapped in a buffering step.
bool WrapsPlan(const std::string& inPlace, const std::string& outOfPlace)
{
  static const char kBuffered[] = "(rdft2-buffered-";
  if (outOfPlace.empty() || inPlace.compare(0, sizeof kBuffered - 1, kBuffered) != 0)
    return false;
  const size_t child = inPlace.find('(', 1);
  return child != std::string::npos && inPlace.compare(child, outOfPlace.size(), outOfPlace) == 0;
}
} // namespace

clRealFFT::clRealFFT() = default;

clRealFFT::~clRealFFT()
{
  Reset();
}

void clRealFFT::Reset()
{
  if (mForward || mBackward) {
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (mForward)
      fftw.fftw_destroy_plan(static_cast<fftw_plan>(mForward));
    if (mBackward)
      fftw.fftw_destroy_plan(static_cast<fftw_plan>(mBackward));
    if (mBackwardInto)
      fftw.fftw_destroy_plan(static_cast<fftw_plan>(mBackwardInto));
  }
  mForward = nullptr;
  mBackward = nullptr;
  mBackwardInto = nullptr;
  mSize = 0;
}

void clRealFFT::Deleter::operator()(double* p) const
{
  fftw.fftw_free(p);
}

clRealFFT::Array clRealFFT::Allocate(size_t n)
{
  if (!LoadFftw())
    return Array();
  Array array(fftw.fftw_alloc_real(n + 2));
  if (array)
    std::memset(array.get(), 0, (n + 2) * sizeof(double));
  return array;
}

bool clRealFFT::Init(size_t n)
{
  Reset();
  if (n < 2 || (n & (n - 1)) != 0 || n > (size_t(1) << 30))
    return false;
  Array probe = Allocate(n);
  Array target = Allocate(n);
  if (!probe || !target)
    return false;
  {
    std::lock_guard<std::mutex> guard(PlannerLock());
    // Estimated plans: measuring would cost more time at every set-up than it saves on
    // one track. The plans are in place and reused on other arrays of the same alignment.
    const int in = static_cast<int>(n);
    double* p = probe.get();
    mForward = fftw.fftw_plan_dft_r2c_1d(in, p, reinterpret_cast<fftw_complex*>(p), FFTW_ESTIMATE);
    mBackward = fftw.fftw_plan_dft_c2r_1d(in, reinterpret_cast<fftw_complex*>(p), p, FFTW_ESTIMATE);
    if (mBackward) {
      fftw_plan into = fftw.fftw_plan_dft_c2r_1d(in, reinterpret_cast<fftw_complex*>(p), target.get(),
                                            FFTW_ESTIMATE);
      if (into && WrapsPlan(PlanText(static_cast<fftw_plan>(mBackward)), PlanText(into)))
        mBackwardInto = into;
      else if (into)
        fftw.fftw_destroy_plan(into);
    }
  }
  if (!mForward || !mBackward) {
    Reset();
    return false;
  }
  mSize = n;
  return true;
}

void clRealFFT::Forward(double* data) const
{
  fftw.fftw_execute_dft_r2c(static_cast<fftw_plan>(mForward), data,
                       reinterpret_cast<fftw_complex*>(data));
}

void clRealFFT::Backward(double* data) const
{
  fftw.fftw_execute_dft_c2r(static_cast<fftw_plan>(mBackward),
                       reinterpret_cast<fftw_complex*>(data), data);
}

void clRealFFT::BackwardInto(double* spectrum, double* out) const
{
  fftw.fftw_execute_dft_c2r(static_cast<fftw_plan>(mBackwardInto),
                       reinterpret_cast<fftw_complex*>(spectrum), out);
}

namespace {
// Two bins per instruction: (re, re) * (kr, ki) and (im, im) * (ki, kr), subtracted in the
// even lane and added in the odd one, are exactly the products and sums of the plain loop
// below (no fused multiply-add: each product is rounded on its own), so the spectrum is
// bit for bit the same.
__attribute__((target("avx"))) size_t MultiplyBinsAvx(double* data, const double* kernel, size_t bins)
{
  size_t k = 0;
  for (; k + 2 <= bins; k += 2) {
    const __m256d x = _mm256_loadu_pd(data + 2 * k);
    const __m256d h = _mm256_loadu_pd(kernel + 2 * k);
    const __m256d re = _mm256_movedup_pd(x);          // (re, re) of each bin
    const __m256d im = _mm256_permute_pd(x, 0xF);     // (im, im)
    const __m256d swapped = _mm256_permute_pd(h, 0x5); // (ki, kr)
    _mm256_storeu_pd(data + 2 * k, _mm256_addsub_pd(_mm256_mul_pd(re, h), _mm256_mul_pd(im, swapped)));
  }
  return k;
}

bool HasAvx()
{
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
} // namespace

void clRealFFT::MultiplySpectrum(double* data, const double* kernel) const
{
  const size_t bins = mSize / 2 + 1;
  size_t k = HasAvx() ? MultiplyBinsAvx(data, kernel, bins) : 0;
  for (; k < bins; ++k) {
    const double re = data[2 * k], im = data[2 * k + 1];
    const double kr = kernel[2 * k], ki = kernel[2 * k + 1];
    data[2 * k] = re * kr - im * ki;
    data[2 * k + 1] = re * ki + im * kr;
  }
}
