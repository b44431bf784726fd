#include "dsp/clDSP_HiddenTrackSilence.h"

#include <cmath>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clPCMSamples.h"
#include "foundation/text/XFormat.h"

namespace {
constexpr int32_t kDefaultWindowMs = 4000;
// Detection keeps this far away from both ends of the track.
constexpr int64_t kEdgeMs = 10000;
}  // namespace

XStr clDSP_HiddenTrackSilence::DurationAt(int64_t frames) const {
  const int64_t ms = format.BytesToMs(format.SamplesToBytes(frames * format.GetChannels()));
  return XFormat::Duration(ms, 3);
}

int clDSP_HiddenTrackSilence::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  ready = false;
  run = 0;
  deleting = false;
  position = 0;
  message = XStr();
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  format = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  const int64_t lengthMs = begin->AudioInfo->Lengthmsec;
  const clDSPArguments args(settings);
  level = args.HasFlag(L"digsilence") ? 0.0 : args.SilenceLevel();
  int32_t windowMs = args.GetInt(L"window", kDefaultWindowMs);
  if (windowMs <= 0)
    windowMs = kDefaultWindowMs;
  const int64_t b = format.GetBytesPerSample();
  const int64_t channels = format.GetChannels();
  if (channels < 1 || clPCMSamples::TypeFor(format.GetFormatTag(), format.GetBitsPerSample(), false) ==
                          clPCMSamples::NoLayout) {
    Error(L"Error: Hidden Track Silence Removal cannot read this sample format", L"BeginConversion");
    return 0;
  }
  window = format.MsToBytes(windowMs) / b;
  zoneStart = format.MsToBytes(kEdgeMs) / (b * channels);
  zoneEnd = lengthMs > kEdgeMs ? format.MsToBytes(lengthMs - kEdgeMs) / (b * channels) : 0;
  ready = true;
  return 1;
}

int clDSP_HiddenTrackSilence::PassAudioBlock(STAudioBlock* block) {
  if (!ready || !block || !block->Data || block->DataLen == 0)
    return 1;
  const int64_t b = format.GetBytesPerSample();
  const int64_t channels = format.GetChannels();
  const uint32_t arrived = block->DataLen;
  const int64_t samples = arrived / b;
  clPCMSamples view(block->Data, format, nullptr);
  const bool digital = level <= 0.0;

  if (deleting) {
    bool sound = false;
    for (int64_t i = 0; i < samples && !sound; ++i) {
      if (digital)
        sound = i > 0 && view.GetSample(i) != view.GetSample(i - 1);
      else
        sound = std::fabs(view.GetSample(i)) > level;
    }
    if (sound) {
      deleting = false;
      message += L" to ";
      message += DurationAt(position);
      Information(message.p);
      message = XStr();
    } else {
      block->DataLen = 0;
    }
  } else if (position >= zoneStart && position <= zoneEnd) {
    double before = 0.0;
    for (int64_t i = 0; i < samples; ++i) {
      const double x = view.GetSample(i);
      const bool silent = digital ? (i == 0 || x == before) : std::fabs(x) <= level;
      run = silent ? run + 1 : 0;
      before = x;
    }
    if (run >= window) {
      message = XStr(L"Audio CD - Hidden Track Silence Removal: Deleting Silence From: ") + DurationAt(position);
      deleting = true;
      run = 0;
      const int64_t drop = window * b;
      block->DataLen = drop >= arrived ? 0 : static_cast<uint32_t>(arrived - drop);
    }
  }
  position += arrived / (b * channels);
  return 1;
}

int clDSP_HiddenTrackSilence::EndConversion(STEncoderBegin* /*begin*/) {
  if (!message.IsEmpty()) {
    message += L" to ";
    message += DurationAt(position);
    message += L" (END)";
    Information(message.p);
    message = XStr();
  }
  return 1;
}

extern const STDSPModule kDSPModule_HiddenTrackSilence =
    MakeDSPModule<clDSP_HiddenTrackSilence>(L"Audio CD - Hidden Track Silence Removal");
