#pragma once

#include "dsp/ssrc/clSSRCCore.h"
#include "dsp/ssrc/clSincResampler.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clAudioFIFO.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

#include <cstdint>

// Sample-rate converter for interleaved PCM and float blocks: keeps the channel count and
// the sample type and changes only the rate. Used by the "Resample" effect, the engine's
// PCM format converter and the Opus decoder.
//
// Init prepares one stream; Process takes its blocks in order, the last one flagged, and
// leaves the converted audio of each call in `output`. Conversion needs whole passes of
// input, so the first blocks of a stream may give no output; the last call gives out the
// rest and cuts the stream to floor(input frames x target rate / source rate) frames.
class clSSRC {
public:
  // The converted audio of the last Process call (the source format with the target
  // rate), valid until the next call. Callers read it directly.
  clAudioBuffer output;

  clSSRC();
  ~clSSRC();
  clSSRC(const clSSRC&) = delete;
  clSSRC& operator=(const clSSRC&) = delete;

  // Prepares the conversion of audio in the source format to targetRate. The options
  // text goes to the sample writer (a non-empty text makes 16- and 24-bit output use the
  // dithered writes). With equal rates nothing is prepared and Process passes blocks
  // through. A pair of rates that the two-stage design cannot step through goes by the
  // general method (clSincResampler). False (and reset) when the source has no channels,
  // no PCM or float sample layout, or rates beyond any converter (see CanConvert).
  bool Init(const clWaveFormat& source, uint32_t targetRate, const wchar_t* options = nullptr);

  // Converts one block. allowShare lets a pass-through borrow the input's memory; last
  // marks the final block of the stream (it may be empty). False when the output cannot
  // be stored, or when Init did not prepare a conversion; the audio of the call is lost.
  bool Process(const clAudioBuffer& input, bool allowShare, bool last);

  // Frees the filters and work buffers and empties the queue; Init must run again.
  void Reset();

  // Whether some method converts between the two rates: both positive and within 32 bits,
  // and not so far apart that a filter would need more memory than any stream justifies.
  static bool CanConvert(uint32_t sourceRate, uint32_t targetRate);
  // Whether the last Init chose the general method.
  bool UsesGeneralMethod() const { return general.IsReady(); }

  uint64_t GetTotalInputBytes() const { return totalInputBytes; }
  uint64_t GetTotalOutputBytes() const { return totalOutputBytes; }
  uint32_t GetTargetRate() const { return targetRate; }
  // Whether the conversion's FFT stage runs in single precision (going down into integer
  // samples of 16 bits or fewer, which round away far more than its errors).
  bool SinglePrecision() const { return core.SinglePrecision(); }

private:
  class QueueSource;
  class OutputSink;

  clAudioFIFO fifo;
  clPCMSamples samples;
  clWaveFormat sourceFormat;
  clWaveFormat outputFormat;
  clSSRCCore core;
  clSincResampler general;
  uint32_t sourceRate = 0;
  uint32_t targetRate = 0;
  int channels = 0;
  uint32_t bytesPerSample = 0;
  uint64_t totalInputBytes = 0;
  uint64_t totalOutputBytes = 0;
};
