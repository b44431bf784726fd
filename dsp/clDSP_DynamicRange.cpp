#include "dsp/clDSP_DynamicRange.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr.h"

namespace {

constexpr double kLookAheadSeconds = 0.003;
constexpr double kWindowSeconds = 0.25;
// The analysis reads this many samples' worth of bytes at a time.
constexpr int64_t kAnalysisSamples = 100000;
// The smallest chunk of the compressor, in bytes.
constexpr int64_t kSmallestChunk = 100000;
// A threshold this low (-240 dB) lies below every sample step; lower ones would turn the
// gain formula into 0 x infinity.
constexpr double kLowestThreshold = 1e-12;

// Reads exactly count bytes; false on a read failure or a short file.
bool ReadExactly(XFile& file, uint8_t* into, int64_t count) {
  bool failed = false;
  const int32_t got = count > 0 ? file.Read(into, static_cast<uint32_t>(count), XFile::kFromCurrent, &failed) : 0;
  return !failed && got == count;
}

}  // namespace

int clDSP_DynamicRange::BeginConversion(STEncoderBegin* /*begin*/, const wchar_t* /*settings*/) { return 1; }

int clDSP_DynamicRange::PassAudioBlock(STAudioBlock* /*block*/) { return 1; }

bool clDSP_DynamicRange::ReadParameters(const wchar_t* settings, STParameters& out, XStr& problem) {
  out = STParameters{};
  const clDSPArguments args(settings);
  bool present = false;
  const int32_t urt = args.GetInt(L"urt", 1, &present);
  out.UseRelativeThreshold = urt > 0;
  out.ThresholdDB = args.GetInt(L"threshold", -3);
  int32_t ratio = args.GetInt(L"ratio", 2);
  if (ratio < 1)
    ratio = 1;
  out.Slope = 1.0 - 1.0 / static_cast<double>(ratio);
  const int32_t attack = args.GetInt(L"attack", 3);
  const int32_t release = args.GetInt(L"release", 500);
  if (attack < 0 || release < 0) {
    // A negative time makes the envelope's smoothing factor greater than 1, and the
    // envelope grows without bound.
    problem = L"Error: Dynamic Range Compression attack and release times must not be negative.";
    return false;
  }
  out.AttackSeconds = attack / 1000.0;
  out.ReleaseSeconds = release / 1000.0;
  return true;
}

int clDSP_DynamicRange::PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                                    const wchar_t* quitEventName) {
  const wchar_t* const entry = L"PassNonLive";
  if (!renderedPath || !info) {
    Error(L"Error compressing audio levels in file.", entry);
    return 0;
  }
  const clWaveFormat format = clDSPStreamFormat::FormatOf(*info);
  NStdReport::Debug(renderedPath, Report, entry, true);
  NStdReport::Debug(format.Dump().p, Report, entry, true);
  NStdReport::Debug(settings ? settings : L"", Report, entry, true);
  NStdReport::Debug(quitEventName ? quitEventName : L"", Report, entry, true);

  XStr problem;
  if (!ReadParameters(settings, parameters, problem)) {
    Error(problem.p, entry);
    return 0;
  }
  NStdReport::Debug(XStr::PrintFStatic(L"dBThreshold = %ddB, Slope = %.3f, AttackTime = %.3f seconds, "
                                       L"ReleaseTime = %.3f seconds, UseRelativeThreshold = %d",
                                       parameters.ThresholdDB, parameters.Slope, parameters.AttackSeconds,
                                       parameters.ReleaseSeconds, parameters.UseRelativeThreshold ? 1 : 0)
                        .p,
                    Report, entry, true);
  double threshold = 0.0;
  if (parameters.UseRelativeThreshold) {
    if (!AnalyzeFile(renderedPath, format, threshold)) {
      Error(L"Error analyzing RMS energy in file.", entry);
      return 0;
    }
  } else {
    threshold = std::pow(10.0, parameters.ThresholdDB / 20.0);
  }
  NStdReport::Debug(XStr::PrintFStatic(L"Threshold = %.3f", threshold).p, Report, entry, true);
  if (!CompressFile(renderedPath, format, threshold)) {
    Error(L"Error compressing audio levels in file.", entry);
    return 0;
  }
  return 1;
}

bool clDSP_DynamicRange::AnalyzeFile(const wchar_t* path, const clWaveFormat& format, double& result) const {
  NStdReport::TraceIn(Report, L"AnalyzeFile");
  if (!path || !XPath::Exists(XStr(path)))
    return false;
  XFile file;
  if (!file.Open(path, XFile::kRead, XFile::kOpenExisting, false, true))
    return false;
  const int channels = format.GetChannels() < 1 ? 1 : format.GetChannels();
  double sum = 0.0;
  int64_t count = 0;
  double largest = 0.0;
  const bool readable =
      format.GetBitsPerSample() >= 8 &&
      clPCMSamples::TypeFor(format.GetFormatTag(), format.GetBitsPerSample(), false) != clPCMSamples::NoLayout;
  if (readable) {
    const int64_t b = format.GetBytesPerSample();
    const int64_t frameBytes = b * channels;
    // Whole frames, and never a buffer larger than the file needs.
    const int64_t size = file.GetSize();
    const int64_t fileFrames = (size < 0 ? 0 : size) / frameBytes + 1;
    const int64_t chunkBytes = std::min(std::max<int64_t>(b * kAnalysisSamples / frameBytes, 1), fileFrames) * frameBytes;
    XMemBuffer chunk;
    if (!chunk.Alloc(static_cast<uint64_t>(chunkBytes)))
      return false;
    std::vector<double> values;
    for (;;) {
      bool failed = false;
      const int32_t got = file.Read(chunk.data, static_cast<uint32_t>(chunkBytes), XFile::kFromCurrent, &failed);
      if (failed)
        return false;
      const int64_t samples = got / frameBytes * channels;
      if (samples > 0) {
        values.resize(static_cast<size_t>(samples));
        clPCMSamples view(chunk.data, format, nullptr);
        view.GetSamples(0, static_cast<size_t>(samples), values.data());
        for (const double x : values) {
          sum += x * x;
          largest = std::max(largest, std::fabs(x));
        }
        count += samples;
      }
      if (got < chunkBytes)
        break;
    }
  }
  const double rms = std::sqrt(channels * sum / static_cast<double>(count == 0 ? 1 : count));
  result = std::pow(10.0, parameters.ThresholdDB / 20.0) * rms;
  NStdReport::Debug(XStr::PrintFStatic(L"RMS Energy = %.3f, Threshold = %.3f, MaxSampleValue =  %.3f", rms, result,
                                       largest)
                        .p,
                    Report, L"AnalyzeFile", true);
  NStdReport::TraceOut(Report, L"AnalyzeFile");
  return true;
}

bool clDSP_DynamicRange::CompressFile(const wchar_t* path, const clWaveFormat& format, double threshold) const {
  NStdReport::TraceIn(Report, L"CompressFile");
  const XStr source(path ? path : L"");
  const XStr output = source + L".tmp";
  if (XPath::Exists(output))
    XPath::DeleteFile(output);
  NStdReport::Debug(source.p, Report, L"CompressFile", true);
  NStdReport::Debug(output.p, Report, L"CompressFile", true);
  if (source.IsEmpty() || !XPath::Exists(source)) {
    NStdReport::TraceOut(Report, L"CompressFile");
    return true;
  }
  const int64_t channels = format.GetChannels();
  if (channels < 1 ||
      clPCMSamples::TypeFor(format.GetFormatTag(), format.GetBitsPerSample(), false) == clPCMSamples::NoLayout)
    return false;

  bool ok = false;
  {
    XFile in;
    XFile out;
    if (!in.Open(source.p, XFile::kRead, XFile::kOpenExisting, false, true) ||
        !out.Open(output.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true)) {
      if (XPath::Exists(output))
        XPath::DeleteFile(output);
      return false;
    }
    const int64_t size = in.GetSize();
    const int64_t b = format.GetBytesPerSample();
    const int64_t frameBytes = b * channels;
    // Time constants count samples over all channels.
    const double perSecond = static_cast<double>(channels) * format.GetSampleRate();
    const double attack =
        parameters.AttackSeconds > 0.0 ? std::exp(-1.0 / (parameters.AttackSeconds * perSecond)) : 0.0;
    const double release =
        parameters.ReleaseSeconds > 0.0 ? std::exp(-1.0 / (parameters.ReleaseSeconds * perSecond)) : 0.0;
    const int64_t lookAhead = static_cast<int64_t>(kLookAheadSeconds * perSecond);
    const int64_t window = static_cast<int64_t>(kWindowSeconds * perSecond);
    const double windowDivisor = window == 0 ? 1.0 : static_cast<double>(window);
    const int64_t chunkLimit = std::max<int64_t>(kSmallestChunk, 10 * (lookAhead + window));
    int64_t chunkBytes = std::min(chunkLimit, size);
    chunkBytes -= chunkBytes % frameBytes;
    if (chunkBytes == 0)
      chunkBytes = size;  // less than one frame: passed on as it is
    const double logThreshold = std::log10(std::max(threshold, kLowestThreshold));
    const double slope = parameters.Slope;

    XMemBuffer chunk;
    std::vector<double> x;
    ok = size >= 0 && (chunkBytes == 0 || chunk.Alloc(static_cast<uint64_t>(chunkBytes)));
    double envelope = 0.0;
    int64_t position = 0;
    while (ok && chunkBytes > 0) {
      if (!ReadExactly(in, chunk.data, chunkBytes)) {
        ok = false;
        break;
      }
      position += chunkBytes;
      const bool atEnd = position >= size;
      const int64_t u = chunkBytes / frameBytes * channels;
      int64_t settle = atEnd ? 0 : lookAhead + window;
      // A chunk always holds more than the look-ahead and the window; should it not,
      // scaling it whole still moves on instead of re-reading the same bytes forever.
      if (settle >= u)
        settle = 0;
      x.resize(static_cast<size_t>(u));
      clPCMSamples view(chunk.data, format, nullptr);
      view.GetSamples(0, static_cast<size_t>(u), x.data());

      double sum1 = 0.0;
      double sum2 = 0.0;
      for (int64_t k = 0; k < window; k += channels) {
        if (lookAhead + k + 1 < u) {
          sum1 += x[lookAhead + k] * x[lookAhead + k];
          if (channels > 1)
            sum2 += x[lookAhead + k + 1] * x[lookAhead + k + 1];
        }
      }
      for (int64_t f = 0; f < u - settle; f += channels) {
        // Running sums drift by rounding; a mean square is never below 0.
        const double rms = std::sqrt(std::max(0.0, (sum1 + sum2) / windowDivisor));
        const int64_t ahead = lookAhead + f;
        if (ahead + window + 1 < u) {
          sum1 += x[ahead + window] * x[ahead + window] - x[ahead] * x[ahead];
          if (channels > 1)
            sum2 += x[ahead + window + 1] * x[ahead + window + 1] - x[ahead + 1] * x[ahead + 1];
        }
        const double a = envelope < rms ? attack : release;
        envelope = a * envelope + (1.0 - a) * rms;
        if (envelope > threshold && slope != 0.0) {
          const double gain = std::pow(10.0, (logThreshold - std::log10(envelope)) * slope);
          for (int64_t c = 0; c < channels; ++c)
            view.PutSample(static_cast<size_t>(f + c), x[static_cast<size_t>(f + c)] * gain);
        }
      }
      if (!atEnd) {
        position -= settle * b;
        if (!in.Seek(position, 0)) {
          ok = false;
          break;
        }
      }
      // At the end, the bytes of a partial frame go out as they came.
      const int64_t keep = atEnd ? chunkBytes : (u - settle) * b;
      if (!out.Write(chunk.data, static_cast<uint32_t>(keep))) {
        ok = false;
        break;
      }
      const int64_t left = size - position;
      if (left < chunkBytes)
        chunkBytes = left;
    }
  }
  if (!ok) {
    if (XPath::Exists(output))
      XPath::DeleteFile(output);
    return false;
  }
  // One rename puts the compressed copy in the file's place: at no moment is neither
  // there.
  if (!XPath::Exists(output) || !XPath::MoveFileEx(output, source, true)) {
    if (XPath::Exists(output))
      XPath::DeleteFile(output);
    return false;
  }
  NStdReport::TraceOut(Report, L"CompressFile");
  return XPath::Exists(source);
}

extern const STDSPModule kDSPModule_DynamicRange = MakeDSPModule<clDSP_DynamicRange>(L"Dynamic Range Compression");
