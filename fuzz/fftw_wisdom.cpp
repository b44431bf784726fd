// The sample-rate converter's wisdom file of measured FFT plans.
//
// Input: a byte choosing how the file is made, then the file's bytes. Mode 0 stores the
// bytes as they are; mode 1 wraps them in a valid header (magic, FFTW version, processor,
// checksum), so that FFTW's own wisdom reader gets whatever text follows. Either way the
// file is read back whole or passed over, planning succeeds, and the plans it gives
// transform a known signal correctly.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "dsp/ssrc/clRealFFT.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = (data[0] & 1) ? clRealFFT::WisdomFileText(bytes) : bytes;

  // The parser gives back exactly what was wrapped, or nothing.
  const std::string parsed = clRealFFT::WisdomFromFileText(text);
  if (data[0] & 1) FUZZ_CHECK(parsed == bytes || (parsed.empty() && bytes.find('\0') != std::string::npos) || bytes.empty());
  else FUZZ_CHECK(parsed.empty() || clRealFFT::WisdomFileText(parsed) == text);

  const std::string path = fuzz::ScratchFolder() + "/fftw-wisdom";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  clRealFFT::UseWisdomFile(path);
  // A small size: measuring it anew costs little.
  const size_t n = 64;
  clRealFFT fft;
  FUZZ_CHECK(fft.Init(n, clRealFFT::Planning::Measure));
  clRealFFT::Array a = clRealFFT::Allocate(n);
  clRealFFT::Array b = clRealFFT::Allocate(n);
  FUZZ_CHECK(a && b);
  // An impulse at 1: bin k is e^(-2 pi i k / n); back again it is n at 1.
  a[1] = 1.0;
  fft.Forward(a.get());
  for (size_t k = 0; k <= n / 2; ++k) {
    const double w = -2 * 3.14159265358979323846 * static_cast<double>(k) / static_cast<double>(n);
    FUZZ_CHECK(std::fabs(a[2 * k] - std::cos(w)) < 1e-9 && std::fabs(a[2 * k + 1] - std::sin(w)) < 1e-9);
  }
  if (fft.HasBackwardInto()) fft.BackwardInto(a.get(), b.get());
  else {
    fft.Backward(a.get());
    for (size_t i = 0; i < n; ++i) b[i] = a[i];
  }
  for (size_t i = 0; i < n; ++i) FUZZ_CHECK(std::fabs(b[i] - (i == 1 ? static_cast<double>(n) : 0.0)) < 1e-9);
  return 0;
}
