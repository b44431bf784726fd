#pragma once
// clDSP_Lowpass: the "Lowpass" effect. It removes the frequencies above a cut-off with a
// 511-tap linear-phase FIR low-pass filter on each channel, run by FFT convolution
// (clFIRConvolver) rather than tap by tap. Such a filter delays the audio by
// half its length (255 frames); the effect takes that delay back out, holding the first
// 255 filtered frames back and flushing the filters with silence at the last block, so
// that the output has the input's length and every sound stays where it was, to the
// sample: gapless albums stay gapless. The filters' histories run on from block to block.

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/clDSPEffect.h"
#include "dsp/clFIRConvolver.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"

class clDSP_Lowpass : public clDSPEffect {
public:
  // An odd length: the group delay of a linear-phase filter is then a whole number of
  // frames and can be taken out exactly.
  static constexpr int kTaps = 511;
  static constexpr int kDelay = (kTaps - 1) / 2;

  explicit clDSP_Lowpass(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);

  // The cut-off without a "freq" setting: 22050 Hz, but never above 0.45 x the source
  // rate, so that a 44100 Hz source gets a filter it can have (19845 Hz) instead of a
  // cut-off at its Nyquist frequency.
  static int32_t DefaultCutoff(uint32_t sourceRate);

  int32_t GetCutoff() const { return cutoff; }
  size_t FilterCount() const { return channels; }

private:
  int32_t cutoff = 22050;
  clWaveFormat source;
  size_t channels = 0;
  clFIRConvolver convolver;
  clPCMSamples samples;
  clPCMSamples written;
  std::vector<double> values;
  // The filtered frames of the last block; the block points here.
  std::vector<uint8_t> output;
  // Filtered frames held back so far (up to kDelay): the filters' own delay.
  int skipped = 0;

  // Runs frames frames of values (interleaved, changed in place) through the filter and
  // appends those past the delay to output at outFrames.
  void FilterRun(size_t frames, size_t& outFrames);
};

extern const STDSPModule kDSPModule_Lowpass;
