#include "dsp/clDSP_Lowpass.h"

#include <algorithm>
#include <new>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "dsp/clFIRFilter.h"
#include "engine/ModuleShims.h"

namespace {
const wchar_t* DesignMessage(int code) {
  switch (code) {
    case clFIRFilter::InvalidCutoff:
      return L"FIR frequency cutoff invalid should be > 0 and < (SampleRate / 2)";
    case clFIRFilter::InvalidRate:
      return L"Invalid FIR frequency";
    default:
      return L"Unknown FIR filter error";
  }
}

// Frames filtered per call of the block read and write (the view's block forms choose the
// layout once per run instead of once per sample): the longest chunk one transform of the
// convolver takes, so that a long block costs no short transforms but its last.
constexpr size_t kRunFrames = clFIRConvolver::kMaxSize - (clDSP_Lowpass::kTaps - 1);
static_assert(kRunFrames >= static_cast<size_t>(clDSP_Lowpass::kDelay), "the flush fits one run");
}  // namespace

int32_t clDSP_Lowpass::DefaultCutoff(uint32_t sourceRate) {
  const double limit = 0.45 * sourceRate;
  return limit < 22050.0 ? static_cast<int32_t>(limit) : 22050;
}

int clDSP_Lowpass::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  channels = 0;
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  source = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  const clDSPArguments args(settings);
  cutoff = args.GetInt(L"freq", 0);
  if (cutoff == 0)
    cutoff = DefaultCutoff(source.GetSampleRate());

  const int channelCount = source.GetChannels();
  if (channelCount > 0) {
    samples.Set(nullptr, source, nullptr);
    written.Set(nullptr, source, nullptr);
    const uint16_t tag = source.GetFormatTag();
    // Only PCM and float samples have a meaning as numbers; A-law or a 20-bit packing
    // would be filtered as noise.
    if ((tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat) || !samples.HasLayout() ||
        samples.BytesPerSample() != source.GetBitsPerSample() / 8u) {
      Error(L"Lowpass: unsupported sample format", L"BeginConversion");
      return 0;
    }
  }
  if (channelCount <= 0)
    return 1;
  clFIRFilter design;
  const int code = design.Design(kTaps, source.GetSampleRate(), cutoff);
  if (code != clFIRFilter::Ok) {
    Error(DesignMessage(code), L"BeginConversion");
    return 0;
  }
  if (!convolver.Init(design.Coefficients(), static_cast<size_t>(channelCount))) {
    Error(L"Error allocating buffer", L"BeginConversion");
    return 0;
  }
  channels = static_cast<size_t>(channelCount);
  try {
    values.assign(kRunFrames * channels, 0.0);
  } catch (const std::bad_alloc&) {
    channels = 0;
    Error(L"Error allocating buffer", L"BeginConversion");
    return 0;
  }
  output.clear();
  skipped = 0;
  return 1;
}

void clDSP_Lowpass::FilterRun(size_t frames, size_t& outFrames) {
  convolver.Process(values.data(), frames);
  const size_t held = std::min(frames, static_cast<size_t>(kDelay - skipped));
  skipped += static_cast<int>(held);
  if (held < frames) {
    written.PutSamples(outFrames * channels, (frames - held) * channels, values.data() + held * channels);
    outFrames += frames - held;
  }
}

int clDSP_Lowpass::PassAudioBlock(STAudioBlock* block) {
  if (!block || channels == 0)
    return 1;
  const bool last = block->LastBlock != 0;
  const bool empty = !block->Data || block->DataLen == 0;
  if (empty && !last)
    return 1;
  const size_t frameBytes = samples.BytesPerSample() * channels;
  const size_t frames = empty ? 0 : block->DataLen / frameBytes;
  // At the last block the filters give up the frames they still hold.
  const size_t tail = last ? static_cast<size_t>(kDelay) : 0;
  try {
    output.resize(std::max<size_t>(1, (frames + tail) * frameBytes));
  } catch (const std::bad_alloc&) {
    Error(L"Error allocating buffer", L"PassAudioBlock");
    return 0;
  }
  samples.SetData(block->Data);
  written.SetData(output.data());
  size_t outFrames = 0;
  for (size_t first = 0; first < frames; first += kRunFrames) {
    const size_t n = std::min(kRunFrames, frames - first);
    samples.GetSamples(first * channels, n * channels, values.data());
    FilterRun(n, outFrames);
  }
  if (tail > 0) {
    std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(tail * channels), 0.0);
    FilterRun(tail, outFrames);
  }
  clDSPStreamFormat::SetBlock(block, output.data(), static_cast<uint32_t>(outFrames * frameBytes), source);
  return 1;
}

extern const STDSPModule kDSPModule_Lowpass = MakeDSPModule<clDSP_Lowpass>(L"Lowpass");
