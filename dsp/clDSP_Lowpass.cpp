#include "dsp/clDSP_Lowpass.h"

#include <algorithm>
#include <new>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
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

// Samples filtered per call of the block read and write: the view's block forms choose
// the layout once per run instead of once per sample.
constexpr size_t kRun = 4096;
}  // namespace

int32_t clDSP_Lowpass::DefaultCutoff(uint32_t sourceRate) {
  const double limit = 0.45 * sourceRate;
  return limit < 22050.0 ? static_cast<int32_t>(limit) : 22050;
}

int clDSP_Lowpass::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  filters.clear();
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  source = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  const clDSPArguments args(settings);
  cutoff = args.GetInt(L"freq", 0);
  if (cutoff == 0)
    cutoff = DefaultCutoff(source.GetSampleRate());

  const int channels = source.GetChannels();
  if (channels > 0) {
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
  for (int c = 0; c < channels; ++c) {
    auto filter = std::make_unique<clFIRFilter>();
    const int code = filter->Design(kTaps, source.GetSampleRate(), cutoff);
    if (code != clFIRFilter::Ok) {
      Error(DesignMessage(code), L"BeginConversion");
      filters.clear();
      return 0;
    }
    filters.push_back(std::move(filter));
  }
  values.assign(std::max<size_t>(kRun, static_cast<size_t>(channels)), 0.0);
  output.clear();
  skipped = 0;
  return 1;
}

void clDSP_Lowpass::FilterRun(size_t frames, size_t& outFrames) {
  const size_t channels = filters.size();
  const size_t count = frames * channels;
  for (size_t i = 0; i < count; ++i)
    values[i] = filters[i % channels]->Process(values[i]);
  const size_t held = std::min(frames, static_cast<size_t>(kDelay - skipped));
  skipped += static_cast<int>(held);
  if (held < frames) {
    written.PutSamples(outFrames * channels, (frames - held) * channels, values.data() + held * channels);
    outFrames += frames - held;
  }
}

int clDSP_Lowpass::PassAudioBlock(STAudioBlock* block) {
  if (!block || filters.empty())
    return 1;
  const bool last = block->LastBlock != 0;
  const bool empty = !block->Data || block->DataLen == 0;
  if (empty && !last)
    return 1;
  const size_t channels = filters.size();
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
  const size_t runFrames = std::max<size_t>(1, kRun / channels);
  size_t outFrames = 0;
  for (size_t first = 0; first < frames; first += runFrames) {
    const size_t n = std::min(runFrames, frames - first);
    samples.GetSamples(first * channels, n * channels, values.data());
    FilterRun(n, outFrames);
  }
  for (size_t flushed = 0; flushed < tail; flushed += runFrames) {
    const size_t n = std::min(runFrames, tail - flushed);
    std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n * channels), 0.0);
    FilterRun(n, outFrames);
  }
  clDSPStreamFormat::SetBlock(block, output.data(), static_cast<uint32_t>(outFrames * frameBytes), source);
  return 1;
}

extern const STDSPModule kDSPModule_Lowpass = MakeDSPModule<clDSP_Lowpass>(L"Lowpass");
