// Measured FFT plans kept in a wisdom file: a missing, damaged or foreign file is passed
// over and replaced, and the plans it gives transform as the estimated ones do.
#include "dsp/ssrc/clRealFFT.h"
#include "dsp/ssrc/clSSRCCore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed afterwards; no wisdom file is in use outside it.
class WisdomFolder {
public:
  WisdomFolder()
  {
    std::string pattern = (fs::temp_directory_path() / "fftw-wisdom-test.XXXXXX").string();
    path = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~WisdomFolder()
  {
    clRealFFT::UseWisdomFile("");
    clRealFFTSingle::UseWisdomFile("");
    std::error_code ignored;
    if (!path.empty())
      fs::remove_all(path, ignored);
  }
  std::string path;
};

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with)
{
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

void WriteFile(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The forward transform of a fixed signal and the backward transform of its spectrum.
std::vector<double> Transforms(clRealFFT& fft, size_t n)
{
  clRealFFT::Array a = clRealFFT::Allocate(n);
  clRealFFT::Array b = clRealFFT::Allocate(n);
  for (size_t i = 0; i < n; ++i)
    a[i] = std::sin(0.37 * static_cast<double>(i)) + 0.25 * std::cos(2.9 * static_cast<double>(i * i % 101));
  if (fft.HasForwardInto()) {
    // The out-of-place transform gives what the in-place one gives, to within rounding.
    clRealFFT::Array copy = clRealFFT::Allocate(n);
    std::copy(a.get(), a.get() + n, copy.get());
    fft.Forward(a.get());
    fft.ForwardInto(copy.get(), b.get());
    for (size_t i = 0; i < n + 2; ++i)
      EXPECT_NEAR(b[i], a[i], 1e-9 * (1.0 + std::fabs(a[i]))) << "bin value " << i;
  } else {
    fft.Forward(a.get());
  }
  std::vector<double> result(a.get(), a.get() + n + 2);
  if (fft.HasBackwardInto())
    fft.BackwardInto(a.get(), b.get());
  else {
    fft.Backward(a.get());
    std::copy(a.get(), a.get() + n, b.get());
  }
  result.insert(result.end(), b.get(), b.get() + n);
  return result;
}

std::vector<double> EstimatedTransforms(size_t n)
{
  clRealFFT fft;
  EXPECT_TRUE(fft.Init(n));
  EXPECT_FALSE(fft.Measured());
  return Transforms(fft, n);
}

void ExpectSameTransforms(const std::vector<double>& a, const std::vector<double>& b)
{
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_NEAR(a[i], b[i], 1e-9 * (1.0 + std::fabs(b[i]))) << "value " << i;
}

// Wisdom as FFTW writes it.
const std::string kWisdom = "(fftw-3.3.10 fftw_wisdom #x458a31c8 #x92381c4c #x4f974889 #xcd46f97e\n"
                            "  (fftw_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #x8966964a #xf8b636b7 #x58d2b2d0 #xa173b83c)\n"
                            ")\n";

TEST(FFTWisdomText, GivesBackWhatItWrapped)
{
  const std::string wisdom = kWisdom;
  EXPECT_EQ(clRealFFT::WisdomFromFileText(clRealFFT::WisdomFileText(wisdom)), wisdom);
}

TEST(FFTWisdomText, PassesOverDamagedAndForeignFiles)
{
  const std::string wisdom = kWisdom;
  const std::string good = clRealFFT::WisdomFileText(wisdom);
  const size_t body = good.size() - wisdom.size();
  // The header's lines: magic, FFTW version, processor, checksum and length.
  const size_t line1 = good.find('\n') + 1;
  const size_t line2 = good.find('\n', line1) + 1;
  const size_t line3 = good.find('\n', line2) + 1;
  struct Case {
    const char* what;
    std::string text;
  };
  std::string flipped = good;
  flipped[body + 5] ^= 0x20;
  std::string badSum = good;
  badSum[line3] = badSum[line3] == '0' ? '1' : '0';
  std::string withNul = good;
  withNul[body + 3] = '\0';
  const Case cases[] = {
      {"empty", ""},
      {"cut short by a byte", good.substr(0, good.size() - 1)},
      {"cut inside the header", good.substr(0, line2 + 3)},
      {"a byte of the wisdom changed", flipped},
      {"the checksum changed", badSum},
      {"a byte added", good + "x"},
      {"a NUL in the wisdom", withNul},
      {"another format", "orbisync fftw wisdom 2" + good.substr(line1 - 1)},
      {"another FFTW", good.substr(0, line1) + "fftw-0.0.1" + good.substr(line2 - 1)},
      {"another processor", good.substr(0, line2) + "Some Other CPU flags 0" + good.substr(line3 - 1)},
      {"FFTW's wisdom without our header", wisdom},
      // FFTW's reader takes these and then stops the process on an assertion as it plans.
      {"flags wider than FFTW's fields", clRealFFT::WisdomFileText(ReplaceFirst(wisdom, "#x11bdd #x0", "#x8811bdd #x0"))},
      {"a time limit wider than its field", clRealFFT::WisdomFileText(ReplaceFirst(wisdom, "#x11bdd #x0", "#x11bdd #x200"))},
      {"an entry cut short", clRealFFT::WisdomFileText(ReplaceFirst(wisdom, " #xa173b83c)", ")"))},
      {"the other precision's wisdom", clRealFFT::WisdomFileText(ReplaceFirst(wisdom, "fftw_wisdom", "fftwf_wisdom"))},
      {"text after the wisdom", clRealFFT::WisdomFileText(wisdom + "(")},
      {"noise", std::string("\x01\xff\n\n\n\n(((", 9)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clRealFFT::WisdomFromFileText(c.text), "") << c.what;
}

// Each case plans its own size: FFTW keeps what it measured for the rest of the process.
struct FileCase {
  const char* what;
  size_t size;
  bool makeFolder;  // the wisdom file's folder exists
  const char* text; // the file's content before Init; nullptr: no file
  bool lockHeld;    // another process is measuring
  bool measured;    // Init makes measured plans (and stores them)
  bool keptAside;   // the file could not be read as plans and is kept under another name
};

void PrintTo(const FileCase& c, std::ostream* os)
{
  *os << c.what;
}

class FFTWisdomFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(FFTWisdomFile, TransformsAsEstimatedPlansDo)
{
  const FileCase& c = GetParam();
  WisdomFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string dir = c.makeFolder ? folder.path : folder.path + "/missing";
  const std::string file = dir + "/fftw-wisdom";
  if (c.text)
    WriteFile(file, c.text);
  int lock = -1;
  if (c.lockHeld) {
    lock = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  }
  const std::vector<double> expected = EstimatedTransforms(c.size);

  clRealFFT::UseWisdomFile(file);
  clRealFFT fft;
  ASSERT_TRUE(fft.Init(c.size, clRealFFT::Planning::Measure)) << c.what;
  EXPECT_EQ(fft.Measured(), c.measured) << c.what;
  EXPECT_TRUE((fft.HasBackwardInto() && fft.HasForwardInto()) || !c.measured) << c.what;
  ExpectSameTransforms(Transforms(fft, c.size), expected);
  if (lock >= 0)
    close(lock);

  if (c.measured) {
    // The file now holds the measured plans, whole, and a later Init takes them from it.
    EXPECT_NE(clRealFFT::WisdomFromFileText(ReadFile(file)), "") << c.what;
    clRealFFT again;
    ASSERT_TRUE(again.Init(c.size, clRealFFT::Planning::Measure));
    EXPECT_TRUE(again.Measured());
    ExpectSameTransforms(Transforms(again, c.size), expected);
  } else if (c.text) {
    EXPECT_EQ(ReadFile(file), c.text) << c.what << ": left as it was";
  } else {
    EXPECT_FALSE(fs::exists(file)) << c.what;
  }
  // Nothing is left beside it but the lock file, and a file that held no plans, as it was.
  int asides = 0;
  for (const auto& entry : fs::directory_iterator(folder.path)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("fftw-wisdom-damaged-", 0) == 0) {
      ++asides;
      EXPECT_EQ(ReadFile(entry.path().string()), c.text ? c.text : "") << c.what;
      continue;
    }
    EXPECT_TRUE(name == "fftw-wisdom" || name == "fftw-wisdom.lock") << name;
  }
  EXPECT_EQ(asides, c.keptAside ? 1 : 0) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FFTWisdomFile,
    ::testing::Values(FileCase{"missing", 256, true, nullptr, false, true, false},
                      FileCase{"damaged", 512, true, "orbisync fftw wisdom 1\nnot\nreally\n0 3\nabc", false, true, true},
                      FileCase{"noise", 1024, true, "\x7f\x45\x4c\x46\x02\x01", false, true, true},
                      FileCase{"empty", 2048, true, "", false, true, false},
                      FileCase{"another process measures", 4096, true, nullptr, true, false, false},
                      FileCase{"folder missing", 8192, false, nullptr, false, false, false},
                      FileCase{"another FFTW's plans", 16384, true,
                               "orbisync fftw wisdom 1\nfftw-0.0.1\ncpu\ncbf29ce484222325 0\n", false, true, false}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      return name;
    });

// Single-precision plans are FFTW's float library's own: they keep a file of their own,
// which neither precision takes for the other's.
TEST(FFTWisdomSingle, KeepsAFileOfItsOwn)
{
  WisdomFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string doubles = folder.path + "/fftw-wisdom";
  const std::string floats = folder.path + "/fftwf-wisdom";
  clRealFFT::UseWisdomFile(doubles);
  clRealFFTSingle::UseWisdomFile(floats);
  const size_t n = 2048;
  const auto transform = [n](const clRealFFTSingle& fft) {
    clRealFFTSingle::Array a = clRealFFTSingle::Allocate(n);
    clRealFFTSingle::Array spectrum = clRealFFTSingle::Allocate(n);
    for (size_t i = 0; i < n; ++i)
      a[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
    if (fft.HasForwardInto())
      fft.ForwardInto(a.get(), spectrum.get());
    else {
      std::copy(a.get(), a.get() + n + 2, spectrum.get());
      fft.Forward(spectrum.get());
    }
    return std::vector<float>(spectrum.get(), spectrum.get() + n + 2);
  };
  clRealFFTSingle estimated;
  ASSERT_TRUE(estimated.Init(n));
  const std::vector<float> expected = transform(estimated);

  for (int round = 0; round < 2; ++round) {
    clRealFFTSingle fft;
    ASSERT_TRUE(fft.Init(n, clRealFFTSingle::Planning::Measure));
    EXPECT_TRUE(fft.Measured()) << "round " << round;
    const std::vector<float> got = transform(fft);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i], 1e-3f * (1.0f + std::fabs(expected[i]))) << "bin value " << i;
  }
  const std::string text = ReadFile(floats);
  EXPECT_EQ(text.rfind("orbisync fftwf wisdom 1\n", 0), 0u);
  EXPECT_NE(clRealFFTSingle::WisdomFromFileText(text), "");
  EXPECT_EQ(clRealFFT::WisdomFromFileText(text), "");
  EXPECT_EQ(clRealFFTSingle::WisdomFromFileText(clRealFFT::WisdomFileText(kWisdom)), "");
  EXPECT_FALSE(fs::exists(doubles));
}

// The converter's output with plans from a damaged wisdom file (measured anew) is the
// output with estimated plans, to within rounding, both ways (their FFT stages differ).
struct RatePair {
  int fs, ft;
};

void PrintTo(const RatePair& r, std::ostream* os)
{
  *os << r.fs << "->" << r.ft;
}

class FFTWisdomConverter : public ::testing::TestWithParam<RatePair> {};

TEST_P(FFTWisdomConverter, DamagedFileLeavesTheOutputAsItWas)
{
  const int fs = GetParam().fs, ft = GetParam().ft;
  std::vector<double> in(48000);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = 0.5 * std::sin(2 * 3.14159265358979323846 * 997.0 * static_cast<double>(i) / fs);

  class Source : public clSSRCCore::Source {
  public:
    explicit Source(const std::vector<double>& frames) : frames(frames) {}
    int64_t FramesQueued() const override { return static_cast<int64_t>(frames.size() - at); }
    void ReadFrames(double* dst, int count) override
    {
      for (int i = 0; i < count; ++i)
        dst[i] = at < frames.size() ? frames[at++] : 0.0;
    }
    std::vector<double> frames;
    size_t at = 0;
  };
  class Sink : public clSSRCCore::Sink {
  public:
    bool WriteFrames(const double* frames, int count) override
    {
      out.insert(out.end(), frames, frames + count);
      return true;
    }
    std::vector<double> out;
  };
  const auto convert = [&] {
    clSSRCCore core;
    EXPECT_TRUE(core.Init(fs, ft, 1, 1));
    std::vector<double> padded = in;
    padded.resize(in.size() + static_cast<size_t>(core.FlushFrames()), 0.0);
    Source source(padded);
    Sink sink;
    EXPECT_TRUE(core.Run(source, true, sink));
    return sink.out;
  };
  const std::vector<double> estimated = convert();

  WisdomFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string file = folder.path + "/fftw-wisdom";
  WriteFile(file, "orbisync fftw wisdom 1\n(garbage");
  clRealFFT::UseWisdomFile(file);
  const std::vector<double> measured = convert();
  EXPECT_NE(clRealFFT::WisdomFromFileText(ReadFile(file)), "") << "the damaged file is replaced";
  ASSERT_EQ(measured.size(), estimated.size());
  ASSERT_GE(measured.size(), in.size() * ft / fs); // the flush silence comes out too
  for (size_t i = 0; i < measured.size(); ++i)
    ASSERT_NEAR(measured[i], estimated[i], 1e-12) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, FFTWisdomConverter,
                         ::testing::Values(RatePair{48000, 44100}, RatePair{44100, 48000}),
                         [](const ::testing::TestParamInfo<RatePair>& info) {
                           return std::to_string(info.param.fs) + "to" + std::to_string(info.param.ft);
                         });

} // namespace
