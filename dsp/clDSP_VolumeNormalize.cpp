#include "dsp/clDSP_VolumeNormalize.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/ReplayGainAnalysis.h"
#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "dsp/clEbuR128Front.h"
#include "dsp/clTruePeak.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/os/XEvent.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace {

constexpr int64_t kShortestWindowMs = 3000;
constexpr double kDefaultMaxFactor = 8.0;
constexpr double kEbuTarget = -18.0;
// The limit of gain + true peak (dBTP) in the loudness modes.
constexpr double kPeakCeiling = -1.0;

double DecibelFactor(double db) {
  const double f = clDSPArguments::DecibelsToLevel(db);
  return std::isnan(f) ? 0.0 : f;
}

}  // namespace

// What one PassNonLive call works on.
struct clDSP_VolumeNormalize::STPass {
  XFile File;
  XStr Path;
  int64_t Size = 0;
  clWaveFormat Format;
  XMemBuffer Chunk;
  int64_t ChunkBytes = 0;
  XEvent Quit;
  bool HaveQuit = false;
  double Desired = 1.0;  // D
  double MaxFactor = kDefaultMaxFactor;  // M
  int64_t WindowMs = kShortestWindowMs;

  bool Quitting() const { return HaveQuit && Quit.IsSet(); }
  int64_t BytesPerSample() const { return Format.GetBytesPerSample(); }
};

int clDSP_VolumeNormalize::Get(const wchar_t* /*key*/, STModuleValue* /*value*/) { return 0; }

int clDSP_VolumeNormalize::BeginConversion(STEncoderBegin* /*begin*/, const wchar_t* /*settings*/) { return 1; }

int clDSP_VolumeNormalize::PassAudioBlock(STAudioBlock* /*block*/) { return 1; }

int64_t clDSP_VolumeNormalize::AdaptiveWindowMs(int64_t setting) {
  return setting < kShortestWindowMs ? kShortestWindowMs : setting;
}

int clDSP_VolumeNormalize::PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                                       const wchar_t* quitEventName) {
  const wchar_t* const fn = L"PassNonLive";
  STPass pass;
  if (quitEventName && *quitEventName)
    pass.HaveQuit = pass.Quit.Create(quitEventName);
  pass.Path = renderedPath ? renderedPath : L"";
  if (!info || !renderedPath ||
      !pass.File.Open(renderedPath, XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true)) {
    Error((XStr(L"Error opening DSP Rendered File: ") + pass.Path).p, fn);
    return 0;
  }
  pass.Format = clDSPStreamFormat::FormatOf(*info);
  pass.Size = pass.File.GetSize();
  pass.ChunkBytes = pass.Format.MsToBytes(1000);
  const int channels = pass.Format.GetChannels();
  const int64_t b = pass.BytesPerSample();
  // A chunk of whole frames, so that a frame never straddles two reads.
  if (channels > 0 && b > 0)
    pass.ChunkBytes = pass.ChunkBytes / (b * channels) * (b * channels);
  if (channels < 1 || b < 1 || pass.ChunkBytes <= 0 ||
      clPCMSamples::TypeFor(pass.Format.GetFormatTag(), pass.Format.GetBitsPerSample(), false) ==
          clPCMSamples::NoLayout ||
      !pass.Chunk.Alloc(static_cast<uint64_t>(pass.ChunkBytes))) {
    Error(L"Error allocating buffer", fn);
    return 0;
  }

  const clDSPArguments args(settings);
  XStr mode;
  args.GetText(L"mode", mode);
  const double maxAmp = args.GetDouble(L"maxamp", 0.0);
  pass.MaxFactor = maxAmp == 0.0 ? kDefaultMaxFactor : maxAmp;
  // 0 dB is exactly 1: the decibel formula's constants would leave a factor a hair
  // away from it, and a file already at its level would be rewritten for nothing.
  const double desiredDb = args.GetDouble(L"desiredb", 0.0);
  pass.Desired = desiredDb == 0.0 ? 1.0 : DecibelFactor(desiredDb);
  pass.WindowMs = AdaptiveWindowMs(args.GetInt(L"adapt_wnd", static_cast<int32_t>(kShortestWindowMs)));

  if (mode.Comparei(L"adaptebu") == 0)
    return DoAdaptiveEbu(pass) ? 1 : 0;
  if (mode.Comparei(L"adapt") == 0)
    return DoAdaptive(pass) ? 1 : 0;
  if (mode.Comparei(L"fixed") == 0)
    return Rewrite(pass, DecibelFactor(args.GetDouble(L"fixed", 0.0))) ? 1 : 0;

  const bool ebu = mode.Comparei(L"ebu") == 0;
  const bool rg = mode.Comparei(L"rg") == 0;
  const uint32_t rate = pass.Format.GetSampleRate();
  clEbuR128Front front;
  clEbuR128* meter = nullptr;
  std::vector<float> floats;
  ReplayGainAnalysis analysis;
  if (ebu) {
    try {
      floats.resize(static_cast<size_t>(channels) * rate);
      meter = front.Init(Report, channels, rate);
    } catch (...) {
      Error(L"Error allocationg buffer memory", fn);
      return 0;
    }
    meter->SetLayout(clChannelMixer::SpeakerMask(pass.Format));
  } else if (rg) {
    if (channels > 2) {
      Error((XStr2Number::Int_Str(channels) + L" channels not supported in this ReplayGain implementation").p, fn);
      return 0;
    }
    if (!analysis.Init(static_cast<int32_t>(rate))) {
      Error((XStr(L"Sample Rate of ") + XStr2Number::UInt_Str(rate) + L" Hz not supported in this ReplayGain implementation").p,
            fn);
      return 0;
    }
  }

  // Measuring pass.
  double peak = 0.0;
  clTruePeak truePeakMeter;
  truePeakMeter.Init(channels);
  size_t fill = 0;
  int64_t done = 0;
  pass.File.Seek(0, 0);
  clPCMSamples view(pass.Chunk.data, pass.Format, nullptr);
  while (done < pass.Size && !pass.Quitting()) {
    const int64_t want = std::min(pass.ChunkBytes, pass.Size - done);
    bool failed = false;
    const int32_t got = pass.File.Read(pass.Chunk.data, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed);
    if (failed || got != want) {
      front.Free(meter);
      Error((XStr(L"Error reading from: ") + pass.Path).p, fn);
      return 0;
    }
    done += got;
    const int64_t samples = got / b;
    for (int64_t i = 0; i < samples; ++i) {
      const double x = ReplayGainAnalysis::ReadSample(view, i);
      peak = std::max(peak, std::fabs(x));
      const bool last = done >= pass.Size && i + 1 == samples;
      if (ebu) {
        truePeakMeter.Add(x);
        floats[fill++] = static_cast<float>(x);
        if (fill >= floats.size() || last) {
          front.AddFramesFloat(meter, floats.data(), fill / channels);
          fill = 0;
        }
      } else if (rg) {
        analysis.AddSample(x, channels);
        if (analysis.WindowFull() || last)
          analysis.ProcessWindow();
      }
    }
  }

  double factor = 1.0;
  if (ebu) {
    const double loudness = front.LoudnessGlobal(meter);
    truePeakMeter.Flush();
    const double truePeak = 20.0 * std::log10(truePeakMeter.Peak());
    front.Free(meter);
    double gain = kEbuTarget - loudness;
    if (gain + truePeak > kPeakCeiling)
      gain = kPeakCeiling - truePeak;
    char line[160];
    std::snprintf(line, sizeof line, "Loudness=%.2fLUFS, TruePeak=%.2fLUFS, dBGain=%.2f", loudness, truePeak, gain);
    Debug(XStr::FromASCII(line).p);
    factor = DecibelFactor(gain);
  } else if (rg) {
    const double gain = ReplayGainAnalysis::HistogramGain(analysis.Histogram());
    Debug((XStr(L"Track ReplayGain: ") + ReplayGainAnalysis::GainText(gain) + L"  Peak: " +
           ReplayGainAnalysis::PeakText(peak))
              .p);
    factor = DecibelFactor(gain);
  } else {
    factor = peak == 0.0 ? 1.0 : 1.0 / peak;
  }
  factor = std::min(factor, pass.MaxFactor) * pass.Desired;
  return Rewrite(pass, factor) ? 1 : 0;
}

bool clDSP_VolumeNormalize::Rewrite(STPass& pass, double factor) {
  const wchar_t* const fn = L"PassNonLive";
  if (factor == 0.0 || factor == 1.0 || std::isnan(factor))
    return true;
  Debug((XStr(L"Performing Fixed Multiply: ") + XStr2Number::Double_Str(factor, 6, false)).p);
  const int64_t b = pass.BytesPerSample();
  clPCMSamples view(pass.Chunk.data, pass.Format, nullptr);
  int64_t done = 0;
  if (!pass.File.Seek(0, 0)) {
    Error((XStr(L"Error writing to: ") + pass.Path).p, fn);
    return false;
  }
  while (done < pass.Size && !pass.Quitting()) {
    const int64_t want = std::min(pass.ChunkBytes, pass.Size - done);
    bool failed = false;
    const int32_t got = pass.File.Read(pass.Chunk.data, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed);
    if (failed || got != want) {
      Error((XStr(L"Error reading from: ") + pass.Path).p, fn);
      return false;
    }
    const int64_t samples = got / b;
    for (int64_t i = 0; i < samples; ++i)
      view.PutSample(static_cast<size_t>(i), ReplayGainAnalysis::ReadSample(view, i) * factor);
    if (!pass.File.Seek(-static_cast<int64_t>(got), 2) ||
        !pass.File.Write(pass.Chunk.data, static_cast<uint32_t>(got))) {
      Error((XStr(L"Error writing to: ") + pass.Path).p, fn);
      return false;
    }
    done += got;
  }
  return true;
}

bool clDSP_VolumeNormalize::DoAdaptiveEbu(STPass& pass) {
  const wchar_t* const fn = L"DoAdaptiveEbu";
  Factors.clear();
  const int channels = pass.Format.GetChannels();
  const uint32_t rate = pass.Format.GetSampleRate();
  const int64_t b = pass.BytesPerSample();
  const int64_t frameBytes = b * channels;
  // Window and hop in whole frames.
  int64_t windowBytes = pass.Format.MsToBytes(pass.WindowMs) / frameBytes * frameBytes;
  // A window longer than the file holds the whole file: it is never allocated larger.
  const int64_t wholeFile = (pass.Size + frameBytes - 1) / frameBytes * frameBytes;
  if (windowBytes > wholeFile)
    windowBytes = wholeFile;
  const int64_t hopBytes = pass.Format.MsToBytes(1000) / frameBytes * frameBytes;
  XMemBuffer window;
  XMemBuffer spare;
  if (windowBytes <= 0 || hopBytes <= 0 || !window.Alloc(static_cast<uint64_t>(windowBytes)) ||
      !spare.Alloc(static_cast<uint64_t>(windowBytes))) {
    Error(L"Error allocating buffer", fn);
    return false;
  }

  // Measuring pass: one factor per one-second step of the window. A window without a
  // measurable loudness (silence) repeats the factor before it, so that the list stays
  // one entry per second and the gains after it keep their place; silent windows at the
  // start take the first factor measured.
  int64_t fill = 0;
  int64_t read = 0;
  uint32_t leadingSilent = 0;
  pass.File.Seek(0, 0);
  while (read < pass.Size && !pass.Quitting()) {
    const int64_t want = std::min(pass.Size - read, windowBytes - fill);
    bool failed = false;
    const int32_t got =
        want > 0 ? pass.File.Read(window.data + fill, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed) : 0;
    if (failed || got != want) {
      Error(L"Error reading temp DSP file", fn);
      return false;
    }
    read += got;
    fill += got;
    if (fill > 2999) {
      clEbuR128Front front;
      clEbuR128* meter = nullptr;
      std::vector<float> floats;
      try {
        floats.resize(static_cast<size_t>(channels) * rate);
        meter = front.Init(Report, channels, rate);
      } catch (...) {
        Error(L"Error allocationg buffer memory", fn);
        return false;
      }
      meter->SetLayout(clChannelMixer::SpeakerMask(pass.Format));
      clPCMSamples view(window.data, pass.Format, nullptr);
      const int64_t samples = fill / b;
      clTruePeak truePeakMeter;
      truePeakMeter.Init(channels);
      size_t used = 0;
      for (int64_t i = 0; i < samples; ++i) {
        const double x = ReplayGainAnalysis::ReadSample(view, i);
        truePeakMeter.Add(x);
        floats[used++] = static_cast<float>(x);
        if (used >= floats.size() || i + 1 == samples) {
          front.AddFramesFloat(meter, floats.data(), used / channels);
          used = 0;
        }
      }
      const double loudness = front.LoudnessGlobal(meter);
      truePeakMeter.Flush();
      const double truePeak = 20.0 * std::log10(truePeakMeter.Peak());
      front.Free(meter);
      double gain = kEbuTarget - loudness;
      if (gain + truePeak > kPeakCeiling)
        gain = kPeakCeiling - truePeak;
      if (!std::isnan(gain)) {
        const uint32_t entry = static_cast<uint32_t>(std::trunc(10000.0 * DecibelFactor(gain)));
        for (; leadingSilent > 0; --leadingSilent)
          Factors.push_back(entry);
        Factors.push_back(entry);
      } else if (!Factors.empty()) {
        Factors.push_back(Factors.back());
      } else {
        ++leadingSilent;
      }
      // Slide by one second.
      if (fill > hopBytes) {
        std::memcpy(spare.data, window.data + hopBytes, static_cast<size_t>(fill - hopBytes));
        std::memcpy(window.data, spare.data, static_cast<size_t>(fill - hopBytes));
        fill -= hopBytes;
      } else {
        fill = 0;
      }
    }
  }
  if (Factors.empty())
    return true;

  // Rewriting pass: the level moves towards each second's factor, slowly upwards and
  // ten times faster downwards.
  const double rateRatio = 44100.0 / (rate ? rate : 1);
  const double up = (2.0 / (channels ? channels : 1)) * rateRatio * 1e-6;
  const double down = 1e-5 * (2.0 / (channels ? channels : 1)) * rateRatio;
  const double startMarker = -123.0;
  double level = startMarker;
  const int64_t bytesPerSecond = pass.Format.MsToBytes(1000);
  clPCMSamples view(pass.Chunk.data, pass.Format, nullptr);
  int64_t done = 0;
  int64_t position = 0;
  pass.File.Seek(0, 0);
  while (done < pass.Size && !pass.Quitting()) {
    const int64_t want = std::min(pass.ChunkBytes, pass.Size - done);
    bool failed = false;
    const int32_t got = pass.File.Read(pass.Chunk.data, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed);
    if (failed || got != want) {
      Error((XStr(L"Error reading from: ") + pass.Path).p, fn);
      return false;
    }
    const int64_t samples = got / b;
    for (int64_t i = 0; i < samples; ++i, ++position) {
      int64_t index = bytesPerSecond > 0 ? position * b / bytesPerSecond : 0;
      if (index >= static_cast<int64_t>(Factors.size()))
        index = static_cast<int64_t>(Factors.size()) - 1;
      const double target = std::min(Factors[static_cast<size_t>(index)] / 10000.0, pass.MaxFactor);
      if (level == startMarker)
        level = target;
      if (level < target)
        level = std::min(level + up, target);
      else if (level > target)
        level = std::max(level - down, target);
      view.PutSample(static_cast<size_t>(i), ReplayGainAnalysis::ReadSample(view, i) * pass.Desired * level);
    }
    if (!pass.File.Seek(-static_cast<int64_t>(got), 2) ||
        !pass.File.Write(pass.Chunk.data, static_cast<uint32_t>(got))) {
      Error((XStr(L"Error writing to: ") + pass.Path).p, fn);
      return false;
    }
    done += got;
  }
  return true;
}

bool clDSP_VolumeNormalize::DoAdaptive(STPass& pass) {
  const wchar_t* const fn = L"DoAdaptive";
  const int channels = pass.Format.GetChannels();
  const uint32_t rate = pass.Format.GetSampleRate();
  const int64_t b = pass.BytesPerSample();
  const int64_t frameBytes = b * channels;
  const int64_t windowBytes = pass.Format.MsToBytes(pass.WindowMs) / frameBytes * frameBytes;
  if (pass.Size <= windowBytes)
    return true;
  const int64_t W = windowBytes / b;
  std::vector<double> ring;
  XMemBuffer output;
  try {
    ring.resize(static_cast<size_t>(W));
  } catch (...) {
    Error(L"Error allocating buffer", fn);
    return false;
  }
  if (!output.Alloc(static_cast<uint64_t>(pass.ChunkBytes))) {
    Error(L"Error allocating buffer", fn);
    return false;
  }
  // The ring starts with the file's first window.
  {
    XMemBuffer first;
    bool failed = false;
    if (!first.Alloc(static_cast<uint64_t>(windowBytes))) {
      Error(L"Error allocating buffer", fn);
      return false;
    }
    pass.File.Seek(0, 0);
    const int32_t got = pass.File.Read(first.data, static_cast<uint32_t>(windowBytes), XFile::kFromCurrent, &failed);
    if (failed || got != windowBytes) {
      Error(L"Error reading temp DSP file", fn);
      return false;
    }
    clPCMSamples view(first.data, pass.Format, nullptr);
    for (int64_t i = 0; i < W; ++i)
      ring[static_cast<size_t>(i)] = ReplayGainAnalysis::ReadSample(view, i);
  }
  const int64_t halfWindowBytes = pass.Format.MsToBytes(pass.WindowMs / 2) / frameBytes * frameBytes;
  int64_t aheadPosition = halfWindowBytes;
  int64_t writeIndex = W / 2;
  int64_t readIndex = 0;
  double P = 0.0;
  bool recompute = true;
  double G = -1.0;
  int64_t outputPosition = 0;
  int64_t outputFill = 0;
  const double step = (44100.0 / (rate ? rate : 1)) * 3.0518509475997192e-06 * (2.0 / (channels ? channels : 1));

  clPCMSamples aheadView(pass.Chunk.data, pass.Format, nullptr);
  clPCMSamples outView(output.data, pass.Format, nullptr);
  int64_t aheadCount = 0;
  int64_t aheadAt = 0;
  bool entering = true;
  const int64_t total = pass.Size / b;
  for (int64_t n = 0; n < total && !pass.Quitting(); ++n) {
    if (n % 4000 == 0 && recompute) {
      P = 0.0;
      for (double v : ring)
        P = std::max(P, std::fabs(v));
      recompute = false;
    }
    if (entering && aheadAt >= aheadCount) {
      const int64_t want = std::min(pass.ChunkBytes, pass.Size - aheadPosition);
      if (want <= 0) {
        entering = false;
      } else {
        bool failed = false;
        pass.File.Seek(aheadPosition, 0);
        const int32_t got = pass.File.Read(pass.Chunk.data, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed);
        if (failed || got != want) {
          Error(L"Error reading temp DSP file", fn);
          return false;
        }
        aheadPosition += got;
        aheadCount = got / b;
        aheadAt = 0;
      }
    }
    if (entering && aheadAt < aheadCount) {
      const double incoming = ReplayGainAnalysis::ReadSample(aheadView, aheadAt++);
      const double replaced = ring[static_cast<size_t>(writeIndex)];
      ring[static_cast<size_t>(writeIndex)] = incoming;
      const double magnitude = std::fabs(incoming);
      if (replaced != 0.0 && std::fabs(replaced) >= P)
        recompute = true;
      if (magnitude >= P)
        recompute = false;
      P = std::max(P, magnitude);
      if (++writeIndex >= W)
        writeIndex = 0;
    }
    if (G == -1.0)
      G = P;
    if (P > G)
      G = std::min(G + step, P);
    else if (P < G)
      G = std::max(G - step, P);
    const double F = std::min(G == 0.0 ? 1.0 : 1.0 / G, pass.MaxFactor);
    outView.PutSample(static_cast<size_t>(outputFill++), ring[static_cast<size_t>(readIndex)] * F * pass.Desired);
    if (outputFill * b >= pass.ChunkBytes) {
      pass.File.Seek(outputPosition, 0);
      pass.File.Write(output.data, static_cast<uint32_t>(outputFill * b));
      outputPosition += outputFill * b;
      outputFill = 0;
    }
    if (++readIndex >= W)
      readIndex = 0;
  }
  if (outputFill > 0) {
    pass.File.Seek(outputPosition, 0);
    pass.File.Write(output.data, static_cast<uint32_t>(outputFill * b));
  }
  return true;
}

extern const STDSPModule kDSPModule_VolumeNormalize = MakeDSPModule<clDSP_VolumeNormalize>(L"Volume Normalize");
