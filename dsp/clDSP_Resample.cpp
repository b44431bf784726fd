#include "dsp/clDSP_Resample.h"

#include "dsp/clDSPArguments.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clAudioBuffer.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

int64_t clDSP_Resample::TargetRate(int32_t sourceRate, int32_t fmin, int32_t fmax, int32_t frequency) {
  if (fmin == 0)
    return frequency;
  int32_t rate = sourceRate;
  if (rate < fmin)
    rate = fmin;
  if (rate > fmax)
    rate = fmax;
  return rate;
}

int clDSP_Resample::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  active = false;
  converter.Reset();
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  const clDSPArguments args(settings);
  const int32_t fmin = args.GetInt(L"fmin", 0);
  const int32_t fmax = args.GetInt(L"fmax", 0);
  const int32_t frequency = args.GetInt(L"frequency", 0);

  source = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  target = source;
  const int64_t sourceRate = source.GetSampleRate();
  const int64_t wanted = TargetRate(static_cast<int32_t>(source.GetSampleRate()), fmin, fmax, frequency);
  if (wanted == sourceRate)
    return 1;

  // A target of 0 or below (no limits, "fmin" without "fmax", a negative rate) and a
  // conversion that truly cannot be done leave the audio as it is, with an error line in
  // words that fails the conversion for the caller.
  const XStr from = XStr2Number::Int64_Str(sourceRate);
  const XStr to = XStr2Number::Int64_Str(wanted);
  const XStr highest = XStr2Number::Int64_Str(kMaxTargetRate);
  if (wanted == 0) {
    Error(L"Error: DSP Resample has no rate to convert to: its settings give neither -frequency nor both -fmin and "
          L"-fmax.",
          nullptr);
    return 1;
  }
  if (wanted < 0 || wanted > kMaxTargetRate) {
    Error(XStr::PrintFStatic(L"Error: DSP Resample cannot convert to %s Hz: a rate must lie between 1 and %s Hz.", to,
                             highest)
              .p,
          nullptr);
    return 1;
  }
  if (!converter.Init(source, static_cast<uint32_t>(wanted), nullptr)) {
    converter.Reset();
    if (!clSSRC::CanConvert(static_cast<uint32_t>(sourceRate), static_cast<uint32_t>(wanted)))
      Error(XStr::PrintFStatic(L"Error: DSP Resample cannot convert %s Hz to %s Hz: the two rates are too far apart.",
                               from, to)
                .p,
            nullptr);
    else
      Error(XStr::PrintFStatic(L"Error: DSP Resample cannot convert this audio from %s Hz to %s Hz: its samples are "
                               L"neither whole numbers (PCM) nor floating point.",
                               from, to)
                .p,
            nullptr);
    return 1;
  }
  active = true;
  target.SetSampleRate(static_cast<uint32_t>(wanted));
  stream.Announce(begin, target);
  ReportActive(L"DSP Resample is Active:", source, target);
  return 1;
}

int clDSP_Resample::PassAudioBlock(STAudioBlock* block) {
  if (!active || !block)
    return 1;
  clAudioBuffer wrapped;
  if (block->Data && block->DataLen > 0)
    wrapped.Set(block->Data, block->DataLen, source, false, true);
  else
    wrapped.format = source;
  if (!converter.Process(wrapped, false, block->LastBlock != 0))
    return 0;
  clDSPStreamFormat::SetBlock(block, converter.output.data, converter.output.used, target);
  return 1;
}

extern const STDSPModule kDSPModule_Resample = MakeDSPModule<clDSP_Resample>(L"Resample");
