#include "dsp/ssrc/clSSRC.h"

#include <algorithm>
#include <climits>

// Hands the converter whole frames from the byte queue, read through the sample view.
class clSSRC::QueueSource : public clSSRCCore::Source {
public:
  QueueSource(clAudioFIFO& fifo, clPCMSamples& samples, int channels, uint32_t frameBytes)
      : fifo(fifo), samples(samples), channels(channels), frameBytes(frameBytes)
  {
  }

  int64_t FramesQueued() const override { return fifo.unread / frameBytes; }

  void ReadFrames(double* dst, int frames) override
  {
    // Popped by bytes: the queue takes the format of whatever block was pushed, and only
    // the converter's own frame size may decide how much is read.
    const clAudioBuffer* view = fifo.PopBytes(static_cast<int64_t>(frames) * frameBytes);
    const size_t available = view->data ? view->used / (frameBytes / channels) : 0;
    const size_t count = static_cast<size_t>(frames) * channels;
    samples.SetData(view->data);
    const size_t n = std::min(count, available);
    samples.GetSamples(0, n, dst);
    std::fill(dst + n, dst + count, 0.0);
  }

private:
  clAudioFIFO& fifo;
  clPCMSamples& samples;
  int channels;
  uint32_t frameBytes;
};

// Appends converted frames to the output buffer through the sample view, which rounds
// and clips them to the sample type.
class clSSRC::OutputSink : public clSSRCCore::Sink {
public:
  OutputSink(clAudioBuffer& output, clPCMSamples& samples, int channels, uint32_t frameBytes)
      : output(output), samples(samples), channels(channels), frameBytes(frameBytes)
  {
  }

  bool WriteFrames(const double* frames, int count) override
  {
    const uint64_t bytes = static_cast<uint64_t>(count) * frameBytes;
    const uint64_t needed = static_cast<uint64_t>(output.used) + bytes;
    if (needed > output.capacity) {
      if (needed > UINT32_MAX || !output.Reserve(needed + needed / 4, false, true))
        return false;
    }
    if (!output.data)
      return false;
    samples.SetData(output.data + output.used);
    const size_t n = static_cast<size_t>(count) * channels;
    samples.PutSamples(0, n, frames);
    output.used += static_cast<uint32_t>(bytes);
    return true;
  }

private:
  clAudioBuffer& output;
  clPCMSamples& samples;
  int channels;
  uint32_t frameBytes;
};

clSSRC::clSSRC() = default;

clSSRC::~clSSRC()
{
  Reset();
}

bool clSSRC::CanConvert(uint32_t source, uint32_t target)
{
  if (source == target)
    return source > 0;
  clSincResampler probe;
  return source > 0 && target > 0 && source <= INT32_MAX && target <= INT32_MAX &&
         probe.Init(static_cast<int>(source), static_cast<int>(target), 1);
}

void clSSRC::Reset()
{
  core.Reset();
  general.Reset();
  fifo.Clear();
  channels = 0;
  bytesPerSample = 0;
  sourceRate = 0;
  targetRate = 0;
  totalInputBytes = 0;
  totalOutputBytes = 0;
}

bool clSSRC::Init(const clWaveFormat& source, uint32_t target, const wchar_t* options)
{
  Reset();
  targetRate = target;
  sourceRate = source.GetSampleRate();
  channels = source.GetChannels();
  bytesPerSample = source.GetBitsPerSample() / 8u;
  sourceFormat = source;
  if (sourceRate == targetRate)
    return true;

  const uint16_t tag = source.GetFormatTag();
  samples.Setup(tag, source.GetBitsPerSample(), channels, nullptr, options);
  // Only PCM and float samples have a meaning as numbers; anything else (A-law, a 20-bit
  // packing) would be read as noise or as silence.
  const bool readable = (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) && samples.HasLayout() &&
                        samples.BytesPerSample() == bytesPerSample;
  // Integer samples of 16 bits or fewer round away far more than a single-precision FFT
  // stage's errors: there it runs at about twice the speed.
  core.SetSinglePrecision(tag == kWaveFormatPCM && source.GetBitsPerSample() <= 16);
  if (bytesPerSample == 0 || channels == 0 || !readable || sourceRate > INT32_MAX || targetRate > INT32_MAX) {
    Reset();
    return false;
  }
  clSSRCDesign design;
  const bool twoStage = clSSRCDesign::Compute(sourceRate, targetRate, design);
  if (!(twoStage && core.Init(static_cast<int>(sourceRate), static_cast<int>(targetRate), channels)) &&
      !general.Init(static_cast<int>(sourceRate), static_cast<int>(targetRate), channels)) {
    Reset();
    return false;
  }
  outputFormat = source;
  outputFormat.SetSampleRate(targetRate);
  return true;
}

bool clSSRC::Process(const clAudioBuffer& input, bool allowShare, bool last)
{
  totalInputBytes += input.used;
  if (input.format.GetSampleRate() == targetRate && targetRate != 0)
    return output.Attach(allowShare, input);
  if (!core.IsReady() && !general.IsReady())
    return false;

  const uint32_t frameBytes = static_cast<uint32_t>(channels) * bytesPerSample;
  const uint64_t flush = static_cast<uint64_t>(general.IsReady() ? general.FlushFrames() : core.FlushFrames());
  const uint64_t inFrames = input.used / frameBytes;
  // Room for twice the call's expected output, so that passes seldom have to grow it.
  const uint64_t room = (inFrames + flush) * targetRate / sourceRate * 2;
  if (!output.Allocate(room, outputFormat, false, false) || !output.data)
    return false;

  if (input.used > 0 && !fifo.Push(input, false))
    return false;
  if (last) {
    clAudioBuffer silence;
    if (!silence.Set(nullptr, static_cast<uint32_t>(flush * frameBytes), sourceFormat, true, false) ||
        !fifo.Push(silence, false))
      return false;
  }

  QueueSource source(fifo, samples, channels, frameBytes);
  OutputSink sink(output, samples, channels, frameBytes);
  const bool ok = general.IsReady() ? general.Run(source, sink) : core.Run(source, last, sink);
  fifo.Compact(0);
  if (!ok)
    return false;
  totalOutputBytes += output.used;

  if (last) {
    // The stream ends at floor(input x target / source) frames; the flush silence and
    // the padding of the last pass give out a little more, which is cut here.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(targetRate) * totalInputBytes / sourceRate;
    const uint64_t expected = static_cast<uint64_t>(scaled) / frameBytes * frameBytes;
    if (totalOutputBytes > expected) {
      const uint64_t excess = totalOutputBytes - expected;
      if (excess <= output.used) {
        output.used -= static_cast<uint32_t>(excess);
        totalOutputBytes -= excess;
      }
    }
  }
  return true;
}
