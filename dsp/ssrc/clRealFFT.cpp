#include "dsp/ssrc/clRealFFT.h"

#include "platform/LazyLibrary.h"

#include <fftw3.h>
#include <immintrin.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {
// FFTW is opened on first use: its relocations alone cost a plain conversion, which never
// resamples, a noticeable part of its start. The double and the float library are each
// opened when a transform of theirs is first made.
#define SSRC_FFTW_FUNCTIONS(X)   \
  X(alloc_real)                  \
  X(free)                        \
  X(plan_dft_r2c_1d)             \
  X(plan_dft_c2r_1d)             \
  X(destroy_plan)                \
  X(execute_dft_r2c)             \
  X(execute_dft_c2r)             \
  X(sprint_plan)                 \
  X(import_wisdom_from_string)   \
  X(export_wisdom_to_string)

// The function table of one of FFTW's libraries, with what tells it apart.
template <typename T>
struct Fftw;

template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  using Complex = fftw_complex;
#define SSRC_FFTW_MEMBER(name) decltype(&::fftw_##name) name = nullptr;
  SSRC_FFTW_FUNCTIONS(SSRC_FFTW_MEMBER)
#undef SSRC_FFTW_MEMBER
  // The library's version text (a character array, not a function).
  void* version = nullptr;
  static constexpr char kLibrary[] = "libfftw3.so.3";
  static constexpr char kWhat[] = "FFTW";
  // The prefix of its functions' names.
  static constexpr char kPrefix[] = "fftw_";
  // What the wisdom file is kept for: measured plans only fit the FFTW that made them on
  // the kind of processor it ran on.
  static constexpr char kWisdomMagic[] = "orbisync fftw wisdom 1";
  // The word FFTW's wisdom text names its library with.
  static constexpr char kWisdomKind[] = "fftw_wisdom";
};

template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  using Complex = fftwf_complex;
#define SSRC_FFTW_MEMBER(name) decltype(&::fftwf_##name) name = nullptr;
  SSRC_FFTW_FUNCTIONS(SSRC_FFTW_MEMBER)
#undef SSRC_FFTW_MEMBER
  void* version = nullptr;
  static constexpr char kLibrary[] = "libfftw3f.so.3";
  static constexpr char kWhat[] = "FFTW (single precision)";
  static constexpr char kPrefix[] = "fftwf_";
  static constexpr char kWisdomMagic[] = "orbisync fftwf wisdom 1";
  static constexpr char kWisdomKind[] = "fftwf_wisdom";
};

template <typename T>
Fftw<T>& Api()
{
  static Fftw<T> api;
  return api;
}

template <typename T>
bool LoadFftw()
{
  static const std::string prefix = Fftw<T>::kPrefix;
  static const std::string names[] = {
#define SSRC_FFTW_NAME(name) prefix + #name,
      SSRC_FFTW_FUNCTIONS(SSRC_FFTW_NAME)
#undef SSRC_FFTW_NAME
          prefix + "version",
  };
  static platform::LazyLibrary library(Fftw<T>::kLibrary, Fftw<T>::kWhat, [] {
    Fftw<T>& api = Api<T>();
    void** slots[] = {
#define SSRC_FFTW_SLOT(name) reinterpret_cast<void**>(&api.name),
        SSRC_FFTW_FUNCTIONS(SSRC_FFTW_SLOT)
#undef SSRC_FFTW_SLOT
            &api.version,
    };
    static_assert(std::size(slots) == std::size(names));
    std::vector<platform::LazyLibrary::Entry> entries;
    for (size_t i = 0; i < std::size(slots); ++i)
      entries.push_back({names[i].c_str(), slots[i]});
    return entries;
  }());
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

template <typename T>
std::string PlanText(typename Fftw<T>::Plan plan)
{
  char* text = Api<T>().sprint_plan(plan);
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

// Wisdom of a few sizes is some kilobytes; anything far larger is not ours.
constexpr size_t kMaxWisdomBytes = 1 << 20;

// The wisdom file's state, one for each precision.
template <typename T>
std::string& WisdomPath()
{
  static std::string path;
  return path;
}

template <typename T>
bool& WisdomLoaded()
{
  static bool loaded = false;
  return loaded;
}

// Whether the file held good wisdom when it was read, or was written since.
template <typename T>
bool& WisdomFileGood()
{
  static bool good = false;
  return good;
}

uint64_t Fnv1a(const std::string& text)
{
  uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string ProcessorKey()
{
  static const std::string key = [] {
    std::ifstream in("/proc/cpuinfo");
    std::string line, model, flags;
    while (std::getline(in, line) && (model.empty() || flags.empty())) {
      if (model.empty() && line.compare(0, 10, "model name") == 0)
        model = line.substr(line.find(':') == std::string::npos ? line.size() : line.find(':') + 1);
      else if (flags.empty() && line.compare(0, 5, "flags") == 0)
        flags = line;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(flags)));
    std::string key;
    for (char c : model) {
      if (c != '\n' && c != '\r')
        key += c;
    }
    return key + " flags " + text;
  }();
  return key;
}

template <typename T>
std::string FftwVersion()
{
  const void* version = Api<T>().version;
  return version ? std::string(static_cast<const char*>(version)) : std::string();
}

std::string ReadWhole(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::string text;
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxWisdomBytes)
      return {};
  }
  return text;
}

// Reads "#x" and 1 to 8 hex digits at text[at], after a space; false when they are not
// there.
bool ReadHexField(const std::string& text, size_t& at, uint32_t* value)
{
  if (text.compare(at, 3, " #x") != 0)
    return false;
  at += 3;
  uint32_t v = 0;
  size_t digits = 0;
  for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) && digits < 9; ++at, ++digits)
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(text[at])) ? text[at] - '0'
                                                                                          : (text[at] | 0x20) - 'a' + 10);
  *value = v;
  return digits >= 1 && digits <= 8;
}

// Whether wisdom is written as FFTW writes its wisdom of kind ("fftw_wisdom"): a header line
// with four hex words, entries of a solver's name, its number and seven hex words (the
// problem's flags, the time limit and the problem's signature), and a closing line. FFTW's
// own reader takes flags too wide for the fields they go into and stops the process on an
// assertion when it plans with them: a file that would give it those is not ours.
bool IsFftwWisdomText(const std::string& wisdom, const char* kind)
{
  // The widths of FFTW's flag fields (the problem's flags, the time limit).
  constexpr uint32_t kFlagLimit = 1u << 20;
  constexpr uint32_t kTimeLimitLimit = 1u << 9;
  if (wisdom.compare(0, 6, "(fftw-") != 0)
    return false;
  size_t at = wisdom.find(' ');
  if (at == std::string::npos || at > 40)
    return false;
  for (size_t i = 6; i < at; ++i)
    if (!std::isgraph(static_cast<unsigned char>(wisdom[i])))
      return false;
  const std::string word = std::string(" ") + kind;
  if (wisdom.compare(at, word.size(), word) != 0)
    return false;
  at += word.size();
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    if (!ReadHexField(wisdom, at, &value))
      return false;
  if (wisdom.compare(at, 1, "\n") != 0)
    return false;
  ++at;
  while (wisdom.compare(at, 3, "  (") == 0) {
    at += 3;
    const size_t name = at;
    while (at < wisdom.size() && (std::isalnum(static_cast<unsigned char>(wisdom[at])) || wisdom[at] == '_'))
      ++at;
    if (at == name || at - name > 128 || wisdom.compare(at, 1, " ") != 0)
      return false;
    const size_t number = ++at;
    while (at < wisdom.size() && std::isdigit(static_cast<unsigned char>(wisdom[at])))
      ++at;
    if (at == number || at - number > 6)
      return false;
    uint32_t fields[7];
    for (uint32_t& field : fields)
      if (!ReadHexField(wisdom, at, &field))
        return false;
    if (fields[0] >= kFlagLimit || fields[1] >= kFlagLimit || fields[2] >= kTimeLimitLimit)
      return false;
    if (wisdom.compare(at, 2, ")\n") != 0)
      return false;
    at += 2;
  }
  return wisdom.compare(at, std::string::npos, ")\n") == 0;
}

// Called with the planner lock held.
template <typename T>
void ImportWisdomFile(const std::string& path)
{
  const std::string wisdom = clRealFFTOf<T>::WisdomFromFileText(ReadWhole(path));
  if (!wisdom.empty() && Api<T>().import_wisdom_from_string(wisdom.c_str()))
    WisdomFileGood<T>() = true;
}

// Whether text is a plans file of ours, whole, only made by another FFTW or on another
// processor: such plans are stale and may be replaced.
template <typename T>
bool IsStaleWisdomFile(const std::string& text)
{
  size_t at = 0;
  std::string lines[4];
  for (std::string& line : lines) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
      return false;
    line = text.substr(at, end - at);
    at = end + 1;
  }
  unsigned long long sum = 0;
  size_t length = 0;
  char extra = 0;
  if (lines[0] != Fftw<T>::kWisdomMagic || std::sscanf(lines[3].c_str(), "%16llx %zu%c", &sum, &length, &extra) != 2)
    return false;
  const std::string wisdom = text.substr(at);
  return wisdom.size() == length && Fnv1a(wisdom) == sum;
}

// A file under the plans' name that cannot be read as plans is not written over: it is
// renamed aside ("fftw-wisdom-damaged-YYYY-MM-DD-HHMMSS") before the new plans take its name.
template <typename T>
void KeepDamagedWisdomAside(const std::string& path)
{
  const std::string text = ReadWhole(path);
  if (text.empty() || !clRealFFTOf<T>::WisdomFromFileText(text).empty() || IsStaleWisdomFile<T>(text))
    return;
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  std::string aside = path + "-damaged-" + stamp;
  for (int n = 2; access(aside.c_str(), F_OK) == 0 && n < 100; ++n)
    aside = path + "-damaged-" + stamp + "-" + std::to_string(n);
  rename(path.c_str(), aside.c_str());
}

// Writes the process's wisdom aside and renames it over path. Called with the planner lock
// held.
template <typename T>
void ExportWisdomFile(const std::string& path)
{
  char* wisdom = Api<T>().export_wisdom_to_string();
  if (!wisdom)
    return;
  const std::string text = clRealFFTOf<T>::WisdomFileText(wisdom);
  std::free(wisdom);
  const std::string temp = path + ".tmp." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && fsync(fd) == 0;
  if (written)
    KeepDamagedWisdomAside<T>(path);
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0)
    unlink(temp.c_str());
  else
    WisdomFileGood<T>() = true;
}

std::string FolderOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

template <typename T>
clRealFFTOf<T>::clRealFFTOf() = default;

template <typename T>
clRealFFTOf<T>::~clRealFFTOf()
{
  Reset();
}

template <typename T>
void clRealFFTOf<T>::Reset()
{
  using Plan = typename Fftw<T>::Plan;
  if (mForward || mBackward || mForwardInto || mBackwardInto) {
    std::lock_guard<std::mutex> guard(PlannerLock());
    for (void* plan : {mForward, mBackward, mBackwardInto, mForwardInto})
      if (plan)
        Api<T>().destroy_plan(static_cast<Plan>(plan));
  }
  mForward = nullptr;
  mBackward = nullptr;
  mBackwardInto = nullptr;
  mForwardInto = nullptr;
  mSize = 0;
  mMeasured = false;
}

template <typename T>
void clRealFFTOf<T>::UseWisdomFile(const std::string& path)
{
  std::lock_guard<std::mutex> guard(PlannerLock());
  WisdomPath<T>() = path;
  WisdomLoaded<T>() = false;
  WisdomFileGood<T>() = false;
}

template <typename T>
std::string clRealFFTOf<T>::WisdomFileText(const std::string& wisdom)
{
  LoadFftw<T>();
  char sum[64];
  std::snprintf(sum, sizeof sum, "%016llx %zu", static_cast<unsigned long long>(Fnv1a(wisdom)),
                wisdom.size());
  return std::string(Fftw<T>::kWisdomMagic) + "\n" + FftwVersion<T>() + "\n" + ProcessorKey() + "\n" + sum + "\n" +
         wisdom;
}

template <typename T>
std::string clRealFFTOf<T>::WisdomFromFileText(const std::string& text)
{
  if (!LoadFftw<T>())
    return {};
  // Four header lines, then exactly the wisdom the checksum and length describe.
  size_t at = 0;
  std::string lines[4];
  for (std::string& line : lines) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
      return {};
    line = text.substr(at, end - at);
    at = end + 1;
  }
  if (lines[0] != Fftw<T>::kWisdomMagic || lines[1] != FftwVersion<T>() || lines[1].empty() || lines[2] != ProcessorKey())
    return {};
  unsigned long long sum = 0;
  size_t length = 0;
  char extra = 0;
  if (std::sscanf(lines[3].c_str(), "%16llx %zu%c", &sum, &length, &extra) != 2)
    return {};
  std::string wisdom = text.substr(at);
  if (wisdom.size() != length || Fnv1a(wisdom) != sum || !IsFftwWisdomText(wisdom, Fftw<T>::kWisdomKind))
    return {};
  return wisdom;
}

template <typename T>
void clRealFFTOf<T>::Deleter::operator()(T* p) const
{
  Api<T>().free(p);
}

template <typename T>
typename clRealFFTOf<T>::Array clRealFFTOf<T>::Allocate(size_t n)
{
  if (!LoadFftw<T>())
    return Array();
  Array array(Api<T>().alloc_real(n + 2));
  if (array)
    std::memset(array.get(), 0, (n + 2) * sizeof(T));
  return array;
}

namespace {
// Holds the lock file beside the wisdom file while this process measures.
class MeasureLock {
public:
  explicit MeasureLock(const std::string& path)
  {
    fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~MeasureLock()
  {
    if (fd >= 0)
      close(fd); // releases the lock
  }
  bool Held() const { return fd >= 0; }

private:
  int fd = -1;
};
} // namespace

template <typename T>
bool clRealFFTOf<T>::Init(size_t n, Planning planning)
{
  using Plan = typename Fftw<T>::Plan;
  using Complex = typename Fftw<T>::Complex;
  Fftw<T>& fftw = Api<T>();
  Reset();
  if (n < 2 || (n & (n - 1)) != 0 || n > (size_t(1) << 30))
    return false;
  Array probe = Allocate(n);
  Array target = Allocate(n);
  if (!probe || !target)
    return false;
  {
    std::lock_guard<std::mutex> guard(PlannerLock());
    const int in = static_cast<int>(n);
    T* p = probe.get();
    T* q = target.get();
    const std::string wisdomPath = WisdomPath<T>();
    if (planning == Planning::Measure && !wisdomPath.empty()) {
      if (!WisdomLoaded<T>()) {
        ImportWisdomFile<T>(wisdomPath);
        WisdomLoaded<T>() = true;
      }
      // Measured plans of the forward transform and the out-of-place backward one, from
      // wisdom, or measured here once and kept.
      // The out-of-place transforms: FFTW's in-place ones copy through a buffer.
      const auto plan = [&](unsigned flags) {
        Plan forward = fftw.plan_dft_r2c_1d(in, q, reinterpret_cast<Complex*>(p), flags);
        Plan into = forward ? fftw.plan_dft_c2r_1d(in, reinterpret_cast<Complex*>(p), q, flags) : nullptr;
        if (forward && into) {
          mForwardInto = forward;
          mBackwardInto = into;
          return true;
        }
        if (forward)
          fftw.destroy_plan(forward);
        return false;
      };
      bool measured = plan(FFTW_MEASURE | FFTW_WISDOM_ONLY);
      // Measured plans this process already had are stored too when the file was missing
      // or damaged.
      if ((!measured || !WisdomFileGood<T>()) && access(FolderOf(wisdomPath).c_str(), W_OK) == 0) {
        const MeasureLock lock(wisdomPath);
        if (lock.Held()) {
          bool fresh = false;
          if (!measured) {
            // Another process may have just stored them.
            ImportWisdomFile<T>(wisdomPath);
            measured = plan(FFTW_MEASURE | FFTW_WISDOM_ONLY);
            if (!measured && plan(FFTW_MEASURE))
              measured = fresh = true;
          }
          if (fresh || (measured && !WisdomFileGood<T>()))
            ExportWisdomFile<T>(wisdomPath);
        }
      }
      if (measured) {
        // No in-place plans: Forward and Backward go through the measured ones on a copy
        // (they are there for completeness and the filters' spectra, made once; estimated
        // in-place plans would cost more to make than the plans from wisdom, some
        // milliseconds in every process).
        mMeasured = true;
        mSize = n;
        return true;
      }
    }
    // Estimated plans. They are in place and reused on other arrays of the same alignment.
    mForward = fftw.plan_dft_r2c_1d(in, p, reinterpret_cast<Complex*>(p), FFTW_ESTIMATE);
    mBackward = fftw.plan_dft_c2r_1d(in, reinterpret_cast<Complex*>(p), p, FFTW_ESTIMATE);
    if (mBackward) {
      Plan into = fftw.plan_dft_c2r_1d(in, reinterpret_cast<Complex*>(p), target.get(), FFTW_ESTIMATE);
      if (into && WrapsPlan(PlanText<T>(static_cast<Plan>(mBackward)), PlanText<T>(into)))
        mBackwardInto = into;
      else if (into)
        fftw.destroy_plan(into);
    }
  }
  if (!mForward || !mBackward) {
    Reset();
    return false;
  }
  mSize = n;
  return true;
}

template <typename T>
void clRealFFTOf<T>::Forward(T* data) const
{
  if (mForward) {
    Api<T>().execute_dft_r2c(static_cast<typename Fftw<T>::Plan>(mForward), data,
                             reinterpret_cast<typename Fftw<T>::Complex*>(data));
    return;
  }
  Array samples = Allocate(mSize);
  if (!samples)
    throw std::bad_alloc();
  std::memcpy(samples.get(), data, mSize * sizeof(T));
  ForwardInto(samples.get(), data);
}

template <typename T>
void clRealFFTOf<T>::Backward(T* data) const
{
  if (mBackward) {
    Api<T>().execute_dft_c2r(static_cast<typename Fftw<T>::Plan>(mBackward),
                             reinterpret_cast<typename Fftw<T>::Complex*>(data), data);
    return;
  }
  Array spectrum = Allocate(mSize);
  if (!spectrum)
    throw std::bad_alloc();
  std::memcpy(spectrum.get(), data, (mSize + 2) * sizeof(T));
  BackwardInto(spectrum.get(), data);
}

template <typename T>
void clRealFFTOf<T>::ForwardInto(T* samples, T* spectrum) const
{
  Api<T>().execute_dft_r2c(static_cast<typename Fftw<T>::Plan>(mForwardInto), samples,
                           reinterpret_cast<typename Fftw<T>::Complex*>(spectrum));
}

template <typename T>
void clRealFFTOf<T>::BackwardInto(T* spectrum, T* out) const
{
  Api<T>().execute_dft_c2r(static_cast<typename Fftw<T>::Plan>(mBackwardInto),
                           reinterpret_cast<typename Fftw<T>::Complex*>(spectrum), out);
}

namespace {
// Two bins per instruction: (re, re) * (kr, ki) and (im, im) * (ki, kr), subtracted in the
// even lane and added in the odd one, are exactly the products and sums of the plain loop
// below (no fused multiply-add: each product is rounded on its own), so the spectrum is
// bit for bit the same.
__attribute__((target("avx"))) inline __m256d ProductOfBins(const double* data, const double* kernel)
{
  const __m256d x = _mm256_loadu_pd(data);
  const __m256d h = _mm256_loadu_pd(kernel);
  const __m256d re = _mm256_movedup_pd(x);          // (re, re) of each bin
  const __m256d im = _mm256_permute_pd(x, 0xF);     // (im, im)
  const __m256d swapped = _mm256_permute_pd(h, 0x5); // (ki, kr)
  return _mm256_addsub_pd(_mm256_mul_pd(re, h), _mm256_mul_pd(im, swapped));
}

// The same for four bins of floats.
__attribute__((target("avx"))) inline __m256 ProductOfBins(const float* data, const float* kernel)
{
  const __m256 x = _mm256_loadu_ps(data);
  const __m256 h = _mm256_loadu_ps(kernel);
  const __m256 re = _mm256_moveldup_ps(x);
  const __m256 im = _mm256_movehdup_ps(x);
  const __m256 swapped = _mm256_permute_ps(h, 0xB1);
  return _mm256_addsub_ps(_mm256_mul_ps(re, h), _mm256_mul_ps(im, swapped));
}

__attribute__((target("avx"))) inline void Store(double* to, __m256d v) { _mm256_storeu_pd(to, v); }
__attribute__((target("avx"))) inline void Store(float* to, __m256 v) { _mm256_storeu_ps(to, v); }
__attribute__((target("avx"))) inline void Add(double* to, __m256d v)
{
  _mm256_storeu_pd(to, _mm256_add_pd(_mm256_loadu_pd(to), v));
}
__attribute__((target("avx"))) inline void Add(float* to, __m256 v)
{
  _mm256_storeu_ps(to, _mm256_add_ps(_mm256_loadu_ps(to), v));
}

// Bins per 256-bit vector.
template <typename T>
constexpr size_t kVectorBins = 32 / (2 * sizeof(T));

template <typename T>
__attribute__((target("avx"))) size_t MultiplyBinsAvx(const T* data, const T* kernel, T* out, size_t bins)
{
  constexpr size_t step = kVectorBins<T>;
  size_t k = 0;
  for (; k + step <= bins; k += step)
    Store(out + 2 * k, ProductOfBins(data + 2 * k, kernel + 2 * k));
  return k;
}

// The products of MultiplyBinsAvx, each added to its bin of sum.
template <typename T>
__attribute__((target("avx"))) size_t MultiplyAddBinsAvx(const T* data, const T* kernel, T* sum, size_t bins)
{
  constexpr size_t step = kVectorBins<T>;
  size_t k = 0;
  for (; k + step <= bins; k += step)
    Add(sum + 2 * k, ProductOfBins(data + 2 * k, kernel + 2 * k));
  return k;
}

bool HasAvx()
{
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
} // namespace

template <typename T>
void clRealFFTOf<T>::MultiplySpectrum(T* data, const T* kernel) const
{
  MultiplySpectrumInto(data, kernel, data);
}

template <typename T>
void clRealFFTOf<T>::MultiplySpectrumInto(const T* data, const T* kernel, T* out) const
{
  const size_t bins = mSize / 2 + 1;
  size_t k = HasAvx() ? MultiplyBinsAvx(data, kernel, out, bins) : 0;
  for (; k < bins; ++k) {
    const T re = data[2 * k], im = data[2 * k + 1];
    const T kr = kernel[2 * k], ki = kernel[2 * k + 1];
    out[2 * k] = re * kr - im * ki;
    out[2 * k + 1] = re * ki + im * kr;
  }
}

template <typename T>
void clRealFFTOf<T>::MultiplyAddSpectrum(const T* data, const T* kernel, T* sum) const
{
  const size_t bins = mSize / 2 + 1;
  size_t k = HasAvx() ? MultiplyAddBinsAvx(data, kernel, sum, bins) : 0;
  for (; k < bins; ++k) {
    const T re = data[2 * k], im = data[2 * k + 1];
    const T kr = kernel[2 * k], ki = kernel[2 * k + 1];
    const T pr = re * kr - im * ki;
    const T pi = re * ki + im * kr;
    sum[2 * k] += pr;
    sum[2 * k + 1] += pi;
  }
}

template class clRealFFTOf<double>;
template class clRealFFTOf<float>;
