#include "dsp/eq/RealFFT.h"

#include "platform/LazyLibrary.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {
// FFTW is opened on first use, so that conversions without an equaliser never pay for
// loading and relocating it.
#define EQ_FFTWF_FUNCTIONS(X) \
  X(fftwf_malloc)             \
  X(fftwf_free)               \
  X(fftwf_plan_dft_r2c_1d)    \
  X(fftwf_plan_dft_c2r_1d)    \
  X(fftwf_destroy_plan)       \
  X(fftwf_execute)

struct FftwfApi {
#define EQ_FFTWF_MEMBER(name) decltype(&::name) name = nullptr;
  EQ_FFTWF_FUNCTIONS(EQ_FFTWF_MEMBER)
#undef EQ_FFTWF_MEMBER
};

FftwfApi fftwf;

bool LoadFftwf() {
  static platform::LazyLibrary library("libfftw3f.so.3", "FFTW (single precision)",
                                       {
#define EQ_FFTWF_ENTRY(name) {#name, reinterpret_cast<void**>(&fftwf.name)},
                                           EQ_FFTWF_FUNCTIONS(EQ_FFTWF_ENTRY)
#undef EQ_FFTWF_ENTRY
                                       });
  std::string error;
  return library.Load(&error);
}

// FFTW's planner keeps global state: plans are made and destroyed under one lock, while
// executing a plan needs none.
std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

RealFFT::RealFFT() = default;

RealFFT::~RealFFT() { Release(); }

void RealFFT::Release() {
  std::lock_guard<std::mutex> hold(PlannerLock());
  if (forward)
    fftwf.fftwf_destroy_plan(static_cast<fftwf_plan>(forward));
  if (backward)
    fftwf.fftwf_destroy_plan(static_cast<fftwf_plan>(backward));
  if (work)
    fftwf.fftwf_free(work);
  forward = backward = nullptr;
  work = nullptr;
  size = 0;
}

bool RealFFT::Prepare(size_t n) {
  if (n == size && work)
    return true;
  Release();
  if (n < 2 || (n & (n - 1)) != 0 || n > (size_t{1} << 30) || !LoadFftwf())
    return false;
  std::lock_guard<std::mutex> hold(PlannerLock());
  work = static_cast<float*>(fftwf.fftwf_malloc((n + 2) * sizeof(float)));
  if (!work)
    return false;
  auto* bins = reinterpret_cast<fftwf_complex*>(work);
  const int length = static_cast<int>(n);
  forward = fftwf.fftwf_plan_dft_r2c_1d(length, work, bins, FFTW_ESTIMATE);
  backward = fftwf.fftwf_plan_dft_c2r_1d(length, bins, work, FFTW_ESTIMATE);
  if (!forward || !backward) {
    if (forward)
      fftwf.fftwf_destroy_plan(static_cast<fftwf_plan>(forward));
    if (backward)
      fftwf.fftwf_destroy_plan(static_cast<fftwf_plan>(backward));
    fftwf.fftwf_free(work);
    forward = backward = nullptr;
    work = nullptr;
    return false;
  }
  size = n;
  return true;
}

bool RealFFT::Transform(size_t n, int direction, float* data) {
  if (!data || (direction != 1 && direction != -1) || !Prepare(n))
    return false;
  const size_t half = n / 2;
  if (direction == 1) {
    std::memcpy(work, data, n * sizeof(float));
    fftwf.fftwf_execute(static_cast<fftwf_plan>(forward));
    data[0] = work[0];
    data[1] = work[2 * half];
    for (size_t k = 1; k < half; ++k) {
      data[2 * k] = work[2 * k];
      data[2 * k + 1] = -work[2 * k + 1];
    }
    return true;
  }
  work[0] = data[0];
  work[1] = 0.0f;
  work[2 * half] = data[1];
  work[2 * half + 1] = 0.0f;
  for (size_t k = 1; k < half; ++k) {
    work[2 * k] = data[2 * k];
    work[2 * k + 1] = -data[2 * k + 1];
  }
  // FFTW's inverse counts every bin between 0 Hz and n/2 twice (with its mirror image)
  // and the two ends once: exactly twice the packing's sum.
  fftwf.fftwf_execute(static_cast<fftwf_plan>(backward));
  for (size_t j = 0; j < n; ++j)
    data[j] = 0.5f * work[j];
  return true;
}
