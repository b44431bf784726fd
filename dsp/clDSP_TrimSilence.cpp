#include "dsp/clDSP_TrimSilence.h"

#include <cmath>
#include <cstring>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/os/XEvent.h"
#include "foundation/text/XStr.h"

namespace {

constexpr int32_t kDefaultWindowMs = 50;
constexpr int32_t kLongestWindowMs = 800;
constexpr int64_t kChunkMs = 1000;

// One sample into the window: the magnitude leaving the ring stops counting, the new one
// counts when it is above the level. True when a quarter of the window is loud.
bool Push(clDSP_TrimSilence::STScanState& state, double x, double level) {
  const double old = state.Ring->GetSample(static_cast<size_t>(state.Position));
  if (state.Loud > 0 && old > level)
    --state.Loud;
  const double magnitude = std::fabs(x);
  state.Ring->PutSample(static_cast<size_t>(state.Position), magnitude);
  if (++state.Position >= state.Size)
    state.Position = 0;
  if (state.Fill < state.Size)
    ++state.Fill;
  if (magnitude > level)
    ++state.Loud;
  return state.Loud >= state.Size / 4;
}

void ResetScan(clDSP_TrimSilence::STScanState& state, XMemBuffer& ring) {
  std::memset(ring.data, 0, ring.size);
  state.Fill = state.Position = state.Loud = 0;
}

}  // namespace

int clDSP_TrimSilence::Get(const wchar_t* /*key*/, STModuleValue* /*value*/) { return 0; }

int clDSP_TrimSilence::BeginConversion(STEncoderBegin* /*begin*/, const wchar_t* /*settings*/) { return 1; }

int clDSP_TrimSilence::PassAudioBlock(STAudioBlock* /*block*/) { return 1; }

int32_t clDSP_TrimSilence::WindowMs(int32_t threshold) {
  if (threshold < 5)
    return kDefaultWindowMs;
  return threshold >= kLongestWindowMs ? kLongestWindowMs : threshold;
}

int64_t clDSP_TrimSilence::ScanSilence(const uint8_t* chunk, int64_t bytes, const clWaveFormat& format,
                                       STScanState& state, double level) {
  const int64_t b = format.GetBytesPerSample();
  const int channels = format.GetChannels();
  const int64_t samples = bytes / b;
  clPCMSamples view(const_cast<uint8_t*>(chunk), format, nullptr);
  int64_t i = 0;
  // A partial frame at the end of the data is never read.
  while (i + channels <= samples) {
    bool found = false;
    for (int c = 0; c < channels; ++c, ++i)
      found = Push(state, view.GetSample(static_cast<size_t>(i)), level) || found;
    if (found)
      return i;
  }
  return -1;
}

int64_t clDSP_TrimSilence::ScanSilenceBackward(const uint8_t* chunk, int64_t bytes, const clWaveFormat& format,
                                               STScanState& state, double level) {
  const int64_t b = format.GetBytesPerSample();
  const int channels = format.GetChannels();
  const int64_t frames = bytes / b / channels;
  clPCMSamples view(const_cast<uint8_t*>(chunk), format, nullptr);
  for (int64_t f = frames - 1; f >= 0; --f) {
    bool found = false;
    for (int c = channels - 1; c >= 0; --c)
      found = Push(state, view.GetSample(static_cast<size_t>(f * channels + c)), level) || found;
    if (found)
      return f * channels;
  }
  return -1;
}

int clDSP_TrimSilence::PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                                   const wchar_t* quitEventName) {
  XEvent quit;
  const bool haveQuit = quitEventName && *quitEventName && quit.Create(quitEventName);
  if (!info) {
    Error(L"Error: no stream description", L"PassNonLive");
    return 0;
  }
  const clWaveFormat format = clDSPStreamFormat::FormatOf(*info);
  XFile file;
  if (!renderedPath || !file.Open(renderedPath, XFile::kRead | XFile::kWrite, XFile::kOpenExisting, false, true)) {
    Error((XStr(L"Error opening temp dsp file: ") + (renderedPath ? renderedPath : L"")).p, L"PassNonLive");
    return 0;
  }
  const clDSPArguments args(settings);
  const bool noBegin = args.HasFlag(L"nobegin");
  const bool noEnd = args.HasFlag(L"noend");
  if (noBegin && noEnd)
    return 1;
  const double level = args.HasFlag(L"digsilence") ? 0.0 : args.SilenceLevel();
  const int32_t windowMs = WindowMs(args.GetInt(L"threshold", kDefaultWindowMs));

  const int64_t b = format.GetBytesPerSample();
  const int channels = format.GetChannels();
  if (channels < 1 || clPCMSamples::TypeFor(format.GetFormatTag(), format.GetBitsPerSample(), false) ==
                          clPCMSamples::NoLayout) {
    Error(L"Error: Trim Silence cannot read this sample format", L"PassNonLive");
    return 0;
  }
  int64_t windowSamples = format.MsToBytes(windowMs) / b / channels * channels;
  if (windowSamples < channels)  // a rate so low that the window holds no frame
    windowSamples = channels;
  const int64_t chunkBytes = format.MsToBytes(kChunkMs);
  XMemBuffer chunk;
  XMemBuffer ring;
  if (chunkBytes <= 0 || !chunk.Alloc(static_cast<uint64_t>(chunkBytes)) ||
      !ring.Alloc(static_cast<uint64_t>(windowSamples * b))) {
    Error(L"Error allocating internal buffer", L"PassNonLive");
    return 0;
  }
  clPCMSamples ringView(ring.data, format, nullptr);
  STScanState state;
  state.Ring = &ringView;
  state.Size = windowSamples;

  if (!noBegin) {
    ResetScan(state, ring);
    const int64_t size = file.GetSize();
    int64_t scanned = 0;
    file.Seek(0, 0);
    while (!(haveQuit && quit.IsSet())) {
      const int64_t want = size - scanned < chunkBytes ? size - scanned : chunkBytes;
      bool failed = false;
      const int32_t got = want > 0 ? file.Read(chunk.data, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed) : 0;
      if (failed || got != want) {
        Error(L"Error reading tmp dsp file", L"PassNonLive");
        return 0;
      }
      const int64_t t = ScanSilence(chunk.data, got, format, state, level);
      if (t >= 0) {
        const int64_t cut = scanned + t * b - state.Fill * b;
        if (cut > 0 && !file.ShiftContents(cut, -cut, false)) {
          Error(L"Error reading tmp dsp file", L"PassNonLive");
          return 0;
        }
        break;
      }
      scanned += got;
      if (scanned >= size)
        break;
    }
  }

  if (!noEnd) {
    ResetScan(state, ring);
    const int64_t size = file.GetSize();
    int64_t consumed = 0;
    while (consumed < size) {
      const int64_t k = size - consumed < chunkBytes ? size - consumed : chunkBytes;
      consumed += k;
      bool failed = false;
      if (!file.Seek(size - consumed, 0)) {
        Error(L"Error reading tmp dsp file", L"PassNonLive");
        return 0;
      }
      const int32_t got = file.Read(chunk.data, static_cast<uint32_t>(k), XFile::kFromCurrent, &failed);
      if (failed || got != k) {
        Error(L"Error reading tmp dsp file", L"PassNonLive");
        return 0;
      }
      const int64_t v = ScanSilenceBackward(chunk.data, got, format, state, level);
      if (v >= 0) {
        int64_t keep = (size - consumed) + v * b + state.Fill * b;
        if (keep > size)
          keep = size;
        if (keep < size && !file.Truncate(keep)) {
          Error(L"Error reading tmp dsp file", L"PassNonLive");
          return 0;
        }
        break;
      }
    }
  }
  return 1;
}

extern const STDSPModule kDSPModule_TrimSilence = MakeDSPModule<clDSP_TrimSilence>(L"Trim Silence");
