// The sample-rate converter's wisdom files of measured FFT plans (one for each precision).
//
// Input: a byte choosing how the file is made and for which precision, then the file's
// bytes. Mode bit 0 clear stores the bytes as they are; set, it wraps them in a valid
// header (magic, FFTW version, processor, checksum), so that only our check of the wisdom's
// form stands between whatever text follows and FFTW's own wisdom reader. Bit 1 chooses single precision. Either way the file is read back
// whole or passed over, planning succeeds, and the plans it gives transform a known signal
// correctly.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "dsp/ssrc/clRealFFT.h"

namespace {

template <typename T>
void Check(uint8_t mode, const std::string& bytes) {
  using FFT = clRealFFTOf<T>;
  const std::string text = (mode & 1) ? FFT::WisdomFileText(bytes) : bytes;

  // The parser gives back exactly what was wrapped, or nothing.
  const std::string parsed = FFT::WisdomFromFileText(text);
  if (mode & 1) FUZZ_CHECK(parsed == bytes || parsed.empty());
  else FUZZ_CHECK(parsed.empty() || FFT::WisdomFileText(parsed) == text);

  const std::string path = fuzz::ScratchFolder() + (sizeof(T) == sizeof(float) ? "/fftwf-wisdom" : "/fftw-wisdom");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  FFT::UseWisdomFile(path);
  // A small size: measuring it anew costs little.
  const size_t n = 64;
  FFT fft;
  FUZZ_CHECK(fft.Init(n, FFT::Planning::Measure));
  typename FFT::Array a = FFT::Allocate(n);
  typename FFT::Array b = FFT::Allocate(n);
  FUZZ_CHECK(a && b);
  const double tolerance = sizeof(T) == sizeof(float) ? 1e-5 : 1e-9;
  // An impulse at 1: bin k is e^(-2 pi i k / n); back again it is n at 1.
  a[1] = 1;
  fft.Forward(a.get());
  for (size_t k = 0; k <= n / 2; ++k) {
    const double w = -2 * 3.14159265358979323846 * static_cast<double>(k) / static_cast<double>(n);
    FUZZ_CHECK(std::fabs(a[2 * k] - std::cos(w)) < tolerance && std::fabs(a[2 * k + 1] - std::sin(w)) < tolerance);
  }
  if (fft.HasBackwardInto()) fft.BackwardInto(a.get(), b.get());
  else {
    fft.Backward(a.get());
    for (size_t i = 0; i < n; ++i) b[i] = a[i];
  }
  for (size_t i = 0; i < n; ++i)
    FUZZ_CHECK(std::fabs(b[i] - (i == 1 ? static_cast<double>(n) : 0.0)) < tolerance * static_cast<double>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 2) Check<float>(data[0], bytes);
  else Check<double>(data[0], bytes);
  return 0;
}
