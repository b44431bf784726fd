#pragma once

#include "dsp/ssrc/clSSRCCore.h"

#include <cstdint>
#include <vector>

// The sample-rate converter's general method, for the pairs of rates whose ratio the
// two-stage design cannot step through (an oversampling factor of 1, 2 or 3 fits none, or
// a common multiple of the rates passes 32 bits: 44056 to 48000 Hz, 35467 to 44100 Hz,
// 383999 to 384000 Hz). Each output frame is the sum of the input around its exact
// position (kept as a whole fraction of the two rates, so no error builds up over hours)
// weighed by a Kaiser-windowed sinc low-pass, looked up in a table of phases and
// interpolated between neighbouring phases.
//
// Quality: the pass band reaches 95 % of the lower rate's Nyquist frequency, flat within
// 0.0001 dB; everything from that Nyquist frequency up is at least 120 dB down (no
// aliasing going down, no images going up); the table's interpolation stays below that.
// The output starts and ends where the input does (no delay), with
// floor(input frames x target rate / source rate) frames once the caller cuts the flush.
class clSincResampler {
public:
  // Builds the table for fs -> ft with channels interleaved channels; false (and reset)
  // when a rate or the channel count is not positive or fs equals ft.
  bool Init(int fs, int ft, int channels);
  void Reset();
  bool IsReady() const { return mChannels > 0; }
  // Silence to append at the end of a stream so that its last frames are given out.
  int FlushFrames() const { return mHalf + 16; }
  // Converts whatever the source holds; the frames that need input still to come wait
  // for the next call. False when the sink cannot take the output.
  bool Run(clSSRCCore::Source& source, clSSRCCore::Sink& sink);

private:
  double Tap(double t) const;

  int mSourceRate = 0;
  int mTargetRate = 0;
  int mChannels = 0;
  int mHalf = 0;          // taps on each side of an output's position, in input frames
  int mPhases = 0;        // table rows per input frame
  double mCutoff = 0.0;   // the low-pass's middle, in cycles per input frame
  double mBeta = 0.0;     // the Kaiser window's shape
  double mI0Beta = 0.0;
  // mPhases + 1 rows of 2 x mHalf taps: row p for an output p / mPhases of a frame past
  // input frame i weighs frames i - mHalf + 1 .. i + mHalf.
  std::vector<float> mTable;
  // Input frames not yet used up (interleaved); mBuffer[0] is input frame mBufferStart.
  std::vector<double> mBuffer;
  int64_t mBufferStart = 0;
  uint64_t mNextOutput = 0;
  std::vector<double> mOut;
};
